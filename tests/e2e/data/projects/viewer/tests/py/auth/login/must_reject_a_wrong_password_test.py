
"""Signing in with a wrong password is refused."""
from app.auth import login


def test_auth__login__must_reject_a_wrong_password():
    assert login("ann@example.com", "wrong") is None
