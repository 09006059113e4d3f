// __NATIVE__.http: a fetch-compatible function whose requests the native side makes.
// Bodies cross the bridge as Base64 in both directions; an answer's body is read chunk by
// chunk as it arrives, so streamed answers (server-sent events) reach the page piece by piece.
"use strict";

var CHUNK = 0x8000;
function toBase64(bytes) {
  var text = "";
  for (var i = 0; i < bytes.length; i += CHUNK) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
  }
  return btoa(text);
}
function fromBase64(text) {
  var raw = atob(text);
  var bytes = new Uint8Array(raw.length);
  for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}
function noop() {}

function abortReason(signal) {
  if (signal && signal.reason !== undefined) return signal.reason;
  return new DOMException("The operation was aborted.", "AbortError");
}

// Requests of this page that still hold native resources; freed when the page goes away.
var open = new Set();
function release(rid) {
  if (!open.delete(rid)) return Promise.resolve();
  return invoke("plugin:http|fetch_cancel_body", { rid: rid }).then(noop, noop);
}
window.addEventListener("pagehide", function () {
  open.forEach(function (rid) { invoke("plugin:http|fetch_cancel", { rid: rid }).catch(noop); });
  open.clear();
});
// A body nobody can read any more lets its request go.
var unreachable = typeof FinalizationRegistry === "function"
  ? new FinalizationRegistry(function (rid) { release(rid); }) : null;

function bodyStream(rid, signal) {
  var controller = null;
  var ended = false;
  function end() {
    ended = true;
    open.delete(rid);
    if (signal) signal.removeEventListener("abort", onAbort);
  }
  function onAbort() {
    if (ended) return;
    end();
    invoke("plugin:http|fetch_cancel", { rid: rid }).catch(noop);
    if (controller) controller.error(abortReason(signal));
  }
  if (signal) signal.addEventListener("abort", onAbort);
  var stream = new ReadableStream({
    start: function (c) { controller = c; },
    pull: function (c) {
      function next() {
        if (ended) return undefined;
        return invoke("plugin:http|fetch_read_body", { rid: rid }).then(function (chunk) {
          if (ended) return undefined;
          if (chunk.done) { end(); c.close(); return undefined; }
          if (!chunk.data) return next();
          c.enqueue(fromBase64(chunk.data));
          return undefined;
        }, function (error) {
          if (ended) return;
          end();
          c.error(error);
        });
      }
      return next();
    },
    cancel: function () {
      if (ended) return undefined;
      end();
      return invoke("plugin:http|fetch_cancel_body", { rid: rid }).then(noop, noop);
    }
  });
  if (unreachable) unreachable.register(stream, rid);
  return stream;
}

function responseHeaders(list) {
  var headers = new Headers();
  list.forEach(function (pair) {
    try { headers.append(pair[0], pair[1]); } catch (e) { /* not representable in a page */ }
  });
  return headers;
}

function makeResponse(body, head, requestUrl) {
  var init = { status: head.status, statusText: head.statusText, headers: responseHeaders(head.headers) };
  var response;
  try {
    response = new Response(body, init);
  } catch (e) {
    init.statusText = "";
    response = new Response(body, init);
  }
  Object.defineProperty(response, "url", { value: head.url, enumerable: true });
  Object.defineProperty(response, "redirected", { value: head.url !== requestUrl, enumerable: true });
  return response;
}

var NULL_BODY = [101, 103, 204, 205, 304];

async function fetch(input, init) {
  init = init || {};
  var signal = init.signal !== undefined ? init.signal : (input instanceof Request ? input.signal : null);
  if (signal && signal.aborted) throw abortReason(signal);

  // The page's own Request does the body encoding: FormData becomes multipart with its boundary,
  // URLSearchParams a form, strings UTF-8, and each gets the Content-Type that goes with it.
  var request = new Request(input, init);
  var headers = new Headers(init.headers !== undefined ? init.headers
    : (input instanceof Request ? input.headers : undefined));
  request.headers.forEach(function (value, name) {
    if (!headers.has(name)) headers.set(name, value);
  });
  var buffer = await request.arrayBuffer();
  var list = [];
  headers.forEach(function (value, name) { list.push([name, value]); });
  if (signal && signal.aborted) throw abortReason(signal);

  var rid = await invoke("plugin:http|fetch", {
    method: request.method,
    url: request.url,
    headers: list,
    body: buffer.byteLength ? toBase64(new Uint8Array(buffer)) : null
  });
  open.add(rid);
  function cancel() {
    open.delete(rid);
    invoke("plugin:http|fetch_cancel", { rid: rid }).catch(noop);
  }
  if (signal && signal.aborted) { cancel(); throw abortReason(signal); }
  var head;
  var onAbort = null;
  var aborted = new Promise(function (resolve, reject) {
    onAbort = function () { cancel(); reject(abortReason(signal)); };
    if (signal) signal.addEventListener("abort", onAbort);
  });
  aborted.catch(noop);
  try {
    head = await Promise.race([invoke("plugin:http|fetch_send", { rid: rid }), aborted]);
  } catch (error) {
    open.delete(rid);
    if (signal && signal.aborted) throw abortReason(signal);
    throw error;
  } finally {
    if (signal) signal.removeEventListener("abort", onAbort);
  }
  if (signal && signal.aborted) { cancel(); throw abortReason(signal); }

  var body = null;
  if (request.method === "HEAD" || NULL_BODY.indexOf(head.status) >= 0) {
    release(rid);
  } else {
    body = bodyStream(rid, signal);
  }
  return makeResponse(body, head, request.url);
}

native.http = Object.freeze({ fetch: fetch });
