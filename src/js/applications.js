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

function appListOf(answer, key) {
  if (Array.isArray(answer)) return answer;
  if (answer && Array.isArray(answer[key])) return answer[key];
  return [];
}

class ApplicationsManager extends ListManager {
  static globalName = "applicationsManager";

  constructor(api) {
    super(api);
    this.applications = [];
    this.bridges = [];
    this.pipelines = [];
    this.reports = [];
    this._loadError = null;
    // list key -> error message of the last failed load of that form list
    this._listErrors = {};
  }

  async init() {
    if (this.isFresh()) return;
    const list = document.getElementById("applications-list");
    if (list) list.innerHTML = '<p class="muted">Loading applications...</p>';
    await this.loadApplications();
    this.setupEventListeners();
    this.renderList();
    this._lastLoaded = Date.now();
  }

  async loadApplications() {
    try {
      const answer = await this.api.request("/api/admin/applications");
      this.applications = appListOf(answer, "applications");
      this._loadError = null;
    } catch (error) {
      this.applications = [];
      this._loadError = error && error.message ? error.message : String(error);
    }
  }

  async reload() {
    this.invalidate();
    await this.loadApplications();
    this.renderList();
    this._lastLoaded = Date.now();
  }

  async loadBridgesAndPipelines() {
    const results = await Promise.all(APP_FORM_LISTS.map(async (list) => {
      try {
        return { list, items: appListOf(await this.api.request(list.path), list.key), error: null };
      } catch (error) {
        return { list, items: [], error: error && error.message ? error.message : String(error) };
      }
    }));
    this._listErrors = {};
    for (const { list, items, error } of results) {
      this[list.key] = items;
      if (error !== null) this._listErrors[list.key] = error;
    }
  }

  // ----- list -----

  renderList() {
    const list = document.getElementById("applications-list");
    if (!list) return;
    if (this._loadError !== null) {
      list.innerHTML = `<p class="error-message">Failed to load applications: ${appEsc(this._loadError)}</p>`;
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
    const description = app.description ? `${appEsc(app.description)} — ` : "";
    const lastUsed = app.last_used_at ? this.formatDate(app.last_used_at) : "Never";
    const ips = Array.isArray(app.allowed_ips) ? `IPs: ${app.allowed_ips.length} allowed` : "IPs: Any";
    const rate = app.rate_limits ? `Rate: ${app.rate_limits.per_minute ?? "?"}/min` : "Rate: Default";
    return `<div class="app-item" data-app-id="${appEsc(app.id)}">
      <div class="app-item-title">${appEsc(app.name)}</div>
      <div class="app-item-line">${description}<span class="badge app-badge ${kind.css}">${kind.label}</span>
        <span class="badge app-badge ${active ? "app-status-active" : "app-status-revoked"}">${active ? "Active" : "Revoked"}</span>
        <span class="app-item-dates">Last used: ${appEsc(lastUsed)} · Created: ${appEsc(this.formatDate(app.created_at))} by ${appEsc(app.created_by || "unknown")}</span></div>
      <div class="app-item-perms">${appEsc(this.summarizePermissions(app.permissions))}</div>
      <div class="app-item-security">${appEsc(ips)} · ${appEsc(rate)} · ${this.formatExpiry(app)}</div>
      <div class="app-item-actions">${this.renderActions(app)}</div>
    </div>`;
  }

  renderActions(app) {
    const id = appEsc(app.id);
    const name = appEsc(app.name);
    const toggle = this.isActive(app)
      ? `<button type="button" class="btn btn-secondary btn-small app-revoke-btn" data-app-id="${id}" data-app-name="${name}">Revoke</button>`
      : `<button type="button" class="btn btn-secondary btn-small app-enable-btn" data-app-id="${id}">Enable</button>`;
    return `<button type="button" class="btn btn-secondary btn-small app-edit-btn" data-app-id="${id}">Edit</button>
      <button type="button" class="btn btn-secondary btn-small app-rotate-btn" data-app-id="${id}" data-app-name="${name}">Rotate Secret</button>
      ${toggle}
      <button type="button" class="btn btn-danger btn-small app-delete-btn" data-app-id="${id}" data-app-name="${name}">Delete</button>`;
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

  showNotice(message, isError = false) {
    const list = document.getElementById("applications-list");
    if (!list) return;
    const notice = document.createElement("div");
    notice.className = isError ? "app-notice app-notice-error" : "app-notice app-notice-success";
    notice.textContent = message;
    list.prepend(notice);
    setTimeout(() => notice.remove(), isError ? 6000 : 3000);
  }

  // ----- forms -----

  async showRegisterForm() {
    await this.loadBridgesAndPipelines();
    const section = document.getElementById("register-app-section");
    const container = document.getElementById("register-app-form-container");
    if (!section || !container) return;
    container.innerHTML = this.buildForm(null);
    section.classList.remove("hidden");
    this.bindFormChanges(container.querySelector("#register-app-form"));
    document.getElementById("app-name")?.focus();
  }

  hideRegisterForm() {
    document.getElementById("register-app-section")?.classList.add("hidden");
    const container = document.getElementById("register-app-form-container");
    if (container) container.innerHTML = "";
  }

  async showEditForm(id) {
    const app = this.applications.find((a) => String(a.id) === String(id));
    if (!app) return;
    await this.loadBridgesAndPipelines();
    const section = document.getElementById("register-app-section");
    const container = document.getElementById("register-app-form-container");
    if (!section || !container) return;
    container.innerHTML = this.buildForm(app);
    section.classList.remove("hidden");
    const form = container.querySelector("#register-app-form");
    const perms = app.permissions || {};
    if (perms.bridges && typeof perms.bridges === "object") {
      for (const [key, right] of Object.entries(perms.bridges)) this.addBridgePermRow(key, right);
    }
    this.bindFormChanges(form);
    this.updateRoleWarning(form);
    document.getElementById("app-name")?.focus();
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
            <label><input type="radio" name="auth-type" value="oauth2" checked> OAuth2 (Azure AD)</label>
            <label><input type="radio" name="auth-type" value="api_key"> API Key</label>
            <label><input type="radio" name="auth-type" value="webhook"> Webhook</label>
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
          <label class="app-check"><input type="checkbox" id="perm-assume-roles"${perms.assume_execution_roles ? " checked" : ""}> Allow app to assume pipeline/report roles</label>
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
    return `<label class="app-check"><input type="checkbox" id="perm-${prefix}-${verb}"${set ? " checked" : ""}> Can ${verb} ${noun}</label>
      <div class="app-scope${set ? "" : " hidden"}" id="${prefix}-scope">
        <label><input type="radio" name="${prefix}-scope" value="all"${all ? " checked" : ""}> All ${noun}</label>
        <label><input type="radio" name="${prefix}-scope" value="specific"${all ? "" : " checked"}> Specific ${noun}</label>
        <div class="app-check-list${all ? " hidden" : ""}" id="${prefix}-select-list">${this.scopeListMarkup(prefix, ticked)}</div>
      </div>
      <label class="app-check"><input type="checkbox" id="perm-${prefix}-create"${create ? " checked" : ""}> Can create ${noun}</label>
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
      ${appEsc(item.name)} <span class="app-id-hint">${item.missing ? "(no longer listed)" : `${appEsc(item.id.slice(0, 8))}...`}</span></label>`).join("");
  }

  webhookListMarkup() {
    const items = this.pipelines.filter((p) => appPipelineId(p) !== "");
    if (items.length === 0) return '<p class="muted">No pipelines found.</p>';
    return items.map((p) => `<label class="app-check"><input type="checkbox" class="webhook-pipeline-checkbox" value="${appEsc(appPipelineId(p))}"> ${appEsc(appPipelineName(p))}</label>`).join("");
  }

  // Change listeners of one built form; a new form gets new listeners, the old ones go with it.
  bindFormChanges(form) {
    if (!form) return;
    form.addEventListener("change", (event) => {
      const target = event.target;
      if (target.name === "auth-type") {
        const kind = target.value;
        const help = form.querySelector("#auth-type-help");
        if (help) help.textContent = APP_KIND_HELP[kind] || APP_KIND_HELP.oauth2;
        const webhookGroup = form.querySelector("#webhook-pipelines-group");
        const list = form.querySelector("#webhook-pipeline-list");
        if (kind === "webhook" && list) list.innerHTML = this.webhookListMarkup();
        webhookGroup?.classList.toggle("hidden", kind !== "webhook");
        form.querySelector("#app-permission-sections")?.classList.toggle("hidden", kind === "webhook");
        return;
      }
      for (const [prefix, verb] of [["pipeline", "invoke"], ["report", "execute"]]) {
        if (target.id === `perm-${prefix}-${verb}`) {
          const scope = form.querySelector(`#${prefix}-scope`);
          scope?.classList.toggle("hidden", !target.checked);
          if (target.checked) {
            const allRadio = form.querySelector(`input[name="${prefix}-scope"][value="all"]`);
            if (allRadio) allRadio.checked = true;
            const list = form.querySelector(`#${prefix}-select-list`);
            if (list) {
              list.innerHTML = this.scopeListMarkup(prefix, []);
              list.classList.add("hidden");
            }
          }
        }
        if (target.name === `${prefix}-scope`) {
          form.querySelector(`#${prefix}-select-list`)?.classList.toggle("hidden", target.value !== "specific");
        }
      }
      if (["perm-assume-roles", "perm-pipeline-create", "perm-report-create"].includes(target.id)) this.updateRoleWarning(form);
    });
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
        <button type="button" class="btn btn-secondary btn-small remove-bridge-perm-btn">Remove</button>
      </div>
      <div class="bridge-perm-ops">${this.operationBoxes("bridge-op", ops)}</div>
      <details class="bridge-perm-collections"${storedRight && storedRight.collections ? " open" : ""}>
        <summary>Restrict to specific tables (optional)</summary>
        <div class="collection-rows"></div>
        <button type="button" class="btn btn-secondary btn-small add-collection-btn">+ Add Table</button>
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
      <button type="button" class="btn btn-secondary btn-small remove-collection-btn">X</button>`;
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

  async registerApplication(form) {
    const name = (form.querySelector("#app-name")?.value || "").trim();
    if (name === "") return;
    const description = (form.querySelector("#app-description")?.value || "").trim();
    const kind = form.querySelector('input[name="auth-type"]:checked')?.value || "oauth2";
    let permissions;
    if (kind === "webhook") {
      const ids = [...form.querySelectorAll("input.webhook-pipeline-checkbox:checked")].map((c) => c.value);
      if (ids.length === 0) {
        alert("Please select at least one target pipeline for the webhook.");
        return;
      }
      permissions = { pipelines: { invoke: ids } };
    } else {
      const collected = this.collectPermissions(form);
      if (collected.error) {
        this.showFormError(collected.error);
        return;
      }
      permissions = collected.value;
    }
    const security = this.collectSecurityControls(form);
    const button = form.querySelector("#register-app-submit");
    if (button) {
      button.disabled = true;
      button.textContent = "Registering...";
    }
    try {
      const answer = await this.api.request("/api/admin/applications", {
        method: "POST",
        body: JSON.stringify({ name, description, permissions, allowed_ips: security.allowed_ips,
          rate_limits: security.rate_limits, auth_type: kind }),
      });
      this.hideRegisterForm();
      this.showCredentialsModal(answer || {});
      await this.reload();
    } catch (error) {
      this.showFormError(error && error.message ? error.message : String(error));
    } finally {
      if (button) {
        button.disabled = false;
        button.textContent = "Register Application";
      }
    }
  }

  async updateApplication(form) {
    const id = form.dataset.editId;
    const name = (form.querySelector("#app-name")?.value || "").trim();
    if (name === "") return;
    const description = (form.querySelector("#app-description")?.value || "").trim();
    const app = this.applications.find((a) => String(a.id) === String(id)) || null;
    const blocking = this.blockingListErrors(app);
    if (blocking.length > 0) {
      this.showFormError(`Cannot save: ${blocking.map((l) => l.label).join(" and ")} could not be loaded.`);
      return;
    }
    const segment = appSegment(id);
    if (segment === null) {
      this.showFormError("This registration has no usable id.");
      return;
    }
    const collected = this.collectPermissions(form);
    if (collected.error) {
      this.showFormError(collected.error);
      return;
    }
    const security = this.collectSecurityControls(form);
    const button = form.querySelector("#register-app-submit");
    if (button) {
      button.disabled = true;
      button.textContent = "Updating...";
    }
    try {
      await this.api.request(`/api/admin/applications/${segment}`, {
        method: "PUT",
        body: JSON.stringify({ name, description, permissions: collected.value,
          allowed_ips: security.allowed_ips, rate_limits: security.rate_limits }),
      });
      this.hideRegisterForm();
      await this.reload();
      this.showNotice(`Updated application "${name}"`);
    } catch (error) {
      this.showNotice(`Failed to update: ${error && error.message ? error.message : error}`, true);
    } finally {
      if (button) {
        button.disabled = false;
        button.textContent = "Update Application";
      }
    }
  }

  // ----- credentials dialog -----

  credentialsModal() {
    let modal = document.getElementById("app-credentials-modal");
    if (modal) return modal;
    modal = document.createElement("div");
    modal.id = "app-credentials-modal";
    modal.className = "modal hidden";
    modal.innerHTML = `<div class="modal-content app-credentials-content">
        <div class="modal-header">
          <h3 id="app-credentials-title"></h3>
          <button type="button" id="close-credentials-modal" class="btn btn-secondary btn-small">Close</button>
        </div>
        <div id="app-credentials-body"></div>
      </div>`;
    document.body.append(modal);
    return modal;
  }

  credentialField(id, label, value, { secret = false, copyLabel = "Copy" } = {}) {
    return `<div class="form-group">
        <label for="${id}">${label}</label>
        <div class="app-cred-row">
          <input type="${secret ? "password" : "text"}" id="${id}" class="app-cred-input" readonly value="${appEsc(value)}">
          ${secret ? `<button type="button" class="btn btn-secondary btn-small toggle-secret-btn" data-target="${id}">Show</button>` : ""}
          <button type="button" class="btn btn-secondary btn-small copy-cred-btn" data-target="${id}" data-label="${copyLabel}">${copyLabel}</button>
        </div>
      </div>`;
  }

  showCredentialsModal(creds) {
    const modal = this.credentialsModal();
    const title = modal.querySelector("#app-credentials-title");
    const body = modal.querySelector("#app-credentials-body");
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
  }

  // The secret must not outlive the dialog in the page's markup.
  hideCredentialsModal() {
    const modal = document.getElementById("app-credentials-modal");
    if (!modal) return;
    modal.classList.add("hidden");
    const title = modal.querySelector("#app-credentials-title");
    const body = modal.querySelector("#app-credentials-body");
    if (title) title.textContent = "";
    if (body) body.innerHTML = "";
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

  askInline(button, question, yesClass, yesLabel, noClass) {
    const actions = button.closest(".app-item-actions");
    if (!actions) return;
    const id = appEsc(button.dataset.appId);
    actions.innerHTML = `<span class="app-confirm-question"></span>
      <button type="button" class="btn btn-danger btn-small ${yesClass}" data-app-id="${id}">${yesLabel}</button>
      <button type="button" class="btn btn-secondary btn-small ${noClass}">Cancel</button>`;
    actions.querySelector(".app-confirm-question").textContent = question;
  }

  // Rotating ends the current secret at once, so it asks first, as revoking does.
  rotateSecret(button) {
    this.askInline(button, `Rotate the secret of "${button.dataset.appName || ""}"? The current secret stops working at once.`,
      "confirm-rotate-yes", "Yes, Rotate", "confirm-rotate-no");
  }

  async executeRotate(id, button) {
    const segment = appSegment(id);
    if (segment === null) {
      this.showNotice("Failed to rotate secret: this registration has no usable id.", true);
      return;
    }
    if (button) {
      button.disabled = true;
      button.textContent = "Rotating...";
    }
    const app = this.applications.find((a) => String(a.id) === String(id)) || {};
    try {
      const answer = (await this.api.request(`/api/admin/applications/${segment}/rotate-secret`, { method: "POST" })) || {};
      this.renderList();
      if (answer.webhook_token) {
        this.showCredentialsModal({ auth_type: "webhook", webhook_token: answer.webhook_token,
          webhook_pipeline_ids: answer.webhook_pipeline_ids, webhook_pipeline_id: answer.webhook_pipeline_id });
      } else if (answer.api_key) {
        this.showCredentialsModal({ auth_type: "api_key", api_key: answer.api_key, api_key_prefix: answer.api_key_prefix });
      } else {
        this.showCredentialsModal({ auth_type: "oauth2", client_id: app.azure_app_id || "See application details",
          client_secret: answer.client_secret, token_endpoint: "", scope: "" });
      }
      this.showNotice("Secret rotated successfully. Old secret is now invalid.");
    } catch (error) {
      this.renderList();
      this.showNotice(`Failed to rotate secret: ${error && error.message ? error.message : error}`, true);
    }
  }

  revokeApplication(button) {
    this.askInline(button, `Revoke "${button.dataset.appName || ""}"?`, "confirm-revoke-yes", "Yes, Revoke", "confirm-revoke-no");
  }

  deleteApplication(button) {
    this.askInline(button, `Permanently delete "${button.dataset.appName || ""}"?`, "confirm-delete-yes", "Yes, Delete", "confirm-delete-no");
  }

  async runItemAction(id, suffix, method, successNotice, failurePrefix) {
    const segment = appSegment(id);
    if (segment === null) {
      this.showNotice(`${failurePrefix}: this registration has no usable id.`, true);
      return;
    }
    try {
      await this.api.request(`/api/admin/applications/${segment}${suffix}`, { method });
      await this.reload();
      this.showNotice(successNotice);
    } catch (error) {
      this.renderList();
      this.showNotice(`${failurePrefix}: ${error && error.message ? error.message : error}`, true);
    }
  }

  executeRevoke(id) {
    return this.runItemAction(id, "/revoke", "POST", "Application revoked. Access denied immediately.", "Failed to revoke");
  }

  executeDelete(id) {
    return this.runItemAction(id, "", "DELETE", "Application permanently deleted.", "Failed to delete");
  }

  enableApplication(id) {
    return this.runItemAction(id, "/enable", "POST", "Application re-enabled.", "Failed to enable");
  }

  // ----- listeners (once per page life, always for the current manager) -----

  setupEventListeners() {
    if (!this.claimListeners()) return;
    document.addEventListener("click", (event) => {
      const manager = ApplicationsManager.current();
      if (manager) manager.handleClick(event);
    });
    document.addEventListener("submit", (event) => {
      const form = event.target;
      if (!form || form.id !== "register-app-form") return;
      event.preventDefault();
      const manager = ApplicationsManager.current();
      if (!manager) return;
      if (form.dataset.editId !== undefined) manager.updateApplication(form);
      else manager.registerApplication(form);
    });
  }

  handleClick(event) {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const byId = target.closest("#register-app-btn, #cancel-register-btn, #refresh-apps-btn, #add-bridge-perm-btn, #close-credentials-modal");
    if (byId) {
      switch (byId.id) {
        case "register-app-btn": this.showRegisterForm(); break;
        case "cancel-register-btn": this.hideRegisterForm(); break;
        case "refresh-apps-btn": this.reload(); break;
        case "add-bridge-perm-btn": this.addBridgePermRow(); break;
        case "close-credentials-modal": this.hideCredentialsModal(); break;
        default: break;
      }
      return;
    }
    const button = target.closest("button");
    if (!button) return;
    const has = (css) => button.classList.contains(css);
    const id = button.dataset.appId;
    if (has("remove-bridge-perm-btn")) button.closest(".bridge-perm-row")?.remove();
    else if (has("add-collection-btn")) this.addCollectionRow(button.closest(".bridge-perm-row"));
    else if (has("remove-collection-btn")) button.closest(".collection-row")?.remove();
    else if (has("app-edit-btn")) this.showEditForm(id);
    else if (has("app-rotate-btn")) this.rotateSecret(button);
    else if (has("confirm-rotate-yes")) this.executeRotate(id, button);
    else if (has("app-revoke-btn")) this.revokeApplication(button);
    else if (has("confirm-revoke-yes")) this.executeRevoke(id);
    else if (has("app-enable-btn")) this.enableApplication(id);
    else if (has("app-delete-btn")) this.deleteApplication(button);
    else if (has("confirm-delete-yes")) this.executeDelete(id);
    else if (has("confirm-revoke-no") || has("confirm-delete-no") || has("confirm-rotate-no")) this.renderList();
    else if (has("copy-cred-btn")) this.copyCredential(button);
    else if (has("toggle-secret-btn")) this.toggleSecret(button);
  }
}

window.ApplicationsManager = ApplicationsManager;
