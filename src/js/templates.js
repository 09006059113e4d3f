// Templates view: the server's query templates grouped by system, a raw-JSON editor for one
// template, and the refresh of the template set from the control plane.
//
// TemplatesManager lives for the whole page, across sign-ins: every answer it draws belongs to
// the sign-in (the APIClient) it was asked under, and one that arrives after that sign-in ended
// draws nothing. The Refresh button is bound by the shell.
const TemplatesManager = {
  root: "view-templates",
  // The editor lies inside the view, so this one table serves it too.
  events: {
    click: {
      "toggle-group": (m, el) => m._toggleGroup(el),
      "edit-template": (m, el) => m.showEditModal(window.App, el.dataset.templateId),
      "template-close": (m) => m._closeEditModal(),
      "template-save": (m, el) => m._saveTemplate(el),
      // Only a click on the backdrop itself, not one that bubbled up from the editor.
      "#edit-template-modal": (m, el, event) => {
        if (event.target === el) VykDialog.dismiss(el);
      },
    },
  },
  _signIn: null,
  _actions: new VykActions(),

  // The answers of the sign-in `app` holds now; a new sign-in gets new ones, and an editor the
  // former one left open (a session that ended under it) goes.
  _answersFor(app) {
    const api = app?.api ?? null;
    if (this._signIn?.api !== api) {
      if (this._signIn) this._closeEditModal();
      this._signIn = { api, answers: new VykAnswers(() => Boolean(api) && window.App?.api === api) };
    }
    return this._signIn.answers;
  },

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

  // Bound once per page life; the events act on the page-long object while someone is signed in.
  _bindListeners() {
    VykEvents.bind("templates", this.root, this.events, () => (window.App?.api ? window.TemplatesManager : null));
  },

  _toggleGroup(header) {
    const items = header.nextElementSibling;
    if (!items || !items.classList.contains("template-group-items")) return;
    const open = items.classList.toggle("hidden") === false;
    header.classList.toggle("open", open);
    header.setAttribute("aria-expanded", String(open));
  },

  _renderGroups(templates) {
    const esc = VykUtils.escapeHtml;
    return this._groupTemplates(templates).map((group) => {
      const count = group.templates.length;
      const items = group.templates.map((template) => `
        <div class="template-item">
          <div class="template-item-info">
            <div class="template-item-title"><bdi>${esc(template?.template_id)}</bdi></div>
            <div class="template-item-meta">Version: <bdi>${esc(template?.version)}</bdi> | <bdi>${esc(template?.category || "No category")}</bdi></div>
          </div>
          <button type="button" class="btn btn-secondary btn-small edit-template-btn" data-action="edit-template" data-template-id="${esc(template?.template_id)}" aria-label="Edit ${esc(template?.template_id)}">Edit</button>
        </div>`).join("");
      return `
        <div class="template-group">
          <div class="template-group-header" data-action="toggle-group" role="button" tabindex="0" aria-expanded="false">
            <span class="template-group-arrow" aria-hidden="true">▶</span>
            <strong class="template-group-name server-text">${esc(group.name)}</strong>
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
    let templates = app._cacheGet("templates");
    if (templates === undefined || templates === null) {
      const api = app.api;
      const answer = await this._answersFor(app).fetch("list", () => api.getTemplates());
      if (answer.stale) return;
      if (answer.error) {
        console.error("Failed to load templates:", answer.error);
        list.innerHTML = `<p class="error-message">Failed to load templates: ${VykUtils.escapeHtml(answer.error?.message ?? answer.error)}</p>`;
        return;
      }
      templates = VykUtils.listFrom(answer.value, "templates");
      app._cacheSet("templates", templates);
    }
    if (templates.length === 0) {
      list.innerHTML = '<p class="empty-state">No templates available</p>';
      return;
    }
    list.innerHTML = this._renderGroups(templates);
  },

  // The view as the page starts it: no list, no editor.
  resetView() {
    this._closeEditModal();
    const list = this._listElement();
    if (list) list.innerHTML = "";
  },

  _closeEditModal() {
    this._signIn?.answers.drop("editor");
    const modal = document.getElementById("edit-template-modal");
    if (!modal) return;
    modal.remove();
    VykDialog.closed(modal);
  },

  // The editor of the template asked for last: an answer for an earlier one is dropped.
  async showEditModal(app, templateId) {
    if (!app?.api) return;
    const api = app.api;
    const answer = await this._answersFor(app).fetch("editor",
      () => api.request(`/api/templates/${VykUtils.pathSegment(templateId)}`));
    if (answer.stale) return;
    if (answer.error) {
      alert(`Failed to load template: ${answer.error?.message ?? answer.error}`);
      return;
    }
    this._closeEditModal();
    const esc = VykUtils.escapeHtml;
    const modal = document.createElement("div");
    modal.id = "edit-template-modal";
    modal.className = "modal";
    modal.dataset.templateId = templateId;
    modal.innerHTML = `
      <div class="modal-content template-edit-content" role="dialog" aria-modal="true" aria-labelledby="edit-template-title"
        aria-describedby="edit-template-help">
        <div class="modal-header">
          <h3 id="edit-template-title">Edit: <bdi>${esc(templateId)}</bdi></h3>
          <button type="button" class="modal-close template-edit-close" data-action="template-close" title="Close" aria-label="Close">&times;</button>
        </div>
        <p id="edit-template-help" class="help-text">Edit the full template JSON definition below.</p>
        <textarea class="template-json-editor" spellcheck="false" aria-label="Template definition (JSON)"></textarea>
        <div class="modal-actions">
          <button type="button" class="btn btn-secondary template-edit-cancel" data-action="template-close">Cancel</button>
          <button type="button" class="btn btn-primary template-edit-save" data-action="template-save">Save Changes</button>
        </div>
      </div>`;
    // The text goes in as a value, never as markup.
    const editor = modal.querySelector(".template-json-editor");
    editor.value = JSON.stringify(answer.value?.template_json, null, 2) ?? "";
    document.getElementById(this.root)?.append(modal);
    VykDialog.opened(modal, { focus: editor, onEscape: () => this._closeEditModal() });
  },

  _saveTemplate(button) {
    const app = window.App;
    const modal = button.closest("#edit-template-modal");
    const editor = modal?.querySelector(".template-json-editor");
    if (!app?.api || !modal || !editor) return undefined;
    const templateId = modal.dataset.templateId;
    return this._actions.run(`save:${templateId}`, button, async () => {
      button.textContent = "Saving...";
      try {
        await this._putTemplate(app, templateId, editor.value);
      } finally {
        button.textContent = "Save Changes";
      }
    });
  },

  async _putTemplate(app, templateId, text) {
    const api = app.api;
    const answer = await this._answersFor(app).fetch("editor", () => api.request(
      `/api/templates/${VykUtils.pathSegment(templateId)}`,
      { method: "PUT", body: JSON.stringify({ template_json: JSON.parse(text) }) }));
    if (answer.stale) return;
    if (answer.error) {
      alert(`Invalid JSON or update failed: ${answer.error?.message ?? answer.error}`);
      return;
    }
    this._closeEditModal();
    app._cacheDelete("templates");
    this.loadTemplates(app);
  },

  refreshTemplates(app) {
    if (!app?.api) return undefined;
    const button = document.getElementById("refresh-templates-btn");
    return this._actions.run("refresh", button, async () => {
      if (button) button.textContent = "Refreshing...";
      try {
        await this._refresh(app);
      } finally {
        if (button) button.textContent = "Refresh";
      }
    });
  },

  async _refresh(app) {
    const list = this._listElement();
    const api = app.api;
    const answers = this._answersFor(app);
    if (list) list.innerHTML = VykUtils.skeleton(3);
    const answer = await answers.fetch("list", () => api.request("/api/templates/refresh", { method: "POST" }));
    if (answer.stale) return;
    const esc = VykUtils.escapeHtml;
    if (answer.error) {
      if (list) list.innerHTML = `<p class="error-message">Failed to refresh: ${esc(answer.error?.message ?? answer.error)}</p>`;
      return;
    }
    const value = answer.value;
    const message = value?.message || (typeof value === "string" && value) || "Templates refreshed";
    if (list) list.innerHTML = `<p class="success-message">${esc(message)}</p>`;
    app._cacheDelete("templates");
    // The reload belongs to this sign-in and to nothing the list was asked for since.
    const ticket = answers.begin("list");
    setTimeout(() => {
      if (ticket.current()) window.TemplatesManager.loadTemplates(app);
    }, 1000);
  },
};

window.TemplatesManager = TemplatesManager;
