// The desktop shell's page script. It runs at the start of every document of
// the shell's windows, behind the globals that the window's builder writes in
// front of it, and before the document's own scripts. Two independent parts,
// each in a scope of its own: the speech bridge, then the scope guard.

// Speech bridge: the platform's panel pages speak the "halvo.tts." message
// protocol with the frame above them by posting to their parent; in a
// top-level document that is the window itself, so a listener here answers
// them with the shell's native speech and the pages need no change.
(function () {
  "use strict";

  if (window.__HALVO_DESKTOP_BRIDGE_INSTALLED__) return;
  window.__HALVO_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__HALVO_DESKTOP__ = true;

  var MAX_TEXT = 400; // UTF-16 code units
  var DEFAULT_LANG = "fa-IR";
  var DEFAULT_RATE = 1.0;
  var MAX_RATE = 2;
  var PREFIX = "halvo.tts.";
  // Filled in from the build settings when the program is built.
  var PLATFORM_DOMAIN = "@HALVO_DOMAIN@";
  // The framework's global object with its invoke function.
  var FRAMEWORK_GLOBAL = "__DESK__";

  var nativeTtsProbed = false;
  var nativeTtsAvailable = false;

  // The framework's invoke function, looked up at each call: the framework's
  // own page script may run before or after this one.
  function invoke(command, args) {
    try {
      var api = window[FRAMEWORK_GLOBAL];
      if (!api || typeof api.invoke !== "function") return undefined;
      return api.invoke(command, args);
    } catch (e) {
      return undefined;
    }
  }

  // A command whose answer the bridge does not need.
  function fire(command, args) {
    var answer = invoke(command, args);
    if (answer && typeof answer.then === "function") {
      answer.then(undefined, function () {});
    }
  }

  function isTrustedOrigin(origin) {
    if (origin === location.origin) return true;
    var host;
    try {
      host = new URL(origin).hostname;
    } catch (e) {
      return false;
    }
    var suffix = "." + PLATFORM_DOMAIN;
    return (
      host === PLATFORM_DOMAIN ||
      (host.length >= suffix.length && host.slice(host.length - suffix.length) === suffix) ||
      host === "localhost" ||
      host === "127.0.0.1"
    );
  }

  // Asks the shell once per document. A probe asked for while the first is
  // still on its way answers false: the page then keeps its own speech.
  function probeNativeTts() {
    if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    var answer = invoke("tts_available", {});
    if (!answer || typeof answer.then !== "function") {
      nativeTtsAvailable = false;
      return Promise.resolve(false);
    }
    return new Promise(function (resolve) {
      try {
        answer.then(
          function (value) {
            nativeTtsAvailable = !!value;
            resolve(nativeTtsAvailable);
          },
          function () {
            nativeTtsAvailable = false;
            resolve(false);
          }
        );
      } catch (e) {
        nativeTtsAvailable = false;
        resolve(false);
      }
    });
  }

  function speak(data) {
    var text = typeof data.text === "string" ? data.text.slice(0, MAX_TEXT).trim() : "";
    if (!text) return;
    var lang = typeof data.lang === "string" ? data.lang : DEFAULT_LANG;
    var rate = data.rate;
    if (!(typeof rate === "number" && rate > 0 && rate <= MAX_RATE)) rate = DEFAULT_RATE;
    probeNativeTts().then(function (available) {
      if (available) fire("tts_speak", { text: text, lang: lang, rate: rate });
    });
  }

  function ping(event) {
    probeNativeTts().then(function (available) {
      if (!available) return;
      var target = event.source || window;
      var targetOrigin = event.origin === "null" ? "*" : event.origin;
      try {
        target.postMessage({ type: "halvo.tts.pong" }, targetOrigin);
      } catch (e) {
        // The asking frame may be gone; it simply gets no answer.
      }
    });
  }

  window.addEventListener("message", function (event) {
    var data = event.data;
    if (!data || typeof data.type !== "string" || data.type.indexOf(PREFIX) !== 0) return;
    if (!isTrustedOrigin(event.origin)) return;
    switch (data.type) {
      case "halvo.tts.speak":
        speak(data);
        break;
      case "halvo.tts.stop":
        if (nativeTtsAvailable) fire("tts_stop", {});
        break;
      case "halvo.tts.ping":
        ping(event);
        break;
      default:
        break;
    }
  });
})();

// Scope guard: pages of the platform sometimes send the window to the
// origin's root, the platform's launcher, which then opens other panels. A
// top-level document that is the launcher's entry page, or was opened from
// it, is sent back to the window's own panel. A bounce limiter leaves the
// window where it is when the panel itself keeps landing on the launcher.
(function () {
  "use strict";

  if (window.__HV_SCOPE_GUARD__) return;
  window.__HV_SCOPE_GUARD__ = true;

  // Sign-in and hand-off routes carry one of these keys and are left alone.
  var KEEP_PARAMS = ["auth", "next", "redirect", "share", "halvo_sso", "signin", "login", "ticket"];
  // The platform's browser panel opens any address; its window stays put.
  var BROWSER_PANEL = "/app/browser";
  var BOUNCE_KEY = "halvo.scope.bounce";
  var BOUNCE_WINDOW_MS = 15000;
  var MAX_BOUNCES = 3;
  var FALLBACK_KEY = "hvb";
  var MAX_FALLBACK_BOUNCES = 2;

  function parseUrl(text) {
    try {
      return new URL(text);
    } catch (e) {
      return null;
    }
  }

  function isLauncherEntry(path) {
    return path === "" || path === "/" || path === "/index.html" || path === "/index.htm" || path === "/home";
  }

  // An opaque origin is the same as no other.
  function sameOrigin(a, b) {
    return a.origin !== "null" && a.origin === b.origin;
  }

  // "/app/<panel>" of a path, or "" when it names no panel.
  function panelPath(path) {
    var head = "/app/";
    if (path.indexOf(head) !== 0) return "";
    var end = path.indexOf("/", head.length);
    if (end < 0) end = path.length;
    if (end === head.length) return "";
    return path.slice(0, end);
  }

  // Where to send a document at `here`, opened from `referrer`, back to, in
  // a window that started at `start`; "" to leave it alone.
  function scopeTarget(start, here, referrer) {
    var startUrl = parseUrl(start);
    var hereUrl = parseUrl(here);
    if (!startUrl || !hereUrl) return "";
    if (!sameOrigin(hereUrl, startUrl)) return "";
    var own = panelPath(startUrl.pathname);
    if (!own) return "";
    if (own === BROWSER_PANEL) return "";
    var path = hereUrl.pathname;
    if (path === own || path.indexOf(own + "/") === 0) return "";
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (hereUrl.searchParams.has(KEEP_PARAMS[i])) return "";
    }
    if (isLauncherEntry(path)) return startUrl.href;
    if (referrer) {
      var from = parseUrl(referrer);
      if (from && sameOrigin(from, startUrl) && isLauncherEntry(from.pathname)) return startUrl.href;
    }
    return "";
  }

  // The limiter's record in session storage. Answers false when session
  // storage cannot be used, so that the address carries the count instead.
  function bounceWithSessionStorage(target) {
    try {
      var storage = window.sessionStorage;
      var count = 0;
      var stored = storage.getItem(BOUNCE_KEY);
      if (typeof stored === "string" && stored !== "") {
        var record = JSON.parse(stored);
        if (
          record &&
          typeof record.t === "number" &&
          Date.now() - record.t < BOUNCE_WINDOW_MS &&
          typeof record.n === "number"
        ) {
          count = Math.trunc(record.n);
        }
      }
      if (count >= MAX_BOUNCES) return true;
      storage.setItem(BOUNCE_KEY, JSON.stringify({ n: count + 1, t: Date.now() }));
    } catch (e) {
      return false;
    }
    location.replace(target);
    return true;
  }

  function bounceWithAddress(here, target) {
    var seen = 0;
    var carried = /[?&]hvb=([0-9]+)/.exec(here);
    if (carried) seen = parseInt(carried[1], 10);
    if (seen >= MAX_FALLBACK_BOUNCES) return;
    try {
      var next = new URL(target);
      next.searchParams.set(FALLBACK_KEY, String(seen + 1));
      location.replace(next.href);
    } catch (e) {
      // Nothing else to try; the window stays where it is.
    }
  }

  function check() {
    if (window.top !== window) return;
    var start = window.__HV_PANEL_URL;
    if (typeof start !== "string" || start === "") return;
    var here = location.href;
    var referrer = "";
    try {
      referrer = typeof document.referrer === "string" ? document.referrer : "";
    } catch (e) {
      referrer = "";
    }
    var target = scopeTarget(start, here, referrer);
    if (!target) return;
    if (!bounceWithSessionStorage(target)) bounceWithAddress(here, target);
  }

  window.__hvScopeTarget = scopeTarget;
  try {
    check();
  } catch (e) {
    // The guard never breaks a page.
  }
})();
