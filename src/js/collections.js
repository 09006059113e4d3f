// Tables view: for systems whose discover query cannot list their tables, the user keeps the
// list of tables of each bridge by hand.
class CollectionsManager extends ListManager {
  static globalName = "collectionsManager";

  constructor(api) {
    super(api);
    this.templates = [];
    this.bridges = [];
    this.selectedBridge = null;
    this.collections = [];
  }

  async init() {
    if (this.isFresh()) return;
    const [templates, bridges] = await Promise.all([this.loadTemplates(), this.loadBridges()]);
    this.templates = templates;
    this.bridges = bridges;
    this.setupListeners();
    this.renderBridgeSelector();
    this._lastLoaded = Date.now();
  }

  async loadTemplates() {
    try {
      return BridgeManager.listOf(await this.api.getTemplates(), "templates").map((template) => BridgeManager.parseTemplate(template));
    } catch (error) {
      console.error("[Collections] Failed to load templates:", error);
      return [];
    }
  }

  async loadBridges() {
    try {
      return BridgeManager.listOf(await this.api.request("/api/bridges/status"), "bridges");
    } catch (error) {
      console.error("[Collections] Failed to load bridges:", error);
      return [];
    }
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
      <div class="collections-bridge-item" data-bridge="${esc(bridge.name)}" data-system="${esc(bridge.system)}" role="button" tabindex="0">
        <div class="collections-bridge-title">${esc(bridge.display_name || bridge.name)}</div>
        <div class="collections-bridge-system">${esc(bridge.system)}</div>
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
  }

  async fetchTables() {
    const bridge = this.selectedBridge;
    if (!bridge) return;
    document.getElementById("collections-manager-card")?.classList.remove("hidden");
    const title = document.getElementById("collections-manager-title");
    if (title) title.textContent = `Tables — ${bridge.display_name || bridge.name}`;
    const list = document.getElementById("collections-list");
    if (!list) return;
    list.innerHTML = VykUtils.skeleton(1);
    const esc = VykUtils.escapeHtml;
    try {
      const answer = await this.api.request(`/api/collections/${VykUtils.pathSegment(bridge.name)}`);
      // Another bridge was chosen while this one loaded: its answer must not fill the list.
      if (this.selectedBridge !== bridge) return;
      this.collections = Array.isArray(answer?.collections) ? answer.collections : [];
      if (this.collections.length === 0) {
        list.innerHTML = '<p class="empty-state">No tables configured yet. Click "+ Add Table" to add one.</p>';
        return;
      }
      list.innerHTML = this.collections.map((table) => {
        const container = table.container_id && table.container_id !== "default"
          ? `<span class="collections-table-meta">Container: ${esc(table.container_id)}</span>` : "";
        const by = table.added_by ? `<span class="collections-table-meta">by ${esc(table.added_by)}</span>` : "";
        return `
          <div class="collections-table-row">
            <div class="collections-table-info">
              <strong>${esc(table.display_name || table.collection_id)}</strong>
              <span class="collections-table-meta">ID: ${esc(table.collection_id)}</span>
              ${container}
              ${by}
            </div>
            <button type="button" class="btn btn-secondary btn-small collection-remove-btn" data-remove="${esc(table.collection_id)}" title="Remove">✕</button>
          </div>`;
      }).join("");
    } catch (error) {
      if (this.selectedBridge !== bridge) return;
      list.innerHTML = `<p class="error-message">Failed to load tables: ${esc(error?.message ?? error)}</p>`;
    }
  }

  toggleAddForm() {
    if (!this.selectedBridge) return;
    const existing = document.getElementById("collection-add-form");
    if (existing) {
      existing.remove();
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
    document.getElementById("collection-add-id").focus();
  }

  async addCollection() {
    const bridge = this.selectedBridge;
    const errorLine = document.getElementById("collection-add-error");
    const button = document.getElementById("collection-add-submit");
    if (!bridge || !errorLine || !button || button.disabled) return;
    const id = document.getElementById("collection-add-id").value.trim();
    const displayName = document.getElementById("collection-add-name").value.trim();
    errorLine.textContent = "";
    if (!id) {
      errorLine.textContent = "Table ID is required";
      return;
    }
    button.disabled = true;
    button.textContent = "Saving...";
    try {
      await this.api.request(`/api/collections/${VykUtils.pathSegment(bridge.name)}`, {
        method: "POST",
        body: JSON.stringify({ collections: [{
          collection_id: id,
          display_name: displayName || id,
          container_id: bridge.system || "default",
        }] }),
      });
      document.getElementById("collection-add-form")?.remove();
      this.fetchTables();
    } catch (error) {
      errorLine.textContent = error?.message || "Failed to add table";
      button.disabled = false;
      button.textContent = "Add";
    }
  }

  async removeCollection(collectionId) {
    const bridge = this.selectedBridge;
    if (!bridge) return;
    const confirmed = await App.confirmAction({
      title: "Remove Table",
      message: `Remove table "${collectionId}" from this bridge?`,
    });
    if (!confirmed) return;
    try {
      await this.api.request(
        `/api/collections/${VykUtils.pathSegment(bridge.name)}/${VykUtils.pathSegment(collectionId)}`,
        { method: "DELETE" });
      this.fetchTables();
    } catch (error) {
      console.error(`Failed to remove table: ${error?.message ?? error}`);
    }
  }

  // Bound once per page life; every handler acts on the current manager.
  setupListeners() {
    if (!this.claimListeners()) return;
    const current = () => CollectionsManager.current();
    document.addEventListener("click", (event) => {
      const manager = current();
      if (!manager || !(event.target instanceof Element)) return;
      const target = event.target;
      if (target.closest("#add-collection-btn")) {
        manager.toggleAddForm();
        return;
      }
      const item = target.closest("#collections-bridge-selector .collections-bridge-item");
      if (item) {
        manager.selectBridge(item.dataset.bridge, item.dataset.system);
        return;
      }
      const remove = target.closest("#collections-list [data-remove]");
      if (remove) {
        event.stopPropagation();
        manager.removeCollection(remove.dataset.remove);
        return;
      }
      if (target.closest("#collection-add-submit")) {
        manager.addCollection();
        return;
      }
      if (target.closest("#collection-add-cancel")) {
        document.getElementById("collection-add-form")?.remove();
      }
    });
    document.addEventListener("keydown", (event) => {
      if (event.key !== "Enter") return;
      const id = event.target?.id;
      if (id === "collection-add-id" || id === "collection-add-name") {
        event.preventDefault();
        current()?.addCollection();
      }
    });
  }
}

window.CollectionsManager = CollectionsManager;
