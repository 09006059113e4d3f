// The Korva server this window talks to: its base URL and the sign-in configuration it
// publishes at /api/pconfig.
const Config = {
  _baseUrl: null,
  _runtimeConfig: null,
  _nativeFetch: null,

  // Inside the program's window the server is reached through the native HTTP client, so the
  // web view's cross-origin rules do not apply.
  initNative() {
    const native = window.__NATIVE__;
    if (native && native.http && typeof native.http.fetch === "function") {
      this._nativeFetch = native.http.fetch.bind(native.http);
    }
  },

  _fetch(url, options = {}) {
    if (this._nativeFetch) {
      return this._nativeFetch(url, { method: options.method || "GET", headers: options.headers || {} });
    }
    return window.fetch(url, options);
  },

  // Lower-cased, one trailing slash dropped, https assumed. Plain http is allowed for a server
  // on this machine only; the host is compared as parsed, so "http://localhost@evil.example"
  // or "http://localhost.evil.example" do not pass for localhost.
  setBaseUrl(url) {
    let normalised = String(url ?? "").trim().toLowerCase();
    if (normalised.endsWith("/")) normalised = normalised.slice(0, -1);
    if (!normalised.startsWith("http://") && !normalised.startsWith("https://")) {
      normalised = `https://${normalised}`;
    }
    if (normalised.startsWith("http://") && !Config._isLoopbackHttp(normalised)) {
      throw new Error("HTTP URLs are not allowed — use HTTPS to prevent credential interception");
    }
    this._baseUrl = normalised;
    return normalised;
  },

  _isLoopbackHttp(url) {
    let parsed;
    try {
      parsed = new URL(url);
    } catch {
      return false;
    }
    if (parsed.username || parsed.password) return false;
    return parsed.hostname === "localhost" || parsed.hostname === "127.0.0.1";
  },

  getBaseUrl() {
    return this._baseUrl;
  },

  async loadConfig() {
    try {
      if (!this._baseUrl) throw new Error("Base URL not set. Call Config.setBaseUrl() first.");
      if (!this._nativeFetch) this.initNative();
      const response = await this._fetch(`${this._baseUrl}/api/pconfig`, { headers: { Accept: "application/json" } });
      if (response.status < 200 || response.status > 299) {
        throw new Error(`Failed to load config: ${response.status} ${response.statusText ?? ""}`);
      }
      this._runtimeConfig = await response.json();
      console.log("Loaded tenant config:", this._runtimeConfig?.tenant);
      return this._runtimeConfig;
    } catch (error) {
      console.error("Failed to load /api/pconfig:", error);
      throw error;
    }
  },

  getConfig() {
    if (this._runtimeConfig === null) throw new Error("Config not loaded. Call Config.loadConfig() first.");
    return this._runtimeConfig;
  },

  isLoaded() {
    return this._runtimeConfig !== null;
  },

  getAuthConfig() {
    const config = this.getConfig();
    return {
      tenantId: config.tenant_id,
      clientId: config.spa_client_id,
      audience: config.api_audience,
      scope: config.scope,
      redirectUri: config.redirect_uri,
      postLogoutRedirectUri: config.post_logout_redirect_uri,
      authority: config.authority,
    };
  },

  getApiBase() {
    return `${this._baseUrl}/api`;
  },

  getTenant() {
    return this.getConfig().tenant;
  },

  getTenantDomainBase() {
    if (!this._baseUrl) return "";
    try {
      return new URL(this._baseUrl).hostname;
    } catch {
      return this._baseUrl;
    }
  },

  reset() {
    this._runtimeConfig = null;
    this._baseUrl = null;
  },
};

window.Config = Config;
