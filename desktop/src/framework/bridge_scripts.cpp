/*
 * Assembles the JavaScript for both halves of the bridge. A call gets a number in the page half,
 * crosses as a DOM event to the other world, and is posted from there to the native handler; the
 * answer returns by a second event and settles the promise stored under that number. Plugin
 * contributions are placed between a fixed head and tail, which are complete JavaScript only when
 * joined.
 */
#include "framework/bridge_scripts.hpp"

namespace vyk::framework {

namespace {

// Calls and answers travel as JSON text: {"id", "cmd", "args"} one way, {"id", "ok", "value" |
// "error"} the other. Text crosses the two worlds unchanged and keeps the key order.
constexpr std::string_view kPageHead = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__NATIVE__")) return;
  var doc = document;
  var pending = new Map();
  var nextId = 1;
  doc.addEventListener("__vyk_bridge_answer", function (event) {
    var answer;
    try { answer = JSON.parse(String(event.detail)); } catch (e) { return; }
    var entry = pending.get(answer.id);
    if (!entry) return;
    pending.delete(answer.id);
    if (!answer.ok) { entry.reject(String(answer.error)); return; }
    var value;
    try { value = JSON.parse(answer.value); } catch (e) { entry.reject("invalid answer: " + String(e)); return; }
    entry.resolve(value);
  });
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var text;
      try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { reject(String(e)); return; }
      if (text === undefined) text = "{}";
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      doc.dispatchEvent(new CustomEvent("__vyk_bridge_call",
        { detail: JSON.stringify({ id: id, cmd: String(cmd), args: text }) }));
    });
  }
  var native = { core: Object.freeze({ invoke: invoke }) };
)JS";

// Closes the function that the head opens. It runs after the contributions, so `native.http` is
// whatever a plugin has set by then, or undefined. Properties defined this way cannot be
// reassigned, and `__NATIVE__` is also what the head's first check looks for.
constexpr std::string_view kPageTail = R"JS(
  Object.defineProperty(window, "__NATIVE__", { value: native, enumerable: true });
  Object.defineProperty(window, "__NATIVE_HTTP__", { value: native.http, enumerable: true });
})();
)JS";

// Installs no listener when the message handler is absent. The id is not posted but kept in the
// closure, so answers may arrive in any order. For a first call `invoke("a")`, the event carries
// id 1 and args "{}", the handler receives only cmd and args, and the answer event carries id 1
// with the value still as JSON text, which the page half parses.
constexpr std::string_view kWorld = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.vyk;
  if (!handler) return;
  function answer(message) {
    document.dispatchEvent(new CustomEvent("__vyk_bridge_answer", { detail: JSON.stringify(message) }));
  }
  document.addEventListener("__vyk_bridge_call", function (event) {
    var call;
    try { call = JSON.parse(String(event.detail)); } catch (e) { return; }
    handler.postMessage(JSON.stringify({ cmd: call.cmd, args: call.args })).then(
      function (value) { answer({ id: call.id, ok: true, value: String(value) }); },
      function (error) {
        var text = error && error.message !== undefined ? error.message : error;
        answer({ id: call.id, ok: false, error: String(text) });
      });
  });
})();
)JS";

}  // namespace

std::string page_bridge_script(const std::vector<Plugin*>& plugins) {
    std::string script(kPageHead);
    for (const Plugin* plugin : plugins) {
        const std::string contribution = plugin->bridge_script();
        if (contribution.empty()) {
            continue;
        }
        // Each contribution gets a function of its own, so its `var` names cannot collide with
        // another plugin's. The line break before the closing brace keeps a trailing `//` comment
        // from swallowing it.
        script += "  (function (native, invoke) {\n";
        script += contribution;
        script += "\n  })(native, invoke);\n";
    }
    script += kPageTail;
    return script;
}

std::string world_bridge_script() {
    return std::string(kWorld);
}

}  // namespace vyk::framework
