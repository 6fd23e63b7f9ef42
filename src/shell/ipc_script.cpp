/*
 * Holds the JavaScript that gives the page its bridge and fills in the two placeholders at run
 * time. In the page, invoke() swaps an event handler function for a numeric id, post() sends
 * token, command, arguments and frame as one JSON string and unpacks the answer, and _emit() runs
 * the stored handlers of an event. The script's last step posts __ready, after both window
 * properties exist, so the native side hears of the page once _emit can be called.
 */
#include "shell/ipc_script.hpp"

namespace velmora::shell {
namespace {

// Keeps the page's event handlers by the id it sends with "listen"; answers
// arrive as a JSON envelope {ok, value | error}.
constexpr const char* kScript = R"JS((function () {
  'use strict';
  if (window.__VELMORA_IPC__) return;
  var channel = window.webkit && window.webkit.messageHandlers &&
                window.webkit.messageHandlers.velmoraIpc;
  if (!channel) return;
  var token = __TOKEN__;
  // The posting frame, as it is when its document starts: only the top frame
  // of the program's own page is answered.
  var frame = { origin: location.protocol + '//' + location.host, top: window === window.top };
  var handlers = new Map();
  var nextId = 1;
  function post(cmd, args) {
    return Promise.resolve(channel.postMessage(JSON.stringify({ token: token, cmd: cmd, args: args, frame: frame })))
      .then(function (text) {
        var answer = JSON.parse(text);
        if (answer.ok) return answer.value;
        throw answer.error;
      });
  }
  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('command name must be a string');
    args = args === undefined || args === null ? {} : args;
    var localId = 0;
    if (cmd === 'plugin:event|listen' && typeof args.handler === 'function') {
      localId = nextId++;
      handlers.set(localId, { event: args.event, fn: args.handler });
      args = Object.assign({}, args, { handler: localId });
    }
    return post(cmd, args).then(function (value) {
      if (cmd === 'plugin:event|unlisten') handlers.delete(args.eventId);
      return value;
    }, function (error) {
      if (localId) handlers.delete(localId);
      throw error;
    });
  }
  function _emit(event, payload) {
    handlers.forEach(function (h, id) {
      if (h.event !== event) return;
      try { h.fn({ event: event, id: id, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  Object.defineProperty(window, '__VELMORA_IPC__', {
    value: Object.freeze({ invoke: invoke, _emit: _emit }), writable: false, configurable: false
  });
  Object.defineProperty(window, '__VELMORA_OS__', {
    value: Object.freeze(__OS__), writable: false, configurable: false
  });
  post('__ready', {}).catch(function (e) { console.error('bridge not ready', e); });
})();
)JS";

void replace(std::string& text, const std::string& from, const std::string& to) {
    // Replaces the first match, and `from` must occur in `text`: otherwise find gives npos and
    // std::string::replace throws out_of_range.
    text.replace(text.find(from), from.size(), to);
}

}  // namespace

std::string ipc_script(const std::string& token, const nlohmann::ordered_json& os_info) {
    std::string script = kScript;
    // dump() adds the quotes and escapes, so the token becomes a JavaScript string literal.
    replace(script, "__TOKEN__", nlohmann::json(token).dump());
    // In the template this matches inside Object.freeze(...): the property name __VELMORA_OS__ has
    // a single underscore before OS.
    replace(script, "__OS__", os_info.dump(-1, ' ', true));
    return script;
}

}  // namespace velmora::shell
