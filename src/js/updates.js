// Updates: a newer build of this desktop program (through the framework's updater) and a newer
// container image of the Korva server, which the server can pull and apply itself.
const UPDATES_SERVER_AREA_START = '<p class="muted">Click "Check for Updates" to see if a newer version is available.</p>';

const UpdatesManager = {
  _updatingPull: false,
  _desktopUpdate: null,
  _installing: false,
  _actions: new VykActions(),
  _checksRunning: 0,
  // The answers of the sign-in they were asked under (made anew for each APIClient): a check,
  // a pull or a restart wait of an account that signed out draws nothing.
  _answers: null,
  _answersApi: null,

  // Values that may go into the cloud-shell command: nothing the shell would interpret.
  _PLAIN_VALUE: /^[A-Za-z0-9.\-_:/@]+$/,
  _HEALTH_FIRST_DELAY_MS: 15000,
  _HEALTH_INTERVAL_MS: 10000,
  _HEALTH_MAX_POLLS: 30,

  // "Check for Updates" is the shell's listener; the buttons inside the areas are rebuilt with
  // them and served by this table on the view.
  _events: {
    click: {
      pullUpdate: (manager) => manager.pullUpdate(window.App),
      installDesktopUpdate: (manager, button) => manager._installDesktopUpdate(button),
    },
  },

  _desktopArea() {
    return document.getElementById("desktop-update-area");
  },

  _serverArea() {
    return document.getElementById("server-update-area");
  },

  _message(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  },

  _bindListeners() {
    VykEvents.bind("updates", "view-updates", this._events, () => window.UpdatesManager);
  },

  // The answers of `api`'s sign-in. A new sign-in also clears what the former one showed.
  _answersFor(api) {
    if (this._answersApi !== api) {
      this._answers?.close();
      this._answersApi = api;
      this._answers = new VykAnswers(() => window.App?.api === api);
      const area = this._serverArea();
      if (area) area.innerHTML = "";
    }
    return this._answers;
  },

  // The server's area as the page starts it; the desktop program's own update stays offered.
  resetView() {
    const area = this._serverArea();
    if (area) area.innerHTML = UPDATES_SERVER_AREA_START;
  },

  async loadUpdates(app) {
    if (!app || !app.api) return;
    this._bindListeners();
    this._answersFor(app.api);
    const area = this._serverArea();
    if (area) area.innerHTML = VykUtils.skeleton(2);
    await this._checkDesktopUpdate(app);
    await this.checkForUpdates(app);
  },

  async _checkDesktopUpdate() {
    const updater = VykNative.updater;
    if (!updater || typeof updater.check !== "function") return;
    // A box whose install is under way stays as it is.
    if (this._installing) return;
    let update;
    try {
      update = await updater.check();
    } catch (error) {
      console.debug("Desktop update check skipped:", error);
      update = null;
    }
    if (this._installing) return;
    const area = this._desktopArea();
    this._desktopUpdate = update || null;
    if (!area) return;
    if (!update) {
      area.innerHTML = "";
      return;
    }
    const esc = VykUtils.escapeHtml;
    const notes = update.body ? ` — ${esc(update.body)}` : "";
    area.innerHTML = `
      <div class="update-box update-box-success desktop-update-box">
        <div class="update-box-title">Desktop App Update</div>
        <div class="desktop-update-text">Version ${esc(update.version)} available${notes}</div>
        <button type="button" id="desktop-update-install-btn" class="btn btn-primary btn-small" data-action="installDesktopUpdate">Install &amp; Restart</button>
      </div>`;
  },

  // Once: the button stays unavailable after a start (the updater ends the program) and after a
  // failure, which it names.
  async _installDesktopUpdate(button) {
    const update = this._desktopUpdate;
    if (!update || this._installing || !button) return;
    this._installing = true;
    // Unavailable, yet enabled, so that it keeps the focus.
    VykBusy.mark(button);
    button.textContent = "Installing...";
    try {
      await update.downloadAndInstall();
    } catch (error) {
      console.error("Desktop update failed:", error);
      button.textContent = "Install failed";
      VykAnnouncer.alert("Install failed");
      this._installing = false;
    }
  },

  // A check's answer is drawn only while it is the newest check of the current sign-in; the
  // button is given back when the last check in flight ends.
  async checkForUpdates(app) {
    if (!app || !app.api) return;
    this._bindListeners();
    const answers = this._answersFor(app.api);
    const button = document.getElementById("check-updates-btn");
    if (button) {
      VykBusy.mark(button);
      button.textContent = "Checking...";
    }
    this._checksRunning += 1;
    const answer = await answers.fetch("check", () => app.api.checkForUpdates());
    this._checksRunning -= 1;
    if (!answer.stale) {
      const area = this._serverArea();
      // Each check's verdict is told, also one in the words of the last.
      if (area) VykAnnouncer.renew(area);
      if (area && answer.error) {
        area.innerHTML = `<p class="error-message">Failed to check for updates: ${VykUtils.escapeHtml(this._message(answer.error))}</p>`;
      } else if (area) {
        area.innerHTML = this._renderCheck(answer.value || {});
      }
    }
    if (button && this._checksRunning === 0) {
      button.textContent = "Check for Updates";
      // A pull in flight keeps the button unavailable until its request ends.
      if (!this._updatingPull) VykBusy.clear(button);
    }
  },

  _renderCheck(data) {
    const esc = VykUtils.escapeHtml;
    const current = data.current_version || "unknown";
    if (data.update_available === false) {
      return `
        <div class="update-box update-box-neutral">
          <div data-announce="status">${esc(data.message || "No updates available")}</div>
          <div><strong>Current Version:</strong> ${esc(current)}</div>
        </div>`;
    }
    const image = data.latest_image || {};
    const latest = image.tag || (image.digest ? String(image.digest).substring(7, 19) : "") || "unknown";
    const published = image.pushed_at ? VykUtils.formatTimestamp(image.pushed_at) : "unknown";
    const size = image.size_bytes !== undefined && image.size_bytes !== null
      ? `<div><strong>Size:</strong> ${esc((Number(image.size_bytes) / 1048576).toFixed(1))} MB</div>` : "";
    const verdict = String(latest) !== String(current)
      ? `<div class="update-box update-box-success">
          <div class="update-box-title" data-announce="status">Update available</div>
          <button type="button" id="pull-update-btn" class="btn btn-primary btn-small" data-action="pullUpdate">Pull Update</button>
        </div>`
      : '<div class="update-box update-box-neutral" data-announce="status">Running the latest version.</div>';
    return `
      <div class="update-details">
        <div><strong>Current:</strong> ${esc(current)}</div>
        <div><strong>Latest:</strong> ${esc(latest)}</div>
        <div><strong>Published:</strong> ${esc(published)}</div>
        ${size}
      </div>
      ${verdict}`;
  },

  pullUpdate(app) {
    if (this._updatingPull || !app || !app.api) return undefined;
    const api = app.api;
    const answers = this._answersFor(api);
    const pullButton = document.getElementById("pull-update-btn");
    return this._actions.run("pull", pullButton, async () => {
      this._updatingPull = true;
      const checkButton = document.getElementById("check-updates-btn");
      if (pullButton) pullButton.textContent = "Pulling...";
      if (checkButton) VykBusy.mark(checkButton);
      try {
        const answer = await answers.fetch("pull", () => api.pullUpdate());
        if (!answer.stale) this._showPull(answer, api);
      } finally {
        this._updatingPull = false;
        if (checkButton) VykBusy.clear(checkButton);
      }
    });
  },

  _showPull(answer, api) {
    const area = this._serverArea();
    if (!area) return;
    const esc = VykUtils.escapeHtml;
    if (answer.error) {
      area.innerHTML = `<p class="error-message">Failed to pull update: ${esc(this._message(answer.error))}</p>`;
      return;
    }
    const result = answer.value || {};
    if (result.auto_applied === true) {
      const image = (result.update_result && result.update_result.new_image) || result.full_image_uri || "unknown";
      area.innerHTML = `
          <div id="restart-box" class="update-box update-box-success">
            <div class="update-box-title" data-announce="status">Update applied.</div>
            <div>New image: ${esc(image)}</div>
            <div id="restart-status" class="restart-status"><span class="spinner spinner-small"></span> Korva is restarting. Reconnecting automatically...</div>
          </div>`;
      this._waitForRestart(api);
    } else if (result.auto_apply_error) {
      area.innerHTML = `
          <div class="update-box update-box-error">
            <div data-announce="alert"><strong>Auto-update failed:</strong> ${esc(this._message(result.auto_apply_error))}</div>
          </div>
          <div class="manual-command-label">Manual fallback:</div>
          ${this._manualCommand(result)}`;
    } else {
      area.innerHTML = `
          <div class="manual-command-label">Run in Azure CloudShell:</div>
          ${this._manualCommand(result)}`;
    }
  },

  // The command is meant to be pasted into a shell, so the server's values are quoted for it,
  // and a value with anything beyond a plain name or image reference yields no command at all.
  _manualCommand(result) {
    const tenant = typeof result.tenant_id === "string" ? result.tenant_id : "";
    const image = typeof result.full_image_uri === "string" ? result.full_image_uri : "";
    if (!this._PLAIN_VALUE.test(tenant) || !this._PLAIN_VALUE.test(image)) {
      return '<p class="error-message manual-command-refused">The server\'s answer holds a resource name or image that is not a plain value, so no command is shown.</p>';
    }
    const quote = (value) => `'${value.replace(/'/g, "'\\''")}'`;
    const group = quote(`rg-korva-${tenant}`);
    const command = [
      "az containerapp update \\",
      `  --resource-group ${group} \\`,
      `  --name $(az containerapp list -g ${group} --query "[0].name" -o tsv) \\`,
      `  --image ${quote(image)}`,
    ].join("\n");
    return `<pre class="manual-command">${VykUtils.escapeHtml(command)}</pre>`;
  },

  // The wait belongs to the sign-in that pulled: it ends, drawing nothing, when that sign-in does.
  _waitForRestart(api) {
    const ticket = this._answersFor(api).begin("restart");
    let polls = 0;
    const poll = async () => {
      if (!ticket.current()) return;
      polls += 1;
      let back = false;
      try {
        const health = await api.getHealth();
        back = Boolean(health) && health.status === "ok";
      } catch {
        back = false;
      }
      if (!ticket.current()) return;
      if (back) {
        const status = document.getElementById("restart-status");
        if (status) status.textContent = "Korva is back online.";
        VykAnnouncer.status("Korva is back online.");
        this._updatingPull = false;
        setTimeout(() => {
          if (ticket.current()) this.checkForUpdates(window.App);
        }, 2000);
        return;
      }
      if (polls >= this._HEALTH_MAX_POLLS) {
        const box = document.getElementById("restart-box");
        if (box) {
          box.insertAdjacentHTML("afterend",
            '<p class="restart-late">Korva hasn\'t come back yet. It may take a few more minutes.</p>');
        }
        return;
      }
      setTimeout(poll, this._HEALTH_INTERVAL_MS);
    };
    setTimeout(poll, this._HEALTH_FIRST_DELAY_MS);
  },
};

window.UpdatesManager = UpdatesManager;
