// The framework's global-API script: the page's one way to call commands and
// to listen to events. It runs at the start of every top-level document,
// before the page's own scripts, so what it keeps in its closure (the run's
// invoke key above all) is out of the page's reach.
#include <string>

#include "framework/context.hpp"

namespace desk {

namespace {

constexpr const char* GLOBAL_API_SCRIPT = R"JS((function () {
  "use strict";
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.desk;
  if (!channel || typeof channel.postMessage !== "function") return;

  // The run's key: filled in by the framework when the run starts. It only
  // ever travels inside a message of this closure's own making.
  var key = "__DESK_INVOKE_KEY__";
  // Taken now, before any page script can replace them.
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var here = window.location;
  var PromiseType = Promise;
  var freeze = Object.freeze;
  var define = Object.defineProperty;
  var keysOf = Object.keys;
  var prototypeOf = Object.getPrototypeOf;
  var plainPrototype = Object.prototype;
  var finite = Number.isFinite;
  var asText = String;

  var listeners = Object.create(null);
  var nextHandler = 1;

  function text(error) {
    if (typeof error === "string") return error;
    return asText(error && error.message ? error.message : error);
  }

  // The arguments as they travel: a flat object of texts, finite numbers,
  // truth values and nulls as its names and values in turn (an installer
  // piece of a megabyte need not be written out and read back), anything
  // else as JSON text.
  function asArguments(args) {
    if (args === undefined) return "{}";
    if (args !== null && typeof args === "object" && prototypeOf(args) === plainPrototype) {
      var names = keysOf(args);
      var pairs = [];
      for (var i = 0; i < names.length; i++) {
        var value = args[names[i]];
        var type = typeof value;
        if (!(type === "string" || type === "boolean" || value === null || (type === "number" && finite(value)))) {
          pairs = null;
          break;
        }
        define(pairs, 2 * i, { value: names[i], enumerable: true, writable: true, configurable: true });
        define(pairs, 2 * i + 1, { value: value, enumerable: true, writable: true, configurable: true });
      }
      if (pairs) return pairs;
    }
    var text = stringify(args);
    return text === undefined ? "null" : text;
  }

  function invoke(command, args) {
    return new PromiseType(function (resolve, reject) {
      var message;
      try {
        message = [key, asText(here.href), asText(command), asArguments(args)];
      } catch (error) {
        reject(text(error));
        return;
      }
      var answered;
      try {
        answered = post(message);
      } catch (error) {
        reject(text(error));
        return;
      }
      answered.then(function (answer) {
        if (typeof answer !== "string" || answer.length < 2) {
          reject("no answer");
          return;
        }
        var value = parse(answer.substring(1));
        if (answer.charAt(0) === "1") resolve(value);
        else reject(value);
      }, function (error) {
        reject(text(error));
      });
    });
  }

  function unlisten(event, id) {
    delete listeners[id];
    return invoke("plugin:event|unlisten", { event: asText(event), eventId: id });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return PromiseType.reject("listen: the handler is not a function");
    var name = asText(event);
    var id = nextHandler++;
    listeners[id] = { event: name, handler: handler };
    return invoke("plugin:event|listen", { event: name, handler: id }).then(function () {
      return function () {
        return unlisten(name, id);
      };
    }, function (error) {
      delete listeners[id];
      throw error;
    });
  }

  // Called by the framework with one event for some of this page's
  // listeners.
  function deliver(delivery) {
    var ids = delivery.ids;
    for (var i = 0; i < ids.length; i++) {
      var entry = listeners[ids[i]];
      if (!entry || entry.event !== delivery.event) continue;
      try {
        entry.handler({ event: delivery.event, id: ids[i], payload: delivery.payload });
      } catch (error) {
        setTimeout(function () {
          throw error;
        }, 0);
      }
    }
  }

  var api = { invoke: invoke, listen: listen, unlisten: unlisten };
  define(api, "__deliver", { value: deliver });
  try {
    define(window, "__DESK__", { value: freeze(api), enumerable: true });
  } catch (error) {
  }
})();
)JS";

}  // namespace

std::string global_api_script() { return GLOBAL_API_SCRIPT; }

}  // namespace desk
