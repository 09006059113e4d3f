// Signing the user in with the identity provider: the authorization-code flow with PKCE in the
// system browser, either through the program's loopback listener and native code exchange
// (automatic) or by the user pasting the redirected URL (manual, also outside the window).
// Tokens live in session storage, so every start of the program needs a new sign-in.

const Auth = (() => {
  const SESSION_TOKENS = ["access_token", "id_token", "refresh_token"];
  // Tokens that earlier versions kept in local storage.
  const LEGACY_TOKENS = ["access_token", "id_token", "refresh_token"];

  function base64UrlEncode(bytes) {
    let binary = "";
    for (const byte of bytes) binary += String.fromCharCode(byte);
    return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }

  function base64UrlDecode(text) {
    let standard = text.replace(/-/g, "+").replace(/_/g, "/");
    while (standard.length % 4 !== 0) standard += "=";
    const binary = atob(standard);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function randomBase64Url(length) {
    const bytes = new Uint8Array(length);
    crypto.getRandomValues(bytes);
    return base64UrlEncode(bytes);
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // A sign-in that Back, sign-out or a newer Sign in made obsolete: it settles without effect.
  class StaleSignInError extends Error {
    constructor() {
      super("Sign-in was superseded");
      this.name = "StaleSignInError";
      this.stale = true;
    }
  }

  return {
    msalInstance: null,
    account: null,
    initialized: false,
    config: null,
    authResolve: null,
    authReject: null,
    // Counts sign-in attempts and resets; a pending automatic wait compares it on settling.
    _attempt: 0,
    // The redirect URI of the last authorize URL: the code it yields is redeemable only with it.
    _pendingRedirectUri: null,

    _findLibrary() {
      if (typeof window.PublicClientApplication === "function") return window.PublicClientApplication;
      const msal = window.msal;
      if (msal && typeof msal.PublicClientApplication === "function") return msal.PublicClientApplication;
      return null;
    },

    async init(config) {
      try {
        if (!config) throw new Error("Auth config is required");
        this.config = config;

        // The library comes from the provider's content network and may still be loading.
        let Library = this._findLibrary();
        for (let tries = 1; !Library && tries < 50; tries++) {
          await sleep(100);
          Library = this._findLibrary();
        }
        if (!Library) {
          console.error("MSAL not found");
          throw new Error("MSAL library not loaded");
        }

        const logLevel = window.msal?.LogLevel?.Warning ?? 1;
        this.msalInstance = new Library({
          auth: { clientId: config.clientId, authority: config.authority, redirectUri: config.redirectUri },
          cache: { cacheLocation: "localStorage", storeAuthStateInCookie: false },
          system: {
            loggerOptions: {
              logLevel,
              piiLoggingEnabled: false,
              loggerCallback: (level, message, containsPii) => {
                if (containsPii) return;
                if (level === 0) console.error("MSAL:", message);
                else if (level === 1) console.warn("MSAL:", message);
              },
            },
          },
        });
        await this.msalInstance.initialize();
        this.initialized = true;

        const accounts = this.msalInstance.getAllAccounts() || [];
        if (accounts.length > 0) {
          this.account = accounts[0];
          this.msalInstance.setActiveAccount(accounts[0]);
        }
        return this.isAuthenticated();
      } catch (error) {
        console.error("Auth initialization failed:", error);
        throw error;
      }
    },

    isAuthenticated() {
      return Boolean(this.msalInstance && this.account);
    },

    hasSessionToken() {
      return Boolean(sessionStorage.getItem("access_token"));
    },

    _scopes() {
      return ["openid", "profile", "offline_access", this.config.scope].filter(Boolean);
    },

    async login() {
      if (!this.initialized) throw new Error("Auth not initialized");
      const attempt = ++this._attempt;
      const config = this.config;
      const request = { scopes: this._scopes(), prompt: "select_account" };
      const native = VykNative.available;

      if (native) {
        try {
          const port = await VykNative.invoke("start_oauth_listener");
          const redirectUri = `http://localhost:${port}`;
          const url = await this._buildAuthUrl(request, redirectUri);
          await VykNative.open(url);
          return { mode: "auto", promise: this._waitForAutoCallback(redirectUri, config, attempt) };
        } catch (error) {
          console.warn("Auto OAuth listener failed, falling back to manual:", error);
        }
      }

      const url = await this._buildAuthUrl(request, config.redirectUri);
      const promise = new Promise((resolve, reject) => {
        this.authResolve = resolve;
        this.authReject = reject;
      });
      // Nobody may await the manual promise; an unhandled rejection would only be noise.
      promise.catch(() => {});
      if (native) await VykNative.open(url);
      else window.open(url, "_blank");
      return { mode: "manual", promise };
    },

    async _buildAuthUrl(request, redirectUri) {
      const verifier = randomBase64Url(32);
      const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
      const challenge = base64UrlEncode(new Uint8Array(digest));
      const state = randomBase64Url(16);
      localStorage.setItem("pkce_code_verifier", verifier);
      localStorage.setItem("auth_state", state);
      this._pendingRedirectUri = redirectUri;
      const query = new URLSearchParams();
      query.append("client_id", this.config.clientId);
      query.append("response_type", "code");
      query.append("redirect_uri", redirectUri);
      query.append("scope", request.scopes.join(" "));
      query.append("state", state);
      query.append("code_challenge", challenge);
      query.append("code_challenge_method", "S256");
      query.append("prompt", request.prompt);
      return `${this.config.authority}/oauth2/v2.0/authorize?${query.toString()}`;
    },

    // `config` and `attempt` are those of the Sign in that started the wait: after Back or a
    // newer Sign in the outcome must neither use the configuration of another server nor sign
    // anybody in.
    async _waitForAutoCallback(redirectUri, config, attempt) {
      const invoke = (command, args) => VykNative.invoke(command, args);
      const callback = await invoke("wait_for_oauth_callback");
      if (attempt !== this._attempt) throw new StaleSignInError();
      const saved = localStorage.getItem("auth_state");
      if (!saved || callback.state !== saved) throw new Error("State mismatch - possible CSRF attack");
      const tokens = await invoke("exchange_oauth_code", {
        req: {
          token_endpoint: `${config.authority}/oauth2/v2.0/token`,
          client_id: config.clientId,
          code: callback.code,
          redirect_uri: redirectUri,
          code_verifier: localStorage.getItem("pkce_code_verifier") ?? "",
        },
      });
      if (attempt !== this._attempt) throw new StaleSignInError();
      this._completeSignIn(tokens);
      return true;
    },

    async handleCallback(callbackUrl) {
      try {
        const url = new URL(callbackUrl);
        const code = url.searchParams.get("code");
        const state = url.searchParams.get("state");
        const error = url.searchParams.get("error");
        const description = url.searchParams.get("error_description");
        if (error !== null) throw new Error(description || error);
        const saved = localStorage.getItem("auth_state");
        if (!saved || state !== saved) throw new Error("State mismatch - possible CSRF attack");
        const redirectUri = this._pendingRedirectUri || this.config.redirectUri;
        const tokens = await this._exchangeCodeForToken(code ?? "", localStorage.getItem("pkce_code_verifier") ?? "",
          redirectUri);
        this._completeSignIn(tokens);
        if (this.authResolve) this.authResolve(true);
        this.authResolve = null;
        this.authReject = null;
        return true;
      } catch (error) {
        console.error("Callback handling failed:", error);
        if (this.authReject) this.authReject(error);
        this.authResolve = null;
        this.authReject = null;
        throw error;
      }
    },

    _completeSignIn(tokens) {
      this.account = this._parseIdToken(tokens.id_token);
      sessionStorage.setItem("access_token", tokens.access_token);
      sessionStorage.setItem("id_token", tokens.id_token);
      if (tokens.refresh_token) sessionStorage.setItem("refresh_token", tokens.refresh_token);
      localStorage.removeItem("pkce_code_verifier");
      localStorage.removeItem("auth_state");
      this._pendingRedirectUri = null;
    },

    // The page's own request: the content security policy admits the provider's sign-in host.
    async _exchangeCodeForToken(code, verifier, redirectUri) {
      const form = new URLSearchParams();
      form.append("client_id", this.config.clientId);
      form.append("grant_type", "authorization_code");
      form.append("code", code);
      form.append("redirect_uri", redirectUri);
      form.append("code_verifier", verifier);
      const response = await window.fetch(`${this.config.authority}/oauth2/v2.0/token`, {
        method: "POST",
        headers: { "Content-Type": "application/x-www-form-urlencoded" },
        body: form.toString(),
      });
      if (response.status < 200 || response.status > 299) {
        const body = await response.json();
        throw new Error(body?.error_description || "Token exchange failed");
      }
      return response.json();
    },

    // Names the account in the page only; the signature is the server's business.
    _parseIdToken(idToken) {
      const payload = String(idToken).split(".")[1];
      const claims = JSON.parse(new TextDecoder("utf-8").decode(base64UrlDecode(payload)));
      return {
        username: claims.preferred_username || claims.email,
        name: claims.name,
        tenantId: claims.tid,
        homeAccountId: claims.oid,
      };
    },

    async logout() {
      this._attempt++;
      for (const key of SESSION_TOKENS) sessionStorage.removeItem(key);
      if (this.msalInstance) await this._clearLibraryCache();
      this.account = null;
      for (const key of LEGACY_TOKENS) localStorage.removeItem(key);
    },

    // Every cached account, one after the other. MSAL Browser 2.38 has no clearCache: its
    // logoutRedirect clears the account's entries, and refusing the navigation keeps the user
    // in the window without a visit to the provider's sign-out page.
    async _clearLibraryCache() {
      const library = this.msalInstance;
      const accounts = library.getAllAccounts() || [];
      for (const account of accounts) {
        try {
          await library.logoutRedirect({ account, onRedirectNavigate: () => false });
        } catch (error) {
          console.error("Clearing the sign-in cache failed:", error);
        }
      }
    },

    getAccessToken() {
      const token = sessionStorage.getItem("access_token");
      if (!token) throw new Error("Not authenticated");
      return token;
    },

    getUserInfo() {
      if (!this.account) return null;
      return { email: this.account.username || "Unknown", name: this.account.name || "Unknown User" };
    },

    reset() {
      this._attempt++;
      this.msalInstance = null;
      this.account = null;
      this.initialized = false;
      this.config = null;
      this._pendingRedirectUri = null;
      for (const key of SESSION_TOKENS) sessionStorage.removeItem(key);
      for (const key of LEGACY_TOKENS) localStorage.removeItem(key);
    },
  };
})();

window.Auth = Auth;
