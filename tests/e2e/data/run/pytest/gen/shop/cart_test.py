import os
import signal

import pytest


@pytest.fixture
def recommender():
    raise RuntimeError("recommender offline")


def test_shop__cart__must_add_items():
    if os.environ.get("QUARN_E2E_SCENARIO") == "crash":
        os.kill(os.getpid(), signal.SIGKILL)


def test_shop__cart__must_compute_the_total():
    assert 41 == 42, "total is wrong"


def test_shop__cart__otherwise_show_an_estimate():
    assert os.environ.get("QUARN_E2E_SCENARIO") != "break-fallback", "no estimate"


@pytest.mark.skip(reason="carrier contract pending")
def test_shop__cart__must_ship_worldwide():
    pass


def test_shop__cart__should_remember_the_cart():
    pytest.fail("cart forgotten", pytrace=False)


def test_shop__cart__wont_sell_to_minors():
    pass


def test_shop__cart__may_suggest_items(recommender):
    pass
