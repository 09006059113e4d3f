// The application object: the signed-in shell (navigation, view loading, the short-lived data
// cache, refresh, the server status in the header, the administrator-only items), the sign-in
// steps, and the shared confirmation dialog every destructive action goes through.

// Every view of the shell, as switchView finds it. A list view is driven by a manager of its
// `manager` class kept in a window global (built on the first visit over the current APIClient,
// dropped on refresh and sign-out); its load failure goes into its list element. The other views
// are driven by page-long objects that show their own failures. Each view can be put back to its
// start (`resetView` of the class, `reset` of the others), and a view whose work outlives its
// start ends it in `signedOut`: sign-out walks this table alone, so nothing one account was shown
// or started is left for the next. A view of its own that holds typed text says so in `unsaved`,
// so that sign-out asks before it drops the text, as for a list view's editors. Classes and
// objects are looked up when used, so a view whose script failed to load fails alone.
const VYK_VIEWS = {
  templates: { thing: "templates", run: (app) => TemplatesManager.loadTemplates(app), reset: () => TemplatesManager.resetView() },
  secrets: { thing: "bridges", global: "bridgeManager", manager: () => BridgeManager, list: "bridges-list" },
  collections: { thing: "collections", global: "collectionsManager", manager: () => CollectionsManager,
    list: "collections-bridge-selector" },
  settings: { thing: "settings", run: (app) => app.loadSettings(), reset: (app) => app.resetSettingsView() },
  "connected-apps": { thing: "connected apps", run: () => ConnectedApps.init(), reset: () => ConnectedApps.resetView() },
  updates: { thing: "updates", run: (app) => UpdatesManager.loadUpdates(app), reset: () => UpdatesManager.resetView() },
  // The chat keeps its own state: showing it loads nothing.
  chat: { thing: "chat", reset: () => Chat.resetView(), signedOut: () => Chat.signedOut(),
    unsaved: () => Chat.hasDraft() },
  reports: { thing: "reports", global: "reportsManager", manager: () => ReportsManager, list: "reports-list" },
  // The shell's approval banner and poll show this view's runs.
  pipelines: { thing: "pipelines", global: "pipelinesManager", manager: () => PipelinesManager, list: "pipelines-list",
    signedOut: (app) => app.stopApprovalPolling() },
  files: { thing: "files", global: "filesManager", manager: () => FilesManager, list: "files-list",
    after: (manager) => manager.populatePipelineSelect() },
  users: { thing: "users", global: "usersManager", manager: () => UsersManager, list: "users-list" },
  applications: { thing: "applications", global: "applicationsManager", manager: () => ApplicationsManager,
    list: "applications-list" },
  tools: { thing: "tools", global: "toolsManager", manager: () => ToolsManager, list: "tools-list" },
  "file-refs": { thing: "file references", global: "fileReferencesManager", manager: () => FileReferencesManager,
    list: "file-refs-list" },
  "data-syncs": { thing: "data syncs", global: "dataSyncManager", manager: () => DataSyncManager, list: "data-syncs-list" },
};

const VYK_LIST_MANAGER_GLOBALS = Object.values(VYK_VIEWS).filter((view) => view.global).map((view) => view.global);

for (const name of VYK_LIST_MANAGER_GLOBALS) {
  if (window[name] === undefined) window[name] = null;
}

// The view the shell starts on.
const VYK_START_VIEW = "secrets";

const VYK_HEALTH_INTERVAL_MS = 30000;
// A health call that has not answered by then counts as offline; the next tick tries again.
const VYK_HEALTH_TIMEOUT_MS = 10000;
const VYK_REFRESH_SPIN_MS = 800;

// The notice for a saved download; its link shows the file in the file manager. A function of the
// page, not of App: whatever saves a download shows it.
function showDownloadToast(fullPath) {
  const path = String(fullPath ?? "");
  const name = path.split(/[\\/]/).pop();
  if (!document.getElementById("toast-keyframes")) {
    const style = document.createElement("style");
    style.id = "toast-keyframes";
    style.textContent = "@keyframes download-toast-in { from { opacity: 0; transform: translateY(12px); } "
      + "to { opacity: 1; transform: translateY(0); } }";
    document.head.append(style);
  }
  const toast = document.createElement("div");
  toast.className = "download-toast";
  toast.innerHTML = `<span class="download-toast-check" aria-hidden="true">✓</span>
    <div class="download-toast-body"><div class="download-toast-title">Downloaded</div>
      <a href="#" class="download-toast-link">${VykUtils.escapeHtml(name)}</a></div>
    <button type="button" class="download-toast-close" title="Close" aria-label="Close">×</button>`;
  let timer = null;
  const remove = () => {
    clearTimeout(timer);
    toast.remove();
  };
  toast.querySelector(".download-toast-link").addEventListener("click", async (event) => {
    event.preventDefault();
    if (!VykNative.available) return;
    try {
      await VykNative.invoke("reveal_file", { path });
    } catch (error) {
      console.error("Could not show the file:", error);
    }
  });
  toast.querySelector(".download-toast-close").addEventListener("click", remove);
  document.body.append(toast);
  VykAnnouncer.status(`Downloaded ${name}`);
  timer = setTimeout(remove, 6000);
  return toast;
}

window.showDownloadToast = showDownloadToast;

const App = {
  api: null,
  currentView: VYK_START_VIEW,
  statusCheckInterval: null,
  _approvalPollInterval: null,
  _cache: new Map(),
  _cacheTTL: VykLifetime.MS,
  _bound: {},
  _statusCheckPending: false,
  _statusGeneration: 0,
  // The answers of the views App draws itself (Settings), tied to the sign-in they were asked
  // under: showApp makes a new one, sign-out closes it.
  answers: new VykAnswers(() => false),
  actions: new VykActions(),

  // ---------- connection and sign-in ----------

  async init() {
    this._bindSignInEvents();
    this._restoreNavState();
    this.showAuthView("url-view");
    const saved = localStorage.getItem("vyk_server_url") || localStorage.getItem("vyk_nerith_url");
    if (!saved) return;
    document.getElementById("server-url").value = saved;
    // Only installations that kept a token in local storage connect by themselves.
    if (localStorage.getItem("access_token")) await this.tryAutoConnect(saved);
  },

  // Sign-in attempts of this page life; Back, sign-out and a newer Connect or Sign in make an
  // earlier one stale, and a stale one settles without touching the views.
  _signInAttempt: 0,
  _signInEventsBound: false,
  // Calls that hand the session to the local proxy or take it back, run one after another so
  // that a sign-out can never be overtaken by the hand-over of the session it ends.
  _proxyAuthQueue: Promise.resolve(),

  _bindSignInEvents() {
    if (this._signInEventsBound) return;
    this._signInEventsBound = true;
    const on = (id, type, handler) => document.getElementById(id)?.addEventListener(type, handler);
    const onEnter = (handler) => (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        handler();
      }
    };
    on("connect-btn", "click", () => window.App.connect());
    on("server-url", "keydown", onEnter(() => window.App.connect()));
    on("login-btn", "click", () => window.App.login());
    on("back-btn", "click", () => window.App.goBack());
    on("callback-btn", "click", () => window.App.handleCallback());
    on("callback-url", "keydown", onEnter(() => window.App.handleCallback()));
    on("callback-cancel-btn", "click", () => window.App.showAuthView("login-view"));
    on("callback-manual-cancel-btn", "click", () => window.App.showAuthView("login-view"));
  },

  _showLoginView() {
    let tenant = "";
    try {
      tenant = Config.getTenant() ?? "";
    } catch {
      // no configuration: the subtitle stays empty
    }
    document.getElementById("tenant-name").textContent = tenant;
    this.showAuthView("login-view");
  },

  // The shell only with a session token: an account in the identity library's cache alone
  // (left by an earlier run of the program) is not a signed-in session.
  _hasSession() {
    return Auth.isAuthenticated() && Boolean(sessionStorage.getItem("access_token"));
  },

  async tryAutoConnect(savedUrl) {
    const attempt = ++this._signInAttempt;
    this.showLoading(true);
    let signedIn = false;
    try {
      Config.setBaseUrl(savedUrl);
      await Config.loadConfig();
      await Auth.init(Config.getAuthConfig());
      const legacyIdToken = localStorage.getItem("id_token");
      if (legacyIdToken) Auth.account = Auth._parseIdToken(legacyIdToken);
      signedIn = this._hasSession();
    } catch (error) {
      console.error("Auto-connect failed:", error);
      if (attempt === this._signInAttempt) this.showAuthView("url-view");
      this.showLoading(false);
      return;
    }
    try {
      if (attempt !== this._signInAttempt) return;
      if (signedIn) await this.showApp();
      else this._showLoginView();
    } finally {
      this.showLoading(false);
    }
  },

  async connect() {
    const url = document.getElementById("server-url").value.trim();
    if (!url) {
      this.showError("url-error", "Please enter a URL");
      return;
    }
    const attempt = ++this._signInAttempt;
    this.showLoading(true);
    this.clearError("url-error");
    let signedIn = false;
    try {
      const normalised = Config.setBaseUrl(url);
      await Config.loadConfig();
      localStorage.setItem("vyk_server_url", normalised);
      await Auth.init(Config.getAuthConfig());
      signedIn = this._hasSession();
    } catch (error) {
      console.error("Connect failed:", error);
      if (attempt === this._signInAttempt) this.showError("url-error", "Could not connect. Check the URL and try again.");
      this.showLoading(false);
      return;
    }
    try {
      if (attempt !== this._signInAttempt) return;
      if (signedIn) await this.showApp();
      else this._showLoginView();
    } finally {
      this.showLoading(false);
    }
  },

  _showCallbackPart(part) {
    const waiting = document.getElementById("callback-waiting");
    const manual = document.getElementById("callback-manual");
    waiting.classList.toggle("hidden", part !== "waiting");
    manual.classList.toggle("hidden", part !== "manual");
    if (part === "manual") document.getElementById("callback-url").value = "";
    VykUtils.focusFirst(part === "manual" ? manual : waiting);
  },

  async login() {
    this.clearError("login-error");
    const attempt = ++this._signInAttempt;
    let started;
    try {
      started = await Auth.login();
    } catch (error) {
      console.error("Login failed:", error);
      if (attempt === this._signInAttempt) this.showError("login-error", "Login failed. Please try again.");
      return;
    }
    if (attempt !== this._signInAttempt) {
      started.promise.catch(() => {});
      return;
    }
    this.clearError("callback-error");
    // The view first, then its part: the manual part focuses its field, which a hidden view
    // cannot take.
    this.showAuthView("callback-view");
    if (started.mode !== "auto") {
      this._showCallbackPart("manual");
      return;
    }
    this._showCallbackPart("waiting");
    try {
      await started.promise;
    } catch (error) {
      if (error?.stale || attempt !== this._signInAttempt) return;
      console.warn("Auto callback failed, showing manual input:", error);
      this._showCallbackPart("manual");
      const message = error?.message ?? String(error);
      if (!message.includes("timed out")) this.showError("callback-error", message);
      return;
    }
    if (attempt !== this._signInAttempt) return;
    await this.showApp();
  },

  async handleCallback() {
    const url = document.getElementById("callback-url").value.trim();
    if (!url) {
      this.showError("callback-error", "Please paste the callback URL");
      return;
    }
    const attempt = this._signInAttempt;
    this.showLoading(true);
    this.clearError("callback-error");
    try {
      await Auth.handleCallback(url);
      if (attempt === this._signInAttempt) await this.showApp();
    } catch (error) {
      console.error("Callback handling failed:", error);
      this.showError("callback-error", error?.message || "Authentication failed");
    } finally {
      this.showLoading(false);
    }
  },

  async goBack() {
    this._signInAttempt++;
    this._endSignIn();
    const cleared = this._clearKorvaAuthForProxy();
    Config.reset();
    Auth.reset();
    this.showAuthView("url-view");
    await cleared;
  },

  // Typed text not saved yet is dropped only once the user has chosen to, as Escape and Close
  // ask; Cancel keeps the user signed in with the text.
  async logout() {
    if (this._unsavedEdits() && !(await this.confirmAction(VykDialog.DISCARD))) return;
    this._signInAttempt++;
    // First of all: paired apps must stop acting as the user who signs out.
    const cleared = this._clearKorvaAuthForProxy();
    this.stopStatusMonitoring();
    // Before anything is awaited: from here on no request of this sign-in is sent, no answer of
    // it is drawn and nothing it showed stays, on screen or in a view shown later.
    this._endSignIn();
    this._cache.clear();
    this._clearShell();
    await Auth.logout();
    document.getElementById("app-shell").classList.remove("active");
    document.getElementById("auth-container").classList.remove("hidden");
    this._showLoginView();
    await cleared;
  },

  // The sign-in's client refuses to send or answer from now on, and the shell holds none.
  _endSignIn() {
    this.api?.end();
    this.api = null;
    this.answers.close();
  },

  // Whether a view holds typed text not saved yet: an editor of a list view, or what a view of
  // its own says it holds (`unsaved`, the chat's message not sent).
  _unsavedEdits() {
    return VYK_LIST_MANAGER_GLOBALS.some((name) => window[name] && this._holdsEdits(window[name]))
      || Object.values(VYK_VIEWS).some((view) => view.unsaved?.());
  },

  _holdsEdits(manager) {
    return this._editorsOf(manager).some((id) => VykDialog.hasChanges(id));
  },

  // The shell as a sign-in finds it: every view at its start and the start view shown, the
  // header naming nobody, no administrator item, no question, notice or typed text left.
  _clearShell() {
    this._pendingConfirm?.(false);
    this._setText("delete-confirm-message", "");
    for (const toast of document.querySelectorAll(".download-toast")) toast.remove();
    this._signOutViews();
    VykAnnouncer.clear();
    // The address a manual sign-in pasted holds that sign-in's code.
    const callback = document.getElementById("callback-url");
    if (callback) callback.value = "";
    this._setHeaderText("header-user", "");
    this._setAdminItems(false);
    this._showView(VYK_START_VIEW);
  },

  // A view's fields outlive its manager (a search, a pairing code): what one account typed there
  // is not left for the next. Choices (boxes, selects) are set by each sign-in itself, and
  // read-only fields show only what the page put there.
  _emptyTypedFields(root) {
    const choices = new Set(["checkbox", "radio", "hidden", "file", "button", "submit", "reset", "image", "range", "color"]);
    for (const field of root?.querySelectorAll(":is(input, textarea)") ?? []) {
      if (field.readOnly || choices.has(field.type)) continue;
      field.value = "";
    }
  },

  _queueProxyAuth(step) {
    const run = this._proxyAuthQueue.then(step);
    this._proxyAuthQueue = run.catch(() => {});
    return run;
  },

  // Hands the session of the sign-in whose client `api` is to the local proxy, unless that
  // sign-in has ended by the time its turn in the queue comes.
  setKorvaAuthForProxy(api = this.api) {
    return this._queueProxyAuth(async () => {
      if (!api || api.ended) return;
      try {
        const accessToken = await api.accessToken();
        const baseUrl = Config.getBaseUrl();
        if (accessToken && baseUrl && api.bridge.available) {
          await api.bridge.invoke("set_korva_auth", { accessToken, baseUrl });
        }
      } catch (error) {
        if (!error?.stale) console.error("[App] Failed to set korva auth for proxy:", error);
      }
    });
  },

  _clearKorvaAuthForProxy() {
    return this._queueProxyAuth(async () => {
      try {
        if (VykNative.available) await VykNative.invoke("clear_korva_auth");
      } catch (error) {
        console.error("[App] Failed to clear korva auth for proxy:", error);
      }
    });
  },
  // ---------- the Settings view ----------

  // The Settings view's one table of actions, delegated once per page life.
  _settingsEvents: {
    click: {
      "#reveal-signing-secret-btn": (app, button) => app.actions.run("reveal-secret", button, () => app._revealSigningSecret()),
      "#copy-signing-secret-btn": (app, button) => app._copySigningSecret(button),
    },
    change: {
      "#telemetry-toggle": (app, toggle) => app.actions.run("telemetry", toggle, () => app._toggleTelemetry(toggle.checked)),
    },
  },

  // Rebuilt on every visit. The administrator cards are shown or hidden each time, so a user
  // who signs in after an administrator never sees them.
  async loadSettings() {
    const api = this.api;
    if (!api) return;
    VykEvents.bind("settings", "view-settings", this._settingsEvents, () => (window.App.api ? window.App : null));
    const esc = VykUtils.escapeHtml;
    const line = (label, value) => `<div><strong>${esc(label)}</strong> ${esc(value)}</div>`;
    const account = (typeof Auth !== "undefined" && Auth.account) || {};
    const userInfo = document.getElementById("user-info");
    let whoami = this._cacheGet("whoami");
    if (!whoami) {
      const answer = await this.answers.fetch("settings", () => api.getWhoami());
      if (answer.stale) return;
      if (answer.error) {
        console.error("Failed to load settings:", answer.error);
        if (userInfo) {
          userInfo.innerHTML = line("Email:", account.username || "N/A") + line("Name:", account.name || "N/A");
        }
        document.getElementById("settings-signing-secret-card")?.classList.add("hidden");
        document.getElementById("settings-telemetry-card")?.classList.add("hidden");
        return;
      }
      whoami = answer.value;
      this._cacheSet("whoami", whoami);
    }
    const who = whoami || {};

    const baseUrl = Config.getBaseUrl() || "";
    let tenantDomain = baseUrl;
    try {
      tenantDomain = new URL(baseUrl).hostname || baseUrl;
    } catch {
      tenantDomain = baseUrl;
    }
    const connection = document.getElementById("connection-details");
    if (connection) {
      connection.innerHTML = line("Status:", "Connected") + line("Tenant Domain:", tenantDomain)
        + line("API Base:", `${baseUrl}/api`);
    }
    if (userInfo) {
      userInfo.innerHTML = line("Email:", who.email || who.preferred_username || account.username || "N/A")
        + line("Name:", who.name || account.name || "N/A")
        + line("Object ID:", who.oid || who.sub || "N/A")
        + line("Tenant ID:", who.tid || who.tenant_id || "N/A");
    }

    const isAdmin = Array.isArray(who.roles) && who.roles.includes("Admin");
    document.getElementById("settings-signing-secret-card")?.classList.toggle("hidden", !isAdmin);
    document.getElementById("settings-telemetry-card")?.classList.toggle("hidden", !isAdmin);
    if (isAdmin) this._resetSigningSecretCard();

    // A failing status call leaves the field as it was.
    const status = await this.answers.fetch("uptime", () => api.getStatus());
    if (status.value !== undefined) this._setText("settings-uptime", this._formatUptime(status.value?.uptime_seconds));
    if (isAdmin) await this._loadTelemetry(api);
  },

  // The Settings view as the page starts it: nobody's details, no secret, no administrator card.
  resetSettingsView() {
    for (const id of ["connection-details", "user-info", "signing-secret-content"]) {
      const element = document.getElementById(id);
      if (element) element.innerHTML = "";
    }
    this._setText("settings-uptime", "-");
    document.getElementById("settings-signing-secret-card")?.classList.add("hidden");
    document.getElementById("settings-telemetry-card")?.classList.add("hidden");
    this._showTelemetryState(false);
    this._setText("telemetry-status-text", "Loading...");
    const toggle = document.getElementById("telemetry-toggle");
    if (toggle) toggle.disabled = false;
    document.getElementById("telemetry-env-warning")?.classList.add("hidden");
  },

  _formatUptime(seconds) {
    const total = Math.floor(Number(seconds));
    if (!Number.isFinite(total) || total <= 0) return "-";
    const days = Math.floor(total / 86400);
    const hours = Math.floor((total % 86400) / 3600);
    const minutes = Math.floor((total % 3600) / 60);
    if (days > 0) return `${days}d ${hours}h`;
    if (hours > 0) return `${hours}h ${minutes}m`;
    return `${minutes}m`;
  },

  // The secret is fetched only on the button's click and never kept beyond the card's text;
  // each visit of Settings puts the button back.
  _resetSigningSecretCard() {
    const content = document.getElementById("signing-secret-content");
    if (!content) return;
    content.innerHTML = `<p class="muted">The signing secret authenticates your Korva with the control plane.
      Use this if you need to manually sync the secret with DynamoDB.</p>
      <button type="button" id="reveal-signing-secret-btn" class="btn btn-secondary">Reveal Signing Secret</button>`;
  },

  async _revealSigningSecret() {
    const content = document.getElementById("signing-secret-content");
    const api = this.api;
    if (!content || !api) return;
    const esc = VykUtils.escapeHtml;
    content.innerHTML = '<p class="muted">Loading...</p>';
    // The button is gone with the focus it held: the card's heading holds it meanwhile, and the
    // secret's Copy takes it once shown.
    const heading = content.closest(".card")?.querySelector("h3");
    if (VykFocus.lost()) VykFocus.focusHeading(heading);
    const answer = await this.answers.fetch("signing-secret", () => api.request("/api/admin/signing-secret"));
    if (answer.stale) return;
    if (answer.error) {
      content.innerHTML = `<p class="error-message">Failed to load signing secret: ${esc(answer.error?.message ?? answer.error)}</p>`;
      return;
    }
    content.innerHTML = `<code id="signing-secret-value" class="signing-secret-value">${esc(answer.value?.signing_secret ?? "")}</code>
      <button type="button" id="copy-signing-secret-btn" class="btn btn-secondary btn-small">Copy</button>
      <p class="signing-secret-warning">⚠ Do not share this secret. It authenticates your Korva with the control plane.
        Only use it to sync with your DynamoDB tenant record if needed.</p>`;
    if (VykFocus.lost() || document.activeElement === heading) {
      VykUtils.moveFocus(document.getElementById("copy-signing-secret-btn"), { preventScroll: true });
    }
  },

  async _copySigningSecret(copy) {
    const value = document.getElementById("signing-secret-value");
    if (!value) return;
    try {
      await navigator.clipboard.writeText(value.textContent);
      copy.textContent = "Copied!";
      VykAnnouncer.status("Copied!");
      setTimeout(() => {
        copy.textContent = "Copy";
      }, 2000);
    } catch {
      // Without the clipboard the text is selected, ready to be copied by hand.
      const selection = window.getSelection();
      if (selection) {
        const range = document.createRange();
        range.selectNodeContents(value);
        selection.removeAllRanges();
        selection.addRange(range);
      }
    }
  },

  _showTelemetryState(enabled) {
    const toggle = document.getElementById("telemetry-toggle");
    const track = document.getElementById("telemetry-track");
    if (toggle) toggle.checked = Boolean(enabled);
    if (track) track.style.backgroundColor = enabled ? "#4a9eff" : "var(--border-color)";
    this._setText("telemetry-status-text", enabled ? "Enabled" : "Disabled");
  },

  async _loadTelemetry(api) {
    const toggle = document.getElementById("telemetry-toggle");
    const warning = document.getElementById("telemetry-env-warning");
    const answer = await this.answers.fetch("telemetry", () => api.request("/api/admin/telemetry"));
    if (answer.stale) return;
    if (answer.error) {
      console.error("Failed to load telemetry settings:", answer.error);
      this._setText("telemetry-status-text", "Unavailable");
      return;
    }
    const telemetry = answer.value;
    this._showTelemetryState(telemetry?.enabled === true);
    const envOff = telemetry?.env_enabled === false;
    if (toggle) toggle.disabled = envOff;
    warning?.classList.toggle("hidden", !envOff);
  },

  async _toggleTelemetry(wanted) {
    const api = this.api;
    this._setText("telemetry-status-text", "Saving...");
    const answer = await this.answers.fetch("telemetry", () => api.request("/api/admin/telemetry/toggle", {
      method: "POST",
      body: JSON.stringify({ enabled: wanted }),
    }));
    if (answer.stale) return;
    if (answer.error) {
      console.error("Failed to change telemetry:", answer.error);
      this._showTelemetryState(!wanted);
      this._setText("telemetry-status-text", "Error");
      return;
    }
    this._showTelemetryState(answer.value?.enabled === true);
  },

  // ---------- the pending-approvals banner ----------

  // The pending-approvals list is owned here: the shell's poll and the Pipelines view both ask
  // through refreshPendingApprovals, which numbers each request, and an answer to an earlier
  // request never replaces what a later one drew (a poll sent before an approval and answered
  // after the view's own fetch would bring the approved run back). The last list drawn is kept
  // for a Pipelines view opened in between.
  _pendingApprovals: null,
  _approvalsAsked: 0,
  _approvalsDrawn: 0,

  startApprovalPolling() {
    if (this._approvalPollInterval) return;
    this.refreshPendingApprovals();
    this._approvalPollInterval = setInterval(() => this.refreshPendingApprovals(), 10000);
  },

  stopApprovalPolling() {
    if (this._approvalPollInterval) clearInterval(this._approvalPollInterval);
    this._approvalPollInterval = null;
    this._pendingApprovals = null;
    // Whatever is still on its way belongs to the last account.
    this._approvalsDrawn = this._approvalsAsked;
    // Nothing of the last account's runs stays on screen for the next one.
    for (const id of ["global-pending-approvals", "pending-approvals-container"]) {
      const element = document.getElementById(id);
      if (element) {
        element.innerHTML = "";
        element.classList.add("hidden");
      }
    }
  },

  // Asks the server for the pending approvals and draws the answer in the banner and the
  // Pipelines view's cards, unless a later request has drawn its answer already. A failure
  // leaves banner and cards as they are; the next tick tries again.
  async refreshPendingApprovals() {
    const api = this.api;
    if (!api) return;
    this._approvalsAsked += 1;
    const asked = this._approvalsAsked;
    let answer;
    try {
      answer = await api.request("/api/pipelines/pending-approvals");
    } catch (error) {
      console.warn("Could not load pending approvals:", error?.message ?? error);
      return;
    }
    // An answer that arrives after sign-out (or for an earlier sign-in) is dropped, and so is
    // one overtaken by the answer of a later request.
    if (this.api !== api || asked <= this._approvalsDrawn) return;
    this._approvalsDrawn = asked;
    const list = VykUtils.listFrom(answer, "pending_approvals");
    this._pendingApprovals = list;
    this._renderGlobalApprovalBanner(list);
    window.pipelinesManager?.showPendingApprovals(list);
  },

  _renderGlobalApprovalBanner(list) {
    const banner = document.getElementById("global-pending-approvals");
    if (!banner) return;
    if (!Array.isArray(list) || list.length === 0) {
      banner.innerHTML = "";
      banner.classList.add("hidden");
      return;
    }
    const esc = VykUtils.escapeHtml;
    const names = list.slice(0, 3).map((a) => `<bdi>${esc(a?.pipeline_name || a?.pipeline_id)}</bdi>`).join(", ");
    const more = list.length > 3 ? ` and ${list.length - 3} more` : "";
    const text = `<strong>${list.length} ${list.length > 1 ? "pipelines" : "pipeline"} awaiting approval</strong>:
          <span class="pending-banner-names">${names}${more}</span>`;
    // A poll that brings the same list changes nothing, and a changed one only the text: the
    // Review button (and the focus on it) stays.
    const shown = banner.querySelector(".pending-banner-text");
    if (!shown) {
      banner.innerHTML = `<div class="pending-banner">
        <span class="pending-banner-icon">⚠</span>
        <span class="pending-banner-text"></span>
        <button type="button" class="btn btn-small btn-primary pending-banner-review" data-action="review">Review in Pipelines</button>
      </div>`;
    }
    const line = banner.querySelector(".pending-banner-text");
    if (line.dataset.drawn !== text) {
      line.innerHTML = text;
      line.dataset.drawn = text;
    }
    banner.classList.remove("hidden");
  },

  // ---------- the shell ----------

  // Every step after an await goes on only while its sign-in holds: once it has ended (sign-out,
  // Back, the next sign-in) nothing of it reaches the screen, the storage or the native side.
  async showApp() {
    // The shell appears on its start view; the view loads once the account's roles are known.
    this._showView(VYK_START_VIEW);
    document.getElementById("auth-container")?.classList.add("hidden");
    document.getElementById("app-shell")?.classList.add("active");
    // The sign-in's own controls, which held the focus, are hidden now.
    if (VykFocus.lost()) this._focusViewHeading(VYK_START_VIEW);
    this._endSignIn();
    const api = new APIClient(Auth);
    this.api = api;
    const holds = () => window.App.api === api && !api.ended;
    this.answers = new VykAnswers(holds);
    this.setupAppEventListeners();

    this._setHeaderText("header-tenant", this._tenantName());
    let email = "";
    try {
      email = Auth.getUserInfo()?.email || "";
    } catch {
      email = "";
    }
    this._setHeaderText("header-user", email);
    const urlDisplay = document.getElementById("korva-url-display");
    if (urlDisplay) {
      const baseUrl = Config.getBaseUrl() || "";
      if ("value" in urlDisplay) urlDisplay.value = baseUrl;
      else urlDisplay.textContent = baseUrl;
    }

    this._setAdminItems(false);
    this._cacheDelete("whoami");
    const whoami = await this.answers.fetch("whoami", () => api.getWhoami());
    if (whoami.stale) return;
    if (whoami.error) {
      console.warn("Could not check admin status for Users/Applications tabs:", whoami.error);
    } else {
      this._cacheSet("whoami", whoami.value);
      const roles = Array.isArray(whoami.value?.roles) ? whoami.value.roles : [];
      this._setAdminItems(roles.includes("Admin"));
    }

    try {
      if (typeof Chat !== "undefined" && Chat && typeof Chat.init === "function") await Chat.init(this);
    } catch (error) {
      console.error("Failed to initialise the chat:", error);
    }
    if (!holds()) return;

    this.switchView(VYK_START_VIEW);
    this.startStatusMonitoring();
    this.startApprovalPolling();
    await this.setKorvaAuthForProxy(api);
  },

  _tenantName() {
    try {
      return Config.getTenant() || "";
    } catch {
      return "";
    }
  },

  // Shell listeners: delegated to stable elements, attached once per page life, and always
  // calling through window.App so a second sign-in reuses them.
  setupAppEventListeners() {
    const bound = this._bound;
    const on = (flag, target, handler) => {
      if (bound[flag] || !target) return;
      target.addEventListener("click", handler);
      bound[flag] = true;
    };
    on("nav", document.getElementById("main-nav"), (event) => {
      const item = event.target.closest(".nav-item");
      if (item && item.dataset.view) window.App.openView(item.dataset.view);
    });
    on("toggle", document.getElementById("nav-toggle-btn"), () => window.App.toggleNav());
    on("refresh", document.getElementById("refresh-cache-btn"), () => window.App.refreshCurrentView());
    on("settings", document.getElementById("header-settings-btn"), () => window.App.openView("settings"));
    on("logout", document.getElementById("logout-btn"), () => window.App.logout());
    VykEvents.bind("approvals-banner", "global-pending-approvals", {
      click: { review: (app) => app.openView("pipelines") },
    }, () => window.App);
    // These two buttons belong to their views' markup, so the document carries their listeners.
    on("templates", document, (event) => {
      if (!event.target.closest("#refresh-templates-btn")) return;
      window.TemplatesManager?.refreshTemplates(window.App);
    });
    on("updates", document, (event) => {
      if (!event.target.closest("#check-updates-btn")) return;
      window.UpdatesManager?.checkForUpdates(window.App);
    });
  },

  switchView(viewName) {
    this._showView(viewName);
    const view = VYK_VIEWS[viewName];
    if (view?.global || view?.run) {
      Promise.resolve()
        .then(() => (view.global ? this._loadManager(viewName, view) : this._loadObject(viewName, view)))
        .catch((error) => this._showLoadFailure(viewName, null, viewName, error));
    }
  },

  // A view the user asked for (its navigation item, the settings button, the approvals banner):
  // shown, and the focus on its heading, so a screen reader reads which view is shown now.
  openView(viewName) {
    this.switchView(viewName);
    this._focusViewHeading(viewName);
  },

  _focusViewHeading(viewName) {
    const view = document.getElementById(`view-${viewName}`);
    VykFocus.focusHeading(view?.querySelector("h2") ?? view?.querySelector("h3"));
  },

  // Shows the view and marks its navigation item (as the current one, also for assistive
  // technology), loading nothing.
  _showView(viewName) {
    const mark = (item, current) => {
      item.classList.toggle("active", current);
      if (current) item.setAttribute("aria-current", "page");
      else item.removeAttribute("aria-current");
    };
    for (const item of document.querySelectorAll(".nav-item")) mark(item, item.dataset.view === viewName);
    const settings = document.getElementById("header-settings-btn");
    if (settings) mark(settings, viewName === "settings");
    for (const view of document.querySelectorAll(".main-view")) view.classList.remove("active");
    document.getElementById(`view-${viewName}`)?.classList.add("active");
    this.currentView = viewName;
  },

  // Sign-out's one walk through the table of views: each view's manager is dropped (its timers
  // stop, its answers draw nothing), the view is put back to its start, what it started ends, and
  // what was typed in it is emptied, whether its manager exists or not.
  _signOutViews() {
    for (const [viewName, view] of Object.entries(VYK_VIEWS)) {
      try {
        if (view.global) this._dropManager(view.global);
        if (view.manager) view.manager().resetView();
        else view.reset?.(this);
        view.signedOut?.(this);
        this._emptyTypedFields(document.getElementById(`view-${viewName}`));
      } catch (error) {
        console.error(`Failed to reset the ${viewName} view:`, error);
      }
    }
  },

  // A list view's loader: nothing before sign-in; otherwise the view's manager (built on the
  // first visit) loads, and a failure stays in the view's list.
  async _loadManager(viewName, { global, manager: Manager, list, thing, after }) {
    if (!this.api) return;
    try {
      if (!window[global]) window[global] = new (Manager())(this.api);
      const manager = window[global];
      await manager.init();
      if (after) await after(manager);
    } catch (error) {
      this._showLoadFailure(viewName, list, thing, error);
    }
  },

  // The views driven by page-long objects show their own failures; only a missing or broken
  // object reaches this.
  async _loadObject(viewName, { thing, run }) {
    try {
      await run(this);
    } catch (error) {
      this._showLoadFailure(viewName, null, thing, error);
    }
  },

  // A list manager's own failed load, shown where the shell shows its loader's failures.
  showListFailure(globalName, error) {
    const [viewName, view] = Object.entries(VYK_VIEWS).find(([, entry]) => entry.global === globalName) ?? [];
    if (view) this._showLoadFailure(viewName, view.list, view.thing, error);
  },

  _showLoadFailure(viewName, listId, thing, error) {
    console.error(`Failed to load ${thing}:`, error);
    const message = `<p class="error-message">Failed to load ${this.escapeHtml(thing)}: ${this.escapeHtml(error?.message ?? error)}</p>`;
    const list = listId ? document.getElementById(listId) : null;
    if (list) {
      list.innerHTML = message;
      return;
    }
    const view = document.getElementById(`view-${viewName}`);
    if (!view) return;
    let slot = view.querySelector(":scope > .view-load-error");
    if (!slot) {
      slot = document.createElement("div");
      slot.className = "view-load-error";
      view.append(slot);
    }
    slot.innerHTML = message;
  },

  refreshCurrentView() {
    const button = document.getElementById("refresh-cache-btn");
    if (button) {
      button.classList.add("spinning");
      setTimeout(() => button.classList.remove("spinning"), VYK_REFRESH_SPIN_MS);
    }
    // A view whose editor holds text not saved yet keeps its manager (which knows what the editor
    // edits) and the editor as it is, and so does one whose action still runs (its outcome is
    // reported by the manager that started it); their lists are still loaded anew, like every
    // other view's.
    this._cacheFlush((manager) => this._holdsEdits(manager) || Boolean(manager.actions?.busy()));
    this.switchView(this.currentView);
  },

  // A list view's editors: the panels it opens instead of its list alone (every section but its
  // first) and the forms and dialogs it names.
  _editorsOf(manager) {
    const { sections = [], editors = [] } = manager.constructor ?? {};
    return [...sections.slice(1), ...editors];
  },

  // ---------- cache ----------

  _cacheGet(key) {
    const entry = this._cache.get(key);
    if (!entry) return undefined;
    if (VykLifetime.hasExpired(entry.time, this._cacheTTL)) {
      this._cache.delete(key);
      return undefined;
    }
    return entry.data;
  },

  _cacheSet(key, data) {
    this._cache.set(key, { data, time: Date.now() });
  },

  _cacheDelete(key) {
    this._cache.delete(key);
  },

  // Empties the cache and drops every list manager but those `keep` names. Each is told first, so
  // its timers stop and its answers still in flight draw nothing, and its view goes back to its
  // start, so nothing of the data it showed stays for the next manager (or the next account).
  // A manager kept is out of date all the same: its next load asks the server again.
  _cacheFlush(keep = () => false) {
    this._cache.clear();
    for (const name of VYK_LIST_MANAGER_GLOBALS) {
      const manager = window[name];
      if (!manager) continue;
      if (keep(manager)) {
        manager.invalidate();
        continue;
      }
      try {
        this._dropManager(name);
        manager.constructor.resetView();
      } catch (error) {
        console.error(`Failed to stop ${name}:`, error);
      }
    }
  },

  // The shell no longer holds the manager kept in `global`; it is told first.
  _dropManager(global) {
    const manager = window[global];
    window[global] = null;
    manager?.destroy();
  },

  // ---------- navigation width ----------

  toggleNav() {
    const collapsed = !document.getElementById("main-nav")?.classList.contains("nav-collapsed");
    this._applyNavState(collapsed);
    localStorage.setItem("nav_collapsed", collapsed ? "true" : "false");
  },

  _restoreNavState() {
    this._applyNavState(localStorage.getItem("nav_collapsed") === "true");
  },

  _applyNavState(collapsed) {
    document.getElementById("app-shell")?.classList.toggle("nav-collapsed", collapsed);
    document.getElementById("main-nav")?.classList.toggle("nav-collapsed", collapsed);
    const button = document.getElementById("nav-toggle-btn");
    if (button) {
      button.textContent = collapsed ? "»" : "«";
      button.setAttribute("aria-expanded", String(!collapsed));
    }
  },

  // ---------- server status ----------

  startStatusMonitoring() {
    this.stopStatusMonitoring();
    this.updateStatusIndicator(true);
    this.statusCheckInterval = setInterval(() => this._checkStatus(), VYK_HEALTH_INTERVAL_MS);
  },

  stopStatusMonitoring() {
    if (this.statusCheckInterval) clearInterval(this.statusCheckInterval);
    this.statusCheckInterval = null;
    this._statusGeneration += 1;
    this._statusCheckPending = false;
  },

  // One health call at a time, each given VYK_HEALTH_TIMEOUT_MS; the answer of a call started
  // before the monitoring was restarted or stopped is ignored.
  async _checkStatus() {
    if (this._statusCheckPending || !this.api) return;
    const generation = this._statusGeneration;
    this._statusCheckPending = true;
    let timer = null;
    let online = false;
    try {
      const limit = new Promise((resolve, reject) => {
        timer = setTimeout(() => reject(new Error("The health check timed out")), VYK_HEALTH_TIMEOUT_MS);
      });
      await Promise.race([this.api.getHealth(), limit]);
      online = true;
    } catch {
      online = false;
    } finally {
      clearTimeout(timer);
    }
    if (generation !== this._statusGeneration) return;
    this._statusCheckPending = false;
    this.updateStatusIndicator(online);
  },

  updateStatusIndicator(online) {
    const indicator = document.getElementById("korva-status");
    if (!indicator) return;
    indicator.classList.toggle("online", Boolean(online));
    indicator.classList.toggle("offline", !online);
    const text = indicator.querySelector(".status-text");
    if (text) text.textContent = online ? "Online" : "Offline";
  },

  // ---------- administrator items ----------

  _setAdminItems(visible) {
    for (const id of ["nav-applications", "nav-tools", "nav-users"]) {
      document.getElementById(id)?.classList.toggle("hidden", !visible);
    }
  },

  // ---------- sign-in views and small view helpers ----------

  showAuthView(viewId) {
    for (const id of ["url-view", "login-view", "callback-view"]) {
      document.getElementById(id)?.classList.toggle("active", id === viewId);
    }
    VykUtils.focusFirst(viewId);
  },

  showLoading(show) {
    document.getElementById("loading")?.classList.toggle("hidden", !show);
  },

  showError(elementId, text) {
    const element = document.getElementById(elementId);
    if (element) element.textContent = text ?? "";
  },

  clearError(elementId) {
    this.showError(elementId, "");
  },

  escapeHtml(value) {
    return VykUtils.escapeHtml(value);
  },

  _setText(elementId, text) {
    const element = document.getElementById(elementId);
    if (element) element.textContent = text ?? "";
  },

  // A header text is cut to its room: its tooltip holds it in full.
  _setHeaderText(elementId, text) {
    this._setText(elementId, text);
    const element = document.getElementById(elementId);
    if (!element) return;
    if (text) element.title = text;
    else element.removeAttribute("title");
  },

  // ---------- the shared confirmation dialog ----------

  // Asks in delete-confirm-modal; resolves true on the confirm button, false on Cancel. Title
  // and message are set as text. A question still open when another one is asked is answered
  // false, so no caller waits forever.
  confirmAction({ title = "Delete Report", message = "", confirmText = "Delete" } = {}) {
    const modal = document.getElementById("delete-confirm-modal");
    const titleElement = document.getElementById("delete-confirm-title");
    const messageElement = document.getElementById("delete-confirm-message");
    const ok = document.getElementById("delete-confirm-ok");
    const cancel = document.getElementById("delete-confirm-cancel");
    if (!modal || !titleElement || !messageElement || !ok || !cancel) return Promise.resolve(false);

    if (this._pendingConfirm) this._pendingConfirm(false);
    return new Promise((resolve) => {
      titleElement.textContent = title;
      messageElement.textContent = message;
      const captionChanged = confirmText !== "Delete";
      if (captionChanged) ok.textContent = confirmText;
      modal.classList.remove("hidden");
      // Every question asked here is a destructive one: Cancel has the focus. It closes only by
      // its buttons, not by Escape.
      VykDialog.opened(modal, { focus: cancel });
      const finish = (answer) => {
        modal.classList.add("hidden");
        VykDialog.closed(modal);
        ok.onclick = null;
        cancel.onclick = null;
        if (captionChanged) ok.textContent = "Delete";
        this._pendingConfirm = null;
        resolve(answer);
      };
      this._pendingConfirm = finish;
      ok.onclick = () => finish(true);
      cancel.onclick = () => finish(false);
    });
  },

  confirmDialog(options) {
    return this.confirmAction(options);
  },
};

window.App = App;
document.documentElement.dataset.ready = "true";

document.addEventListener("DOMContentLoaded", () => {
  window.App.init();
});
