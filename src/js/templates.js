// Templates view: the server's query templates grouped by system, a raw-JSON editor for one
// template, and the refresh of the template set from the control plane.
const TemplatesManager = {
  // The two document-level listeners live for the whole page, whatever App does.
  _bound: { templateGroup: false, templateEdit: false },

  _listElement() {
    return document.getElementById("templates-list");
  },

  // Dotted ids name their system in the second component; anything else lands in "Other".
  _groupName(templateId) {
    const parts = String(templateId ?? "").split(".");
    return parts.length >= 2 ? parts[1].toUpperCase() : "Other";
  },

  _groupTemplates(templates) {
    const groups = new Map();
    for (const template of templates) {
      const name = this._groupName(template?.template_id);
      if (!groups.has(name)) groups.set(name, []);
      groups.get(name).push(template);
    }
    const names = [...groups.keys()].sort((a, b) => {
      if (a === "Other") return b === "Other" ? 0 : 1;
      if (b === "Other") return -1;
      return a.localeCompare(b);
    });
    return names.map((name) => ({ name, templates: groups.get(name) }));
  },

  _bindListeners() {
    if (!this._bound.templateGroup) {
      this._bound.templateGroup = true;
      document.addEventListener("click", (event) => {
        const header = event.target.closest?.(".template-group-header");
        if (!header) return;
        const items = header.nextElementSibling;
        if (!items || !items.classList.contains("template-group-items")) return;
        const open = items.classList.toggle("hidden") === false;
        header.classList.toggle("open", open);
      });
    }
    if (!this._bound.templateEdit) {
      this._bound.templateEdit = true;
      document.addEventListener("click", (event) => {
        const button = event.target.closest?.(".edit-template-btn");
        if (!button) return;
        window.TemplatesManager.showEditModal(window.App, button.dataset.templateId);
      });
    }
  },

  _renderGroups(templates) {
    const esc = VykUtils.escapeHtml;
    return this._groupTemplates(templates).map((group) => {
      const count = group.templates.length;
      const items = group.templates.map((template) => `
        <div class="template-item">
          <div class="template-item-info">
            <div class="template-item-title">${esc(template?.template_id)}</div>
            <div class="template-item-meta">Version: ${esc(template?.version)} | ${esc(template?.category || "No category")}</div>
          </div>
          <button type="button" class="btn btn-secondary btn-small edit-template-btn" data-template-id="${esc(template?.template_id)}">Edit</button>
        </div>`).join("");
      return `
        <div class="template-group">
          <div class="template-group-header" role="button" tabindex="0">
            <span class="template-group-arrow">▶</span>
            <strong class="template-group-name">${esc(group.name)}</strong>
            <span class="template-group-count">${count} ${count === 1 ? "template" : "templates"}</span>
          </div>
          <div class="template-group-items hidden">${items}</div>
        </div>`;
    }).join("");
  },

  async loadTemplates(app) {
    const list = this._listElement();
    if (!list || !app?.api) return;
    this._bindListeners();
    list.innerHTML = VykUtils.skeleton(4);
    try {
      let templates = app._cacheGet("templates");
      if (templates === undefined || templates === null) {
        templates = BridgeManager.listOf(await app.api.getTemplates(), "templates");
        app._cacheSet("templates", templates);
      }
      if (templates.length === 0) {
        list.innerHTML = '<p class="empty-state">No templates available</p>';
        return;
      }
      list.innerHTML = this._renderGroups(templates);
    } catch (error) {
      console.error("Failed to load templates:", error);
      list.innerHTML = `<p class="error-message">Failed to load templates: ${VykUtils.escapeHtml(error?.message ?? error)}</p>`;
    }
  },

  _closeEditModal() {
    document.getElementById("edit-template-modal")?.remove();
  },

  async showEditModal(app, templateId) {
    if (!app?.api) return;
    let answer;
    try {
      answer = await app.api.request(`/api/templates/${VykUtils.pathSegment(templateId)}`);
    } catch (error) {
      alert(`Failed to load template: ${error?.message ?? error}`);
      return;
    }
    this._closeEditModal();
    const esc = VykUtils.escapeHtml;
    const modal = document.createElement("div");
    modal.id = "edit-template-modal";
    modal.className = "modal";
    modal.innerHTML = `
      <div class="modal-content template-edit-content">
        <div class="modal-header">
          <h3>Edit: ${esc(templateId)}</h3>
          <button type="button" class="modal-close template-edit-close" title="Close">&times;</button>
        </div>
        <p class="help-text">Edit the full template JSON definition below.</p>
        <textarea class="template-json-editor" spellcheck="false"></textarea>
        <div class="modal-actions">
          <button type="button" class="btn btn-secondary template-edit-cancel">Cancel</button>
          <button type="button" class="btn btn-primary template-edit-save">Save Changes</button>
        </div>
      </div>`;
    // The text goes in as a value, never as markup.
    const editor = modal.querySelector(".template-json-editor");
    editor.value = JSON.stringify(answer?.template_json, null, 2) ?? "";
    modal.addEventListener("click", (event) => {
      if (event.target === modal || event.target.closest(".template-edit-close, .template-edit-cancel")) {
        modal.remove();
      }
    });
    const save = modal.querySelector(".template-edit-save");
    save.addEventListener("click", () => this._saveTemplate(app, templateId, modal, editor, save));
    document.body.append(modal);
    editor.focus();
  },

  async _saveTemplate(app, templateId, modal, editor, button) {
    button.disabled = true;
    button.textContent = "Saving...";
    try {
      const templateJson = JSON.parse(editor.value);
      await app.api.request(`/api/templates/${VykUtils.pathSegment(templateId)}`, {
        method: "PUT",
        body: JSON.stringify({ template_json: templateJson }),
      });
      modal.remove();
      app._cacheDelete("templates");
      this.loadTemplates(app);
    } catch (error) {
      alert(`Invalid JSON or update failed: ${error?.message ?? error}`);
    } finally {
      button.disabled = false;
      button.textContent = "Save Changes";
    }
  },

  async refreshTemplates(app) {
    const button = document.getElementById("refresh-templates-btn");
    const list = this._listElement();
    if (!app?.api) return;
    if (button) {
      button.disabled = true;
      button.textContent = "Refreshing...";
    }
    if (list) list.innerHTML = VykUtils.skeleton(3);
    try {
      const answer = await app.api.request("/api/templates/refresh", { method: "POST" });
      const message = answer?.message || (typeof answer === "string" && answer) || "Templates refreshed";
      if (list) list.innerHTML = `<p class="success-message">${VykUtils.escapeHtml(message)}</p>`;
      app._cacheDelete("templates");
      setTimeout(() => window.TemplatesManager.loadTemplates(window.App ?? app), 1000);
    } catch (error) {
      if (list) list.innerHTML = `<p class="error-message">Failed to refresh: ${VykUtils.escapeHtml(error?.message ?? error)}</p>`;
    } finally {
      if (button) {
        button.disabled = false;
        button.textContent = "Refresh";
      }
    }
  },
};

window.TemplatesManager = TemplatesManager;
