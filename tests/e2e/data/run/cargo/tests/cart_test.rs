#![allow(non_snake_case)]

fn scenario() -> String {
    std::env::var("QUARN_E2E_SCENARIO").unwrap_or_default()
}

#[test]
fn test_shop__cart__must_add_items() {
    assert_eq!(shop::total(&[1, 2]), 3);
}

#[test]
fn test_shop__cart__must_compute_the_total() {
    assert!(shop::total(&[41]) == 42, "total is wrong");
}

#[test]
fn test_shop__cart__otherwise_show_an_estimate() {
    assert!(scenario() != "break-fallback", "no estimate");
}

#[test]
#[ignore]
fn test_shop__cart__must_ship_worldwide() {}

#[test]
fn test_shop__cart__should_remember_the_cart() {
    panic!("cart forgotten");
}

#[test]
fn test_shop__cart__wont_sell_to_minors() {}

#[test]
#[ignore = "needs a recommender"]
fn test_shop__cart__may_suggest_items() {}
