// The pure rules of the page script: the scope guard's scopeTarget and the
// speech bridge's trusted-origin test.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { DOMAIN, openPage, settle } = require("./harness.js");

const ORIGIN = "https://www." + DOMAIN;
const START = ORIGIN + "/app/tarnwick?standalone=1&sv=1.0.0.13";

test("scopeTarget", () => {
  const scopeTarget = openPage({ href: ORIGIN + "/app/tarnwick" }).window.__hvScopeTarget;
  assert.equal(typeof scopeTarget, "function");
  const cases = [
    // [name, start, here, referrer, expected]
    ["launcher root", START, ORIGIN + "/", "", START],
    ["no path at all", START, ORIGIN, "", START],
    ["index.html", START, ORIGIN + "/index.html", "", START],
    ["index.htm", START, ORIGIN + "/index.htm?x=1#y", "", START],
    ["home", START, ORIGIN + "/home", "", START],
    ["home with a slash", START, ORIGIN + "/home/", "", ""],
    ["home with a slash from the launcher", START, ORIGIN + "/home/", ORIGIN + "/", START],
    ["escaped home is another path", START, ORIGIN + "/%68ome", "", ""],
    ["auth key", START, ORIGIN + "/?auth", "", ""],
    ["next key with value", START, ORIGIN + "/?next=/app/x", "", ""],
    ["ticket key, empty", START, ORIGIN + "/?ticket=", "", ""],
    ["redirect key", START, ORIGIN + "/?a=1&redirect=x", "", ""],
    ["share key", START, ORIGIN + "/?share=1", "", ""],
    ["halvo_sso key", START, ORIGIN + "/?halvo_sso=1", "", ""],
    ["signin key", START, ORIGIN + "/?signin", "", ""],
    ["login key", START, ORIGIN + "/?login=1", "", ""],
    ["a key that only begins like one", START, ORIGIN + "/?authx=1", "", START],
    ["own panel", START, ORIGIN + "/app/tarnwick", ORIGIN + "/", ""],
    ["under own panel", START, ORIGIN + "/app/tarnwick/deep/er", ORIGIN + "/", ""],
    ["own panel's name goes on", START, ORIGIN + "/app/tarnwicks", "", ""],
    ["own panel's name goes on, from the launcher", START, ORIGIN + "/app/tarnwicks", ORIGIN + "/", START],
    ["panel name in capitals is another panel", START, ORIGIN + "/app/Tarnwick", ORIGIN + "/home", START],
    ["other panel from the launcher", START, ORIGIN + "/app/other", ORIGIN + "/", START],
    ["other panel from own panel", START, ORIGIN + "/app/other", ORIGIN + "/app/tarnwick", ""],
    ["other panel from another origin's root", START, ORIGIN + "/app/other", "https://play." + DOMAIN + "/", ""],
    ["other panel from an unparsable referrer", START, ORIGIN + "/app/other", "not a url", ""],
    ["another host", START, "https://play." + DOMAIN + "/", "", ""],
    ["another scheme", START, "http://www." + DOMAIN + "/", "", ""],
    ["another port", START, ORIGIN + ":8443/", "", ""],
    ["browser panel", ORIGIN + "/app/browser", ORIGIN + "/", "", ""],
    ["under the browser panel", ORIGIN + "/app/browser/x?y", ORIGIN + "/", "", ""],
    ["start without a panel", ORIGIN + "/", ORIGIN + "/home", "", ""],
    ["start at /app/", ORIGIN + "/app/", ORIGIN + "/", "", ""],
    ["start at /app//x", ORIGIN + "/app//x", ORIGIN + "/", "", ""],
    ["panel path ends the start", ORIGIN + "/app/tarnwick/sub?q", ORIGIN + "/app/tarnwick/x", "", ""],
    ["start written by the parser", "HTTPS://WWW." + DOMAIN.toUpperCase() + "/app/tarnwick", ORIGIN + "/",
      "", ORIGIN + "/app/tarnwick"],
    ["start does not parse", "not a url", ORIGIN + "/", "", ""],
    ["here does not parse", START, "::", "", ""],
    ["opaque origins are never the same", "file:///app/tarnwick", "file:///", "", ""],
  ];
  for (const [name, start, here, referrer, expected] of cases) {
    assert.equal(scopeTarget(start, here, referrer), expected, name);
  }
});

test("trusted origins", async () => {
  const cases = [
    // [name, page address, page origin (undefined: from the address), message origin, trusted]
    ["own origin", ORIGIN + "/app/tarnwick", undefined, ORIGIN, true],
    ["own origin, not the domain", "https://example.org/", undefined, "https://example.org", true],
    ["bare domain", ORIGIN + "/", undefined, "https://" + DOMAIN, true],
    ["subdomain", ORIGIN + "/", undefined, "https://play." + DOMAIN, true],
    ["deep subdomain, other scheme and port", ORIGIN + "/", undefined, "http://a.b.c." + DOMAIN + ":8080", true],
    ["domain's name without the dot", ORIGIN + "/", undefined, "https://evil" + DOMAIN, false],
    ["domain inside another host", ORIGIN + "/", undefined, "https://" + DOMAIN + ".evil.example", false],
    ["localhost", ORIGIN + "/", undefined, "http://localhost:3000", true],
    ["loopback address", ORIGIN + "/", undefined, "https://127.0.0.1:9", true],
    ["another loopback address", ORIGIN + "/", undefined, "http://127.0.0.2", false],
    ["another site", ORIGIN + "/", undefined, "https://example.org", false],
    ["null from a real origin", ORIGIN + "/", undefined, "null", false],
    ["null from null", "about:blank", "null", "null", true],
    ["empty", ORIGIN + "/", undefined, "", false],
    ["not a url", ORIGIN + "/", undefined, "garbage", false],
  ];
  for (const [name, href, origin, messageOrigin, trusted] of cases) {
    const page = openPage({ href, origin, invoke: async () => true });
    page.message({ type: "halvo.tts.ping" }, messageOrigin, null);
    await settle();
    assert.equal(page.invoked.length === 1, trusted, name + ": probe");
    assert.equal(page.posted.length === 1, trusted, name + ": pong");
  }
});
