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

  constructor(api) {
    super(api);
    this.templates = [];
    this.configuredSecrets = [];
    this.currentModal = null;
    this._selectedOptions = {};
    this._renderSequence = 0;
  }

  async init() {
    if (this.isFresh()) return;
    const [templates, secrets] = await Promise.all([this.loadTemplates(), this.loadSecrets()]);
    this.templates = templates;
    this.configuredSecrets = secrets;
    this.setupListeners();
    this.renderBridges();
    this.renderIntegrations();
    this._lastLoaded = Date.now();
  }

  // ---- reads ----

  // A list answer: an object holding the list under `key`, or the bare list; anything else is empty.
  static listOf(answer, key) {
    if (Array.isArray(answer)) return answer;
    return Array.isArray(answer?.[key]) ? answer[key] : [];
  }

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

  async loadTemplates() {
    try {
      return BridgeManager.listOf(await this.api.getTemplates(), "templates").map((template) => BridgeManager.parseTemplate(template));
    } catch (error) {
      console.error("Failed to load templates:", error);
      return [];
    }
  }

  async loadSecrets() {
    try {
      return BridgeManager.listOf(await this.api.listSecrets(), "secrets").map((name) => String(name));
    } catch (error) {
      console.error("Failed to load secrets:", error);
      return [];
    }
  }

  async loadBridges() {
    try {
      return BridgeManager.listOf(await this.api.request("/api/bridges/status"), "bridges");
    } catch (error) {
      console.error("Failed to load bridges:", error);
      return [];
    }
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
    const sequence = ++this._renderSequence;
    list.innerHTML = VykUtils.skeleton(2);
    const bridges = await this.loadBridges();
    // A later render started meanwhile; its answer is the one to show.
    if (sequence !== this._renderSequence) return;
    try {
      if (bridges.length === 0) {
        list.innerHTML = '<p class="empty-state">No bridges configured. Add one from the integrations below.</p>';
        return;
      }
      list.innerHTML = bridges.map((bridge) => this.bridgeCard(bridge)).join("");
    } catch (error) {
      list.innerHTML = `<p class="error-message">Failed to load bridges: ${VykUtils.escapeHtml(error?.message ?? error)}</p>`;
    }
  }

  bridgeCard(bridge) {
    const esc = VykUtils.escapeHtml;
    const systemName = this.getSystemInfo(bridge.system).name;
    const named = bridge.name === DEFAULT_BRIDGE ? "" : ` <span class="bridge-bullet">•</span> ${esc(bridge.name)}`;
    const fields = (bridge.configured_fields ?? []).map((field) =>
      `<div class="bridge-field">${esc(this.humanizeSecretKey(field))} configured</div>`).join("");
    return `
      <div class="bridge-card">
        <div class="bridge-card-main">
          <h4 class="bridge-card-title">${esc(bridge.display_name)}</h4>
          <div class="bridge-card-system">${esc(systemName)}${named}</div>
          <div class="bridge-card-status"><span class="bridge-status-dot">●</span> Connected</div>
          ${fields}
        </div>
        <div class="bridge-card-actions">
          <button type="button" class="btn btn-secondary btn-small bridge-edit-btn" data-system="${esc(bridge.system)}" data-bridge="${esc(bridge.name)}">Edit</button>
          <button type="button" class="btn btn-danger btn-small bridge-delete-btn" data-system="${esc(bridge.system)}" data-bridge="${esc(bridge.name)}">Delete</button>
        </div>
      </div>`;
  }

  renderIntegrations() {
    const container = document.getElementById("integrations-list");
    if (!container) return;
    const esc = VykUtils.escapeHtml;
    const systems = this.getAvailableSystems();
    if (systems.length === 0) {
      container.innerHTML = '<p class="error-message">No integration templates available. Refresh templates from the Templates tab.</p>';
      return;
    }
    container.innerHTML = systems.map((system) => {
      const info = this.getSystemInfo(system);
      const detail = this.isSystemConfigured(system)
        ? '<div class="integration-configured">✓ Configured</div>'
        : `<div class="integration-description">${esc(info.description)}</div>`;
      return `
        <div class="integration-card" data-system="${esc(system)}" role="button" tabindex="0">
          <div class="integration-name">${esc(info.name)}</div>
          ${detail}
        </div>`;
    }).join("");
    const search = document.getElementById("integration-search");
    if (search?.value) this.filterIntegrations(search.value);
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
      alert(`No authentication template found for ${info.name}. Please ensure templates are loaded.`);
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
      const buttons = choices.map((choice, index) => `<button type="button" class="variant-option${index === 0 ? " active" : ""}" data-option-id="${esc(option.id)}" data-choice-id="${esc(choice?.id)}">${esc(choice?.label)}</button>`).join("");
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
      `${optionControls}${nameField}<div id="bridge-secret-fields">${this.secretFieldsHtml(map)}</div>`;
    modal.classList.remove("hidden");
    this.currentModal = systemId;
    if (!editing) document.getElementById("bridge-name-input")?.focus();
  }

  secretFieldsHtml(map) {
    const esc = VykUtils.escapeHtml;
    return Object.entries(map).map(([field, entry]) => {
      const id = `field-${field.replaceAll(".", "-")}`;
      const required = entry.required === false ? "" : " required";
      const help = entry.help ? `<div class="help-text">${esc(entry.help)}</div>` : "";
      const control = entry.type === "textarea"
        ? `<textarea id="${esc(id)}" name="${esc(field)}" rows="4" placeholder="${esc(entry.placeholder)}"${required}></textarea>`
        : `<input type="${esc(entry.type)}" id="${esc(id)}" name="${esc(field)}" placeholder="${esc(entry.placeholder)}" value="${esc(entry.default)}" autocomplete="${entry.type === "password" ? "new-password" : "off"}"${required}>`;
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
    if (fields) fields.innerHTML = this.secretFieldsHtml(this.generateSecretsMapFromTemplate(template, this.pickedOptions()));
  }

  // The picks as the form holds them, so a form opened by an earlier manager still saves right.
  pickedOptions() {
    const picked = {};
    for (const input of document.querySelectorAll("#bridge-form .bridge-option-value")) picked[input.dataset.optionId] = input.value;
    return picked;
  }

  hideBridgeModal() {
    document.getElementById("bridge-modal")?.classList.add("hidden");
    document.getElementById("bridge-form")?.reset();
    this.currentModal = null;
    this._selectedOptions = {};
  }

  // The prefix of a bridge's secret names.
  static secretPrefix(systemId, bridge) {
    const system = String(systemId).toLowerCase();
    return bridge === DEFAULT_BRIDGE ? `${system}.` : `${system}.${bridge}.`;
  }

  async saveBridge(event) {
    event.preventDefault();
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
    const info = this.getSystemInfo(systemId);
    // Editing the server's "default" bridge keeps its two-part names, the ones it is deleted by.
    const prefix = BridgeManager.secretPrefix(systemId, bridge);
    const button = document.getElementById("bridge-save-btn");
    if (button) {
      button.disabled = true;
      button.textContent = "Saving...";
    }
    try {
      const secrets = [];
      for (const [name, value] of new FormData(form)) {
        if (name === "_bridge_name" || name.startsWith("__opt_") || typeof value !== "string" || value === "") continue;
        secrets.push([`${prefix}${name}`, value]);
      }
      for (const input of form.querySelectorAll(".bridge-option-value")) {
        if (input.value) secrets.push([`${prefix}__opt_${input.dataset.optionId}`, input.value]);
      }
      await Promise.all(secrets.map(([name, value]) => this.api.addSecret(name, value)));
      this.configuredSecrets = await this.loadSecrets();
      this.renderBridges();
      this.renderIntegrations();
      this.hideBridgeModal();
      alert(`${info.name} bridge "${bridge}" configured successfully!`);
    } catch (error) {
      alert(`Failed to save bridge: ${error?.message ?? error}`);
    } finally {
      if (button) {
        button.disabled = false;
        button.textContent = "Save Bridge";
      }
    }
  }

  editBridge(systemId, bridge) {
    this.showBridgeModal(systemId, bridge);
  }

  async deleteBridge(systemId, bridge) {
    const systemName = this.getSystemInfo(systemId).name;
    const displayName = bridge === DEFAULT_BRIDGE ? systemName : `${systemName} (${bridge})`;
    const confirmed = await App.confirmAction({
      title: "Delete Bridge",
      message: `Delete "${displayName}" bridge and all its credentials?`,
    });
    if (!confirmed) return;
    try {
      const bridges = BridgeManager.listOf(await this.api.request("/api/bridges/status"), "bridges");
      const record = bridges.find((item) => item?.system === systemId && item?.name === bridge);
      if (!record) throw new Error("Bridge not found");
      const prefix = BridgeManager.secretPrefix(systemId, bridge);
      const names = (record.configured_fields ?? []).map((field) => `${prefix}${field}`);
      const outcomes = await Promise.allSettled(names.map((name) => this.api.deleteSecret(name)));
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
      this.renderBridges();
      this.renderIntegrations();
      if (failures.length > 0) {
        alert(`Failed to delete bridge: ${failures.length} of ${names.length} credentials could not be deleted: ${failures.join(", ")}`);
      }
    } catch (error) {
      alert(`Failed to delete bridge: ${error?.message ?? error}`);
    }
  }

  // ---- listeners: bound once per page life, always acting on the current manager ----

  setupListeners() {
    if (!this.claimListeners()) return;
    const current = () => BridgeManager.current();
    document.addEventListener("click", (event) => {
      const manager = current();
      if (!manager || !(event.target instanceof Element)) return;
      const target = event.target;
      const edit = target.closest(".bridge-edit-btn");
      if (edit) {
        manager.editBridge(edit.dataset.system, edit.dataset.bridge);
        return;
      }
      const remove = target.closest(".bridge-delete-btn");
      if (remove) {
        manager.deleteBridge(remove.dataset.system, remove.dataset.bridge);
        return;
      }
      const card = target.closest(".integration-card");
      if (card) {
        manager.showBridgeModal(card.dataset.system);
        return;
      }
      const choice = target.closest("#bridge-modal .variant-option");
      if (choice) {
        manager.selectOption(choice);
        return;
      }
      if (target.closest("#add-bridge-btn")) {
        const first = manager.getAvailableSystems()[0];
        if (first) manager.showBridgeModal(first);
        else alert("No integration templates available. Please refresh templates from the Templates tab.");
        return;
      }
      if (target.id === "bridge-modal" || target.closest("#bridge-modal-close, #bridge-cancel-btn")) {
        manager.hideBridgeModal();
      }
    });
    document.addEventListener("submit", (event) => {
      if (event.target?.id !== "bridge-form") return;
      const manager = current();
      if (manager) manager.saveBridge(event);
      else event.preventDefault();
    });
    document.addEventListener("input", (event) => {
      if (event.target?.id === "integration-search") current()?.filterIntegrations(event.target.value);
    });
  }
}

window.BridgeManager = BridgeManager;
