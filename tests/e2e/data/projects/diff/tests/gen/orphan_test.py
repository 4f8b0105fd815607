def test_orphan():
    pass
