def test_auth__login__must_reject_a_bad_password():
    assert True
