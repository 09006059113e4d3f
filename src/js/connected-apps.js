// Connected Apps: the local proxy's status, the companion apps waiting for approval and the apps
// already paired. Everything goes through the program's own commands; nothing here talks to the
// Korva server, so the view works before sign-in too, and its answers belong to no account.
const CONNECTED_APPS_POLL_MS = 2000;

const ConnectedApps = {
  pollInterval: null,
  isInitialized: false,
  _successTimer: null,
  // Polls overlap: only the newest answer of each list (or the status) is drawn, so an older
  // tick can never bring back a pairing that was approved meanwhile.
  _answers: new VykAnswers(() => true),
  _actions: new VykActions(),

  _events: {
    click: {
      "#refresh-pending-btn": (view) => view.refresh(),
      "#approve-pairing-btn": (view) => view.approvePairing(),
      quickApprove: (view, button) => view.quickApprove(button.dataset.pairingCode, button),
      revokeApp: (view, button) => view.revokeApp(button.dataset.appId, button),
    },
    keydown: {
      "#pairing-code-input": (view, input, event) => {
        if (event.key !== "Enter") return;
        event.preventDefault();
        view.approvePairing();
      },
    },
    input: {
      // A code pasted as "1234 5678" or "1234-5678" still yields its eight digits.
      "#pairing-code-input": (view, input) => {
        const digits = input.value.replace(/[^0-9]/g, "").slice(0, 8);
        if (digits !== input.value) input.value = digits;
      },
    },
  },

  // The commands reject with their error text (a string); other failures are errors.
  _invoke(command, args) {
    return VykNative.invoke(command, args);
  },

  _message(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  },

  async init() {
    if (this.isInitialized) return;
    this.isInitialized = true;
    this.bindEvents();
    await this.refresh();
    this.startPolling();
  },

  // Bound once per page life on the view; every handler acts on the global.
  bindEvents() {
    VykEvents.bind("connected-apps", "view-connected-apps", this._events, () => window.ConnectedApps);
  },

  refresh() {
    return Promise.all([this.loadProxyStatus(), this.loadPendingPairings(), this.loadConnectedApps()]);
  },

  startPolling() {
    if (this.pollInterval !== null) clearInterval(this.pollInterval);
    this.pollInterval = setInterval(() => {
      this.loadPendingPairings();
      this.loadProxyStatus();
    }, CONNECTED_APPS_POLL_MS);
  },

  async loadProxyStatus() {
    const indicator = document.getElementById("proxy-status-indicator");
    const auth = document.getElementById("proxy-korva-auth");
    if (!indicator) return;
    const text = indicator.querySelector(".status-text");
    const answer = await this._answers.fetch("status", () => this._invoke("get_proxy_status"));
    if (answer.stale) return;
    if (answer.error) {
      indicator.classList.remove("online");
      text.textContent = "Error";
      return;
    }
    const running = answer.value?.running === true;
    indicator.classList.toggle("online", running);
    text.textContent = running ? "Running" : "Stopped";
    if (auth) {
      const configured = answer.value?.has_korva_auth === true;
      auth.textContent = configured ? "Configured" : "Not configured";
      auth.className = configured ? "proxy-auth-configured" : "proxy-auth-missing";
    }
  },

  // The newest answer of a list command: its items, or null after a failure (logged and drawn as
  // the failure text). A result that is no list at all is a failure too, never an empty list.
  async _loadList(slot, command, list, failure) {
    const answer = await this._answers.fetch(slot, () => this._invoke(command));
    if (answer.stale) return null;
    const value = answer.value;
    const error = answer.error
      ?? (value === null || value === undefined || Array.isArray(value) ? null : new Error(`Unexpected answer of ${command}`));
    if (error) {
      console.error(`${failure}:`, error);
      list.innerHTML = `<p class="error-message">${failure}</p>`;
      return null;
    }
    return VykUtils.listFrom(value);
  },

  async loadPendingPairings() {
    const list = document.getElementById("pending-pairings-list");
    if (!list) return;
    const pairings = await this._loadList("pending", "get_pending_pairings", list, "Failed to load pending requests");
    if (pairings === null) return;
    if (pairings.length === 0) {
      if (!list.querySelector(":scope > .empty-state")) list.innerHTML = '<p class="empty-state">No pending requests</p>';
      return;
    }
    this._drawPendingPairings(list, pairings);
  },

  // The poll asks every 2 s and each answer changes the countdowns: a request's row is drawn
  // once and then only its changed texts are set, so the focus on its Approve and a selected
  // code stay. Rows are keyed by their code; only a request that came or went adds or removes
  // one.
  _drawPendingPairings(list, pairings) {
    const rows = new Map();
    for (const row of list.querySelectorAll(":scope > .pairing-item")) rows.set(row.dataset.pairingCode, row);
    if (rows.size === 0) list.replaceChildren();
    const wanted = [];
    for (const pairing of pairings) {
      const code = String(pairing.pairing_code ?? "");
      if (wanted.some((row) => row.dataset.pairingCode === code)) continue;
      const row = rows.get(code) ?? this._pendingRow(code);
      rows.delete(code);
      const name = String(pairing.app_name ?? "");
      ConnectedApps._setText(row.querySelector(".pairing-title bdi"), name);
      // The Approve of each request names the app and the code the user compares with it.
      const approve = row.querySelector('[data-action="quickApprove"]');
      const label = `Approve ${name}, code ${code}`;
      if (approve.getAttribute("aria-label") !== label) approve.setAttribute("aria-label", label);
      ConnectedApps._setText(row.querySelector(".pairing-expiry"), `Expires in ${pairing.seconds_remaining ?? ""}s`);
      wanted.push(row);
    }
    for (const gone of rows.values()) gone.remove();
    // Rows are moved only when their order changed: moving a row takes the focus out of it.
    wanted.forEach((row, index) => {
      if (list.children[index] !== row) list.insertBefore(row, list.children[index] ?? null);
    });
  },

  _pendingRow(code) {
    const esc = VykUtils.escapeHtml;
    const template = document.createElement("template");
    template.innerHTML = `<div class="pairing-item" data-pairing-code="${esc(code)}">
          <div class="pairing-info">
            <div class="pairing-title"><bdi></bdi></div>
            <div class="pairing-meta">Code: <span class="pairing-code">${esc(code)}</span>
              <span class="badge pairing-expiry"></span></div>
          </div>
          <button type="button" class="btn btn-primary btn-small" data-action="quickApprove"
            data-pairing-code="${esc(code)}">Approve</button>
        </div>`;
    return template.content.firstElementChild;
  },

  // A text node set only when it changed, so a selection inside an unchanged text stays.
  _setText(element, text) {
    if (element && element.textContent !== text) element.textContent = text;
  },

  async loadConnectedApps() {
    const list = document.getElementById("connected-apps-list");
    if (!list) return;
    const apps = await this._loadList("apps", "get_connected_apps", list, "Failed to load connected apps");
    if (apps === null) return;
    if (apps.length === 0) {
      list.innerHTML = '<p class="empty-state">No apps connected</p>';
      return;
    }
    const esc = VykUtils.escapeHtml;
    list.innerHTML = apps.map((app) => `
        <div class="pairing-item">
          <div class="pairing-info">
            <div class="pairing-title"><span class="connected-dot"></span><bdi>${esc(app.app_name)}</bdi></div>
            <div class="pairing-meta">Connected ${esc(this.formatDuration(app.connected_seconds_ago))} ago • ${esc(app.request_count)} requests • Active ${esc(this.formatDuration(app.last_activity_seconds_ago))} ago</div>
          </div>
          <button type="button" class="btn btn-danger btn-small" data-action="revokeApp"
            data-app-id="${esc(app.app_id)}" aria-label="Revoke ${esc(app.app_name)}">Revoke</button>
        </div>`).join("");
  },

  // A code is approved once at a time, from the form or from the list alike: a second click
  // while the first approval runs (or while the lists are redrawn after it) does nothing.
  approvePairing() {
    const input = document.getElementById("pairing-code-input");
    const errorLine = document.getElementById("pairing-error");
    const successLine = document.getElementById("pairing-success");
    const code = input.value.trim();
    errorLine.textContent = "";
    successLine.classList.add("hidden");
    if (!/^[0-9]{8}$/.test(code)) {
      errorLine.textContent = "Please enter an 8-digit code";
      return undefined;
    }
    return this._actions.run(`approve:${code}`, document.getElementById("approve-pairing-btn"), async () => {
      let appId;
      try {
        appId = await this._invoke("approve_pairing", { pairingCode: code });
      } catch (error) {
        // The typed code stays, so that it can be corrected.
        errorLine.textContent = this._message(error);
        return;
      }
      input.value = "";
      successLine.textContent = `Pairing approved! App ID: ${String(appId).slice(0, 8)}...`;
      successLine.classList.remove("hidden");
      if (this._successTimer !== null) clearTimeout(this._successTimer);
      this._successTimer = setTimeout(() => {
        this._successTimer = null;
        successLine.classList.add("hidden");
      }, 5000);
      await this.refresh();
    });
  },

  quickApprove(pairingCode, button = null) {
    return this._actions.run(`approve:${pairingCode}`, button, async () => {
      // The approved request leaves the list. The focus goes to the list's heading, never to
      // another request's Approve: the next press of the same key would approve an app the user
      // did not choose.
      const heading = button?.closest(".card")?.querySelector("h3") ?? null;
      let appId;
      try {
        appId = await this._invoke("approve_pairing", { pairingCode });
      } catch (error) {
        alert(`Failed to approve: ${this._message(error)}`);
        return;
      }
      VykAnnouncer.status(`Pairing approved! App ID: ${String(appId).slice(0, 8)}...`);
      // What the code form said about an earlier code no longer holds once a pairing went through.
      const errorLine = document.getElementById("pairing-error");
      if (errorLine) errorLine.textContent = "";
      await this.refresh();
      if (VykFocus.lost()) VykFocus.focusHeading(heading);
    });
  },

  revokeApp(appId, button = null) {
    return this._actions.run(`revoke:${appId}`, button, async () => {
      // The revoked app leaves the list: the focus goes to the next app's Revoke (which asks
      // before it acts), else the previous one's, else the list's heading.
      const refocus = VykFocus.nearby(button);
      const confirmed = await App.confirmAction({
        title: "Revoke App",
        message: "Revoke this app? It will need to pair again to reconnect.",
        confirmText: "Revoke",
      });
      if (!confirmed) return;
      const errorLine = document.getElementById("connected-apps-error");
      if (errorLine) errorLine.textContent = "";
      try {
        await this._invoke("revoke_app", { appId });
      } catch (error) {
        console.error("Failed to revoke:", error);
        if (errorLine) errorLine.textContent = `Failed to revoke: ${this._message(error)}`;
        return;
      }
      await this.refresh();
      refocus();
    });
  },

  // The pairings belong to the program, not to an account, and stay listed; what the last
  // approval or revocation said is put away with its sign-in.
  resetView() {
    if (this._successTimer !== null) clearTimeout(this._successTimer);
    this._successTimer = null;
    for (const id of ["pairing-error", "connected-apps-error"]) {
      const line = document.getElementById(id);
      if (line) line.textContent = "";
    }
    const success = document.getElementById("pairing-success");
    if (success) {
      success.textContent = "";
      success.classList.add("hidden");
    }
  },

  formatDuration(seconds) {
    const value = Math.max(0, Math.floor(Number(seconds) || 0));
    if (value < 60) return `${value}s`;
    if (value < 3600) return `${Math.floor(value / 60)}m`;
    if (value < 86400) return `${Math.floor(value / 3600)}h`;
    return `${Math.floor(value / 86400)}d`;
  },
};

window.ConnectedApps = ConnectedApps;
