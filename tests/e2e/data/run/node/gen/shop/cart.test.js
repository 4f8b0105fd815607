const test = require('node:test');
const assert = require('node:assert');

const scenario = process.env.QUARN_E2E_SCENARIO || '';

test('test_shop__cart__must_add_items', () => {
  // The crash scenario takes the test runner itself down.
  if (scenario === 'crash') process.kill(process.ppid, 'SIGKILL');
});

test('test_shop__cart__must_compute_the_total', () => {
  assert.strictEqual(41, 42);
});

test('test_shop__cart__otherwise_show_an_estimate', () => {
  assert.notStrictEqual(scenario, 'break-fallback');
});

test('test_shop__cart__must_ship_worldwide', { skip: 'carrier contract pending' }, () => {});

test('test_shop__cart__should_remember_the_cart', () => {
  assert.fail('cart forgotten');
});

test('test_shop__cart__wont_sell_to_minors', () => {});

test('test_shop__cart__may_suggest_items', { todo: 'needs a recommender' }, () => {});
