use app::tokens::Token;

/// A token never shows up in its debug form.
#[test]
fn token_debug_is_redacted() {
    let t = Token::new("s3cr3t");
    assert!(!format!("{:?}", t).contains("s3cr3t"));
}

/// Tokens are never logged.
#[test]
#[ignore]
fn token_not_logged() {
    let line = app::log::line(&Token::new("x")); // }
    assert_eq!(line, "token: <redacted>");
}
