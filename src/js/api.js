// The page's one client of the Korva server's HTTP API. Requests go through the native side's
// HTTP client when the window's bridge is there (no cross-origin rules apply to it), through the
// page's own fetch otherwise.

const VYK_CLIENT_VERSION = "1.1.0";
const VYK_CLIENT_TYPE = "desktop";

const VYK_OUTDATED_MESSAGE = "Your desktop client is outdated. Please update to continue.";
const VYK_AUTH_REQUIRED_MESSAGE = "Authentication required - please log in again";

// detail, message: taken only when they hold something other than missing, null, false, 0 or "".
function vykHasValue(value) {
  return value !== undefined && value !== null && value !== false && value !== 0 && value !== "";
}

function vykStatusError(message, status) {
  const error = new Error(message);
  error.status = status;
  return error;
}

// One sign-in's life: it begins when the shell appears for an account and ends with sign-out,
// Back or the next sign-in. Whatever was started under it belongs to it.
class VykSignIn {
  constructor() {
    this.ended = false;
    // The access token the sign-in's requests carry, taken by its first request.
    this.token = null;
    // The abort controllers of its requests whose answer has not begun to come.
    this._sending = new Set();
  }

  // A request on its way, until its answer begins: the end aborts it, so one whose body was
  // still being read (a large upload) is not handed to the native side after all. Answers that
  // have begun are left to `settle`; the sign-in holds nothing of them.
  sending() {
    const controller = new AbortController();
    if (this.ended) controller.abort(new VykSignInEndedError());
    else this._sending.add(controller);
    return { signal: controller.signal, done: () => this._sending.delete(controller) };
  }

  end() {
    this.ended = true;
    for (const controller of this._sending) controller.abort(new VykSignInEndedError());
    this._sending.clear();
  }
}

// What a call of a sign-in that has ended meets, before it is sent or when its answer comes:
// whoever awaits it shows nothing (`stale`, as the views' answers are).
class VykSignInEndedError extends Error {
  constructor() {
    super("The sign-in that started this has ended");
    this.name = "VykSignInEndedError";
    this.stale = true;
  }
}

// The page's bridge to the native side (`__NATIVE__`): its commands, its HTTP client, the
// desktop's browser and the updater. A bridge bound to a sign-in sends nothing once that sign-in
// has ended (its end cancels a request whose answer has not begun, also one whose body is still
// being read), and an answer (or failure) that comes after its end rejects with
// VykSignInEndedError, so no request, answer or notice of one account reaches the next one.
// `VykNative` is the page's own bridge, bound to no sign-in: the sign-in steps and the views
// whose work belongs to no account (the local proxy's pairings, the program's own update).
class VykBridge {
  constructor(signIn = null) {
    this.signIn = signIn;
  }

  static _native() {
    return window.__NATIVE__ ?? null;
  }

  get available() {
    return typeof VykBridge._native()?.core?.invoke === "function";
  }

  get updater() {
    this.check();
    return VykBridge._native()?.updater ?? null;
  }

  get ended() {
    return Boolean(this.signIn?.ended);
  }

  check() {
    if (this.ended) throw new VykSignInEndedError();
  }

  // The outcome of `promise`, unless the sign-in ended meanwhile.
  async settle(promise) {
    let value;
    try {
      value = await promise;
    } catch (error) {
      this.check();
      throw error;
    }
    this.check();
    return value;
  }

  // A command of the native side; it rejects with its error text (a string), as the side sends it.
  async invoke(command, args) {
    this.check();
    const invoke = VykBridge._native()?.core?.invoke;
    if (typeof invoke !== "function") throw new Error("The desktop bridge is not available");
    return this.settle(args === undefined ? invoke(command) : invoke(command, args));
  }

  // An https address in the user's browser; the page's own window.open without the bridge.
  async open(url) {
    this.check();
    const shell = VykBridge._native()?.shell;
    if (shell && typeof shell.open === "function") return this.settle(shell.open(url));
    window.open(url, "_blank", "noopener");
    return undefined;
  }

  // The bridge's HTTP client when the window provides one (`http`, else the global
  // `__NATIVE_HTTP__` unless `ownOnly`), the page's fetch otherwise. With `warn`, a bridge
  // without an HTTP client is named in the console.
  // A request of a sign-in carries that sign-in's signal (with the caller's own, if any):
  // checking the end before the call is not enough, as reading and encoding a body takes a while
  // before anything is sent, and the bridge's fetch looks at the signal once it has done so.
  fetch(url, init = {}, { warn = false, ownOnly = false } = {}) {
    this.check();
    const send = this._sender(warn, ownOnly);
    if (!this.signIn) return this.settle(send(url, init));
    const request = this.signIn.sending();
    const signal = init.signal ? AbortSignal.any([init.signal, request.signal]) : request.signal;
    return this.settle(send(url, { ...init, signal }).finally(request.done));
  }

  _sender(warn, ownOnly) {
    const native = VykBridge._native();
    if (!native) return (url, init) => window.fetch(url, init);
    const http = ownOnly ? native.http : native.http || window.__NATIVE_HTTP__;
    if (http && typeof http.fetch === "function") return (url, init) => http.fetch(url, init);
    if (warn) {
      console.warn("[API] The native bridge has no HTTP client; its members:", Object.keys(native).join(", "));
    }
    return (url, init) => window.fetch(url, init);
  }
}

const VykNative = new VykBridge();

// A client bound to one sign-in: it sends with that sign-in's token or not at all, and refuses
// to send, or to hand over an answer, once the sign-in has ended.
class APIClient {
  constructor(auth, signIn = new VykSignIn()) {
    this.auth = auth;
    this.signIn = signIn;
    this.bridge = new VykBridge(signIn);
  }

  get ended() {
    return this.signIn.ended;
  }

  // The sign-in is over: nothing of it is sent or answered from now on.
  end() {
    this.signIn.end();
  }

  // The token this client's requests carry (for the native side's own requests of the sign-in).
  accessToken() {
    return this._token(false);
  }

  // One identifier as one percent-encoded path segment (refuses "", "." and "..").
  static pathSegment(value) {
    return VykUtils.pathSegment(value);
  }

  // The full URL of an endpoint; refuses paths whose segments would be resolved away.
  _url(endpoint) {
    let path = String(endpoint ?? "");
    if (!path.startsWith("/")) path = `/${path}`;
    const cut = path.search(/[?#]/);
    const segments = (cut === -1 ? path : path.slice(0, cut)).split("/").slice(1);
    segments.forEach((segment, index) => {
      let decoded = segment;
      try {
        decoded = decodeURIComponent(segment);
      } catch {
        // a malformed escape stays as it is; the server refuses it
      }
      const inner = index < segments.length - 1;
      if (decoded === "." || decoded === ".." || (inner && segment === "")) {
        throw new Error(`Invalid request path "${path}"`);
      }
    });
    const base = Config.getBaseUrl();
    if (!base) throw new Error("No server URL set");
    return base + path;
  }

  // The session's token, which must be the one this client's sign-in began with: a session
  // token of another sign-in is never sent by this client.
  async _token(log) {
    this.bridge.check();
    const token = await this.bridge.settle(this.auth.getAccessToken());
    if (log) console.log("[API] Got token:", token ? "yes" : "NULL");
    if (!token || token === "null" || token === "undefined" || String(token).trim() === "") {
      if (log) console.error("[API] No valid token available");
      throw new Error("No access token available - please log in");
    }
    if (this.signIn.token === null) this.signIn.token = token;
    else if (this.signIn.token !== token) throw new VykSignInEndedError();
    return token;
  }

  // The client's headers, then the caller's; a caller's header replaces a client header of the
  // same name in any letter case.
  _headers(token, withContentType, extra) {
    const headers = { Authorization: `Bearer ${token}` };
    if (withContentType) headers["Content-Type"] = "application/json";
    headers["X-Request-Timestamp"] = String(Math.floor(Date.now() / 1000));
    headers["X-Client-Type"] = VYK_CLIENT_TYPE;
    headers["X-Client-Version"] = VYK_CLIENT_VERSION;
    for (const [name, value] of Object.entries(extra || {})) {
      for (const existing of Object.keys(headers)) {
        if (existing.toLowerCase() === name.toLowerCase()) delete headers[existing];
      }
      headers[name] = value;
    }
    return headers;
  }

  static _init(method, headers, body) {
    const init = { method, headers };
    if (body !== undefined && body !== null && body !== "") init.body = body;
    return init;
  }

  // The error message an error answer carries in its body.
  static async _errorMessage(response) {
    let text = "";
    try {
      text = await response.text();
    } catch {
      text = "";
    }
    const fallback = `API Error: ${response.status}`;
    let parsed = null;
    let isJson = false;
    try {
      parsed = JSON.parse(text);
      isJson = true;
    } catch {
      isJson = false;
    }
    if (isJson && parsed !== null) {
      let value = parsed.error;
      if (vykHasValue(parsed.detail)) value = parsed.detail;
      else if (vykHasValue(parsed.message)) value = parsed.message;
      if (typeof value === "string") return value !== "" ? value : fallback;
      if (value === undefined) return fallback;
      return JSON.stringify(value);
    }
    return text !== "" ? text : fallback;
  }

  // A success answer's JSON. 204 and 205 carry no content by definition and give null; any
  // other success must carry JSON, so an empty body fails with the JSON parser's message (taking
  // it as an empty answer would show empty views and let a save overwrite stored content).
  static async _json(response) {
    if (response.status === 204 || response.status === 205) return null;
    return JSON.parse(await response.text());
  }

  async request(endpoint, options = {}) {
    try {
      console.log("[API] Getting access token for:", endpoint);
      const token = await this._token(true);
      const url = this._url(endpoint);
      const headers = this._headers(token, true, options.headers);
      console.log("[API] Sending request to:", url);
      const response = await this.bridge.fetch(url,
        APIClient._init(options.method || "GET", headers, options.body), { warn: true });
      console.log("[API] Response status:", response.status, "ok:", response.ok);

      if (response.status === 401) {
        console.warn("Received 401, authentication required");
        throw vykStatusError(VYK_AUTH_REQUIRED_MESSAGE, 401);
      }
      if (response.status === 426) {
        let detail;
        try {
          detail = JSON.parse(await this.bridge.settle(response.text()))?.detail;
        } catch {
          detail = undefined;
        }
        throw vykStatusError(vykHasValue(detail) ? String(detail) : VYK_OUTDATED_MESSAGE, 426);
      }
      if (response.status < 200 || response.status > 299) {
        throw vykStatusError(await this.bridge.settle(APIClient._errorMessage(response)), response.status);
      }
      if (response.headers.get("Deprecation") === "true") {
        const sunset = response.headers.get("Sunset");
        console.warn(`[API] DEPRECATED endpoint: ${endpoint} — will be removed: ${sunset || "soon"}`);
      }
      return await this.bridge.settle(APIClient._json(response));
    } catch (error) {
      console.error("API request failed:", error);
      throw this.ended ? new VykSignInEndedError() : error;
    }
  }

  async requestStream(endpoint, options = {}) {
    const token = await this._token(false);
    const url = this._url(endpoint);
    const headers = this._headers(token, true, options.headers);
    const response = await this.bridge.fetch(url, APIClient._init(options.method || "POST", headers, options.body));
    if (response.status < 200 || response.status > 299) {
      let message = `API Error: ${response.status}`;
      try {
        const parsed = JSON.parse(await this.bridge.settle(response.text()));
        if (vykHasValue(parsed?.detail)) message = String(parsed.detail);
        else if (vykHasValue(parsed?.message)) message = String(parsed.message);
      } catch {
        // not JSON: the status alone
      }
      this.bridge.check();
      throw vykStatusError(message, response.status);
    }
    return response;
  }

  async requestRaw(endpoint, options = {}) {
    try {
      const token = await this._token(false);
      const url = this._url(endpoint);
      const headers = this._headers(token, false, options.headers);
      const response = await this.bridge.fetch(url, APIClient._init(options.method || "POST", headers, options.body));
      if (response.status === 401) throw vykStatusError(VYK_AUTH_REQUIRED_MESSAGE, 401);
      if (response.status < 200 || response.status > 299) {
        throw vykStatusError(await this.bridge.settle(APIClient._errorMessage(response)), response.status);
      }
      return await this.bridge.settle(APIClient._json(response));
    } catch (error) {
      console.error("API raw request failed:", error);
      throw this.ended ? new VykSignInEndedError() : error;
    }
  }

  async requestPublic(endpoint) {
    const url = this._url(endpoint);
    const response = await this.bridge.fetch(url, { method: "GET", headers: { Accept: "application/json" } }, { ownOnly: true });
    if (response.status < 200 || response.status > 299) {
      throw vykStatusError(`API Error: ${response.status}`, response.status);
    }
    return this.bridge.settle(APIClient._json(response));
  }

  getHealth() {
    return this.requestPublic("/api/health");
  }

  getWhoami() {
    return this.request("/api/whoami");
  }

  getStatus() {
    return this.request("/api/status");
  }

  getTemplates() {
    return this.request("/api/templates");
  }

  listSecrets() {
    return this.request("/api/secrets/list");
  }

  addSecret(secretName, secretValue) {
    return this.request("/api/secrets/add", {
      method: "POST",
      body: JSON.stringify({ secret_name: secretName, secret_value: secretValue }),
    });
  }

  async deleteSecret(secretName) {
    const segment = APIClient.pathSegment(secretName);
    return this.request(`/api/secrets/${segment}`, { method: "DELETE" });
  }

  executeQuery(system, job, inputs = {}) {
    return this.request("/api/execute", {
      method: "POST",
      body: JSON.stringify({ vyk: { system, job, inputs } }),
    });
  }

  checkForUpdates() {
    return this.request("/api/updates/check");
  }

  pullUpdate() {
    return this.request("/api/updates/pull", { method: "POST" });
  }
}

window.VykSignIn = VykSignIn;
window.VykSignInEndedError = VykSignInEndedError;
window.VykBridge = VykBridge;
window.VykNative = VykNative;
window.APIClient = APIClient;
window.VYK_CLIENT_VERSION = VYK_CLIENT_VERSION;
window.VYK_CLIENT_TYPE = VYK_CLIENT_TYPE;
