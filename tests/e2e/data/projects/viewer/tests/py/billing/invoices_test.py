from app.billing import Invoice


def test_billing__invoices__must_show_the_total():
    """The invoice shows its total."""
    assert "Total: 12.00" in Invoice([1200]).render()


def test_billing__invoices__should_not_round_totals_twice():
    assert Invoice([333, 333, 334]).total == 1000
