// The page's only way to the launcher shell. The shell installs a WebKit
// script message handler named "ol"; posting a request to it returns a promise
// of the reply {"ok": VALUE} or {"err": ERROR}. Events come back as the DOM
// event "ol-ipc" on window. In a plain browser there is no handler and
// OL_IPC is null, so the page can tell fixture/preview mode from the real one.
(function () {
  'use strict';

  var handlers = window.webkit && window.webkit.messageHandlers;
  var ol = handlers && handlers.ol;

  function unwrap(reply) {
    // Some engines hand replies over as JSON text rather than as an object.
    if (typeof reply === 'string') {
      try {
        reply = JSON.parse(reply);
      } catch (e) {
        throw { kind: 'io', detail: 'unreadable reply from the launcher' };
      }
    }
    if (reply && Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
    if (reply && Object.prototype.hasOwnProperty.call(reply, 'ok')) return reply.ok;
    throw { kind: 'io', detail: 'unreadable reply from the launcher' };
  }

  function send(request) {
    try {
      return Promise.resolve(ol.postMessage(request)).then(unwrap);
    } catch (e) {
      return Promise.reject({ kind: 'io', detail: String(e && e.message ? e.message : e) });
    }
  }

  function windowOp(op) {
    return function () {
      return send({ kind: 'window', op: op });
    };
  }

  var bridge = null;
  if (ol && typeof ol.postMessage === 'function') {
    var currentWindow = Object.freeze({
      minimize: windowOp('minimize'),
      unminimize: windowOp('unminimize'),
      close: windowOp('close'),
      setFocus: windowOp('set_focus'),
      startDragging: windowOp('start_dragging')
    });

    bridge = Object.freeze({
      core: Object.freeze({
        invoke: function (name, args) {
          return send({ kind: 'invoke', cmd: name, args: args || {} });
        }
      }),
      app: Object.freeze({
        getVersion: function () {
          return send({ kind: 'app', op: 'version' });
        }
      }),
      event: Object.freeze({
        // The DOM listener goes in before the shell is asked to forward the
        // channel, so nothing sent right after subscribing is missed.
        listen: function (name, handler) {
          window.addEventListener('ol-ipc', function (ev) {
            var d = ev.detail;
            if (d && d.event === name) handler({ payload: d.payload });
          });
          return send({ kind: 'listen', event: name });
        }
      }),
      window: Object.freeze({
        getCurrentWindow: function () {
          return currentWindow;
        }
      })
    });
  }

  Object.defineProperty(window, 'OL_IPC', { value: bridge, writable: false, configurable: false });
})();
