// App Registrations: outside programs (services, scripts, webhooks) that call Korva without a
// user's sign-in. Credentials are shown once, when created or rotated; the server keeps them.

const APP_OPERATIONS = ["read", "discover", "create", "update", "delete"];

const APP_KIND_HELP = {
  oauth2: "Creates an Azure AD app registration for machine-to-machine OAuth2 client_credentials flow.",
  api_key: "Generates a static API key. Ideal for simple integrations.",
  webhook: "Generates a webhook URL. External services POST to this URL to trigger a pipeline — no Authorization header needed.",
};

// The lists the forms pick from; each is loaded on its own so one failing does not hide the others.
const APP_FORM_LISTS = [
  { key: "bridges", path: "/api/bridges/status", label: "bridges" },
  { key: "pipelines", path: "/api/pipelines", label: "pipelines" },
  { key: "reports", path: "/api/reports", label: "reports" },
];

function appEsc(value) {
  return VykUtils.escapeHtml(value);
}

function appKind(type) {
  if (type === "webhook") return { label: "Webhook", css: "app-kind-webhook" };
  if (type === "api_key") return { label: "API Key", css: "app-kind-api-key" };
  return { label: "OAuth2", css: "app-kind-oauth2" };
}

// An identifier as one path segment; null when it could walk out of its segment.
function appSegment(id) {
  try {
    return VykUtils.pathSegment(id);
  } catch {
    return null;
  }
}

function appPipelineId(p) {
  return String(p.pipeline_id ?? p.id ?? "");
}

function appPipelineName(p) {
  return p.pipeline_name || p.name || appPipelineId(p);
}

function appReportId(r) {
  return String(r.report_id ?? r.id ?? "");
}

function appReportName(r) {
  return r.report_name || r.name || appReportId(r);
}

function appErrorText(error) {
  return error && error.message ? error.message : String(error);
}

// A server value placed into markup: escaped and isolated for bidirectional text.
function appBdi(value) {
  return `<bdi>${appEsc(value)}</bdi>`;
}

class ApplicationsManager extends ListManager {
  static globalName = "applicationsManager";
  static root = "view-applications";
  static outputs = ["applications-list", "register-app-form-container"];
  static editors = ["register-app-section"];

  static events = {
    click: {
      "#register-app-btn": (m) => m.showRegisterForm(),
      "#cancel-register-btn": (m) => m.hideRegisterForm(),
      "#refresh-apps-btn": (m) => m.reload(),
      "#add-bridge-perm-btn": (m) => m.addBridgePermRow(),
      removeBridge: (m, button) => button.closest(".bridge-perm-row")?.remove(),
      addCollection: (m, button) => m.addCollectionRow(button.closest(".bridge-perm-row")),
      removeCollection: (m, button) => button.closest(".collection-row")?.remove(),
      edit: (m, button) => m.showEditForm(button.dataset.appId),
      rotate: (m, button) => m.rotateSecret(button),
      rotateYes: (m, button) => m.executeRotate(button.dataset.appId, button),
      revoke: (m, button) => m.revokeApplication(button),
      revokeYes: (m, button) => m.executeRevoke(button.dataset.appId, button),
      enable: (m, button) => m.enableApplication(button.dataset.appId, button),
      delete: (m, button) => m.deleteApplication(button),
      deleteYes: (m, button) => m.executeDelete(button.dataset.appId, button),
      askNo: (m) => m.cancelAsk(),
    },
    change: {
      authKind: (m, radio) => m.authKindChanged(radio),
      scopedRight: (m, box) => m.scopedRightChanged(box),
      scope: (m, radio) => m.scopeChanged(radio),
      roleWarning: (m, box) => m.updateRoleWarning(box.form),
    },
    submit: {
      "#register-app-form": (m, form) => (form.dataset.editId !== undefined ? m.updateApplication(form) : m.registerApplication(form)),
    },
  };

  // The credentials dialog is outside the view; its buttons have a table of their own.
  static dialogEvents = {
    click: {
      "#close-credentials-modal": (m) => m.hideCredentialsModal(),
      copy: (m, button) => m.copyCredential(button),
      toggleSecret: (m, button) => m.toggleSecret(button),
    },
  };

  // The form section is a panel below the list, closed at start; credentials shown by a former
  // manager (another sign-in) leave with it.
  static resetView() {
    super.resetView();
    document.getElementById("register-app-section")?.classList.add("hidden");
    ApplicationsManager.clearCredentialsModal();
  }

  constructor(api) {
    super(api);
    this.applications = [];
    this.bridges = [];
    this.pipelines = [];
    this.reports = [];
    this._loadError = null;
    // list key -> error message of the last failed load of that form list
    this._listErrors = {};
    // Credentials that arrived while others were shown: each is shown once, in turn.
    this._credentialsQueue = [];
  }

  async load() {
    const list = document.getElementById("applications-list");
    if (list) list.innerHTML = '<p class="muted">Loading applications...</p>';
    if (!(await this.loadApplications())) return;
    this.renderList();
    this.markLoaded();
  }

  // False when the answer belongs to a manager or sign-in that is gone.
  async loadApplications() {
    const answer = await this.answers.fetch("list", () => this.api.request("/api/admin/applications"));
    if (answer.stale) return false;
    this.applications = answer.error ? [] : VykUtils.listFrom(answer.value, "applications");
    this._loadError = answer.error ? appErrorText(answer.error) : null;
    return true;
  }

  async reload() {
    this.invalidate();
    if (!(await this.loadApplications())) return false;
    this.renderList();
    this.markLoaded();
    return true;
  }

  // The three lists of the form to be opened; false when another form was opened (or this one
  // closed) meanwhile, so only the form asked for last is built.
  async loadBridgesAndPipelines() {
    const ticket = this.answers.begin("form");
    const results = await Promise.all(APP_FORM_LISTS.map(async (list) => {
      try {
        return { list, items: VykUtils.listFrom(await this.api.request(list.path), list.key), error: null };
      } catch (error) {
        return { list, items: [], error: appErrorText(error) };
      }
    }));
    if (!ticket.current()) return false;
    this._listErrors = {};
    for (const { list, items, error } of results) {
      this[list.key] = items;
      if (error !== null) this._listErrors[list.key] = error;
    }
    return true;
  }

  // ----- list -----

  renderList() {
    const list = document.getElementById("applications-list");
    if (!list) return;
    if (this._loadError !== null) {
      this.loadFailed(new Error(this._loadError));
      return;
    }
    if (this.applications.length === 0) {
      list.innerHTML = '<p class="muted">No applications registered. Click "Register Application" to get started.</p>';
      return;
    }
    list.innerHTML = this.applications.map((app) => this.renderItem(app)).join("");
  }

  isActive(app) {
    return Boolean(app.enabled) && !app.revoked_at;
  }

  renderItem(app) {
    const kind = appKind(app.auth_type);
    const active = this.isActive(app);
    const description = app.description ? `${appBdi(app.description)} — ` : "";
    const lastUsed = app.last_used_at ? this.formatDate(app.last_used_at) : "Never";
    const ips = Array.isArray(app.allowed_ips) ? `IPs: ${app.allowed_ips.length} allowed` : "IPs: Any";
    const rate = app.rate_limits ? `Rate: ${app.rate_limits.per_minute ?? "?"}/min` : "Rate: Default";
    return `<div class="app-item" data-app-id="${appEsc(app.id)}">
      <div class="app-item-title">${appBdi(app.name)}</div>
      <div class="app-item-line">${description}<span class="badge app-badge ${kind.css}">${kind.label}</span>
        <span class="badge app-badge ${active ? "app-status-active" : "app-status-revoked"}">${active ? "Active" : "Revoked"}</span>
        <span class="app-item-dates">Last used: ${appEsc(lastUsed)} · Created: ${appEsc(this.formatDate(app.created_at))} by ${appBdi(app.created_by || "unknown")}</span></div>
      <div class="app-item-perms">${appEsc(this.summarizePermissions(app.permissions))}</div>
      <div class="app-item-security">${appEsc(ips)} · ${appEsc(rate)} · ${this.formatExpiry(app)}</div>
      <div class="app-item-actions">${this.renderActions(app)}</div>
    </div>`;
  }

  renderActions(app) {
    const id = appEsc(app.id);
    const name = appEsc(app.name);
    const toggle = this.isActive(app)
      ? `<button type="button" class="btn btn-secondary btn-small app-revoke-btn" data-action="revoke" data-app-id="${id}" data-app-name="${name}" aria-label="Revoke ${name}">Revoke</button>`
      : `<button type="button" class="btn btn-secondary btn-small app-enable-btn" data-action="enable" data-app-id="${id}" aria-label="Enable ${name}">Enable</button>`;
    return `<button type="button" class="btn btn-secondary btn-small app-edit-btn" data-action="edit" data-app-id="${id}" aria-label="Edit ${name}">Edit</button>
      <button type="button" class="btn btn-secondary btn-small app-rotate-btn" data-action="rotate" data-app-id="${id}" data-app-name="${name}" aria-label="Rotate Secret ${name}">Rotate Secret</button>
      ${toggle}
      <button type="button" class="btn btn-danger btn-small app-delete-btn" data-action="delete" data-app-id="${id}" data-app-name="${name}" aria-label="Delete ${name}">Delete</button>`;
  }

  summarizePermissions(permissions) {
    const perms = permissions || {};
    const parts = [];
    const bridgeKeys = perms.bridges && typeof perms.bridges === "object" ? Object.keys(perms.bridges) : [];
    if (bridgeKeys.length > 0) parts.push(`Bridges: ${bridgeKeys.join(", ")}`);
    const scoped = (label, list) => {
      if (list === undefined || list === null) return;
      if (Array.isArray(list) && list.includes("*")) parts.push(`${label}: All`);
      else parts.push(`${label}: ${Array.isArray(list) ? list.length : 0} selected`);
    };
    scoped("Pipelines", perms.pipelines ? perms.pipelines.invoke : undefined);
    scoped("Reports", perms.reports ? perms.reports.execute : undefined);
    if (perms.manage_bridges) parts.push("Manage Bridges");
    if (perms.ai_chat) parts.push("AI Chat");
    if (perms.assume_execution_roles) parts.push("Assumes Exec Roles");
    return parts.length > 0 ? parts.join(" · ") : "No permissions configured";
  }

  formatDate(value) {
    if (value === null || value === undefined || value === "") return "N/A";
    const date = new Date(value);
    if (Number.isNaN(date.getTime())) return "N/A";
    return date.toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
  }

  // Markup: the expiry text in its colour.
  formatExpiry(app) {
    const expires = app.secret_expires_at ? new Date(app.secret_expires_at) : null;
    if (!expires || Number.isNaN(expires.getTime())) return '<span class="app-expiry">Secret expiry: Unknown</span>';
    const date = appEsc(this.formatDate(app.secret_expires_at));
    const left = expires.getTime() - Date.now();
    // Compared directly: rounding up the days would show a secret that expired an hour ago as "(0d)".
    if (left <= 0) return `<span class="app-expiry app-expiry-expired">Secret expired ${date}</span>`;
    const days = Math.ceil(left / 86400000);
    if (days < 30) return `<span class="app-expiry app-expiry-soon">Secret expires ${date} (${days}d)</span>`;
    return `<span class="app-expiry">Secret expires: ${date}</span>`;
  }

  // ----- notices -----

  // `markup` is built by the callers with every server or user value through appBdi.
  showNotice(markup, isError = false) {
    const list = document.getElementById("applications-list");
    if (!list) return;
    const notice = document.createElement("div");
    notice.className = isError ? "app-notice app-notice-error" : "app-notice app-notice-success";
    notice.innerHTML = markup;
    list.prepend(notice);
    setTimeout(() => notice.remove(), isError ? 6000 : 3000);
  }

  // ----- forms -----

  async showRegisterForm() {
    if (!(await this.loadBridgesAndPipelines())) return;
    const container = document.getElementById("register-app-form-container");
    if (!container) return;
    container.innerHTML = this.buildForm(null);
    this.openFormSection();
  }

  openFormSection() {
    const section = document.getElementById("register-app-section");
    if (!section) return;
    section.classList.remove("hidden");
    VykUtils.reveal(section);
    VykFocus.opened(section, document.getElementById("app-name"));
  }

  // Cancel: also a form still being opened stays closed.
  hideRegisterForm() {
    this.answers.drop("form");
    this.closeForm();
  }

  closeForm() {
    document.getElementById("register-app-section")?.classList.add("hidden");
    VykFocus.closed("register-app-section");
    const container = document.getElementById("register-app-form-container");
    if (container) container.innerHTML = "";
  }

  // A submitted form closes when its request succeeded, unless another form replaced it meanwhile.
  closeSubmitted(form) {
    if (form.isConnected) this.closeForm();
  }

  async showEditForm(id) {
    const app = this.applications.find((a) => String(a.id) === String(id));
    if (!app) return;
    if (!(await this.loadBridgesAndPipelines())) return;
    const container = document.getElementById("register-app-form-container");
    if (!container) return;
    container.innerHTML = this.buildForm(app);
    const perms = app.permissions || {};
    if (perms.bridges && typeof perms.bridges === "object") {
      for (const [key, right] of Object.entries(perms.bridges)) this.addBridgePermRow(key, right);
    }
    this.updateRoleWarning(container.querySelector("#register-app-form"));
    this.openFormSection();
  }

  // The form lists the stored registration depends on; saving while one of them is missing
  // would drop (or widen) rights the form could not show.
  blockingListErrors(app) {
    if (!app) return [];
    const perms = app.permissions || {};
    const specific = (list) => Array.isArray(list) && !list.includes("*");
    const needed = {
      bridges: perms.bridges && typeof perms.bridges === "object" && Object.keys(perms.bridges).length > 0,
      pipelines: specific(perms.pipelines ? perms.pipelines.invoke : undefined),
      reports: specific(perms.reports ? perms.reports.execute : undefined),
    };
    return APP_FORM_LISTS.filter((list) => needed[list.key] && this._listErrors[list.key] !== undefined);
  }

  buildForm(app) {
    const editing = app !== null;
    const perms = editing ? (app.permissions || {}) : {};
    const pipes = perms.pipelines || {};
    const reps = perms.reports || {};
    const kindPart = editing
      ? `<p class="app-form-type">Type: ${appKind(app.auth_type).label}</p>`
      : `<div class="form-group">
          <label>Authentication Type</label>
          <div class="app-radio-row">
            <label><input type="radio" name="auth-type" value="oauth2" data-action="authKind" checked> OAuth2 (Azure AD)</label>
            <label><input type="radio" name="auth-type" value="api_key" data-action="authKind"> API Key</label>
            <label><input type="radio" name="auth-type" value="webhook" data-action="authKind"> Webhook</label>
          </div>
          <p class="help-text" id="auth-type-help">${APP_KIND_HELP.oauth2}</p>
        </div>
        <div class="form-group hidden" id="webhook-pipelines-group">
          <label>Target Pipeline(s)</label>
          <p class="help-text">Select the pipeline(s) this webhook will trigger. A single POST will fan out to all selected pipelines.</p>
          <div id="webhook-pipeline-list" class="app-check-list"></div>
        </div>`;
    const invokeSet = editing && pipes.invoke !== undefined && pipes.invoke !== null;
    const executeSet = editing && reps.execute !== undefined && reps.execute !== null;
    const storedIps = editing && Array.isArray(app.allowed_ips) ? app.allowed_ips : null;
    const ipValue = storedIps ? storedIps.join(", ") : "";
    const rl = editing && app.rate_limits ? app.rate_limits : {};
    const listNotes = Object.entries(this._listErrors)
      .map(([key, message]) => `<p class="error-message app-list-error">Could not load ${appEsc(APP_FORM_LISTS.find((l) => l.key === key).label)}: ${appEsc(message)}</p>`)
      .join("");
    const blocking = this.blockingListErrors(app);
    const blockNote = blocking.length > 0
      ? `<p class="error-message" id="app-form-blocked">Saving is disabled: this registration's rights refer to ${blocking.map((l) => l.label).join(" and ")}, which could not be loaded. Close the form and try again.</p>`
      : "";
    return `<form id="register-app-form"${editing ? ` data-edit-id="${appEsc(app.id)}"` : ""}>
      ${kindPart}
      <div class="form-group">
        <label for="app-name">Application Name</label>
        <input type="text" id="app-name" required placeholder="My Application" value="${editing ? appEsc(app.name) : ""}">
        <p class="help-text">For example "Nightly ERP Export" or "Sales Dashboard Add-in".</p>
      </div>
      <div class="form-group">
        <label for="app-description">Description</label>
        <input type="text" id="app-description" placeholder="Optional description" value="${editing ? appEsc(app.description || "") : ""}">
      </div>
      ${listNotes}
      <div id="app-permission-sections">
        <fieldset class="app-perm-section">
          <legend>Bridge Permissions</legend>
          ${editing ? "" : '<p class="help-text">Select which bridges and operations this application can access.</p>'}
          <div id="bridge-perm-rows"></div>
          <button type="button" id="add-bridge-perm-btn" class="btn btn-secondary btn-small">+ Add Bridge</button>
        </fieldset>
        <fieldset class="app-perm-section">
          <legend>Pipeline Permissions</legend>
          ${this.scopedRightMarkup({
            prefix: "pipeline", verb: "invoke", noun: "pipelines", set: invokeSet, stored: pipes.invoke,
            create: Boolean(pipes.create), manage: Boolean(pipes.manage),
          })}
        </fieldset>
        <fieldset class="app-perm-section">
          <legend>Report Permissions</legend>
          ${this.scopedRightMarkup({
            prefix: "report", verb: "execute", noun: "reports", set: executeSet, stored: reps.execute,
            create: Boolean(reps.create), manage: Boolean(reps.manage),
          })}
        </fieldset>
        <fieldset class="app-perm-section">
          <legend>Other Permissions</legend>
          <label class="app-check"><input type="checkbox" id="perm-manage-bridges"${perms.manage_bridges ? " checked" : ""}> Can manage bridges${editing ? "" : " (create/delete connections)"}</label>
          <label class="app-check"><input type="checkbox" id="perm-ai-chat"${perms.ai_chat ? " checked" : ""}> Can use AI chat</label>
          <label class="app-check"><input type="checkbox" id="perm-assume-roles" data-action="roleWarning"${perms.assume_execution_roles ? " checked" : ""}> Allow app to assume pipeline/report roles</label>
          <p class="help-text">Bypasses bridge/collection checks when invoking pipelines or executing reports.${editing ? "" : " The app still needs explicit invoke/execute permission for each pipeline/report."}</p>
          <p class="app-warning hidden" id="assume-roles-warning">Warning: This app can create pipelines/reports AND assume their roles. It could create a pipeline to access any data source, bypassing bridge restrictions.</p>
        </fieldset>
      </div>
      <fieldset class="app-perm-section">
        <legend>Security Controls</legend>
        <div class="form-group">
          <label for="app-allowed-ips">IP Allowlist</label>
          <input type="text" id="app-allowed-ips" placeholder="203.0.113.0/24, 198.51.100.7" value="${appEsc(ipValue)}"
            data-initial="${appEsc(ipValue)}"${storedIps && storedIps.length === 0 ? ' data-stored-empty="true"' : ""}>
          <p class="help-text">Comma-separated IPs or CIDR ranges. Leave empty to allow all IPs.</p>
          ${storedIps && storedIps.length === 0 ? '<p class="help-text app-ips-none">No address is allowed at present; leave the field unchanged to keep it that way.</p>' : ""}
        </div>
        <div class="form-row">
          <div class="form-group">
            <label for="app-rate-minute">Rate Limit (per minute)</label>
            <input type="number" id="app-rate-minute" min="1" placeholder="60" value="${appEsc(rl.per_minute ?? "")}">
          </div>
          <div class="form-group">
            <label for="app-rate-hour">Rate Limit (per hour)</label>
            <input type="number" id="app-rate-hour" min="1" placeholder="300" value="${appEsc(rl.per_hour ?? "")}">
          </div>
        </div>
      </fieldset>
      ${blockNote}
      <button type="submit" id="register-app-submit" class="btn btn-primary"${blocking.length > 0 ? " disabled" : ""}>${editing ? "Update Application" : "Register Application"}</button>
      <p class="error-message hidden" id="register-app-error"></p>
    </form>`;
  }

  // The invoke/execute right with its scope choice and list, and the create and manage boxes.
  scopedRightMarkup({ prefix, verb, noun, set, stored, create, manage }) {
    const all = !set || !Array.isArray(stored) || stored.includes("*");
    const ticked = set && !all ? stored.map(String) : [];
    return `<label class="app-check"><input type="checkbox" id="perm-${prefix}-${verb}" data-action="scopedRight" data-prefix="${prefix}"${set ? " checked" : ""}> Can ${verb} ${noun}</label>
      <div class="app-scope${set ? "" : " hidden"}" id="${prefix}-scope">
        <label><input type="radio" name="${prefix}-scope" value="all" data-action="scope" data-prefix="${prefix}"${all ? " checked" : ""}> All ${noun}</label>
        <label><input type="radio" name="${prefix}-scope" value="specific" data-action="scope" data-prefix="${prefix}"${all ? "" : " checked"}> Specific ${noun}</label>
        <div class="app-check-list${all ? " hidden" : ""}" id="${prefix}-select-list">${this.scopeListMarkup(prefix, ticked)}</div>
      </div>
      <label class="app-check"><input type="checkbox" id="perm-${prefix}-create" data-action="roleWarning"${create ? " checked" : ""}> Can create ${noun}</label>
      <label class="app-check"><input type="checkbox" id="perm-${prefix}-manage"${manage ? " checked" : ""}> Can manage ${noun}</label>`;
  }

  // Check boxes of pipelines or reports; stored ids the server no longer lists stay, ticked,
  // so that saving keeps them.
  scopeListMarkup(prefix, ticked) {
    const isPipeline = prefix === "pipeline";
    const items = (isPipeline ? this.pipelines : this.reports).map((item) => ({
      id: isPipeline ? appPipelineId(item) : appReportId(item),
      name: isPipeline ? appPipelineName(item) : appReportName(item),
    })).filter((item) => item.id !== "");
    const known = new Set(items.map((item) => item.id));
    for (const id of ticked) if (!known.has(id)) items.push({ id, name: id, missing: true });
    if (items.length === 0) return `<p class="muted">No ${isPipeline ? "pipelines" : "reports"} found.</p>`;
    return items.map((item) => `<label class="app-check"><input type="checkbox" class="${prefix}-perm-checkbox" value="${appEsc(item.id)}"${ticked.includes(item.id) ? " checked" : ""}>
      ${appBdi(item.name)} <span class="app-id-hint">${item.missing ? "(no longer listed)" : `${appEsc(item.id.slice(0, 8))}...`}</span></label>`).join("");
  }

  webhookListMarkup() {
    const items = this.pipelines.filter((p) => appPipelineId(p) !== "");
    if (items.length === 0) return '<p class="muted">No pipelines found.</p>';
    return items.map((p) => `<label class="app-check"><input type="checkbox" class="webhook-pipeline-checkbox" value="${appEsc(appPipelineId(p))}"> ${appBdi(appPipelineName(p))}</label>`).join("");
  }

  authKindChanged(radio) {
    const form = radio.form;
    const kind = radio.value;
    const help = form.querySelector("#auth-type-help");
    if (help) help.textContent = APP_KIND_HELP[kind] || APP_KIND_HELP.oauth2;
    const list = form.querySelector("#webhook-pipeline-list");
    if (kind === "webhook" && list) list.innerHTML = this.webhookListMarkup();
    form.querySelector("#webhook-pipelines-group")?.classList.toggle("hidden", kind !== "webhook");
    form.querySelector("#app-permission-sections")?.classList.toggle("hidden", kind === "webhook");
  }

  // Ticking invoke (or execute) starts its scope from "All" with nothing ticked.
  scopedRightChanged(box) {
    const form = box.form;
    const prefix = box.dataset.prefix;
    form.querySelector(`#${prefix}-scope`)?.classList.toggle("hidden", !box.checked);
    if (!box.checked) return;
    const allRadio = form.querySelector(`input[name="${prefix}-scope"][value="all"]`);
    if (allRadio) allRadio.checked = true;
    const list = form.querySelector(`#${prefix}-select-list`);
    if (list) {
      list.innerHTML = this.scopeListMarkup(prefix, []);
      list.classList.add("hidden");
    }
  }

  scopeChanged(radio) {
    radio.form.querySelector(`#${radio.dataset.prefix}-select-list`)?.classList.toggle("hidden", radio.value !== "specific");
  }

  updateRoleWarning(form) {
    if (!form) return;
    const ticked = (id) => Boolean(form.querySelector(`#${id}`)?.checked);
    const show = ticked("perm-assume-roles") && (ticked("perm-pipeline-create") || ticked("perm-report-create"));
    form.querySelector("#assume-roles-warning")?.classList.toggle("hidden", !show);
  }

  addBridgePermRow(storedKey = null, storedRight = null) {
    const rows = document.getElementById("bridge-perm-rows");
    if (!rows) return;
    const keys = this.bridges.map((b) => `${b.system}.${b.name}`);
    const options = keys.map((key) => `<option value="${appEsc(key)}"${key === storedKey ? " selected" : ""}>${appEsc(key)}</option>`);
    // A stored bridge that is no longer listed keeps its right unless the user removes the row.
    if (storedKey !== null && !keys.includes(storedKey)) {
      options.push(`<option value="${appEsc(storedKey)}" selected>${appEsc(storedKey)} (no longer listed)</option>`);
    }
    const ops = storedRight && Array.isArray(storedRight.operations) ? storedRight.operations : [];
    const row = document.createElement("div");
    row.className = "bridge-perm-row";
    row.innerHTML = `<div class="bridge-perm-head">
        <select class="bridge-perm-select"><option value="">Select a bridge...</option>${options.join("")}</select>
        <button type="button" class="btn btn-secondary btn-small remove-bridge-perm-btn" data-action="removeBridge">Remove</button>
      </div>
      <div class="bridge-perm-ops">${this.operationBoxes("bridge-op", ops)}</div>
      <details class="bridge-perm-collections"${storedRight && storedRight.collections ? " open" : ""}>
        <summary>Restrict to specific tables (optional)</summary>
        <div class="collection-rows"></div>
        <button type="button" class="btn btn-secondary btn-small add-collection-btn" data-action="addCollection">+ Add Table</button>
      </details>`;
    rows.append(row);
    this.renderCollectionRows(row, storedRight && storedRight.collections ? storedRight.collections : {});
  }

  operationBoxes(css, ticked) {
    return APP_OPERATIONS.map((op) => `<label class="app-check app-op"><input type="checkbox" class="${css}" value="${op}"${ticked.includes(op) ? " checked" : ""}> ${op.charAt(0).toUpperCase()}${op.slice(1)}</label>`).join("");
  }

  renderCollectionRows(bridgeRow, collections) {
    for (const [table, ops] of Object.entries(collections || {})) this.addCollectionRow(bridgeRow, table, Array.isArray(ops) ? ops : []);
  }

  addCollectionRow(bridgeRow, table = "", ops = []) {
    const holder = bridgeRow ? bridgeRow.querySelector(".collection-rows") : null;
    if (!holder) return;
    const row = document.createElement("div");
    row.className = "collection-row";
    row.innerHTML = `<input type="text" class="collection-name" placeholder="table_name" value="${appEsc(table)}">
      ${this.operationBoxes("collection-op", ops)}
      <button type="button" class="btn btn-secondary btn-small remove-collection-btn" data-action="removeCollection" aria-label="Remove table">X</button>`;
    holder.append(row);
  }

  // { value: permissions } or { error: text }.
  collectPermissions(form) {
    const root = form || document.getElementById("register-app-form");
    const ticked = (scope, css) => APP_OPERATIONS.filter((op) => scope.querySelector(`input.${css}[value="${op}"]`)?.checked);
    const bridges = {};
    for (const row of root.querySelectorAll(".bridge-perm-row")) {
      const key = row.querySelector(".bridge-perm-select")?.value || "";
      if (key === "") continue;
      const right = { operations: ticked(row.querySelector(".bridge-perm-ops"), "bridge-op") };
      const collections = {};
      for (const tableRow of row.querySelectorAll(".collection-row")) {
        const name = (tableRow.querySelector(".collection-name")?.value || "").trim();
        const ops = ticked(tableRow, "collection-op");
        if (name !== "" && ops.length > 0) collections[name] = ops;
      }
      if (Object.keys(collections).length > 0) right.collections = collections;
      bridges[key] = right;
    }
    const permissions = { bridges };
    const box = (id) => Boolean(root.querySelector(`#${id}`)?.checked);
    for (const [prefix, verb, key, noun] of [["pipeline", "invoke", "pipelines", "pipeline"], ["report", "execute", "reports", "report"]]) {
      const scoped = box(`perm-${prefix}-${verb}`);
      const create = box(`perm-${prefix}-create`);
      const manage = box(`perm-${prefix}-manage`);
      if (!scoped && !create && !manage) continue;
      const right = {};
      if (scoped) {
        const specific = root.querySelector(`input[name="${prefix}-scope"][value="specific"]`)?.checked;
        if (specific) {
          const ids = [...root.querySelectorAll(`input.${prefix}-perm-checkbox:checked`)].map((c) => c.value);
          // An empty choice must not turn into "*": that would widen a restriction to everything.
          if (ids.length === 0) {
            return { error: `Select at least one ${noun} under "Specific ${noun}s", or choose "All ${noun}s".` };
          }
          right[verb] = ids;
        } else {
          right[verb] = ["*"];
        }
      }
      if (create) right.create = true;
      if (manage) right.manage = true;
      permissions[key] = right;
    }
    if (box("perm-manage-bridges")) permissions.manage_bridges = true;
    if (box("perm-ai-chat")) permissions.ai_chat = true;
    if (box("perm-assume-roles")) permissions.assume_execution_roles = true;
    return { value: permissions };
  }

  collectSecurityControls(form) {
    const root = form || document.getElementById("register-app-form");
    const ipField = root.querySelector("#app-allowed-ips");
    const ipText = (ipField?.value || "").trim();
    let allowedIps;
    if (ipText === "") {
      // A stored empty list means "no address"; an untouched empty field must not widen it to "any".
      const untouched = ipField && ipField.dataset.storedEmpty === "true" && ipField.value === ipField.dataset.initial;
      allowedIps = untouched ? [] : null;
    } else {
      allowedIps = ipText.split(",").map((piece) => piece.trim()).filter((piece) => piece !== "");
    }
    const rate = (id) => {
      const n = parseInt(root.querySelector(`#${id}`)?.value ?? "", 10);
      return Number.isInteger(n) && n > 0 ? n : null;
    };
    const perMinute = rate("app-rate-minute");
    const perHour = rate("app-rate-hour");
    let rateLimits = null;
    if (perMinute !== null || perHour !== null) {
      rateLimits = {};
      if (perMinute !== null) rateLimits.per_minute = perMinute;
      if (perHour !== null) rateLimits.per_hour = perHour;
    }
    return { allowed_ips: allowedIps, rate_limits: rateLimits };
  }

  showFormError(message) {
    const line = document.getElementById("register-app-error");
    if (!line) return;
    line.textContent = message;
    line.classList.remove("hidden");
  }

  clearFormError() {
    const line = document.getElementById("register-app-error");
    if (!line) return;
    line.textContent = "";
    line.classList.add("hidden");
  }

  // One request of an action; null when its answer no longer belongs here (another manager or
  // sign-in), else { error } or { value }.
  async send(slot, path, options) {
    const answer = await this.answers.fetch(slot, () => this.api.request(path, options));
    return answer.stale ? null : answer;
  }

  registerApplication(form) {
    const name = (form.querySelector("#app-name")?.value || "").trim();
    if (name === "") return undefined;
    const description = (form.querySelector("#app-description")?.value || "").trim();
    const kind = form.querySelector('input[name="auth-type"]:checked')?.value || "oauth2";
    let permissions;
    if (kind === "webhook") {
      const ids = [...form.querySelectorAll("input.webhook-pipeline-checkbox:checked")].map((c) => c.value);
      if (ids.length === 0) {
        alert("Please select at least one target pipeline for the webhook.");
        return undefined;
      }
      permissions = { pipelines: { invoke: ids } };
    } else {
      const collected = this.collectPermissions(form);
      if (collected.error) {
        this.showFormError(collected.error);
        return undefined;
      }
      permissions = collected.value;
    }
    const security = this.collectSecurityControls(form);
    const button = form.querySelector("#register-app-submit");
    return this.actions.run("register", button, async () => {
      if (button) button.textContent = "Registering...";
      try {
        const answer = await this.send("register", "/api/admin/applications", {
          method: "POST",
          body: JSON.stringify({ name, description, permissions, allowed_ips: security.allowed_ips,
            rate_limits: security.rate_limits, auth_type: kind }),
        });
        if (!answer) return;
        if (answer.error) {
          this.showFormError(appErrorText(answer.error));
          return;
        }
        this.closeSubmitted(form);
        this.showCredentialsModal(answer.value || {}, name);
        await this.reload();
      } finally {
        if (button) button.textContent = "Register Application";
      }
    });
  }

  updateApplication(form) {
    const id = form.dataset.editId;
    const name = (form.querySelector("#app-name")?.value || "").trim();
    if (name === "") return undefined;
    const description = (form.querySelector("#app-description")?.value || "").trim();
    const app = this.applications.find((a) => String(a.id) === String(id)) || null;
    const blocking = this.blockingListErrors(app);
    if (blocking.length > 0) {
      this.showFormError(`Cannot save: ${blocking.map((l) => l.label).join(" and ")} could not be loaded.`);
      return undefined;
    }
    const segment = appSegment(id);
    if (segment === null) {
      this.showFormError("This registration has no usable id.");
      return undefined;
    }
    const collected = this.collectPermissions(form);
    if (collected.error) {
      this.showFormError(collected.error);
      return undefined;
    }
    const security = this.collectSecurityControls(form);
    const button = form.querySelector("#register-app-submit");
    return this.actions.run(`update:${id}`, button, async () => {
      if (button) button.textContent = "Updating...";
      try {
        const answer = await this.send(`update:${id}`, `/api/admin/applications/${segment}`, {
          method: "PUT",
          body: JSON.stringify({ name, description, permissions: collected.value,
            allowed_ips: security.allowed_ips, rate_limits: security.rate_limits }),
        });
        if (!answer) return;
        if (answer.error) {
          this.showNotice(`Failed to update: ${appBdi(appErrorText(answer.error))}`, true);
          return;
        }
        this.closeSubmitted(form);
        if (await this.reload()) this.showNotice(`Updated application "${appBdi(name)}"`);
      } finally {
        if (button) button.textContent = "Update Application";
      }
    });
  }

  // ----- credentials dialog -----

  credentialsModal() {
    let modal = document.getElementById("app-credentials-modal");
    if (modal) return modal;
    modal = document.createElement("div");
    modal.id = "app-credentials-modal";
    modal.className = "modal hidden";
    modal.innerHTML = `<div class="modal-content app-credentials-content" role="dialog" aria-modal="true"
        aria-labelledby="app-credentials-title">
        <div class="modal-header">
          <h3 id="app-credentials-title"></h3>
          <button type="button" id="close-credentials-modal" class="btn btn-secondary btn-small">Close</button>
        </div>
        <p id="app-credentials-for" class="help-text"></p>
        <div id="app-credentials-body"></div>
      </div>`;
    document.body.append(modal);
    VykEvents.bind("app-credentials-modal", modal, ApplicationsManager.dialogEvents, () => ApplicationsManager.current());
    return modal;
  }

  credentialField(id, label, value, { secret = false, copyLabel = "Copy" } = {}) {
    return `<div class="form-group">
        <label for="${id}">${label}</label>
        <div class="app-cred-row">
          <input type="${secret ? "password" : "text"}" id="${id}" class="app-cred-input" readonly value="${appEsc(value)}">
          ${secret ? `<button type="button" class="btn btn-secondary btn-small toggle-secret-btn" data-action="toggleSecret" data-target="${id}">Show</button>` : ""}
          <button type="button" class="btn btn-secondary btn-small copy-cred-btn" data-action="copy" data-target="${id}" data-label="${copyLabel}" aria-label="${copyLabel === "Copy" ? `Copy ${label}` : copyLabel}">${copyLabel}</button>
        </div>
      </div>`;
  }

  // Credentials are shown once: while a set is on screen, a later one (another rotation that
  // ended meanwhile) waits for the dialog to be closed instead of replacing it.
  showCredentialsModal(creds, appName = "") {
    const shown = document.getElementById("app-credentials-modal");
    if (shown && !shown.classList.contains("hidden")) {
      this._credentialsQueue.push({ creds, appName });
      return;
    }
    const modal = this.credentialsModal();
    const title = modal.querySelector("#app-credentials-title");
    const body = modal.querySelector("#app-credentials-body");
    // The dialog names the registration the credentials belong to.
    modal.querySelector("#app-credentials-for").innerHTML = appName ? `For: ${appBdi(appName)}` : "";
    const warning = (text) => `<div class="app-warning-box"><strong>Warning:</strong> ${text}</div>`;
    if (creds.auth_type === "webhook") {
      const token = creds.webhook_token ?? "";
      const url = `${Config.getBaseUrl() || ""}/api/webhooks/${encodeURIComponent(String(token))}`;
      const ids = (Array.isArray(creds.webhook_pipeline_ids) ? creds.webhook_pipeline_ids : [creds.webhook_pipeline_id])
        .filter((v) => v !== undefined && v !== null && v !== "");
      title.textContent = "Webhook Created";
      body.innerHTML = `${warning("The webhook URL will NOT be shown again. Copy it now.")}
        ${this.credentialField("cred-webhook-url", "Webhook URL", url, { copyLabel: "Copy URL" })}
        <p class="help-text">Paste this URL into the outside service; it will POST to it to trigger the pipeline.</p>
        <div class="app-info-box">Pipeline(s): ${appEsc(ids.join(", "))}</div>
        <p class="help-text">Method: POST (any JSON body is passed as <code>webhook_body</code> to the pipeline)</p>
        <details><summary>Example: Trigger with curl</summary>
<pre class="app-example">curl -X POST "${appEsc(url)}" \\
  -H "Content-Type: application/json" \\
  -d '{"row_id": 42, "event": "record_updated"}'</pre></details>`;
    } else if (creds.auth_type === "api_key") {
      title.textContent = "API Key Created";
      body.innerHTML = `${warning("The API key will NOT be shown again. Copy it now.")}
        ${this.credentialField("cred-api-key", "API Key", creds.api_key ?? "", { secret: true })}
        <div class="form-group"><label>Usage</label><code class="app-usage">Authorization: Bearer ${appEsc(creds.api_key_prefix ?? "")}...</code></div>
        <details><summary>Example: Make a request with curl</summary>
<pre class="app-example">curl -H "Authorization: Bearer ${appEsc(creds.api_key ?? "")}" \\
  https://korva.example.com/api/health</pre></details>`;
    } else {
      const endpoint = creds.token_endpoint ?? "";
      const scope = creds.scope ?? "";
      title.textContent = "Application Credentials";
      body.innerHTML = `${warning("The client secret will NOT be shown again. Copy it now.")}
        ${this.credentialField("cred-client-id", "Client ID", creds.client_id ?? "")}
        ${this.credentialField("cred-client-secret", "Client Secret", creds.client_secret ?? "", { secret: true })}
        ${this.credentialField("cred-token-endpoint", "Token Endpoint", endpoint)}
        ${this.credentialField("cred-scope", "Scope", scope)}
        <details><summary>Example: Get a token with curl</summary>
<pre class="app-example">curl -X POST "${appEsc(endpoint)}" \\
  -d "client_id=${appEsc(creds.client_id ?? "")}" \\
  -d "client_secret=YOUR_CLIENT_SECRET" \\
  -d "scope=${appEsc(scope)}" \\
  -d "grant_type=client_credentials"</pre></details>`;
    }
    modal.classList.remove("hidden");
    // It closes only by its button: the credentials are not shown again.
    VykDialog.opened(modal, { focus: body.querySelector("input") });
  }

  // The secret must not outlive the dialog in the page's markup.
  hideCredentialsModal() {
    ApplicationsManager.clearCredentialsModal();
    const next = this._credentialsQueue.shift();
    if (next) this.showCredentialsModal(next.creds, next.appName);
  }

  static clearCredentialsModal() {
    const modal = document.getElementById("app-credentials-modal");
    if (!modal) return;
    modal.classList.add("hidden");
    VykDialog.closed(modal);
    for (const id of ["app-credentials-title", "app-credentials-for", "app-credentials-body"]) {
      const part = modal.querySelector(`#${id}`);
      if (part) part.innerHTML = "";
    }
  }

  async copyCredential(button) {
    const field = document.getElementById(button.dataset.target || "");
    if (!field) return;
    try {
      await navigator.clipboard.writeText(field.value);
    } catch {
      return;
    }
    button.textContent = "Copied!";
    VykAnnouncer.status("Copied!");
    setTimeout(() => {
      button.textContent = button.dataset.label || "Copy";
    }, 1500);
  }

  toggleSecret(button) {
    const field = document.getElementById(button.dataset.target || "");
    if (!field) return;
    const reveal = field.type === "password";
    field.type = reveal ? "text" : "password";
    button.textContent = reveal ? "Hide" : "Show";
  }

  // ----- item actions -----

  askInline(button, questionMarkup, yesAction, yesClass, yesLabel, noClass) {
    const actions = button.closest(".app-item-actions");
    if (!actions) return;
    const id = appEsc(button.dataset.appId);
    // The question starts on its safe answer, so a second press of the key that asked confirms
    // nothing. Cancel gives the focus back to the button that asked; Yes, after a deletion, to
    // the next registration's button of the same action.
    this._askedFrom = VykFocus.same(button);
    actions.innerHTML = `<span class="app-confirm-question">${questionMarkup}</span>
      <button type="button" class="btn btn-danger btn-small ${yesClass}" data-action="${yesAction}" data-app-id="${id}"
        data-app-name="${appEsc(button.dataset.appName || "")}" data-asked="${appEsc(button.dataset.action)}">${yesLabel}</button>
      <button type="button" class="btn btn-secondary btn-small ${noClass}" data-action="askNo">Cancel</button>`;
    VykUtils.moveFocus(actions.querySelector(`.${noClass}`), { preventScroll: true });
  }

  cancelAsk() {
    this.renderList();
    this._askedFrom?.();
    this._askedFrom = null;
  }

  // Rotating ends the current secret at once, so it asks first, as revoking does.
  rotateSecret(button) {
    this.askInline(button, `Rotate the secret of "${appBdi(button.dataset.appName || "")}"? The current secret stops working at once.`,
      "rotateYes", "confirm-rotate-yes", "Yes, Rotate", "confirm-rotate-no");
  }

  executeRotate(id, button = null) {
    const segment = appSegment(id);
    if (segment === null) {
      this.showNotice("Failed to rotate secret: this registration has no usable id.", true);
      return undefined;
    }
    return this.actions.run(`rotate:${id}`, button, async () => {
      if (button) button.textContent = "Rotating...";
      const app = this.applications.find((a) => String(a.id) === String(id)) || {};
      const answer = await this.send(`rotate:${id}`, `/api/admin/applications/${segment}/rotate-secret`, { method: "POST" });
      if (!answer) return;
      this.renderList();
      if (answer.error) {
        this.showNotice(`Failed to rotate secret: ${appBdi(appErrorText(answer.error))}`, true);
        return;
      }
      const rotated = answer.value || {};
      if (rotated.webhook_token) {
        this.showCredentialsModal({ auth_type: "webhook", webhook_token: rotated.webhook_token,
          webhook_pipeline_ids: rotated.webhook_pipeline_ids, webhook_pipeline_id: rotated.webhook_pipeline_id }, app.name);
      } else if (rotated.api_key) {
        this.showCredentialsModal({ auth_type: "api_key", api_key: rotated.api_key, api_key_prefix: rotated.api_key_prefix }, app.name);
      } else {
        this.showCredentialsModal({ auth_type: "oauth2", client_id: app.azure_app_id || "See application details",
          client_secret: rotated.client_secret, token_endpoint: "", scope: "" }, app.name);
      }
      this.showNotice("Secret rotated successfully. Old secret is now invalid.");
    });
  }

  revokeApplication(button) {
    this.askInline(button, `Revoke "${appBdi(button.dataset.appName || "")}"?`, "revokeYes", "confirm-revoke-yes", "Yes, Revoke", "confirm-revoke-no");
  }

  deleteApplication(button) {
    this.askInline(button, `Permanently delete "${appBdi(button.dataset.appName || "")}"?`, "deleteYes", "confirm-delete-yes",
      "Yes, Delete", "confirm-delete-no");
  }

  // Runs once per registration and action at a time: a second "Yes" while the first is under
  // way sends nothing, so no false failure follows a success. After a question's Yes the focus
  // goes to the next registration's control that asks the same; after an action that acts at
  // once and leaves the registration listed (`drawn`: the control drawn in its place), to that
  // registration's own control, never to another registration's, which would act at once too.
  runItemAction(id, button, { suffix, method, successNotice, failurePrefix, drawn = null }) {
    const segment = appSegment(id);
    if (segment === null) {
      this.showNotice(`${failurePrefix}: this registration has no usable id.`, true);
      return undefined;
    }
    const key = `${method}${suffix}:${id}`;
    return this.actions.run(key, button, async () => {
      const asked = button?.dataset.asked;
      const refocus = drawn
        ? VykFocus.same(button, { like: `${drawn}[data-app-id="${CSS.escape(String(id))}"]` })
        : VykFocus.nearby(button, { like: asked ? `[data-action="${CSS.escape(asked)}"]` : null });
      const answer = await this.send(key, `/api/admin/applications/${segment}${suffix}`, { method });
      if (!answer) return;
      if (answer.error) {
        this.renderList();
        this.showNotice(`${failurePrefix}: ${appBdi(appErrorText(answer.error))}`, true);
        // The registration stays: back to the button that asked.
        this._askedFrom?.();
        return;
      }
      if (await this.reload()) this.showNotice(successNotice);
      refocus();
    });
  }

  executeRevoke(id, button = null) {
    return this.runItemAction(id, button, { suffix: "/revoke", method: "POST",
      successNotice: "Application revoked. Access denied immediately.", failurePrefix: "Failed to revoke" });
  }

  executeDelete(id, button = null) {
    return this.runItemAction(id, button, { suffix: "", method: "DELETE",
      successNotice: "Application permanently deleted.", failurePrefix: "Failed to delete" });
  }

  enableApplication(id, button = null) {
    // Enabled, the registration shows Revoke where Enable was; Revoke asks before it acts.
    return this.runItemAction(id, button, { suffix: "/enable", method: "POST", drawn: '[data-action="revoke"]',
      successNotice: "Application re-enabled.", failurePrefix: "Failed to enable" });
  }
}

window.ApplicationsManager = ApplicationsManager;
