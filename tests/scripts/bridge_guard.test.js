// The scope guard in a document: when it acts, and its bounce limiter.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { DOMAIN, memoryStorage, openPage } = require("./harness.js");

const ORIGIN = "https://www." + DOMAIN;
const START = ORIGIN + "/app/tarnwick?standalone=1&sv=1.0.0.13";
const KEY = "halvo.scope.bounce";

test("the guard installs once and acts only in a top-level document with a start address", () => {
  const page = openPage({ href: ORIGIN + "/", panelUrl: START });
  assert.equal(page.window.__HV_SCOPE_GUARD__, true);
  assert.deepEqual(page.replaced, [START]);
  page.run();
  assert.deepEqual(page.replaced, [START], "a second run makes no second check");

  const frame = openPage({ href: ORIGIN + "/", panelUrl: START, inFrame: true });
  assert.equal(typeof frame.window.__hvScopeTarget, "function");
  assert.deepEqual(frame.replaced, []);

  for (const panelUrl of [undefined, "", 7]) {
    const bare = openPage({ href: ORIGIN + "/", panelUrl });
    assert.deepEqual(bare.replaced, [], String(panelUrl));
    assert.equal(typeof bare.window.__hvScopeTarget, "function");
  }

  const own = openPage({ href: START, panelUrl: START });
  assert.deepEqual(own.replaced, []);
  assert.equal(own.window.sessionStorage.items.size, 0);
});

test("the referrer counts, and a referrer that cannot be read counts as none", () => {
  const fromLauncher = openPage({ href: ORIGIN + "/app/other", panelUrl: START, referrer: ORIGIN + "/" });
  assert.deepEqual(fromLauncher.replaced, [START]);

  for (const referrer of ["", "throws"]) {
    const page = openPage({ href: ORIGIN + "/app/other", panelUrl: START, referrer });
    assert.deepEqual(page.replaced, [], referrer);
  }
  const unreadable = openPage({ href: ORIGIN + "/", panelUrl: START, referrer: "throws" });
  assert.deepEqual(unreadable.replaced, [START], "the address alone still counts");
});

test("three bounces in a chain, the fourth refused, a new chain after 15 s", () => {
  const storage = memoryStorage();
  let now = 1_000_000;
  const bounce = () => openPage({ href: ORIGIN + "/", panelUrl: START, storage, now: () => now }).replaced;

  assert.deepEqual(bounce(), [START]);
  assert.deepEqual(JSON.parse(storage.items.get(KEY)), { n: 1, t: 1_000_000 });
  now += 14_999;
  assert.deepEqual(bounce(), [START]);
  now += 14_999;
  assert.deepEqual(bounce(), [START]);
  assert.deepEqual(JSON.parse(storage.items.get(KEY)), { n: 3, t: 1_029_998 });
  assert.equal(storage.items.get(KEY), '{"n":3,"t":1029998}', "n, then t");

  now += 14_999;
  assert.deepEqual(bounce(), [], "the fourth within 15 s of the third");
  assert.deepEqual(JSON.parse(storage.items.get(KEY)), { n: 3, t: 1_029_998 }, "nothing written");

  now = 1_029_998 + 15_000;
  assert.deepEqual(bounce(), [START], "15 s after the last bounce");
  assert.deepEqual(JSON.parse(storage.items.get(KEY)), { n: 1, t: 1_044_998 });
});

test("what a stored record counts for", () => {
  const now = 5_000_000;
  const cases = [
    // [name, stored text, bounces (undefined: the fallback runs instead)]
    ["fraction dropped", JSON.stringify({ n: 2.9, t: now }), 3],
    ["at the limit", JSON.stringify({ n: 3, t: now - 1 }), null],
    ["old chain", JSON.stringify({ n: 3, t: now - 15_000 }), 1],
    ["t not a number", JSON.stringify({ n: 3, t: String(now) }), 1],
    ["n not a number", JSON.stringify({ n: "3", t: now }), 1],
    ["null record", "null", 1],
    ["empty text", "", 1],
    ["not JSON", "{n:3", undefined],
  ];
  for (const [name, stored, bounces] of cases) {
    const storage = memoryStorage({ [KEY]: stored });
    const page = openPage({ href: ORIGIN + "/", panelUrl: START, storage, now: () => now });
    if (bounces === undefined) {
      assert.deepEqual(page.replaced, [START + "&hvb=1"], name);
      assert.equal(storage.items.get(KEY), stored, name + ": left as it was");
    } else if (bounces === null) {
      assert.deepEqual(page.replaced, [], name);
    } else {
      assert.deepEqual(page.replaced, [START], name);
      assert.equal(JSON.parse(storage.items.get(KEY)).n, bounces, name);
    }
  }
});

test("without session storage the address carries the count", () => {
  const failing = () => memoryStorage({}, true);
  const cases = [
    // [name, storage, current address, expected navigation or null]
    ["storage throws", failing(), ORIGIN + "/", START + "&hvb=1"],
    ["storage cannot be reached", "throws", ORIGIN + "/", START + "&hvb=1"],
    ["second bounce", failing(), ORIGIN + "/?hvb=1", START + "&hvb=2"],
    ["in the fragment", failing(), ORIGIN + "/#x&hvb=1", START + "&hvb=2"],
    ["limit reached", failing(), ORIGIN + "/?hvb=2", null],
    ["far past the limit", failing(), ORIGIN + "/?hvb=99999999999999999999999", null],
    ["first key without digits", failing(), ORIGIN + "/?hvb=x&hvb=2", null],
    ["not after ? or &", failing(), ORIGIN + "/?xhvb=5", START + "&hvb=1"],
  ];
  for (const [name, storage, href, expected] of cases) {
    const page = openPage({ href, panelUrl: START, storage });
    assert.deepEqual(page.replaced, expected === null ? [] : [expected], name);
  }

  // The target's own hvb pairs: the first takes the value, the others go.
  const start = ORIGIN + "/app/tarnwick?hvb=7&a=1&hvb=8";
  const page = openPage({ href: ORIGIN + "/home", panelUrl: start, storage: failing() });
  assert.deepEqual(page.replaced, [ORIGIN + "/app/tarnwick?hvb=1&a=1"]);
});

test("a failing navigation does not break the page", () => {
  const page = openPage({ href: ORIGIN + "/", panelUrl: START });
  page.window.location.replace = () => {
    throw new Error("navigation refused");
  };
  page.window.__HV_SCOPE_GUARD__ = false;
  assert.doesNotThrow(() => page.run());
});
