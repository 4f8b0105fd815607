"""A shopping cart whose prices are whole cents."""


class Cart:
    def __init__(self):
        self.lines = []  # (sku, unit price in cents, quantity)

    def add(self, sku, price_cents, quantity=1):
        if quantity < 0:
            raise ValueError("quantity must not be negative")
        # Repeated items are not merged yet: each add is a line of its own.
        self.lines.append((sku, price_cents, quantity))

    def total(self):
        return sum(price * quantity for _, price, quantity in self.lines)

    def discounted_total(self, percent):
        # Bug: the discount is added instead of subtracted.
        return self.total() + self.total() * percent // 100

    def receipt(self):
        return [f"{sku} x{quantity}: {price * quantity}" for sku, price, quantity in self.lines]
