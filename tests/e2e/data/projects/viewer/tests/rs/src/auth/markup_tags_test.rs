#![allow(dead_code, clippy::all, non_snake_case, unused_imports)]

/// Markup in a clause is shown as text.
#[test]
fn test_auth__markup_tags__must_show_script_window_xss_1_script_as_text() {
    let page = app::render("<script>window.__xss=5</script>");
    assert!(page.contains("&lt;script&gt;"));
}
