# Prints <img src=x onerror="window.__xss=6"> literally
def test_auth__markup_tags__may_print_it_friends_literally():
    page = render('</code></pre><script>window.__xss=7</script>')
    assert "&lt;script&gt;" in page
