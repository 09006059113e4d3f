// Tools: external HTTP APIs registered on the server for pipelines and the assistant. This view
// registers them, stores their credentials on the server (never reading them back), invokes
// an endpoint as a test, and enables, disables or deletes them.

// The list stands alone, with neither the create form nor the detail card below it: the name of
// that state among the view's sections, held by no element.
const TOOLS_NO_PANEL = "tools-no-panel";
// After a creation the new tool's detail opens this long after the success line showed.
const TOOL_DETAIL_DELAY_MS = 1500;

const toolPath = (id, rest = "") => `/api/tools/${VykUtils.pathSegment(id)}${rest}`;

class ToolsManager extends ListManager {
  static globalName = "toolsManager";
  static root = "view-tools";
  static sections = [TOOLS_NO_PANEL, "create-tool-section", "tool-detail-section"];
  static outputs = ["tools-list", "tool-form-container", "tool-detail-container"];
  static titles = { "tool-form-title": "Create Tool", "tool-detail-title": "Tool" };

  static events = {
    click: {
      "#create-tool-btn": (m) => m.showCreateForm(),
      "#cancel-tool-btn": (m) => m.hideCreateForm(),
      "#tool-form-cancel-btn": (m) => m.hideCreateForm(),
      "#close-tool-detail-btn": (m) => m.hideDetail(),
      "#refresh-tools-btn": (m) => m.reload(),
      "#add-endpoint-btn": (m) => m.addEndpoint(),
      "#tool-invoke-btn": (m, button) => m.invokeTool(button),
      view: (m, button) => m.showToolDetail(button.dataset.toolId),
      test: (m, button) => m.showTestModal(button.dataset.toolId),
      enable: (m, button) => m.toggleTool(button.dataset.toolId, "enable", button),
      disable: (m, button) => m.toggleTool(button.dataset.toolId, "disable", button),
      delete: (m, button) => m.deleteTool(button.dataset.toolId, button.dataset.toolName, button),
      "remove-endpoint": (m, button) => m.removeEndpoint(button),
      store: (m, button) => m.storeSecret(Number(button.dataset.credentialIndex), button.closest(".tool-credential"), button),
    },
    change: {
      "#tool-auth-type": (m) => m.renderAuthFields(),
      "#tool-test-endpoint": (m) => m.renderTestParams(),
    },
    input: { "#tool-name": (m) => m.updateReferences() },
    submit: { "#tool-form": (m) => m.createTool() },
  };

  // Per authentication kind: the form's label, the list's label, and the credentials it needs
  // (the field the server stores and the words the password field asks for).
  static AUTH_KINDS = {
    none: { form: "None", list: "No Auth", credentials: [] },
    api_key: { form: "API Key", list: "API Key", credentials: [{ field: "api_key", label: "API key", ref: "secret_ref" }] },
    bearer_token: { form: "Bearer Token", list: "Bearer Token", credentials: [{ field: "token", label: "bearer token", ref: "secret_ref" }] },
    oauth2_client_credentials: {
      form: "OAuth2 Client Credentials",
      list: "OAuth2",
      credentials: [
        { field: "client_id", label: "client ID", ref: "client_id_ref" },
        { field: "client_secret", label: "client secret", ref: "client_secret_ref" },
      ],
    },
    custom_header: { form: "Custom Header", list: "Custom Header", credentials: [{ field: "secret", label: "header value", ref: "secret_ref" }] },
  };

  static FORM_KINDS = ["none", "api_key", "bearer_token", "oauth2_client_credentials", "custom_header"];
  static METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE"];

  constructor(api) {
    super(api);
    this.tools = [];
    this._loadError = null;
    this._detail = null;
    this._testTool = null;
    this._formTicket = this.answers.begin("form");
    this._detailTimer = null;
  }

  destroy() {
    clearTimeout(this._detailTimer);
    super.destroy();
  }

  static authLabel(kind) {
    return Object.hasOwn(ToolsManager.AUTH_KINDS, String(kind)) ? ToolsManager.AUTH_KINDS[kind].list : String(kind ?? "");
  }

  async load() {
    if (!(await this.loadTools())) return;
    this.renderList();
    this.markLoaded();
  }

  // False when the answer came too late to be drawn.
  async loadTools() {
    const list = document.getElementById("tools-list");
    if (list) list.innerHTML = '<p class="empty-state">Loading tools...</p>';
    const answer = await this.answers.fetch("list", () => this.api.request("/api/tools"));
    if (answer.stale) return false;
    // Only a bare array is a list of tools.
    this.tools = answer.error ? [] : VykUtils.listFrom(answer.value);
    this._loadError = answer.error ?? null;
    return true;
  }

  async reload() {
    this.invalidate();
    if (!(await this.loadTools())) return;
    this.renderList();
    this.markLoaded();
  }

  static createdText(value) {
    const date = value ? new Date(value) : null;
    if (!date || Number.isNaN(date.getTime())) return "N/A";
    return `${date.toLocaleDateString()} ${date.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" })}`;
  }

  renderList() {
    const list = document.getElementById("tools-list");
    if (!list) return;
    const esc = VykUtils.escapeHtml;
    // A failed load is shown as such, never as "no tools".
    if (this._loadError !== null) {
      this.loadFailed(this._loadError);
      return;
    }
    if (this.tools.length === 0) {
      list.innerHTML = '<p class="empty-state">No tools registered. Click "Create Tool" to add an external API integration.</p>';
      return;
    }
    list.innerHTML = this.tools.map((tool) => {
      const id = esc(tool?.id);
      const slug = esc(tool?.name);
      const names = Array.isArray(tool?.endpoint_names) ? tool.endpoint_names : [];
      const endpoints = `${names.length} ${names.length === 1 ? "endpoint" : "endpoints"}: ${names.length ? names.map((name) => `<bdi>${esc(name)}</bdi>`).join(", ") : "none"}`;
      const status = tool?.enabled
        ? '<span class="badge tool-badge-enabled">Enabled</span>'
        : '<span class="badge tool-badge-disabled">Disabled</span>';
      const toggle = tool?.enabled
        ? `<button type="button" class="btn btn-danger btn-small tool-toggle-btn" data-tool-id="${id}" data-tool-name="${slug}" data-action="disable" aria-label="Disable ${esc(tool?.display_name)}">Disable</button>`
        : `<button type="button" class="btn btn-primary btn-small tool-toggle-btn" data-tool-id="${id}" data-tool-name="${slug}" data-action="enable" aria-label="Enable ${esc(tool?.display_name)}">Enable</button>`;
      return `<div class="tool-item">
        <div class="tool-info">
          <div class="tool-title"><bdi>${esc(tool?.display_name)}</bdi></div>
          <div class="tool-slug"><code><bdi>${slug}</bdi></code>${tool?.description ? ` — <bdi class="tool-description">${esc(tool.description)}</bdi>` : ""}</div>
          <div class="tool-badges"><span class="badge tool-badge-auth"><bdi>${esc(ToolsManager.authLabel(tool?.auth_type))}</bdi></span> ${status}</div>
          <div class="tool-endpoints">${endpoints}</div>
          <div class="tool-created">Created: ${esc(ToolsManager.createdText(tool?.created_at))}</div>
        </div>
        <div class="tool-actions">
          <button type="button" class="btn btn-secondary btn-small tool-view-btn" data-action="view" data-tool-id="${id}" data-tool-name="${slug}" aria-label="View ${esc(tool?.display_name)}">View</button>
          <button type="button" class="btn btn-secondary btn-small tool-test-btn" data-action="test" data-tool-id="${id}" data-tool-name="${slug}" aria-label="Test ${esc(tool?.display_name)}">Test</button>
          ${toggle}
          <button type="button" class="btn btn-danger btn-small tool-delete-btn" data-action="delete" data-tool-id="${id}" data-tool-name="${slug}" aria-label="Delete ${esc(tool?.display_name)}">Delete</button>
        </div>
      </div>`;
    }).join("");
  }

  // ---- creation ----

  showCreateForm() {
    const section = document.getElementById("create-tool-section");
    const container = document.getElementById("tool-form-container");
    if (!section || !container) return;
    document.getElementById("tool-form-title").textContent = "Create Tool";
    const kinds = ToolsManager.FORM_KINDS.map((kind) =>
      `<option value="${kind}"${kind === "bearer_token" ? " selected" : ""}>${ToolsManager.AUTH_KINDS[kind].form}</option>`).join("");
    container.innerHTML = `<form id="tool-form" class="tool-form">
      <div class="form-group">
        <label for="tool-name">Tool Name (slug)</label>
        <input type="text" id="tool-name" name="name" required pattern="[a-z][a-z0-9_]{1,63}">
        <small class="muted">Lowercase letters, numbers, underscores. Used in pipeline YAML as the tool identifier.</small>
      </div>
      <div class="form-group">
        <label for="tool-display-name">Display Name</label>
        <input type="text" id="tool-display-name" name="display_name" required>
      </div>
      <div class="form-group">
        <label for="tool-description">Description</label>
        <textarea id="tool-description" name="description" rows="2" required></textarea>
        <small class="muted">Describe what this tool does. The AI uses this to know when to suggest it.</small>
      </div>
      <div class="form-group">
        <label for="tool-base-url">Base URL</label>
        <input type="url" id="tool-base-url" name="base_url" required>
        <small class="muted">Must be HTTPS. This is the API's base URL before any endpoint paths.</small>
      </div>
      <h4>Authentication</h4>
      <div class="form-group">
        <label for="tool-auth-type">Auth Type</label>
        <select id="tool-auth-type" name="auth_type">${kinds}</select>
      </div>
      <div id="tool-auth-fields"></div>
      <h4>Endpoints</h4>
      <p class="muted">Define the API endpoints this tool provides. Each endpoint maps to a specific API action.</p>
      <div id="tool-endpoints"></div>
      <button type="button" class="btn btn-secondary btn-small" id="add-endpoint-btn">+ Add Endpoint</button>
      <div class="form-group tool-timeout">
        <label for="tool-timeout">Timeout (seconds)</label>
        <input type="number" id="tool-timeout" name="timeout" min="1" max="300" value="30">
      </div>
      <div class="tool-form-actions">
        <button type="submit" class="btn btn-primary" id="tool-submit-btn">Create Tool</button>
        <button type="button" class="btn btn-secondary" id="tool-form-cancel-btn">Cancel</button>
      </div>
      <div id="tool-form-error" class="error-message"></div>
      <div id="tool-form-success" class="success-message hidden"></div>
    </form>`;
    this.renderAuthFields();
    this.addEndpoint();
    // One panel at a time below the list.
    this.hideDetail();
    this._formTicket = this.answers.begin("form");
    this.showSection("create-tool-section");
    VykUtils.reveal(section);
    VykUtils.focusFirst(section);
  }

  hideCreateForm() {
    this.answers.drop("form");
    document.getElementById("create-tool-section")?.classList.add("hidden");
    VykFocus.closed("create-tool-section");
  }

  _typedSlug() {
    const slug = document.getElementById("tool-name")?.value.trim() ?? "";
    return slug === "" ? "{name}" : slug;
  }

  renderAuthFields() {
    const area = document.getElementById("tool-auth-fields");
    if (!area) return;
    const kind = document.getElementById("tool-auth-type")?.value;
    if (kind === "api_key") {
      area.innerHTML = `<div class="form-group">
          <label for="tool-header-name">Header Name</label>
          <input type="text" id="tool-header-name" value="X-API-Key">
        </div>
        <p class="muted">Secret will be stored as: <code class="tool-ref" data-field="api_key"></code></p>`;
    } else if (kind === "bearer_token") {
      area.innerHTML = '<p class="muted">Bearer token will be stored as: <code class="tool-ref" data-field="token"></code></p>';
    } else if (kind === "oauth2_client_credentials") {
      area.innerHTML = `<div class="form-group">
          <label for="tool-token-url">Token URL</label>
          <input type="url" id="tool-token-url" required>
        </div>
        <div class="form-group">
          <label for="tool-scopes">Scopes (comma-separated)</label>
          <input type="text" id="tool-scopes">
        </div>
        <p class="muted">Credentials stored as: <code class="tool-ref" data-field="client_id"></code>, <code class="tool-ref" data-field="client_secret"></code></p>`;
    } else if (kind === "custom_header") {
      area.innerHTML = `<div class="form-group">
          <label for="tool-header-name">Header Name</label>
          <input type="text" id="tool-header-name" required>
        </div>
        <p class="muted">Secret will be stored as: <code class="tool-ref" data-field="secret"></code></p>`;
    } else {
      area.innerHTML = "";
    }
    this.updateReferences();
  }

  // The references follow the slug as it is typed.
  updateReferences() {
    const slug = this._typedSlug();
    for (const code of document.querySelectorAll("#tool-auth-fields .tool-ref")) {
      code.textContent = `tool.${slug}.${code.dataset.field}`;
    }
  }

  addEndpoint() {
    const area = document.getElementById("tool-endpoints");
    if (!area) return;
    const entry = document.createElement("div");
    entry.className = "tool-endpoint-entry";
    const methods = ToolsManager.METHODS.map((method) =>
      `<option value="${method}"${method === "POST" ? " selected" : ""}>${method}</option>`).join("");
    entry.innerHTML = `<div class="tool-endpoint-head">
        <span class="tool-endpoint-number"></span>
        <button type="button" class="btn btn-danger btn-small tool-endpoint-remove" data-action="remove-endpoint">Remove</button>
      </div>
      <div class="form-row">
        <div class="form-group"><label>Name<input type="text" class="ep-name" required></label></div>
        <div class="form-group"><label>Method<select class="ep-method">${methods}</select></label></div>
      </div>
      <div class="form-group"><label>Path<input type="text" class="ep-path" required placeholder="/items/{id}"></label></div>
      <div class="form-group"><label>Description (used by AI)<input type="text" class="ep-description"></label></div>
      <div class="form-group"><label>Body Template (JSON, optional)<textarea class="ep-body" rows="3"></textarea></label></div>`;
    area.append(entry);
    this.renumberEndpoints();
  }

  removeEndpoint(button) {
    button.closest(".tool-endpoint-entry")?.remove();
    this.renumberEndpoints();
  }

  renumberEndpoints() {
    const entries = document.querySelectorAll("#tool-endpoints .tool-endpoint-entry");
    entries.forEach((entry, index) => {
      entry.querySelector(".tool-endpoint-number").textContent = `Endpoint ${index + 1}`;
      const remove = entry.querySelector(".tool-endpoint-remove");
      remove.classList.toggle("hidden", index === 0);
      remove.setAttribute("aria-label", `Remove Endpoint ${index + 1}`);
    });
  }

  static authObject(kind, slug, { headerName = "", tokenUrl = "", scopes = "" } = {}) {
    switch (kind) {
      case "api_key":
        return { type: "api_key", secret_ref: `tool.${slug}.api_key`, header_name: headerName || "X-API-Key" };
      case "bearer_token":
        return { type: "bearer_token", secret_ref: `tool.${slug}.token` };
      case "oauth2_client_credentials":
        return {
          type: "oauth2_client_credentials",
          token_url: tokenUrl,
          client_id_ref: `tool.${slug}.client_id`,
          client_secret_ref: `tool.${slug}.client_secret`,
          scopes: String(scopes).split(",").map((scope) => scope.trim()).filter((scope) => scope !== ""),
        };
      case "custom_header":
        return { type: "custom_header", secret_ref: `tool.${slug}.secret`, header_name: headerName };
      default:
        return { type: "none" };
    }
  }

  // One endpoint definition from the form's texts: null when it lacks a name or path, an
  // error when its body template is not JSON (a template dropped in silence would register a
  // tool that sends no body).
  static buildEndpoint({ name, method, path, description, bodyTemplate }, number) {
    if (name === "" || path === "") return null;
    const endpoint = { name, method: method || "POST", path, description, parameters: [], expected_status: [200, 201] };
    if (bodyTemplate.trim() !== "") {
      try {
        endpoint.body_template = JSON.parse(bodyTemplate);
      } catch (error) {
        return { error: `Endpoint ${number}: the body template is not valid JSON (${error.message}).` };
      }
      for (const match of bodyTemplate.matchAll(/\{\{(\w+)\}\}/g)) {
        if (!endpoint.parameters.some((param) => param.name === match[1])) {
          endpoint.parameters.push({ name: match[1], type: "string", required: true, location: "body" });
        }
      }
    }
    for (const match of path.matchAll(/\{(\w+)\}/g)) {
      if (!endpoint.parameters.some((param) => param.name === match[1])) {
        endpoint.parameters.push({ name: match[1], type: "string", required: true, location: "path" });
      }
    }
    return { endpoint };
  }

  // The tool's creation body from the form: { body } or { error } for the form's error line.
  readForm(form) {
    const value = (id) => document.getElementById(id)?.value ?? "";
    const name = value("tool-name").trim();
    const displayName = value("tool-display-name").trim();
    const description = value("tool-description").trim();
    const baseUrl = value("tool-base-url").trim();
    const parsedTimeout = Number.parseInt(value("tool-timeout"), 10);
    const timeout = Number.isNaN(parsedTimeout) ? 30 : parsedTimeout;
    const auth = ToolsManager.authObject(value("tool-auth-type"), name,
      { headerName: value("tool-header-name").trim(), tokenUrl: value("tool-token-url").trim(), scopes: value("tool-scopes") });
    if (name === "" || displayName === "" || baseUrl === "") return { error: "Name, display name, and base URL are required." };
    const endpoints = [];
    const entries = [...form.querySelectorAll("#tool-endpoints .tool-endpoint-entry")];
    for (const [index, entry] of entries.entries()) {
      const field = (cls) => entry.querySelector(cls)?.value ?? "";
      const built = ToolsManager.buildEndpoint({
        name: field(".ep-name").trim(),
        method: field(".ep-method"),
        path: field(".ep-path").trim(),
        description: field(".ep-description").trim(),
        bodyTemplate: field(".ep-body"),
      }, index + 1);
      if (built === null) continue;
      if (built.error) return { error: built.error };
      endpoints.push(built.endpoint);
    }
    if (endpoints.length === 0) return { error: "At least one endpoint is required." };
    return { body: { name, display_name: displayName, description, base_url: baseUrl, auth, endpoints, timeout } };
  }

  createTool() {
    const form = document.getElementById("tool-form");
    if (!form) return undefined;
    return this.actions.run("create", document.getElementById("tool-submit-btn"), async () => {
      const errorLine = document.getElementById("tool-form-error");
      const successLine = document.getElementById("tool-form-success");
      errorLine.textContent = "";
      successLine.classList.add("hidden");
      const read = this.readForm(form);
      if (read.error) {
        errorLine.textContent = read.error;
        return;
      }
      const shown = this._formTicket;
      const answer = await this.answers.fetch("create",
        () => this.api.request("/api/tools", { method: "POST", body: JSON.stringify(read.body) }));
      if (answer.stale) return;
      if (answer.error) {
        if (shown.current()) errorLine.textContent = answer.error?.message || "Failed to create tool";
        return;
      }
      if (shown.current()) {
        successLine.textContent = `Tool "${read.body.display_name}" created successfully. Now store your credentials below.`;
        successLine.classList.remove("hidden");
      }
      await this.reload();
      const newId = answer.value?.id;
      if (newId === undefined || newId === null || newId === "") return;
      // The new tool's detail replaces the form only while the user still looks at that form.
      clearTimeout(this._detailTimer);
      this._detailTimer = setTimeout(() => {
        if (ToolsManager.current() !== this || !shown.current()) return;
        this.hideCreateForm();
        this.showToolDetail(newId);
      }, TOOL_DETAIL_DELAY_MS);
    });
  }

  // ---- detail and credentials ----

  // The credentials a tool needs: the stored reference of each, or the default one, and the
  // field name the server expects for it (what follows the slug in the reference).
  static credentialsOf(detail) {
    const auth = detail?.definition?.auth ?? {};
    const kind = auth.type ?? detail?.auth_type;
    if (!Object.hasOwn(ToolsManager.AUTH_KINDS, String(kind))) return [];
    return ToolsManager.AUTH_KINDS[kind].credentials.map((credential) => {
      const stored = auth[credential.ref];
      const ref = typeof stored === "string" && stored !== "" ? stored : `tool.${detail?.name ?? ""}.${credential.field}`;
      const parts = ref.split(".");
      const field = parts.length >= 3 && parts.slice(2).join(".") !== "" ? parts.slice(2).join(".") : credential.field;
      return { ref, field, label: credential.label };
    });
  }

  static yamlSnippet(detail) {
    const slug = detail?.name ?? "";
    const endpoints = Array.isArray(detail?.definition?.endpoints) ? detail.definition.endpoints : [];
    const first = endpoints[0];
    const params = Array.isArray(first?.parameters) ? first.parameters : [];
    const lines = [
      `- name: call_${slug}`,
      "  type: tool_call",
      `  tool: ${slug}`,
      `  endpoint: ${first?.name ?? "endpoint_name"}`,
      "  parameters:",
    ];
    if (params.length === 0) lines.push("    # no parameters");
    else for (const param of params) lines.push(`    ${param?.name}: "value"`);
    return lines.join("\n");
  }

  _openDetail(title, html) {
    document.getElementById("tool-detail-title").textContent = title;
    document.getElementById("tool-detail-container").innerHTML = html;
    this.hideCreateForm();
    this.showSection("tool-detail-section");
    VykUtils.reveal("tool-detail-section");
  }

  hideDetail() {
    document.getElementById("tool-detail-section")?.classList.add("hidden");
    VykFocus.closed("tool-detail-section");
    this._detail = null;
    this._testTool = null;
    this.answers.drop("detail");
    this.answers.drop("invoke");
  }

  // The detail and the test card share the one card below the list: only the answer for the
  // tool asked for last is drawn, so Store and Invoke act on the tool the card shows.
  async fetchDetail(toolId) {
    this.answers.drop("invoke");
    return this.answers.fetch("detail", () => this.api.request(toolPath(toolId)));
  }

  async showToolDetail(toolId) {
    const answer = await this.fetchDetail(toolId);
    if (answer.stale) return;
    if (answer.error) {
      alert(`Failed to load tool details: ${answer.error?.message ?? answer.error}`);
      return;
    }
    const detail = answer.value;
    const esc = VykUtils.escapeHtml;
    this._testTool = null;
    this._detail = { id: toolId, detail };
    const credentials = ToolsManager.credentialsOf(detail);
    const endpoints = Array.isArray(detail?.definition?.endpoints) ? detail.definition.endpoints : [];
    const status = detail?.enabled
      ? '<span class="tool-status-enabled">Enabled</span>'
      : '<span class="tool-status-disabled">Disabled</span>';
    // Its values keep their words and the table scrolls sideways, as every table of server values.
    let html = `<div class="table-wrap"><table class="tool-detail-table">
      <tr><th>Name:</th><td><code><bdi>${esc(detail?.name)}</bdi></code></td></tr>
      <tr><th>Base URL:</th><td><bdi>${esc(detail?.base_url)}</bdi></td></tr>
      <tr><th>Auth Type:</th><td><bdi>${esc(ToolsManager.authLabel(detail?.definition?.auth?.type ?? detail?.auth_type))}</bdi></td></tr>
      <tr><th>Timeout:</th><td>${esc(detail?.timeout)}s</td></tr>
      <tr><th>Status:</th><td>${status}</td></tr>
    </table></div>`;
    if (credentials.length > 0) {
      html += `<h4>Store Credentials</h4>
        <p class="muted">Credentials are stored securely in Azure Key Vault. Enter them here — they are never stored in the database or shown again.</p>`;
      html += credentials.map((credential, index) => `<div class="tool-credential" data-credential-index="${index}">
          <code class="tool-credential-ref"><bdi>${esc(credential.ref)}</bdi></code>
          <div class="tool-credential-row">
            <input type="password" class="tool-secret-input" autocomplete="off" placeholder="${esc(`Enter ${credential.label}...`)}">
            <button type="button" class="btn btn-primary btn-small tool-store-btn" data-action="store" data-credential-index="${index}" aria-label="${esc(`Store ${credential.label}`)}">Store</button>
          </div>
          <div class="success-message tool-store-done hidden"></div>
        </div>`).join("");
    }
    html += `<h4>Endpoints (${endpoints.length})</h4>`;
    html += endpoints.map((endpoint) => {
      const params = Array.isArray(endpoint?.parameters) ? endpoint.parameters : [];
      return `<div class="tool-endpoint-box">
        <div><span class="badge tool-method-badge">${esc(endpoint?.method)}</span> <strong><bdi>${esc(endpoint?.name)}</bdi></strong> <code><bdi>${esc(endpoint?.path)}</bdi></code></div>
        ${endpoint?.description ? `<div class="muted"><bdi>${esc(endpoint.description)}</bdi></div>` : ""}
        ${params.length ? `<div class="tool-endpoint-params">Params: ${params.map((param) => `<bdi>${esc(param?.name)}</bdi>`).join(", ")}</div>` : ""}
      </div>`;
    }).join("");
    html += `<h4>Pipeline YAML Usage</h4><pre class="tool-yaml">${esc(ToolsManager.yamlSnippet(detail))}</pre>`;
    this._openDetail(detail?.display_name ?? "", html);
    VykUtils.keepCellWords(document.getElementById("tool-detail-container"));
  }

  storeSecret(index, row, button) {
    const detail = this._detail;
    const credential = detail ? ToolsManager.credentialsOf(detail.detail)[index] : null;
    const input = row?.querySelector(".tool-secret-input");
    if (!credential || !input || input.value === "") return undefined;
    const key = `store:${detail.id}:${index}`;
    return this.actions.run(key, button, async () => {
      const answer = await this.answers.fetch(key, () => this.api.request(toolPath(detail.id, "/set-secret"),
        { method: "POST", body: JSON.stringify({ field: credential.field, value: input.value }) }));
      if (answer.stale) return;
      if (answer.error) {
        alert(`Failed to store secret: ${answer.error?.message ?? answer.error}`);
        return;
      }
      input.value = "";
      const done = row.querySelector(".tool-store-done");
      if (done) {
        done.textContent = `Credential "${credential.field}" stored successfully in Key Vault.`;
        done.classList.remove("hidden");
        setTimeout(() => done.classList.add("hidden"), 3000);
      }
    });
  }

  // ---- test invocation ----

  async showTestModal(toolId) {
    const answer = await this.fetchDetail(toolId);
    if (answer.stale) return;
    if (answer.error) {
      alert(`Failed to load tool for testing: ${answer.error?.message ?? answer.error}`);
      return;
    }
    const detail = answer.value;
    const endpoints = Array.isArray(detail?.definition?.endpoints) ? detail.definition.endpoints : [];
    if (endpoints.length === 0) {
      alert("This tool has no endpoints to test.");
      return;
    }
    const esc = VykUtils.escapeHtml;
    this._detail = null;
    this._testTool = { id: toolId, endpoints };
    const options = endpoints.map((endpoint, index) =>
      `<option value="${index}">${esc(endpoint?.name)} (${esc(endpoint?.method)} ${esc(endpoint?.path)})</option>`).join("");
    this._openDetail(`Test: ${detail?.display_name ?? ""}`, `<div class="form-group">
        <label for="tool-test-endpoint">Endpoint</label>
        <select id="tool-test-endpoint">${options}</select>
      </div>
      <div id="tool-test-params"></div>
      <button type="button" class="btn btn-primary" id="tool-invoke-btn">Invoke</button>
      <div id="tool-test-result"></div>`);
    this.renderTestParams();
    VykUtils.focusFirst("tool-detail-container");
  }

  _selectedTestEndpoint() {
    const index = Number(document.getElementById("tool-test-endpoint")?.value ?? 0);
    return this._testTool?.endpoints[index] ?? null;
  }

  renderTestParams() {
    const area = document.getElementById("tool-test-params");
    if (!area) return;
    const endpoint = this._selectedTestEndpoint();
    const params = Array.isArray(endpoint?.parameters) ? endpoint.parameters : [];
    if (params.length === 0) {
      area.innerHTML = '<p class="muted">No parameters for this endpoint.</p>';
      return;
    }
    const esc = VykUtils.escapeHtml;
    area.innerHTML = params.map((param, index) => {
      const about = `${param?.location ?? ""}, ${param?.type ?? ""}${param?.required ? ", required" : ""}`;
      return `<div class="form-group">
        <label for="tool-test-param-${index}"><bdi>${esc(param?.name)}</bdi> <small>(${esc(about)})</small></label>
        <input type="text" id="tool-test-param-${index}" class="tool-test-param" data-param-index="${index}"
          placeholder="${esc(param?.description || param?.name)}">
      </div>`;
    }).join("");
  }

  invokeTool(button) {
    const test = this._testTool;
    const endpoint = this._selectedTestEndpoint();
    const result = document.getElementById("tool-test-result");
    if (!test || !endpoint || !result) return undefined;
    return this.actions.run(`invoke:${test.id}`, button, async () => {
      const params = Array.isArray(endpoint.parameters) ? endpoint.parameters : [];
      const parameters = {};
      for (const input of document.querySelectorAll("#tool-test-params .tool-test-param")) {
        const param = params[Number(input.dataset.paramIndex)];
        const value = input.value.trim();
        if (param && value !== "") parameters[param.name] = value;
      }
      result.innerHTML = '<h4>Response</h4><pre class="tool-response">Invoking...</pre>';
      VykUtils.reveal(result);
      const out = result.querySelector(".tool-response");
      const answer = await this.answers.fetch("invoke", () => this.api.request(toolPath(test.id, "/invoke"),
        { method: "POST", body: JSON.stringify({ endpoint_name: endpoint.name, parameters }) }));
      if (answer.stale) return;
      out.textContent = answer.error ? `Error: ${answer.error?.message ?? answer.error}` : JSON.stringify(answer.value, null, 2);
      VykUtils.reveal(result);
    });
  }

  // ---- enable, disable, delete ----

  // Drawn again, the tool shows the other one of Enable and Disable where this one was: the focus
  // goes to it, as to a switch that was flipped.
  toggleTool(toolId, action, button) {
    const verb = action === "enable" ? "enable" : "disable";
    const refocus = VykFocus.same(button, { like: `.tool-toggle-btn[data-tool-id="${CSS.escape(String(toolId ?? ""))}"]` });
    return this.actions.run(`toggle:${toolId}`, button, async () => {
      const answer = await this.answers.fetch(`toggle:${toolId}`,
        () => this.api.request(toolPath(toolId, `/${verb}`), { method: "POST" }));
      if (answer.stale) return;
      if (answer.error) {
        alert(`Failed to ${verb} tool: ${answer.error?.message ?? answer.error}`);
        return;
      }
      await this.reload();
      refocus();
    });
  }

  deleteTool(toolId, slug, button) {
    return this.actions.run(`delete:${toolId}`, button, async () => {
      const refocus = VykFocus.nearby(button);
      const confirmed = await App.confirmAction({
        title: "Delete Tool",
        message: `Delete tool "${VykUtils.isolate(slug)}"? This cannot be undone. Key Vault secrets are NOT automatically removed.`,
      });
      if (!confirmed) return;
      const answer = await this.answers.fetch(`delete:${toolId}`, () => this.api.request(toolPath(toolId), { method: "DELETE" }));
      if (answer.stale) return;
      if (answer.error) {
        alert(`Failed to delete tool: ${answer.error?.message ?? answer.error}`);
        return;
      }
      await this.reload();
      this.hideDetail();
      refocus();
    });
  }
}

window.ToolsManager = ToolsManager;
