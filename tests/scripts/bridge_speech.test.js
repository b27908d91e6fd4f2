// The speech bridge's behaviour towards the page and the shell.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { DOMAIN, openPage, settle } = require("./harness.js");

const ORIGIN = "https://www." + DOMAIN;

function commands(page) {
  return page.invoked.map((call) => call.command);
}

test("installation sets its flags once and calls nothing", () => {
  const page = openPage({ invoke: async () => true });
  assert.equal(page.window.__HALVO_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(page.window.__HALVO_DESKTOP__, true);
  assert.equal(page.listeners.length, 1);
  page.run();
  assert.equal(page.listeners.length, 1, "a second run adds no listener");
  assert.deepEqual(page.invoked, []);
});

test("messages without a text type of the protocol are ignored before their origin is read", async () => {
  const page = openPage({ invoke: async () => true });
  let originRead = 0;
  const datas = ["halvo.tts.ping", null, 0, {}, { type: 7 }, { type: "tts.ping" }, { type: "Halvo.tts.ping" }];
  for (const data of datas) {
    const event = { data, source: null };
    Object.defineProperty(event, "origin", {
      get() {
        originRead++;
        return ORIGIN;
      },
    });
    for (const listener of page.listeners) listener(event);
  }
  await settle();
  assert.equal(originRead, 0);
  assert.deepEqual(page.invoked, []);
});

test("speak passes on a cut, trimmed text with its language and rate", async () => {
  const long = "a".repeat(399) + "bc";
  const cases = [
    // [name, message fields, expected tts_speak arguments or null for no call]
    ["plain", { text: "salam", lang: "fa-IR", rate: 1.5 }, { text: "salam", lang: "fa-IR", rate: 1.5 }],
    ["trimmed", { text: "  salam \n" }, { text: "salam", lang: "fa-IR", rate: 1 }],
    ["cut to 400 units", { text: long }, { text: long.slice(0, 400), lang: "fa-IR", rate: 1 }],
    ["cut before trim", { text: " ".repeat(400) + "late" }, null],
    ["white space only", { text: " \t\n " }, null],
    ["a NUL inside kept", { text: "a\u0000b" }, { text: "a\u0000b", lang: "fa-IR", rate: 1 }],
    ["no text", {}, null],
    ["text not a text", { text: 42 }, null],
    ["lang not a text", { text: "x", lang: 5 }, { text: "x", lang: "fa-IR", rate: 1 }],
    ["empty lang kept", { text: "x", lang: "" }, { text: "x", lang: "", rate: 1 }],
    ["rate 2", { text: "x", rate: 2 }, { text: "x", lang: "fa-IR", rate: 2 }],
    ["rate small", { text: "x", rate: 0.01 }, { text: "x", lang: "fa-IR", rate: 0.01 }],
    ["rate 0", { text: "x", rate: 0 }, { text: "x", lang: "fa-IR", rate: 1 }],
    ["rate below 0", { text: "x", rate: -1 }, { text: "x", lang: "fa-IR", rate: 1 }],
    ["rate above 2", { text: "x", rate: 2.01 }, { text: "x", lang: "fa-IR", rate: 1 }],
    ["rate not a number", { text: "x", rate: NaN }, { text: "x", lang: "fa-IR", rate: 1 }],
    ["rate as a text", { text: "x", rate: "1.5" }, { text: "x", lang: "fa-IR", rate: 1 }],
  ];
  for (const [name, fields, expected] of cases) {
    const page = openPage({ invoke: async () => true });
    page.message({ type: "halvo.tts.speak", ...fields }, ORIGIN, null);
    await settle();
    if (expected === null) {
      assert.deepEqual(page.invoked, [], name);
    } else {
      assert.deepEqual(page.invoked, [
        { command: "tts_available", args: {} },
        { command: "tts_speak", args: expected },
      ], name);
    }
  }
});

test("one probe per document, and none before a speech message", async () => {
  const page = openPage({ invoke: async () => true });
  page.message({ type: "halvo.tts.ping" }, ORIGIN, null);
  await settle();
  page.message({ type: "halvo.tts.speak", text: "a" }, ORIGIN, null);
  page.message({ type: "halvo.tts.ping" }, ORIGIN, null);
  page.message({ type: "halvo.tts.stop" }, ORIGIN, null);
  await settle();
  // The stop goes at once; the speak waits for the (cached) probe's promise.
  assert.deepEqual(commands(page), ["tts_available", "tts_stop", "tts_speak"]);
  assert.equal(page.posted.length, 2);

  const next = openPage({ invoke: async () => true });
  next.message({ type: "halvo.tts.ping" }, ORIGIN, null);
  await settle();
  assert.deepEqual(commands(next), ["tts_available"], "a new document probes afresh");
});

test("pong goes to the asking window with its origin, only with native speech", async () => {
  const frame = {
    got: [],
    postMessage(data, targetOrigin) {
      this.got.push({ data: JSON.parse(JSON.stringify(data)), targetOrigin });
    },
  };
  const page = openPage({ invoke: async () => true });
  page.message({ type: "halvo.tts.ping" }, "https://play." + DOMAIN, frame);
  await settle();
  assert.deepEqual(frame.got, [{ data: { type: "halvo.tts.pong" }, targetOrigin: "https://play." + DOMAIN }]);
  page.message({ type: "halvo.tts.ping" }, ORIGIN, null);
  await settle();
  assert.deepEqual(page.posted, [{ to: "window", data: { type: "halvo.tts.pong" }, targetOrigin: ORIGIN }]);

  const nullPage = openPage({ href: "about:blank", origin: "null", invoke: async () => true });
  nullPage.message({ type: "halvo.tts.ping" }, "null", null);
  await settle();
  assert.deepEqual(nullPage.posted.map((p) => p.targetOrigin), ["*"]);

  // A window that throws on posting gets nothing, and nothing breaks.
  const gone = openPage({ invoke: async () => true });
  gone.message({ type: "halvo.tts.ping" }, ORIGIN, { postMessage() { throw new Error("gone"); } });
  await settle();

  const cases = [
    ["answer false", async () => false],
    ["answer not true", async () => 0],
    ["rejected", async () => { throw "denied"; }],
    ["throws at once", () => { throw new Error("no"); }],
    ["no promise", () => true],
    ["missing", undefined],
  ];
  for (const [name, invoke] of cases) {
    const quiet = openPage({ invoke });
    quiet.message({ type: "halvo.tts.ping" }, ORIGIN, null);
    await settle();
    quiet.message({ type: "halvo.tts.speak", text: "a" }, ORIGIN, null);
    quiet.message({ type: "halvo.tts.stop" }, ORIGIN, null);
    await settle();
    assert.deepEqual(quiet.posted, [], name + ": no pong");
    assert.ok(commands(quiet).every((c) => c === "tts_available"), name + ": nothing but the probe");
    assert.ok(commands(quiet).length <= 1, name + ": one probe");
  }
});

test("while the probe is out, a second ping gets no pong and a stop calls nothing", async () => {
  let answer;
  const page = openPage({ invoke: () => new Promise((resolve) => { answer = resolve; }) });
  page.message({ type: "halvo.tts.ping" }, ORIGIN, null);
  page.message({ type: "halvo.tts.ping" }, ORIGIN, null);
  page.message({ type: "halvo.tts.stop" }, ORIGIN, null);
  await settle();
  answer(true);
  await settle();
  assert.deepEqual(commands(page), ["tts_available"]);
  assert.equal(page.posted.length, 1);
});

test("untrusted origins get no effect and no answer", async () => {
  const page = openPage({ invoke: async () => true });
  for (const type of ["halvo.tts.ping", "halvo.tts.speak", "halvo.tts.stop"]) {
    page.message({ type, text: "a" }, "https://example.org", null);
  }
  await settle();
  assert.deepEqual(page.invoked, []);
  assert.deepEqual(page.posted, []);
});

test("the bridge's own pong and other types are ignored", async () => {
  const page = openPage({ invoke: async () => true });
  page.message({ type: "halvo.tts.pong" }, ORIGIN, null);
  page.message({ type: "halvo.tts.other" }, ORIGIN, null);
  await settle();
  assert.deepEqual(page.invoked, []);
});

test("a failed speak or stop is not reported", async () => {
  const page = openPage({
    invoke: async (command) => {
      if (command === "tts_available") return true;
      throw "no tts backend";
    },
  });
  let unhandled = 0;
  const onUnhandled = () => unhandled++;
  process.on("unhandledRejection", onUnhandled);
  page.message({ type: "halvo.tts.speak", text: "a" }, ORIGIN, null);
  await settle();
  page.message({ type: "halvo.tts.stop" }, ORIGIN, null);
  await settle();
  process.off("unhandledRejection", onUnhandled);
  assert.deepEqual(commands(page), ["tts_available", "tts_speak", "tts_stop"]);
  assert.equal(unhandled, 0);
});
