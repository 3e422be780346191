// The page's only way to the launcher shell. The shell installs a WebKit
// script message handler named "ol"; posting a request to it returns a promise
// of the reply {"ok": VALUE} or {"err": ERROR}. Events come back as the DOM
// event "ol-ipc" on window. In a plain browser there is no handler and
// OL_IPC is null, so the page can tell fixture/preview mode from the real one.
//
// Every call resolves to such a reply and never rejects: a command's error is
// a value the page shows like any other result, and a failure of the transport
// itself (the handler gone, a reply that is not JSON, WebKit rejecting the
// message) becomes {"err": {"kind": "io", "detail": ...}} the same way. A page
// handler that throws is then a fault in the page, not a command error.
(function () {
  'use strict';

  var handlers = window.webkit && window.webkit.messageHandlers;
  var ol = handlers && handlers.ol;
  var has = Object.prototype.hasOwnProperty;

  function transportError(detail) {
    return { err: { kind: 'io', detail: detail } };
  }

  function why(e) {
    return String(e && e.message ? e.message : e);
  }

  function toReply(answer) {
    // Some engines hand replies over as JSON text rather than as an object.
    if (typeof answer === 'string') {
      try {
        answer = JSON.parse(answer);
      } catch (e) {
        return transportError('unreadable reply from the launcher');
      }
    }
    if (answer && typeof answer === 'object') {
      if (has.call(answer, 'err')) return { err: answer.err };
      if (has.call(answer, 'ok')) return { ok: answer.ok };
    }
    return transportError('unreadable reply from the launcher');
  }

  function send(request) {
    var answer;
    try {
      answer = ol.postMessage(request);
    } catch (e) {
      return Promise.resolve(transportError(why(e)));
    }
    return Promise.resolve(answer).then(toReply, function (e) {
      return transportError(why(e));
    });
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
        },
        // The game website's origin from the launcher's settings: the one
        // origin the page may fetch from, and where its links lead.
        getWebsite: function () {
          return send({ kind: 'app', op: 'website' });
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
