// Tables view: for systems whose discover query cannot list their tables, the user keeps the
// list of tables of each bridge by hand.
class CollectionsManager extends ListManager {
  static globalName = "collectionsManager";
  static root = "view-collections";
  static sections = [];
  static outputs = ["collections-bridge-selector", "collections-list"];
  static titles = { "collections-manager-title": "Tables" };
  static editors = ["collection-add-form"];
  static events = {
    click: {
      "select-bridge": (m, el) => m.selectBridge(el.dataset.bridge, el.dataset.system),
      "remove-table": (m, el, event) => {
        // The click ends here: nothing around the row acts on it.
        event.stopPropagation();
        m.removeCollection(el.dataset.remove, el);
      },
      "#add-collection-btn": (m) => m.toggleAddForm(),
      "#collection-add-submit": (m) => m.addCollection(),
      "#collection-add-cancel": (m) => m.closeAddForm(),
    },
    keydown: {
      // Enter in either field of the add form acts as "Add".
      "#collection-add-id": (m, el, event) => m.addOnEnter(event),
      "#collection-add-name": (m, el, event) => m.addOnEnter(event),
    },
  };

  constructor(api) {
    super(api);
    this.templates = [];
    this.bridges = [];
    this.selectedBridge = null;
    this.collections = [];
  }

  // A former manager's table card and add form go with it.
  static resetView() {
    super.resetView();
    document.getElementById("collections-manager-card")?.classList.add("hidden");
    document.getElementById("collection-add-form")?.remove();
    document.getElementById("collections-error")?.remove();
  }

  async load() {
    const [templates, bridges] = await Promise.all([
      this.readList("templates", () => this.api.getTemplates(), "templates", "[Collections] Failed to load templates:"),
      this.readList("bridges", () => this.api.request("/api/bridges/status"), "bridges", "[Collections] Failed to load bridges:"),
    ]);
    if (templates.stale || bridges.stale) return;
    // A read that failed is shown as a failure: "no bridges" would be a false answer.
    const failure = templates.error ?? bridges.error;
    if (failure) {
      document.getElementById("collections-manager-card")?.classList.add("hidden");
      this.loadFailed(failure);
      return;
    }
    this.templates = templates.list.map((template) => BridgeManager.parseTemplate(template));
    this.bridges = bridges.list;
    this.renderBridgeSelector();
    this.markLoaded();
  }

  // { list }, { error } (with its console line) or { stale: true }.
  async readList(slot, request, key, failureLine) {
    const answer = await this.answers.fetch(slot, request);
    if (answer.stale) return { stale: true };
    if (answer.error) {
      console.error(failureLine, answer.error);
      return { error: answer.error };
    }
    return { list: VykUtils.listFrom(answer.value, key) };
  }

  isEligible(bridge) {
    const system = String(bridge?.system ?? "").toLowerCase();
    return this.templates.some((template) => template?.manual_collections === true
      && template.match?.job === "discover"
      && String(template.match?.system ?? "").toLowerCase() === system);
  }

  // Bridges are told apart by name and system: two systems may each have a bridge "prod".
  static sameBridge(bridge, name, system) {
    return bridge?.name === name && (system === undefined || bridge?.system === system);
  }

  renderBridgeSelector() {
    const selector = document.getElementById("collections-bridge-selector");
    const card = document.getElementById("collections-manager-card");
    if (!selector) return;
    const eligible = this.bridges.filter((bridge) => this.isEligible(bridge));
    if (eligible.length === 0) {
      selector.innerHTML = '<p class="empty-state">No bridges with manual table configuration found.</p>';
      card?.classList.add("hidden");
      this.selectedBridge = null;
      return;
    }
    const esc = VykUtils.escapeHtml;
    selector.innerHTML = eligible.map((bridge) => `
      <div class="collections-bridge-item" data-action="select-bridge" data-bridge="${esc(bridge.name)}" data-system="${esc(bridge.system)}" role="button" tabindex="0">
        <div class="collections-bridge-title"><bdi>${esc(bridge.display_name || bridge.name)}</bdi></div>
        <div class="collections-bridge-system"><bdi>${esc(bridge.system)}</bdi></div>
      </div>`).join("");
    const previous = this.selectedBridge;
    const still = previous && eligible.find((bridge) => CollectionsManager.sameBridge(bridge, previous.name, previous.system));
    if (still) {
      this.selectedBridge = still;
      this.markSelected();
      this.fetchTables();
    } else {
      this.selectedBridge = null;
      card?.classList.add("hidden");
    }
  }

  markSelected() {
    const selected = this.selectedBridge;
    for (const item of document.querySelectorAll("#collections-bridge-selector .collections-bridge-item")) {
      item.classList.toggle("active", Boolean(selected)
        && CollectionsManager.sameBridge(selected, item.dataset.bridge, item.dataset.system));
    }
  }

  selectBridge(name, system) {
    const bridge = this.bridges.find((item) => CollectionsManager.sameBridge(item, name, system));
    if (!bridge) return;
    this.selectedBridge = bridge;
    this.markSelected();
    this.fetchTables();
    VykUtils.reveal("collections-manager-card");
  }

  // Only the answer for the bridge selected now fills the list: choosing another one begins a
  // new fetch of the slot, and the older answer is dropped.
  async fetchTables() {
    const bridge = this.selectedBridge;
    if (!bridge) return;
    document.getElementById("collections-manager-card")?.classList.remove("hidden");
    const title = document.getElementById("collections-manager-title");
    if (title) title.textContent = `Tables — ${bridge.display_name || bridge.name}`;
    const list = document.getElementById("collections-list");
    if (!list) return;
    this.clearTableFailure();
    list.innerHTML = VykUtils.skeleton(1);
    const esc = VykUtils.escapeHtml;
    const answer = await this.answers.fetch("tables",
      () => this.api.request(`/api/collections/${VykUtils.pathSegment(bridge.name)}`));
    if (answer.stale) return;
    if (answer.error) {
      list.innerHTML = `<p class="error-message">Failed to load tables: ${esc(answer.error?.message ?? answer.error)}</p>`;
      return;
    }
    this.collections = VykUtils.listFrom(answer.value?.collections);
    if (this.collections.length === 0) {
      list.innerHTML = '<p class="empty-state">No tables configured yet. Click "+ Add Table" to add one.</p>';
      return;
    }
    list.innerHTML = this.collections.map((table) => {
      const meta = (text) => `<span class="collections-table-meta">${text}</span>`;
      const container = table.container_id && table.container_id !== "default"
        ? meta(`Container: <bdi>${esc(table.container_id)}</bdi>`) : "";
      const by = table.added_by ? meta(`by <bdi>${esc(table.added_by)}</bdi>`) : "";
      return `
        <div class="collections-table-row">
          <div class="collections-table-info">
            <strong><bdi>${esc(table.display_name || table.collection_id)}</bdi></strong>
            ${meta(`ID: <bdi>${esc(table.collection_id)}</bdi>`)}
            ${container}
            ${by}
          </div>
          <button type="button" class="btn btn-secondary btn-small collection-remove-btn" data-action="remove-table" data-remove="${esc(table.collection_id)}" title="Remove" aria-label="Remove ${esc(table.display_name || table.collection_id)}">✕</button>
        </div>`;
    }).join("");
  }

  toggleAddForm() {
    if (!this.selectedBridge) return;
    if (document.getElementById("collection-add-form")) {
      this.closeAddForm();
      return;
    }
    const list = document.getElementById("collections-list");
    if (!list) return;
    const form = document.createElement("div");
    form.id = "collection-add-form";
    form.className = "collection-add-form";
    form.innerHTML = `
      <div class="form-row">
        <div class="form-group">
          <label for="collection-add-id">Table / Collection ID</label>
          <input type="text" id="collection-add-id" placeholder="e.g. transaction, customer, item" autocomplete="off">
          <div class="help-text">The exact table name as used in queries</div>
        </div>
        <div class="form-group">
          <label for="collection-add-name">Display Name (optional)</label>
          <input type="text" id="collection-add-name" placeholder="e.g. Transactions" autocomplete="off">
        </div>
      </div>
      <div class="form-actions">
        <button type="button" id="collection-add-submit" class="btn btn-primary btn-small">Add</button>
        <button type="button" id="collection-add-cancel" class="btn btn-secondary btn-small">Cancel</button>
      </div>
      <div id="collection-add-error" class="error-message"></div>`;
    list.before(form);
    VykUtils.reveal(form);
    VykUtils.moveFocus(document.getElementById("collection-add-id"));
  }

  closeAddForm() {
    this.answers.drop("add");
    document.getElementById("collection-add-form")?.remove();
  }

  addOnEnter(event) {
    if (event.key !== "Enter") return;
    event.preventDefault();
    this.addCollection();
  }

  addCollection() {
    const bridge = this.selectedBridge;
    const button = document.getElementById("collection-add-submit");
    if (!bridge || !button) return undefined;
    return this.actions.run("add", button, () => this.submitTable(bridge, button));
  }

  async submitTable(bridge, button) {
    const errorLine = document.getElementById("collection-add-error");
    const id = document.getElementById("collection-add-id").value.trim();
    const displayName = document.getElementById("collection-add-name").value.trim();
    errorLine.textContent = "";
    if (!id) {
      errorLine.textContent = "Table ID is required";
      return;
    }
    button.textContent = "Saving...";
    const answer = await this.answers.fetch("add", () => this.api.request(`/api/collections/${VykUtils.pathSegment(bridge.name)}`, {
      method: "POST",
      body: JSON.stringify({ collections: [{
        collection_id: id,
        display_name: displayName || id,
        container_id: bridge.system || "default",
      }] }),
    }));
    button.textContent = "Add";
    if (answer.stale) return;
    if (answer.error) {
      errorLine.textContent = answer.error?.message || "Failed to add table";
      return;
    }
    this.closeAddForm();
    this.fetchTables();
  }

  // One removal at a time per table: a click while it runs is ignored.
  removeCollection(collectionId, control) {
    const bridge = this.selectedBridge;
    if (!bridge) return undefined;
    return this.actions.run(`remove:${collectionId}`, control, async () => {
      const confirmed = await App.confirmAction({
        title: "Remove Table",
        message: `Remove table "${VykUtils.isolate(collectionId)}" from this bridge?`,
      });
      if (!confirmed) return;
      const answer = await this.answers.fetch(`remove:${collectionId}`, () => this.api.request(
        `/api/collections/${VykUtils.pathSegment(bridge.name)}/${VykUtils.pathSegment(collectionId)}`,
        { method: "DELETE" }));
      if (answer.stale) return;
      if (answer.error) {
        const text = `Failed to remove table: ${answer.error?.message ?? answer.error}`;
        console.error(text);
        // Told in the card of the bridge it was asked for, if that one is still shown.
        if (this.selectedBridge === bridge) this.showTableFailure(text);
        return;
      }
      this.fetchTables();
    });
  }

  // A refused change of the tables is told in a line above the table list, which stays as it
  // was; the next fetch of the tables clears it.
  showTableFailure(text) {
    const list = document.getElementById("collections-list");
    if (!list) return;
    let line = document.getElementById("collections-error");
    if (!line) {
      line = document.createElement("p");
      line.id = "collections-error";
      line.className = "error-message";
      list.before(line);
    }
    line.textContent = text;
  }

  clearTableFailure() {
    document.getElementById("collections-error")?.remove();
  }
}

window.CollectionsManager = CollectionsManager;
