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
// A response dropped before anyone read its body lets its request go. What is watched is what
// the page holds: the Response, or its body stream once the page took it. Watching ends at the
// first read: from then on a reader exists (text(), json(), a stream reader, a clone's tee),
// the engine may collect the objects while it still reads, and the request ends with the body
// alone (read to its end, cancelled or aborted).
var unread = new Set();
var unreachable = typeof FinalizationRegistry === "function"
  ? new FinalizationRegistry(function (rid) { if (unread.delete(rid)) release(rid); }) : null;
var bodyOf = Object.getOwnPropertyDescriptor(Response.prototype, "body").get;

function bodyStream(rid, signal) {
  var controller = null;
  var ended = false;
  var watch = {};
  function unwatch() {
    unread.delete(rid);
    if (unreachable && watch) unreachable.unregister(watch);
    watch = null;
  }
  function end() {
    ended = true;
    unwatch();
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
      unwatch();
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
  // No read ahead: the first pull is the first read someone asked for.
  }, { highWaterMark: 0 });
  return {
    stream: stream,
    watchResponse: function (response) {
      if (!unreachable || !watch) return;
      unread.add(rid);
      unreachable.register(response, rid, watch);
      Object.defineProperty(response, "body", {
        get: function () {
          var taken = bodyOf.call(response);
          if (watch) {
            unreachable.unregister(watch);
            unreachable.register(taken, rid, watch);
          }
          return taken;
        },
        configurable: true
      });
      // A clone reads this body through a tee; cloning counts as reading.
      var clone = response.clone;
      Object.defineProperty(response, "clone", {
        value: function () { unwatch(); return clone.call(response); }, configurable: true
      });
    }
  };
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
var METHODS = ["DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"];
var encoder = new TextEncoder();

function concat(parts) {
  var length = 0;
  parts.forEach(function (part) { length += part.length; });
  var out = new Uint8Array(length);
  var at = 0;
  parts.forEach(function (part) { out.set(part, at); at += part.length; });
  return out;
}

// Names and file names inside the multipart headers, escaped as browsers escape them.
function escapeName(text) {
  return String(text).replace(/\n/g, "%0A").replace(/\r/g, "%0D").replace(/"/g, "%22");
}

// FormData as multipart/form-data. The web view cannot read a FormData request body that
// holds files back out of a Request, so the parts are put together here.
async function multipart(form) {
  var random = new Uint8Array(16);
  crypto.getRandomValues(random);
  var boundary = "----VykFormBoundary" + Array.from(random, function (b) {
    return b.toString(16).padStart(2, "0");
  }).join("");
  var parts = [];
  for (var entry of form.entries()) {
    var name = escapeName(entry[0]);
    var value = entry[1];
    if (typeof value === "string") {
      parts.push(encoder.encode("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
        "\"\r\n\r\n" + value + "\r\n"));
    } else {
      parts.push(encoder.encode("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
        "\"; filename=\"" + escapeName(value.name === undefined ? "blob" : value.name) + "\"\r\nContent-Type: " +
        (value.type || "application/octet-stream") + "\r\n\r\n"));
      parts.push(new Uint8Array(await value.arrayBuffer()));
      parts.push(encoder.encode("\r\n"));
    }
  }
  parts.push(encoder.encode("--" + boundary + "--\r\n"));
  return { bytes: concat(parts), type: "multipart/form-data; boundary=" + boundary };
}

async function readStream(stream) {
  var reader = stream.getReader();
  var parts = [];
  for (;;) {
    var next = await reader.read();
    if (next.done) return concat(parts);
    parts.push(next.value instanceof Uint8Array ? next.value : encoder.encode(String(next.value)));
  }
}

// The body's bytes and the Content-Type that goes with it, as the page's own fetch makes them.
async function encodeBody(body) {
  if (body === undefined || body === null) return null;
  if (typeof body === "string") return { bytes: encoder.encode(body), type: "text/plain;charset=UTF-8" };
  if (body instanceof URLSearchParams) {
    return { bytes: encoder.encode(body.toString()), type: "application/x-www-form-urlencoded;charset=UTF-8" };
  }
  if (body instanceof FormData) return multipart(body);
  if (body instanceof Blob) return { bytes: new Uint8Array(await body.arrayBuffer()), type: body.type || null };
  if (body instanceof ArrayBuffer) return { bytes: new Uint8Array(body.slice(0)), type: null };
  if (ArrayBuffer.isView(body)) {
    return { bytes: new Uint8Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength)), type: null };
  }
  if (body instanceof ReadableStream) return { bytes: await readStream(body), type: null };
  return { bytes: encoder.encode(String(body)), type: "text/plain;charset=UTF-8" };
}

async function fetch(input, init) {
  init = init || {};
  var fromRequest = input instanceof Request;
  var signal = init.signal !== undefined ? init.signal : (fromRequest ? input.signal : null);
  if (signal && signal.aborted) throw abortReason(signal);

  var target = new URL(fromRequest ? input.url : String(input), document.baseURI);
  target.hash = "";
  var url = target.href;
  var method = init.method !== undefined ? String(init.method) : (fromRequest ? input.method : "GET");
  if (METHODS.indexOf(method.toUpperCase()) >= 0) method = method.toUpperCase();
  var headers = new Headers(init.headers !== undefined ? init.headers : (fromRequest ? input.headers : undefined));
  var body = null;
  if (init.body !== undefined && init.body !== null) {
    if (method === "GET" || method === "HEAD") throw new TypeError("Request with GET/HEAD method cannot have body.");
    body = await encodeBody(init.body);
  } else if (fromRequest && init.body === undefined && input.body !== null) {
    body = { bytes: new Uint8Array(await input.arrayBuffer()), type: null };
  }
  if (body && body.type && !headers.has("Content-Type")) headers.set("Content-Type", body.type);
  var list = [];
  headers.forEach(function (value, name) { list.push([name, value]); });
  if (signal && signal.aborted) throw abortReason(signal);

  var rid = await invoke("plugin:http|fetch", {
    method: method,
    url: url,
    headers: list,
    body: body && body.bytes.length ? toBase64(body.bytes) : null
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

  if (method === "HEAD" || NULL_BODY.indexOf(head.status) >= 0) {
    release(rid);
    return makeResponse(null, head, url);
  }
  var answer = bodyStream(rid, signal);
  var response = makeResponse(answer.stream, head, url);
  answer.watchResponse(response);
  return response;
}

native.http = Object.freeze({ fetch: fetch });
