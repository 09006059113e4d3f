// Connected Apps: the local proxy's status, the companion apps waiting for approval and the apps
// already paired. Everything goes through the program's own commands; nothing here talks to the
// Korva server, so the view works before sign-in too.
const ConnectedApps = {
  pollInterval: null,
  isInitialized: false,
  _successTimer: null,

  // The commands reject with their error text (a string); other failures are errors.
  _invoke(command, args) {
    const native = window.__NATIVE__;
    if (!native || !native.core || typeof native.core.invoke !== "function") {
      return Promise.reject(new Error("The desktop bridge is not available"));
    }
    return args === undefined ? native.core.invoke(command) : native.core.invoke(command, args);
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

  // Bound once per page life; every handler goes through the global, the one live manager.
  bindEvents() {
    const current = () => window.ConnectedApps;
    document.getElementById("refresh-pending-btn")?.addEventListener("click", () => current().refresh());
    document.getElementById("approve-pairing-btn")?.addEventListener("click", () => current().approvePairing());
    const input = document.getElementById("pairing-code-input");
    if (input) {
      input.addEventListener("keydown", (event) => {
        if (event.key !== "Enter") return;
        event.preventDefault();
        current().approvePairing();
      });
      // A code pasted as "1234 5678" or "1234-5678" still yields its eight digits.
      input.addEventListener("input", () => {
        const digits = input.value.replace(/[^0-9]/g, "").slice(0, 8);
        if (digits !== input.value) input.value = digits;
      });
    }
    document.getElementById("pending-pairings-list")?.addEventListener("click", (event) => {
      const button = event.target.closest("button[data-pairing-code]");
      if (button) current().quickApprove(button.dataset.pairingCode);
    });
    document.getElementById("connected-apps-list")?.addEventListener("click", (event) => {
      const button = event.target.closest("button[data-app-id]");
      if (button) current().revokeApp(button.dataset.appId);
    });
  },

  refresh() {
    return Promise.all([this.loadProxyStatus(), this.loadPendingPairings(), this.loadConnectedApps()]);
  },

  startPolling() {
    if (this.pollInterval !== null) clearInterval(this.pollInterval);
    this.pollInterval = setInterval(() => {
      this.loadPendingPairings();
      this.loadProxyStatus();
    }, 2000);
  },

  async loadProxyStatus() {
    const indicator = document.getElementById("proxy-status-indicator");
    const auth = document.getElementById("proxy-korva-auth");
    if (!indicator) return;
    const text = indicator.querySelector(".status-text");
    try {
      const status = await this._invoke("get_proxy_status");
      const running = status?.running === true;
      indicator.classList.toggle("online", running);
      text.textContent = running ? "Running" : "Stopped";
      if (auth) {
        const configured = status?.has_korva_auth === true;
        auth.textContent = configured ? "Configured" : "Not configured";
        auth.className = configured ? "proxy-auth-configured" : "proxy-auth-missing";
      }
    } catch (error) {
      indicator.classList.remove("online");
      text.textContent = "Error";
    }
  },

  async loadPendingPairings() {
    const list = document.getElementById("pending-pairings-list");
    if (!list) return;
    const esc = VykUtils.escapeHtml;
    try {
      const pairings = await this._invoke("get_pending_pairings");
      if (!Array.isArray(pairings) || pairings.length === 0) {
        list.innerHTML = '<p class="empty-state">No pending requests</p>';
        return;
      }
      list.innerHTML = pairings.map((pairing) => `
        <div class="pairing-item">
          <div class="pairing-info">
            <div class="pairing-title">${esc(pairing.app_name)}</div>
            <div class="pairing-meta">Code: <span class="pairing-code">${esc(pairing.pairing_code)}</span>
              <span class="badge pairing-expiry">Expires in ${esc(pairing.seconds_remaining)}s</span></div>
          </div>
          <button type="button" class="btn btn-primary btn-small" data-pairing-code="${esc(pairing.pairing_code)}">Approve</button>
        </div>`).join("");
    } catch (error) {
      console.error("Failed to load pending pairings:", error);
      list.innerHTML = '<p class="error-message">Failed to load pending requests</p>';
    }
  },

  async loadConnectedApps() {
    const list = document.getElementById("connected-apps-list");
    if (!list) return;
    const esc = VykUtils.escapeHtml;
    try {
      const apps = await this._invoke("get_connected_apps");
      if (!Array.isArray(apps) || apps.length === 0) {
        list.innerHTML = '<p class="empty-state">No apps connected</p>';
        return;
      }
      list.innerHTML = apps.map((app) => `
        <div class="pairing-item">
          <div class="pairing-info">
            <div class="pairing-title"><span class="connected-dot"></span>${esc(app.app_name)}</div>
            <div class="pairing-meta">Connected ${esc(this.formatDuration(app.connected_seconds_ago))} ago • ${esc(app.request_count)} requests • Active ${esc(this.formatDuration(app.last_activity_seconds_ago))} ago</div>
          </div>
          <button type="button" class="btn btn-danger btn-small" data-app-id="${esc(app.app_id)}">Revoke</button>
        </div>`).join("");
    } catch (error) {
      console.error("Failed to load connected apps:", error);
      list.innerHTML = '<p class="error-message">Failed to load connected apps</p>';
    }
  },

  async approvePairing() {
    const input = document.getElementById("pairing-code-input");
    const errorLine = document.getElementById("pairing-error");
    const successLine = document.getElementById("pairing-success");
    const code = input.value.trim();
    errorLine.textContent = "";
    successLine.classList.add("hidden");
    if (!/^[0-9]{8}$/.test(code)) {
      errorLine.textContent = "Please enter an 8-digit code";
      return;
    }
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
  },

  async quickApprove(pairingCode) {
    try {
      await this._invoke("approve_pairing", { pairingCode });
    } catch (error) {
      alert(`Failed to approve: ${this._message(error)}`);
      return;
    }
    await this.refresh();
  },

  async revokeApp(appId) {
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
