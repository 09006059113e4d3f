// Bridges view: named credential sets per data-source system. Every field of a bridge is a
// secret on the Korva server, named `<system>.<bridge>.<field>`; the form for a system is built
// from the server's auth template of that system. The page itself stores no credentials.

// Template fields that some servers send as JSON text instead of JSON values.
const BRIDGE_JSON_FIELDS = ["match", "requires", "options"];

// Two-part secret names (`<system>.<field>`) belong to the bridge the server reports as
// "default"; a bridge created under that name would get three-part names instead.
const DEFAULT_BRIDGE = "default";

const BRIDGE_NAME_RULE = /^[a-z0-9_-]+$/;

class BridgeManager extends ListManager {
  static globalName = "bridgeManager";
  static root = "view-secrets";
  static sections = [];
  static outputs = ["bridges-list", "integrations-list"];
  static editors = ["bridge-modal"];
  static events = {
    click: {
      "edit-bridge": (m, el) => m.editBridge(el.dataset.system, el.dataset.bridge),
      "delete-bridge": (m, el) => m.deleteBridge(el.dataset.system, el.dataset.bridge, el),
      "add-bridge-for": (m, el) => m.showBridgeModal(el.dataset.system),
      "#add-bridge-btn": (m) => m.addBridge(),
    },
    input: {
      "#integration-search": (m, el) => m.filterIntegrations(el.value),
    },
  };

  // The form is a dialog outside the view's element: a table of its own, bound beside the view's.
  static modalEvents = {
    click: {
      "choose-option": (m, el) => m.selectOption(el),
      "#bridge-modal-close": (m) => m.hideBridgeModal(),
      "#bridge-cancel-btn": (m) => m.hideBridgeModal(),
      // Only a click on the backdrop itself, not one that bubbled up from the form.
      "#bridge-modal": (m, el, event) => {
        if (event.target === el) VykDialog.dismiss(el);
      },
    },
    submit: {
      "#bridge-form": (m, el, event) => m.saveBridge(event),
    },
  };

  constructor(api) {
    super(api);
    this.templates = [];
    this.configuredSecrets = [];
    // The bridges as last drawn, so that a new bridge cannot take the name of a stored one.
    this.bridges = [];
    // Whether the bridge list and the secret names have been read: until one of them has, a new
    // name cannot be told from a stored one.
    this._bridgesRead = false;
    this._secretsRead = false;
    this.currentModal = null;
    this._selectedOptions = {};
  }

  // A form a former manager (or account) left open is closed, and the form is emptied whether
  // shown or not: a closed one still holds the fields of the bridge it showed last.
  static resetView() {
    super.resetView();
    const modal = document.getElementById("bridge-modal");
    if (!modal) return;
    const shown = !modal.classList.contains("hidden");
    modal.classList.add("hidden");
    document.getElementById("bridge-form")?.reset();
    const fields = document.getElementById("bridge-form-fields");
    if (fields) fields.innerHTML = "";
    const title = document.getElementById("bridge-modal-title");
    if (title) title.textContent = "Add Bridge";
    const description = document.getElementById("bridge-description");
    if (description) description.textContent = "";
    if (shown) VykDialog.closed(modal);
  }

  async load() {
    const [templates, secrets] = await Promise.all([this.loadTemplates(), this.loadSecrets()]);
    if (templates.stale || secrets.stale) return;
    this.templates = templates.list;
    this.takeSecrets(secrets);
    this.renderBridges();
    if (templates.error) this.showIntegrationsFailure(templates.error);
    else this.renderIntegrations();
    if (!templates.error && !secrets.error) this.markLoaded();
  }

  setupListeners() {
    super.setupListeners();
    VykEvents.bind("bridge-modal", "bridge-modal", BridgeManager.modalEvents, () => BridgeManager.current());
  }

  // ---- reads ----

  static parseTemplate(template) {
    if (!template || typeof template !== "object") return template;
    const parsed = { ...template };
    for (const field of BRIDGE_JSON_FIELDS) {
      if (typeof parsed[field] !== "string") continue;
      try {
        parsed[field] = JSON.parse(parsed[field]);
      } catch (error) {
        console.warn(`Template ${parsed.template_id}: ${field} is not valid JSON:`, error.message);
      }
    }
    return parsed;
  }

  // One read of a list: { list } (empty on failure, with `error` and a console error), or
  // { stale: true } when the answer is no longer this manager's.
  async readList(slot, request, key, what, isEntry = VykUtils.isRecord) {
    const answer = await this.answers.fetch(slot, request);
    if (answer.stale) return { stale: true };
    if (answer.error) {
      console.error(`Failed to load ${what}:`, answer.error);
      return { list: [], error: answer.error };
    }
    return { list: VykUtils.listFrom(answer.value, key, isEntry) };
  }

  async loadTemplates() {
    const read = await this.readList("templates", () => this.api.getTemplates(), "templates", "templates");
    if (read.list) read.list = read.list.map((template) => BridgeManager.parseTemplate(template));
    return read;
  }

  // The secret names of a read; a failed one leaves those of an earlier read, which still name
  // stored bridges.
  takeSecrets(read) {
    if (read.error) return;
    this.configuredSecrets = read.list;
    this._secretsRead = true;
  }

  async loadSecrets() {
    // The secrets list holds names, not records.
    return this.readList("secrets", () => this.api.listSecrets(), "secrets", "secrets",
      (name) => typeof name === "string");
  }

  // The bridge list's answer as VykAnswers gives it: a failure is shown as one, never as an
  // empty list (which would invite entering the credentials again).
  loadBridges() {
    return this.answers.fetch("bridges", () => this.api.request("/api/bridges/status"));
  }

  // ---- systems and their auth templates ----

  authTemplates() {
    return this.templates.filter((template) => template && template.category === "auth");
  }

  static systemOfTemplateId(templateId) {
    const id = String(templateId ?? "");
    if (id.includes(".")) return id.split(".")[1] || null;
    if (id.includes("/")) return id.slice(0, id.indexOf("/")) || null;
    return null;
  }

  getAvailableSystems() {
    const systems = new Set();
    for (const template of this.authTemplates()) {
      const matched = template.match?.system;
      if (typeof matched === "string" && matched) systems.add(matched.toUpperCase());
      const fromId = BridgeManager.systemOfTemplateId(template.template_id);
      if (fromId) systems.add(fromId.toUpperCase());
    }
    return [...systems].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  }

  findAuthTemplate(systemId) {
    const system = String(systemId ?? "").toLowerCase();
    const auth = this.authTemplates();
    return auth.find((template) => typeof template.match?.system === "string"
        && template.match.system.toLowerCase() === system)
      ?? auth.find((template) => String(template.template_id ?? "").toLowerCase().startsWith(`${system}/`))
      ?? null;
  }

  getSystemInfo(systemId) {
    const template = this.findAuthTemplate(systemId);
    const described = template?.template_description;
    return {
      name: described || systemId,
      description: described ? `${described} integration` : `${systemId} integration`,
      secretsMap: this.generateSecretsMapFromTemplate(template, {}),
    };
  }

  isSystemConfigured(systemId) {
    const prefix = `${String(systemId ?? "").toLowerCase()}.`;
    return this.configuredSecrets.some((name) => name.toLowerCase().startsWith(prefix));
  }

  static templateOptions(template) {
    return Array.isArray(template?.options) ? template.options : [];
  }

  static choicesOf(option) {
    return Array.isArray(option?.choices) ? option.choices : [];
  }

  // The picked choice of an option, else its first one.
  static chosen(option, picked) {
    const choices = BridgeManager.choicesOf(option);
    return choices.find((choice) => choice?.id === picked?.[option?.id]) ?? choices[0] ?? null;
  }

  generateSecretsMapFromTemplate(template, picked) {
    const map = Object.create(null);
    const secrets = template?.requires?.secrets;
    if (!Array.isArray(secrets)) return map;
    const options = BridgeManager.templateOptions(template);
    let allowed = null;
    if (options.length > 0) {
      allowed = new Set();
      for (const option of options) {
        const choice = BridgeManager.chosen(option, picked);
        for (const key of Array.isArray(choice?.secrets) ? choice.secrets : []) allowed.add(key);
      }
    }
    for (const entry of secrets) {
      const key = String(entry?.key ?? "");
      const field = key.slice(key.lastIndexOf(".") + 1);
      if (!field || field.startsWith("__")) continue;
      if (allowed && !allowed.has(key)) continue;
      const label = this.humanizeSecretKey(field);
      map[field] = {
        label,
        placeholder: `Enter ${label}`,
        type: this.detectFieldType(field),
        required: !entry.optional,
        default: entry.default,
        help: entry.help || null,
      };
    }
    return map;
  }

  detectFieldType(field) {
    const name = String(field).toLowerCase();
    if (["password", "token", "secret", "key"].some((word) => name.includes(word))) return "password";
    if (name.includes("port")) return "number";
    if (name.includes("json") || name.includes("credentials")) return "textarea";
    return "text";
  }

  humanizeSecretKey(field) {
    return String(field).split("_").map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1)).join(" ");
  }

  // ---- the two cards ----

  async renderBridges() {
    const list = document.getElementById("bridges-list");
    if (!list) return;
    list.innerHTML = VykUtils.skeleton(2);
    // A later render began meanwhile (or the manager was dropped): that one's answer is shown.
    const answer = await this.loadBridges();
    if (answer.stale) return;
    if (answer.error) {
      this.loadFailed(answer.error);
      return;
    }
    const bridges = VykUtils.listFrom(answer.value, "bridges");
    this.bridges = bridges;
    this._bridgesRead = true;
    try {
      if (bridges.length === 0) {
        list.innerHTML = '<p class="empty-state">No bridges configured. Add one from the integrations below.</p>';
        return;
      }
      list.innerHTML = bridges.map((bridge) => this.bridgeCard(bridge)).join("");
    } catch (error) {
      this.loadFailed(error);
    }
  }

  bridgeCard(bridge) {
    const esc = VykUtils.escapeHtml;
    const systemName = this.getSystemInfo(bridge.system).name;
    const named = bridge.name === DEFAULT_BRIDGE ? "" : ` <span class="bridge-bullet">•</span> <bdi>${esc(bridge.name)}</bdi>`;
    const fields = VykUtils.listOf(bridge.configured_fields).map((field) =>
      `<div class="bridge-field"><bdi>${esc(this.humanizeSecretKey(field))}</bdi> configured</div>`).join("");
    const button = (action, style, label) => `<button type="button" class="btn ${style} btn-small bridge-${action}-btn" data-action="${action}-bridge" data-system="${esc(bridge.system)}" data-bridge="${esc(bridge.name)}" aria-label="${label} ${esc(bridge.display_name)}">${label}</button>`;
    return `
      <div class="bridge-card">
        <div class="bridge-card-main">
          <h4 class="bridge-card-title"><bdi>${esc(bridge.display_name)}</bdi></h4>
          <div class="bridge-card-system"><bdi>${esc(systemName)}</bdi>${named}</div>
          <div class="bridge-card-status"><span class="bridge-status-dot" aria-hidden="true">●</span> Connected</div>
          ${fields}
        </div>
        <div class="bridge-card-actions">${button("edit", "btn-secondary", "Edit")}${button("delete", "btn-danger", "Delete")}</div>
      </div>`;
  }

  // No template to offer is not a failure: the card says so in the plain style of empty lists.
  renderIntegrations() {
    const container = document.getElementById("integrations-list");
    if (!container) return;
    const esc = VykUtils.escapeHtml;
    const systems = this.getAvailableSystems();
    if (systems.length === 0) {
      container.innerHTML = '<p class="empty-state">No integration templates available. Refresh templates from the Templates tab.</p>';
      return;
    }
    container.innerHTML = systems.map((system) => {
      const info = this.getSystemInfo(system);
      const detail = this.isSystemConfigured(system)
        ? '<div class="integration-configured"><span aria-hidden="true">✓</span> Configured</div>'
        : `<div class="integration-description"><bdi>${esc(info.description)}</bdi></div>`;
      return `
        <div class="integration-card" data-action="add-bridge-for" data-system="${esc(system)}" role="button" tabindex="0">
          <div class="integration-name"><bdi>${esc(info.name)}</bdi></div>
          ${detail}
        </div>`;
    }).join("");
    const search = document.getElementById("integration-search");
    if (search?.value) this.filterIntegrations(search.value);
  }

  // Templates that failed to load are a failure, not "no templates" (which would send the user to
  // refresh them).
  showIntegrationsFailure(error) {
    const container = document.getElementById("integrations-list");
    if (container) {
      container.innerHTML = `<p class="error-message">Failed to load templates: ${VykUtils.escapeHtml(error?.message ?? error)}</p>`;
    }
  }

  filterIntegrations(text) {
    const wanted = String(text ?? "").toLowerCase();
    for (const card of document.querySelectorAll("#integrations-list .integration-card")) {
      card.classList.toggle("hidden", !card.textContent.toLowerCase().includes(wanted));
    }
  }

  // ---- the form ----

  showBridgeModal(systemId, existingBridge) {
    const info = this.getSystemInfo(systemId);
    const template = this.findAuthTemplate(systemId);
    const options = BridgeManager.templateOptions(template);
    this._selectedOptions = {};
    for (const option of options) {
      const first = BridgeManager.choicesOf(option)[0];
      if (first) this._selectedOptions[option.id] = first.id;
    }
    const map = options.length > 0 ? this.generateSecretsMapFromTemplate(template, this._selectedOptions) : info.secretsMap;
    if (!template || Object.keys(map).length === 0) {
      alert(`No authentication template found for ${VykUtils.isolate(info.name)}. Please ensure templates are loaded.`);
      return;
    }
    const modal = document.getElementById("bridge-modal");
    if (!modal) return;
    const editing = Boolean(existingBridge);
    document.getElementById("bridge-modal-title").textContent = editing ? `Edit ${info.name}` : `Add ${info.name} Bridge`;
    document.getElementById("bridge-description").textContent = info.description;
    document.getElementById("bridge-system").value = systemId;

    const esc = VykUtils.escapeHtml;
    const optionControls = options.map((option) => {
      const choices = BridgeManager.choicesOf(option);
      const buttons = choices.map((choice, index) => `<button type="button" class="variant-option${index === 0 ? " active" : ""}" data-action="choose-option" data-option-id="${esc(option.id)}" data-choice-id="${esc(choice?.id)}">${esc(choice?.label)}</button>`).join("");
      return `
        <div class="form-group bridge-option-group">
          <input type="hidden" class="bridge-option-value" name="__opt_${esc(option.id)}" data-option-id="${esc(option.id)}" value="${esc(choices[0]?.id)}">
          <label>${esc(option.label)}</label>
          <div class="variant-selector" role="group">${buttons}</div>
        </div>`;
    }).join("");
    // The hyphen is escaped: browsers compile `pattern` with the v flag, where a bare "-" at the
    // end of a class is a syntax error that makes them drop the rule without a word.
    const nameField = `
      <div class="form-group">
        <label for="bridge-name-input">Bridge Name</label>
        <input type="text" id="bridge-name-input" name="_bridge_name" placeholder="e.g., production"
          pattern="[a-z0-9_\\-]+" title="Lowercase letters, numbers, hyphens, and underscores only" required
          autocomplete="off"${editing ? ` readonly value="${esc(existingBridge)}"` : ""}>
        <div class="help-text">A short name for this set of credentials, such as production or staging.</div>
      </div>`;
    document.getElementById("bridge-form-fields").innerHTML =
      `${optionControls}${nameField}<div id="bridge-secret-fields">${this.secretFieldsHtml(map, editing)}</div>`;
    modal.classList.remove("hidden");
    this.currentModal = systemId;
    // The first field to type into: the name of a new bridge, else the first secret field.
    const first = modal.querySelector("#bridge-form :is(input, textarea):not([type=hidden]):not([readonly])");
    VykDialog.opened(modal, { focus: first, onEscape: () => this.hideBridgeModal() });
    VykUtils.reveal(modal.querySelector(".modal-content"));
  }

  // A new bridge starts from the template's defaults. An edited one holds only what the user
  // types: the stored values are never shown, so a default in a field would be written over the
  // stored value unasked; the default is only named in the placeholder.
  secretFieldsHtml(map, editing) {
    const esc = VykUtils.escapeHtml;
    return Object.entries(map).map(([field, entry]) => {
      const id = `field-${field.replaceAll(".", "-")}`;
      const required = entry.required === false ? "" : " required";
      const help = entry.help ? `<div class="help-text">${esc(entry.help)}</div>` : "";
      const hasDefault = entry.default !== undefined && entry.default !== null && entry.default !== "";
      const placeholder = editing && hasDefault ? `${entry.placeholder} (default: ${entry.default})` : entry.placeholder;
      const value = editing ? "" : ` value="${esc(entry.default)}"`;
      const control = entry.type === "textarea"
        ? `<textarea id="${esc(id)}" name="${esc(field)}" rows="4" placeholder="${esc(placeholder)}"${required}></textarea>`
        : `<input type="${esc(entry.type)}" id="${esc(id)}" name="${esc(field)}" placeholder="${esc(placeholder)}"${value} autocomplete="${entry.type === "password" ? "new-password" : "off"}"${required}>`;
      return `
        <div class="form-group">
          <label for="${esc(id)}">${esc(entry.label)}</label>
          ${help}
          ${control}
        </div>`;
    }).join("");
  }

  // A choice of a template option: mark it, remember it, and rebuild the fields it needs.
  selectOption(button) {
    const optionId = button.dataset.optionId;
    const group = button.closest(".bridge-option-group");
    if (!group) return;
    for (const other of group.querySelectorAll(".variant-option")) other.classList.toggle("active", other === button);
    const hidden = group.querySelector(".bridge-option-value");
    if (hidden) hidden.value = button.dataset.choiceId;
    this._selectedOptions[optionId] = button.dataset.choiceId;
    const template = this.findAuthTemplate(document.getElementById("bridge-system").value);
    const fields = document.getElementById("bridge-secret-fields");
    const editing = Boolean(document.getElementById("bridge-name-input")?.readOnly);
    if (fields) fields.innerHTML = this.secretFieldsHtml(this.generateSecretsMapFromTemplate(template, this.pickedOptions()), editing);
  }

  // The picks as the form holds them, so a form opened by an earlier manager still saves right.
  pickedOptions() {
    const picked = {};
    for (const input of document.querySelectorAll("#bridge-form .bridge-option-value")) picked[input.dataset.optionId] = input.value;
    return picked;
  }

  hideBridgeModal() {
    const modal = document.getElementById("bridge-modal");
    modal?.classList.add("hidden");
    document.getElementById("bridge-form")?.reset();
    this.currentModal = null;
    this._selectedOptions = {};
    this.answers.drop("save");
    if (modal) VykDialog.closed(modal);
  }

  addBridge() {
    const first = this.getAvailableSystems()[0];
    if (first) this.showBridgeModal(first);
    else alert("No integration templates available. Please refresh templates from the Templates tab.");
  }

  // A bridge of this system under that name, as the server reported its bridges or as its
  // secret names show; in any letter case, as secret names are compared (a new name is lower
  // case by its rule).
  bridgeExists(systemId, bridge) {
    const system = String(systemId ?? "").toLowerCase();
    const reported = this.bridges.some((item) => String(item.system ?? "").toLowerCase() === system
      && String(item.name ?? "").toLowerCase() === bridge);
    const prefix = `${system}.${bridge}.`;
    return reported || this.configuredSecrets.some((name) => name.toLowerCase().startsWith(prefix));
  }

  // The prefix of a bridge's secret names.
  static secretPrefix(systemId, bridge) {
    const system = String(systemId).toLowerCase();
    return bridge === DEFAULT_BRIDGE ? `${system}.` : `${system}.${bridge}.`;
  }

  async saveBridge(event) {
    event?.preventDefault?.();
    const form = document.getElementById("bridge-form");
    const nameInput = document.getElementById("bridge-name-input");
    const bridge = nameInput?.value ?? "";
    const editing = Boolean(nameInput?.readOnly);
    if (!bridge) {
      alert("Bridge name is required");
      return;
    }
    if (!BRIDGE_NAME_RULE.test(bridge)) {
      alert("Bridge name must contain only lowercase letters, numbers, hyphens, and underscores");
      return;
    }
    if (bridge === DEFAULT_BRIDGE && !editing) {
      alert('The bridge name "default" is reserved. Please choose another name.');
      return;
    }
    const systemId = document.getElementById("bridge-system").value;
    // Adding under a stored bridge's name would overwrite its credentials field by field, so a
    // name is not added before it can be checked.
    if (!editing && !this._bridgesRead && !this._secretsRead) {
      alert(`The stored bridges could not be checked, so "${VykUtils.isolate(bridge)}" may be the name of one of them. `
        + "Nothing was saved. Refresh and try again.");
      return;
    }
    if (!editing && this.bridgeExists(systemId, bridge)) {
      const name = this.getSystemInfo(systemId).name;
      alert(`${VykUtils.isolate(name)} bridge "${VykUtils.isolate(bridge)}" already exists. Use Edit on its card to change its credentials.`);
      return;
    }
    const button = document.getElementById("bridge-save-btn");
    await this.actions.run("save", button, async () => {
      if (button) button.textContent = "Saving...";
      try {
        await this.writeBridge(form, systemId, bridge);
      } finally {
        if (button) button.textContent = "Save Bridge";
      }
    });
  }

  async writeBridge(form, systemId, bridge) {
    const info = this.getSystemInfo(systemId);
    // Editing the server's "default" bridge keeps its two-part names, the ones it is deleted by.
    const prefix = BridgeManager.secretPrefix(systemId, bridge);
    const secrets = [];
    for (const [name, value] of new FormData(form)) {
      if (name === "_bridge_name" || name.startsWith("__opt_") || typeof value !== "string" || value === "") continue;
      secrets.push([`${prefix}${name}`, value]);
    }
    for (const input of form.querySelectorAll(".bridge-option-value")) {
      if (input.value) secrets.push([`${prefix}__opt_${input.dataset.optionId}`, input.value]);
    }
    const written = await this.answers.fetch("save",
      () => Promise.allSettled(secrets.map(([name, value]) => this.api.addSecret(name, value))));
    if (written.stale) return;
    const stored = [];
    const failures = [];
    written.value.forEach((outcome, index) => {
      const [name] = secrets[index];
      if (outcome.status === "fulfilled") stored.push(name);
      else failures.push(`${name} (${outcome.reason?.message ?? outcome.reason})`);
    });
    // The secrets that were stored stay stored whatever failed beside them, so the names and the
    // bridge list are read again either way, as after a deletion.
    const read = await this.loadSecrets();
    if (read.stale) return;
    this.takeSecrets(read);
    this.renderBridges();
    this.renderIntegrations();
    if (failures.length > 0) {
      const kept = stored.length > 0 ? `Stored: ${stored.join(", ")}.` : "Nothing was stored.";
      alert(`Failed to save bridge: ${failures.length} of ${secrets.length} credentials could not be saved: `
        + `${failures.join(", ")}. ${kept}`);
      return;
    }
    this.hideBridgeModal();
    alert(`${VykUtils.isolate(info.name)} bridge "${VykUtils.isolate(bridge)}" configured successfully!`);
  }

  editBridge(systemId, bridge) {
    this.showBridgeModal(systemId, bridge);
  }

  // One deletion at a time per bridge: a click while it runs is ignored, so its secrets are not
  // deleted twice (the second time as a false failure).
  deleteBridge(systemId, bridge, control) {
    return this.actions.run(`delete:${systemId}.${bridge}`, control, async () => {
      const refocus = VykFocus.nearby(control);
      const systemName = this.getSystemInfo(systemId).name;
      const displayName = bridge === DEFAULT_BRIDGE ? systemName : `${systemName} (${bridge})`;
      const confirmed = await App.confirmAction({
        title: "Delete Bridge",
        message: `Delete "${VykUtils.isolate(displayName)}" bridge and all its credentials?`,
      });
      if (!confirmed) return;
      const ticket = this.answers.begin(`delete:${systemId}.${bridge}`);
      try {
        await this.removeBridge(systemId, bridge, ticket);
        if (ticket.current()) refocus();
      } catch (error) {
        if (ticket.current()) alert(`Failed to delete bridge: ${error?.message ?? error}`);
      }
    });
  }

  async removeBridge(systemId, bridge, ticket) {
    const bridges = VykUtils.listFrom(await this.api.request("/api/bridges/status"), "bridges");
    if (!ticket.current()) return;
    const record = bridges.find((item) => item?.system === systemId && item?.name === bridge);
    if (!record) throw new Error("Bridge not found");
    const prefix = BridgeManager.secretPrefix(systemId, bridge);
    const names = VykUtils.listOf(record.configured_fields).map((field) => `${prefix}${field}`);
    const outcomes = await Promise.allSettled(names.map((name) => this.api.deleteSecret(name)));
    if (!ticket.current()) return;
    const deleted = new Set();
    const failures = [];
    outcomes.forEach((outcome, index) => {
      if (outcome.status === "fulfilled") {
        deleted.add(names[index]);
      } else {
        console.warn(`Failed to delete ${names[index]}:`, outcome.reason);
        failures.push(`${names[index]} (${outcome.reason?.message ?? outcome.reason})`);
      }
    });
    // Only what the server really deleted leaves the list; a failed name is still stored.
    this.configuredSecrets = this.configuredSecrets.filter((name) => !deleted.has(name));
    // Drawn before the deletion ends, so that the focus can go to the next bridge.
    this.renderIntegrations();
    await this.renderBridges();
    if (!ticket.current()) return;
    if (failures.length > 0) {
      alert(`Failed to delete bridge: ${failures.length} of ${names.length} credentials could not be deleted: ${failures.join(", ")}`);
    }
  }
}

window.BridgeManager = BridgeManager;
