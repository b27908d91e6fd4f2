// Runs the shell's page script in a V8 context of its own with a fake
// window, location, document and session storage, so that its rules can be
// tested without a browser.
"use strict";

const fs = require("node:fs");
const vm = require("node:vm");

const BRIDGE_JS = process.env.HALVO_BRIDGE_JS;
const DOMAIN = process.env.HALVO_DOMAIN;
if (!BRIDGE_JS || !DOMAIN) throw new Error("HALVO_BRIDGE_JS and HALVO_DOMAIN must be set");
const SOURCE = fs.readFileSync(BRIDGE_JS, "utf8");
// The name under which the framework puts its invoke function.
const FRAMEWORK_GLOBAL = /var FRAMEWORK_GLOBAL = "([^"]+)";/.exec(SOURCE)[1];

// A session storage over a Map; `failing` makes every use throw.
function memoryStorage(initial = {}, failing = false) {
  const items = new Map(Object.entries(initial));
  const guard = () => {
    if (failing) throw new Error("SecurityError: storage is off");
  };
  return {
    items,
    getItem(key) {
      guard();
      return items.has(key) ? items.get(key) : null;
    },
    setItem(key, value) {
      guard();
      items.set(key, String(value));
    },
  };
}

// A page at `href`. Options: panelUrl (window.__HV_PANEL_URL, left out when
// undefined), referrer ("throws" to make reading it throw), inFrame, storage (an object, or "throws" to make
// reading window.sessionStorage throw), now (a function giving the page's
// clock), invoke (the framework's invoke function; absent when undefined),
// origin (location.origin, derived from href unless given).
function openPage(options = {}) {
  const href = options.href ?? "https://www." + DOMAIN + "/";
  const page = {
    listeners: [],
    replaced: [],
    posted: [],
    invoked: [],
  };
  const win = {
    addEventListener(type, listener) {
      if (type === "message") page.listeners.push(listener);
    },
    postMessage(data, targetOrigin) {
      // Structured like a clone, in this realm, so that tests can compare it.
      page.posted.push({ to: "window", data: JSON.parse(JSON.stringify(data)), targetOrigin });
    },
  };
  win.window = win;
  win.self = win;
  win.top = options.inFrame ? {} : win;
  win.location = {
    href,
    origin: options.origin ?? new URL(href).origin,
    replace(address) {
      page.replaced.push(String(address));
    },
  };
  win.document = { referrer: options.referrer ?? "" };
  if (options.referrer === "throws") {
    Object.defineProperty(win.document, "referrer", {
      get() {
        throw new Error("no referrer here");
      },
    });
  }
  win.URL = URL;
  if (options.panelUrl !== undefined) win.__HV_PANEL_URL = options.panelUrl;
  if (options.storage === "throws") {
    Object.defineProperty(win, "sessionStorage", {
      get() {
        throw new Error("SecurityError: no storage here");
      },
    });
  } else {
    win.sessionStorage = options.storage ?? memoryStorage();
  }
  if (options.invoke !== undefined) {
    win[FRAMEWORK_GLOBAL] = {
      invoke(command, args) {
        page.invoked.push({ command, args: JSON.parse(JSON.stringify(args)) });
        return options.invoke(command, args);
      },
    };
  }
  page.window = win;
  page.context = vm.createContext(win);
  if (options.now) {
    win.__testNow = options.now;
    vm.runInContext("Date.now = function () { return __testNow(); };", page.context);
  }
  page.run = () => vm.runInContext(SOURCE, page.context, { filename: "bridge.js" });
  page.run();
  // Delivers a message event to the page's listeners.
  page.message = (data, origin, source) => {
    for (const listener of page.listeners) listener({ data, origin, source });
  };
  return page;
}

// Lets pending promise callbacks run.
async function settle() {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
}

module.exports = { DOMAIN, SOURCE, memoryStorage, openPage, settle };
