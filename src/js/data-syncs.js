// Data Syncs view: sync definitions that write rows from a source (pasted JSON, a report or a
// file reference) into one table behind a bridge. The server computes the difference between
// source and table; the page previews it and then has it applied.

const SYNC_ID_RULE = /^[a-z0-9_-]+$/;
const SYNC_ID_HELP = "Unique slug (lowercase, hyphens, underscores)";
const SYNC_CUSTOM = "__custom__";
const SYNC_DEFAULT_BATCH = 500;
const SYNC_CONTAINERS_RULE = 'Custom containers must be a JSON array of texts, for example ["mydb.dbo"]';

const CUSTOM_OPTION = `<option value="${SYNC_CUSTOM}">Custom...</option>`;

// The first value of a row under any of the given keys that is neither missing nor empty.
function syncPick(row, keys) {
  for (const key of keys) {
    const value = row[key];
    if (value !== undefined && value !== null && value !== "") return value;
  }
  return undefined;
}

// A key column, container or table as the server may send it: a name, or an object with `name`.
function syncEntryValue(entry) {
  return entry && typeof entry === "object" ? entry.name : entry;
}

function syncEntryText(entry) {
  return (entry && typeof entry === "object" && entry.display_name) || syncEntryValue(entry);
}

function syncList(value) {
  return Array.isArray(value) ? value : [];
}

// The answer slots of the open definition form and of the open preview panel: a new form or panel,
// and going back to the list, make whatever they still await stale.
const SYNC_FORM_SLOTS = ["form", "bridges", "targets", "columns", "mapping"];
const SYNC_PREVIEW_SLOTS = ["preview", "detail", "run"];

class DataSyncManager extends ListManager {
  static globalName = "dataSyncManager";
  static root = "view-data-syncs";
  static sections = ["data-syncs-list-section", "sync-form-section", "sync-preview-section"];
  static outputs = ["data-syncs-list", "sync-form-container", "sync-preview-container", "sync-results-container"];
  static titles = { "sync-form-title": "Create Sync", "sync-preview-title": "Preview" };

  static events = {
    click: {
      "#create-sync-btn": (m) => m.showCreateForm(),
      "#refresh-syncs-btn": (m) => {
        m.invalidate();
        return m.init();
      },
      "#cancel-sync-form-btn": (m) => m.backToList(),
      "#cancel-sync-preview-btn": (m) => m.backToList(),
      "#close-sync-results-btn": (m) => m.hideResults(),
      "#discover-columns-btn": (m, button) => m.discoverColumns(button),
      "#auto-map-btn": (m, button) => m.autoMapColumns(button),
      "#add-mapping-row-btn": (m) => m.addMappingRow(),
      "#run-preview-btn": (m, button) => m.runPreview(button),
      "#execute-sync-btn": (m, button) => m.executeSync(button),
      "remove-mapping": (m, button) => m.removeMappingRow(button),
      diff: (m, tile) => m.loadDiffDetail(tile.dataset.category),
      preview: (m, button) => m.showPreviewPanel(button.dataset.syncId),
      edit: (m, button) => m.showEditForm(button.dataset.syncId),
      delete: (m, button) => m.deleteSyncDefinition(button.dataset.syncId, button),
    },
    change: {
      "#sync-bridge-select": (m) => m.onBridgeChange(),
      "#sync-container-select": (m) => m.onContainerChange(),
      "#sync-collection-select": (m) => m.onTableChange(),
      "#sync-source-type": (m, select) => m.onSourceTypeChange(select.value),
    },
    input: { source: (m) => m.dropHeldPreview() },
    submit: { "#sync-def-form": (m) => m.saveSyncDefinition() },
  };

  constructor(api) {
    super(api);
    this.syncs = [];
    this._loadError = null;
    this._editingSyncId = null;
    this._discoveredColumns = [];
    this._discoveredFields = [];
    this._columnMappings = [];
    this._bridges = [];
    this._discoverCache = new Map();
    this._DISCOVER_CACHE_TTL = VykLifetime.MS;
    this._currentPreviewSyncId = null;
    this._currentDiffId = null;
    this._currentDiffDeletes = 0;
    // The source the summary on screen was computed from (null while none is shown): Execute
    // sends it, never what the fields hold by then.
    this._previewedSource = null;
    // Counts the previews dropped, so that an answer to the deletion question applies only to
    // the preview it was asked about, with or without a diff id.
    this._previewSerial = 0;
    this._formTicket = this.answers.begin("form");
  }

  // The results card is no section of its own: it stands below the preview until closed.
  static resetView() {
    super.resetView();
    document.getElementById("sync-results-section")?.classList.add("hidden");
    // Shown to administrators once their roles are known.
    document.getElementById("create-sync-btn")?.classList.add("hidden");
  }

  async load() {
    if (!(await this.loadUserRoles())) return;
    // Set on every load, so a Reader signed in after an Admin does not keep the button; an admin
    // can create while the list is on its way.
    document.getElementById("create-sync-btn")?.classList.toggle("hidden", !this.isAdmin());
    if (!(await this.loadSyncs())) return;
    this.renderSyncList();
    this.markLoaded();
  }

  rolesFailed(error) {
    console.error("Failed to load roles:", error);
  }

  // False when the answer came too late to be drawn.
  async loadSyncs() {
    const list = document.getElementById("data-syncs-list");
    if (list) list.innerHTML = VykUtils.skeleton(2);
    const answer = await this.answers.fetch("list", () => this.api.request("/api/data-syncs"));
    if (answer.stale) return false;
    this.syncs = answer.error ? [] : VykUtils.listFrom(answer.value, "syncs");
    this._loadError = answer.error ? `Failed to load syncs: ${answer.error?.message ?? answer.error}` : null;
    return true;
  }

  // The list again, without waiting for it (after an execution, so that "Last synced" moves).
  refreshList() {
    this.loadSyncs().then((drawn) => {
      if (drawn) this.renderSyncList();
    });
  }

  findSync(syncId) {
    return this.syncs.find((sync) => sync?.sync_id === syncId) ?? null;
  }

  static targetLabel(sync) {
    const containers = syncList(sync.containers).join(".");
    return [sync.bridge_name, containers, sync.collection].filter((part) => part !== undefined && part !== null && part !== "")
      .join(" / ");
  }

  static lastSynced(value) {
    if (value === undefined || value === null || value === "") return "Never";
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? String(value) : date.toLocaleString();
  }

  renderSyncList() {
    const list = document.getElementById("data-syncs-list");
    if (!list) return;
    const esc = VykUtils.escapeHtml;
    if (this._loadError) {
      list.innerHTML = `<p class="error-message">${esc(this._loadError)}</p>`;
      return;
    }
    if (this.syncs.length === 0) {
      list.innerHTML = '<p class="empty-state">No syncs defined. Create one to get started.</p>';
      return;
    }
    const admin = this.isAdmin();
    list.innerHTML = this.syncs.map((sync) => {
      const id = esc(sync.sync_id);
      const named = esc(sync.sync_name || sync.sync_id);
      const description = sync.description ? `<bdi>${esc(sync.description)}</bdi> — ` : "";
      const deletes = sync.delete_missing ? ' | <span class="sync-deletes-enabled">Deletes enabled</span>' : "";
      const batch = sync.batch_size !== undefined && sync.batch_size !== null && sync.batch_size !== ""
        ? ` | Batch: ${esc(sync.batch_size)}` : "";
      const adminButtons = admin ? `
            <button type="button" class="btn btn-secondary btn-small sync-edit-btn" data-action="edit" data-sync-id="${id}" aria-label="Edit ${named}">Edit</button>
            <button type="button" class="btn btn-danger btn-small sync-delete-btn" data-action="delete" data-sync-id="${id}" aria-label="Delete ${named}">Delete</button>` : "";
      return `
        <div class="sync-item">
          <div class="sync-item-info">
            <div class="sync-item-title"><bdi>${esc(sync.sync_name || sync.sync_id)}</bdi></div>
            <div class="sync-item-target">${description}Target: <code><bdi>${esc(DataSyncManager.targetLabel(sync))}</bdi></code></div>
            <div class="sync-item-meta">Last synced: ${esc(DataSyncManager.lastSynced(sync.last_synced_at))}${deletes}${batch}</div>
          </div>
          <div class="sync-item-actions">
            <button type="button" class="btn btn-secondary btn-small sync-preview-btn" data-action="preview" data-sync-id="${id}" aria-label="Preview ${named}">Preview</button>
            <button type="button" class="btn btn-primary btn-small sync-execute-btn" data-action="preview" data-sync-id="${id}" aria-label="Execute ${named}">Execute</button>${adminButtons}
          </div>
        </div>`;
    }).join("");
  }

  // ---- sections ----

  // Opening the form or the preview closes the results of an earlier execution.
  showSection(id) {
    super.showSection(id);
    this.hideResults();
  }

  hideResults() {
    document.getElementById("sync-results-section")?.classList.add("hidden");
  }

  dropSlots(slots) {
    for (const slot of slots) this.answers.drop(slot);
  }

  backToList() {
    this.abandonPreview();
    this.showSection("data-syncs-list-section");
    this._editingSyncId = null;
    this._currentDiffId = null;
    this._currentDiffDeletes = 0;
    this._previewedSource = null;
    this._currentPreviewSyncId = null;
    this.dropSlots([...SYNC_FORM_SLOTS, ...SYNC_PREVIEW_SLOTS]);
  }

  // ---- the definition form ----

  // The bridges for the form, { bridges, error }; null when a newer form asked again. A failure
  // gives no bridges, and says so: an empty select alone would read as a server without any.
  async loadBridges() {
    const answer = await this.answers.fetch("bridges", () => this.api.request("/api/bridges/status"));
    if (answer.stale) return null;
    if (answer.error) console.error("Failed to load bridges:", answer.error);
    this._bridges = answer.error ? [] : VykUtils.listFrom(answer.value, "bridges");
    return { bridges: this._bridges, error: answer.error ?? null };
  }

  editedSync() {
    return this._editingSyncId === null ? null : this.findSync(this._editingSyncId);
  }

  showCreateForm() {
    this._editingSyncId = null;
    this._discoveredColumns = [];
    this._discoveredFields = [];
    this._columnMappings = [];
    document.getElementById("sync-form-title").textContent = "Create Sync";
    this.showSection("sync-form-section");
    return this.renderForm(null);
  }

  showEditForm(syncId) {
    const sync = this.findSync(syncId);
    if (!sync) return undefined;
    this._editingSyncId = sync.sync_id;
    this._discoveredColumns = syncList(sync.key_columns).map((entry) => ({ name: syncEntryValue(entry) }));
    this._discoveredFields = [];
    this._columnMappings = syncList(sync.column_mappings).map((mapping) => ({ ...mapping }));
    document.getElementById("sync-form-title").textContent = "Edit Sync";
    this.showSection("sync-form-section");
    return this.renderForm(sync);
  }

  async renderForm(sync) {
    this.dropSlots(SYNC_FORM_SLOTS);
    this._formTicket = this.answers.begin("form");
    const container = document.getElementById("sync-form-container");
    if (!container) return;
    container.innerHTML = VykUtils.skeleton(2);
    VykUtils.reveal("sync-form-section");
    const loaded = await this.loadBridges();
    if (loaded === null) return;
    const { bridges, error: bridgesError } = loaded;
    const esc = VykUtils.escapeHtml;
    const editing = Boolean(sync);
    const bridgeOptions = bridges.map((bridge) => `<option value="${esc(bridge?.name)}"${editing && bridge?.name === sync.bridge_name ? " selected" : ""}>${esc(bridge?.name)} (${esc(bridge?.system)})</option>`).join("");
    const containersJson = editing && syncList(sync.containers).length > 0 ? JSON.stringify(sync.containers) : "";
    const batch = editing && sync.batch_size ? sync.batch_size : SYNC_DEFAULT_BATCH;
    // The hyphen is escaped: `pattern` is compiled with the v flag, where a bare "-" at the end
    // of a class is a syntax error that makes the browser ignore the rule.
    container.innerHTML = `
      <form id="sync-def-form" class="sync-def-form" autocomplete="off">
        <h4 class="sync-form-heading">Basic Information</h4>
        <div class="form-row">
          <div class="form-group">
            <label for="sync-id-input">Sync ID</label>
            <input type="text" id="sync-id-input" name="sync_id" required pattern="[a-z0-9_\\-]+" title="${esc(SYNC_ID_HELP)}"
              value="${editing ? esc(sync.sync_id) : ""}"${editing ? ' readonly class="dimmed"' : ""}>
            <div class="help-text">${esc(SYNC_ID_HELP)}</div>
          </div>
          <div class="form-group">
            <label for="sync-name-input">Sync Name</label>
            <input type="text" id="sync-name-input" name="sync_name" required value="${editing ? esc(sync.sync_name) : ""}">
          </div>
        </div>
        <div class="form-group">
          <label for="sync-description-input">Description</label>
          <input type="text" id="sync-description-input" name="description" value="${editing ? esc(sync.description) : ""}">
        </div>

        <h4 class="sync-form-heading">Target</h4>
        <div class="form-row">
          <div class="form-group">
            <label for="sync-bridge-select">Bridge</label>
            <select id="sync-bridge-select" name="bridge_name" required>
              <option value="">-- Select Bridge --</option>${bridgeOptions}
            </select>
            ${bridgesError ? `<p class="error-message" id="sync-bridges-error">Failed to load bridges: ${esc(bridgesError.message ?? bridgesError)}</p>` : ""}
          </div>
          <div class="form-group">
            <label for="sync-container-select">Container</label>
            <select id="sync-container-select">
              <option value="">-- Select a bridge first --</option>${CUSTOM_OPTION}
            </select>
            <textarea id="sync-containers-custom" class="hidden" rows="2" aria-label="Containers (JSON list)" placeholder="${esc('["mydb.dbo"]')}">${esc(containersJson)}</textarea>
          </div>
        </div>
        <div class="form-group">
          <label for="sync-collection-select">Collection (Table)</label>
          <select id="sync-collection-select" name="collection_select" required>
            <option value="">-- Select a container first --</option>${CUSTOM_OPTION}
          </select>
          <input type="text" id="sync-collection-custom" class="hidden" aria-label="Table name" placeholder="TableName" value="${editing ? esc(sync.collection) : ""}">
        </div>
        <div class="toolbar">
          <button type="button" id="discover-columns-btn" class="btn btn-secondary btn-small">Discover Columns</button>
          <span id="discover-columns-status" class="sync-status"></span>
        </div>

        <h4 class="sync-form-heading">Key Columns</h4>
        <div class="help-text">Select columns that uniquely identify each row (used for matching inserts vs updates).</div>
        <div id="sync-key-columns" class="sync-key-columns"></div>

        <h4 class="sync-form-heading">Column Mapping</h4>
        <div class="help-text">Map source fields to target columns. Leave blank to skip a column.</div>
        <div class="toolbar">
          <button type="button" id="auto-map-btn" class="btn btn-secondary btn-small">Auto-Map</button>
          <button type="button" id="add-mapping-row-btn" class="btn btn-secondary btn-small">+ Add Row</button>
          <span id="mapping-status" class="sync-status"></span>
        </div>
        <div id="sync-mapping-table" class="table-wrap"></div>

        <h4 class="sync-form-heading">Options</h4>
        <label class="sync-checkbox"><input type="checkbox" id="sync-delete-missing" name="delete_missing"${editing && sync.delete_missing ? " checked" : ""}> Delete rows in target that are missing from source</label>
        <div class="form-group">
          <label for="sync-batch-size">Batch Size</label>
          <input type="number" id="sync-batch-size" name="batch_size" min="1" max="10000" step="1" value="${esc(batch)}">
          <div class="help-text">Number of rows per batch (default: 500)</div>
        </div>
        <div class="modal-actions">
          <button type="submit" id="save-sync-btn" class="btn btn-primary">${editing ? "Save Changes" : "Create Sync"}</button>
        </div>
      </form>`;
    this.renderKeyColumns();
    this.renderMappingTable();
    VykUtils.focusFirst(container);
    if (editing && sync.bridge_name) await this.presetCascade(sync);
  }

  // ---- discovery ----

  async discoverBridge(bridgeName) {
    const cached = this._discoverCache.get(bridgeName);
    if (cached && VykLifetime.isFresh(cached.timestamp, this._DISCOVER_CACHE_TTL)) return cached;
    const system = this._bridges.find((bridge) => bridge?.name === bridgeName)?.system || "MSSQL";
    const answer = await this.api.executeQuery(system, "discover", { bridge_name: bridgeName });
    const data = answer?.result?.data ?? answer?.result ?? answer;
    const schema = { ...DataSyncManager.convertDiscover(data), timestamp: Date.now() };
    this._discoverCache.set(bridgeName, schema);
    return schema;
  }

  // Discover answers come as a schema already, or as rows of columns in one of a few spellings.
  static convertDiscover(data) {
    if (data && typeof data === "object" && !Array.isArray(data)
      && ("containers" in data || "collections" in data || "fields" in data)) {
      return data;
    }
    let rows = null;
    if (Array.isArray(data)) rows = data;
    else if (Array.isArray(data?.columns)) rows = data.columns;
    else if (Array.isArray(data?.tables)) rows = data.tables;
    if (!rows) return { containers: [], collections: [], fields: [] };
    const containers = [];
    const tables = new Map();
    const fields = [];
    for (const row of rows) {
      if (!row || typeof row !== "object") continue;
      const container = syncPick(row, ["Database", "database", "CATALOG"]);
      const table = syncPick(row, ["Table", "TABLE_NAME", "table"]);
      const column = syncPick(row, ["Column", "COLUMN_NAME", "column"]);
      const type = syncPick(row, ["DataType", "DATA_TYPE", "dataType"]);
      if (container !== undefined && !containers.includes(container)) containers.push(container);
      // Map keeps the first position of a table; a later row under another container wins.
      if (table !== undefined && container !== undefined) tables.set(table, container);
      if (column !== undefined) {
        const field = { name: column, collection_id: table, container, type };
        if ("writable" in row) field.writable = row.writable;
        fields.push(field);
      }
    }
    return {
      containers: containers.map((name) => ({ name })),
      collections: [...tables].map(([name, containerId]) => ({ name, container_id: containerId })),
      fields,
    };
  }

  // ---- the target cascade ----

  formElements() {
    return {
      form: document.getElementById("sync-def-form"),
      bridge: document.getElementById("sync-bridge-select"),
      container: document.getElementById("sync-container-select"),
      containersCustom: document.getElementById("sync-containers-custom"),
      table: document.getElementById("sync-collection-select"),
      tableCustom: document.getElementById("sync-collection-custom"),
    };
  }

  // The custom fields are shown exactly while "Custom..." is chosen in their select.
  syncCustomFields() {
    const els = this.formElements();
    els.containersCustom?.classList.toggle("hidden", els.container?.value !== SYNC_CUSTOM);
    els.tableCustom?.classList.toggle("hidden", els.table?.value !== SYNC_CUSTOM);
  }

  static placeholderOptions(text) {
    return `<option value="">${VykUtils.escapeHtml(text)}</option>${CUSTOM_OPTION}`;
  }

  fillContainers(schema) {
    const esc = VykUtils.escapeHtml;
    const options = syncList(schema.containers).map((entry) =>
      `<option value="${esc(syncEntryValue(entry))}">${esc(syncEntryText(entry))}</option>`).join("");
    this.formElements().container.innerHTML = `<option value="">-- Select Container --</option>${options}${CUSTOM_OPTION}`;
  }

  fillTables(schema, container) {
    const esc = VykUtils.escapeHtml;
    const options = syncList(schema.collections)
      .filter((entry) => {
        const owner = entry && typeof entry === "object" ? entry.container_id : undefined;
        return owner === undefined || owner === null || owner === "" || owner === container;
      })
      .map((entry) => `<option value="${esc(syncEntryValue(entry))}">${esc(syncEntryText(entry))}</option>`).join("");
    this.formElements().table.innerHTML = `<option value="">-- Select Collection --</option>${options}${CUSTOM_OPTION}`;
  }

  // Only the answer for the bridge chosen last in this same form fills the selects; the cache
  // keeps every answer.
  async onBridgeChange() {
    const els = this.formElements();
    const bridgeName = els.bridge.value;
    if (!bridgeName) {
      this.answers.drop("targets");
      els.container.innerHTML = DataSyncManager.placeholderOptions("-- Select a bridge first --");
      els.table.innerHTML = DataSyncManager.placeholderOptions("-- Select a container first --");
      this.syncCustomFields();
      return;
    }
    els.container.innerHTML = '<option value="">Discovering...</option>';
    this.syncCustomFields();
    const answer = await this.answers.fetch("targets", () => this.discoverBridge(bridgeName));
    if (answer.stale) return;
    if (answer.error) {
      console.error("Discovery failed:", answer.error);
      els.container.innerHTML = `<option value="">Discovery failed</option>${CUSTOM_OPTION}`;
    } else {
      this.fillContainers(answer.value);
      els.table.innerHTML = DataSyncManager.placeholderOptions("-- Select a container first --");
    }
    this.syncCustomFields();
  }

  onContainerChange() {
    const els = this.formElements();
    const container = els.container.value;
    if (container && container !== SYNC_CUSTOM) {
      const schema = this._discoverCache.get(els.bridge.value);
      if (schema) this.fillTables(schema, container);
    }
    this.syncCustomFields();
  }

  onTableChange() {
    const els = this.formElements();
    this.syncCustomFields();
    const table = els.table.value;
    if (!table || table === SYNC_CUSTOM) return;
    const schema = this._discoverCache.get(els.bridge.value);
    if (!schema) return;
    const entry = syncList(schema.collections).find((item) => syncEntryValue(item) === table);
    const tableId = (entry && typeof entry === "object" && entry.id) || table;
    const fields = syncList(schema.fields).filter((field) =>
      field && (field.collection_id === "*" || field.collection_id === table || field.collection_id === tableId));
    if (fields.length === 0) return;
    this._discoveredColumns = fields.map((field) => ({ name: field.name, writable: field.writable }));
    this._discoveredFields = fields;
    this.renderKeyColumns();
    this._columnMappings = fields.map((field) => ({ source: "", target: field.name }));
    this.renderMappingTable();
    this.setStatus("discover-columns-status", `Found ${fields.length} column(s) from schema.`, { told: true });
  }

  // The user may pick another bridge while the preset's discovery runs; that choice wins.
  async presetCascade(sync) {
    const els = this.formElements();
    const containers = syncList(sync.containers);
    els.container.innerHTML = '<option value="">Discovering...</option>';
    const answer = await this.answers.fetch("targets", () => this.discoverBridge(sync.bridge_name));
    if (answer.stale) return;
    if (!answer.error) {
      const schema = answer.value;
      this.fillContainers(schema);
      const joined = containers.join(".");
      const match = joined !== "" && joined !== SYNC_CUSTOM
        && [...els.container.options].some((option) => option.value === joined);
      if (match) {
        els.container.value = joined;
        this.fillTables(schema, joined);
        const table = sync.collection ?? "";
        if ([...els.table.options].some((option) => option.value === table && table !== "" && table !== SYNC_CUSTOM)) {
          els.table.value = table;
        } else if (table !== "") {
          els.table.value = SYNC_CUSTOM;
          els.tableCustom.value = table;
        }
      } else if (containers.length > 0) {
        els.container.value = SYNC_CUSTOM;
        els.containersCustom.value = JSON.stringify(containers);
      }
    } else {
      console.error("Discovery failed:", answer.error);
      els.container.innerHTML = `<option value="">Discovery failed</option>${CUSTOM_OPTION}`;
      els.table.innerHTML = DataSyncManager.placeholderOptions("-- Select a container first --");
      els.container.value = SYNC_CUSTOM;
      els.table.value = SYNC_CUSTOM;
      els.containersCustom.value = JSON.stringify(containers);
      els.tableCustom.value = sync.collection ?? "";
    }
    this.syncCustomFields();
  }

  // The target containers: { containers } or { error } when the custom text is not a JSON list of
  // texts (saving or discovering with a silently emptied list would retarget the sync).
  readContainers() {
    const els = this.formElements();
    const value = els.container?.value ?? "";
    if (value === SYNC_CUSTOM) {
      const text = els.containersCustom.value.trim();
      if (text === "") return { containers: [] };
      let parsed;
      try {
        parsed = JSON.parse(text);
      } catch (error) {
        return { error: `${SYNC_CONTAINERS_RULE}: ${error.message}` };
      }
      if (!Array.isArray(parsed) || parsed.some((item) => typeof item !== "string")) {
        return { error: `${SYNC_CONTAINERS_RULE}.` };
      }
      return { containers: parsed };
    }
    return { containers: value ? [value] : [] };
  }

  readTable() {
    const els = this.formElements();
    const value = els.table?.value ?? "";
    return value === SYNC_CUSTOM ? els.tableCustom.value.trim() : value;
  }

  // A status line: progress ("Discovering...") is only shown; an outcome is also told, a failure
  // as an alert.
  setStatus(id, text, { told = false, failed = false } = {}) {
    const element = document.getElementById(id);
    if (element) element.textContent = text;
    if (failed) VykAnnouncer.alert(text);
    else if (told) VykAnnouncer.status(text);
  }

  // ---- key columns and mappings ----

  renderKeyColumns() {
    const box = document.getElementById("sync-key-columns");
    if (!box) return;
    const sync = this.editedSync();
    const known = this._discoveredColumns.length > 0
      ? this._discoveredColumns.map((column) => column.name)
      : syncList(sync?.key_columns).map(syncEntryValue);
    if (known.length === 0) {
      box.innerHTML = '<p class="muted">No columns discovered yet. Use "Discover Columns" above.</p>';
      return;
    }
    const keys = new Set(syncList(sync?.key_columns).map(syncEntryValue));
    const esc = VykUtils.escapeHtml;
    box.innerHTML = known.map((name) => `
      <label class="sync-key-col"><input type="checkbox" class="sync-key-col-cb" value="${esc(name)}"${keys.has(name) ? " checked" : ""}> ${esc(name)}</label>`).join("");
  }

  isWritable(target) {
    if (this._discoveredFields.length === 0 || !target) return true;
    const field = this._discoveredFields.find((item) => item?.name === target);
    return !(field && field.writable === false);
  }

  static mappingRowHtml(index, mapping, writable) {
    const esc = VykUtils.escapeHtml;
    const readOnly = writable === false;
    return `
      <tr class="mapping-row${readOnly ? " mapping-read-only" : ""}" data-index="${index}">
        <td><input type="text" class="mapping-source" aria-label="Source field" placeholder="source_field" value="${esc(mapping.source)}"></td>
        <td><input type="text" class="mapping-target" aria-label="Target column" placeholder="target_column" value="${esc(mapping.target)}"${readOnly ? ' title="This column is read-only and cannot be written to"' : ""}>${readOnly ? '<span class="read-only-note"> (read-only)</span>' : ""}</td>
        <td><button type="button" class="btn btn-secondary btn-small remove-mapping-btn" data-action="remove-mapping" data-index="${index}" title="Remove" aria-label="Remove mapping row ${index + 1}">&times;</button></td>
      </tr>`;
  }

  static mappingPlaceholder() {
    return '<tr class="mapping-placeholder"><td colspan="3" class="muted">No mappings defined. Use "Auto-Map" or "+ Add Row".</td></tr>';
  }

  renderMappingTable() {
    const holder = document.getElementById("sync-mapping-table");
    if (!holder) return;
    const mappings = this._columnMappings.length > 0 ? this._columnMappings : syncList(this.editedSync()?.column_mappings);
    const rows = mappings.length === 0 ? DataSyncManager.mappingPlaceholder()
      : mappings.map((mapping, index) =>
        DataSyncManager.mappingRowHtml(index, mapping ?? {}, this.isWritable(mapping?.target))).join("");
    holder.innerHTML = `
      <table class="sync-mapping">
        <thead><tr><th>Source Field</th><th>Target Column</th><th></th></tr></thead>
        <tbody>${rows}</tbody>
      </table>`;
  }

  addMappingRow() {
    const body = document.querySelector("#sync-mapping-table tbody");
    if (!body) return;
    body.querySelector(".mapping-placeholder")?.remove();
    const index = body.querySelectorAll(".mapping-row").length;
    body.insertAdjacentHTML("beforeend", DataSyncManager.mappingRowHtml(index, { source: "", target: "" }, true));
  }

  removeMappingRow(button) {
    const body = button.closest("tbody");
    button.closest(".mapping-row")?.remove();
    if (!body) return;
    const rows = body.querySelectorAll(".mapping-row");
    rows.forEach((row, index) => {
      row.dataset.index = String(index);
      const remove = row.querySelector(".remove-mapping-btn");
      if (remove) remove.dataset.index = String(index);
    });
    if (rows.length === 0) body.innerHTML = DataSyncManager.mappingPlaceholder();
  }

  readMappings() {
    return [...document.querySelectorAll("#sync-mapping-table .mapping-row")]
      .map((row) => ({
        source: row.querySelector(".mapping-source")?.value.trim() ?? "",
        target: row.querySelector(".mapping-target")?.value.trim() ?? "",
      }))
      .filter((mapping) => mapping.source !== "" || mapping.target !== "");
  }

  // ---- the two column actions ----

  discoverColumns(button) {
    return this.actions.run("discover-columns", button, async () => {
      const bridge = this.formElements().bridge?.value ?? "";
      const table = this.readTable();
      if (!bridge || !table) {
        this.setStatus("discover-columns-status", "Bridge and collection are required.", { failed: true });
        return;
      }
      const target = this.readContainers();
      if (target.error) {
        this.setStatus("discover-columns-status", target.error, { failed: true });
        return;
      }
      this.setStatus("discover-columns-status", "Discovering...");
      const answer = await this.answers.fetch("columns", () => this.api.request("/api/data-syncs/discover-target", {
        method: "POST",
        body: JSON.stringify({ bridge_name: bridge, containers: target.containers, collection: table }),
      }));
      if (answer.stale) return;
      if (answer.error) {
        this.setStatus("discover-columns-status", `Failed: ${answer.error?.message ?? answer.error}`, { failed: true });
        return;
      }
      const columns = syncList(answer.value?.columns);
      const fields = syncList(answer.value?.fields);
      this._discoveredColumns = columns.map((name) => ({ name, writable: fields.find((field) => field?.name === name)?.writable }));
      this._discoveredFields = fields;
      this.setStatus("discover-columns-status", `Found ${columns.length} column(s).`, { told: true });
      this.renderKeyColumns();
      if (this.readMappings().length === 0 && columns.length > 0) {
        this._columnMappings = columns.map((name) => ({ source: "", target: name }));
        this.renderMappingTable();
      }
    });
  }

  autoMapColumns(button) {
    return this.actions.run("auto-map", button, async () => {
      const targets = this.readMappings().map((mapping) => mapping.target).filter((target) => target !== "");
      if (targets.length === 0) {
        this.setStatus("mapping-status", "Discover columns first.", { failed: true });
        return;
      }
      this.setStatus("mapping-status", "Requesting suggestions...");
      const body = { target_columns: targets };
      if (this._editingSyncId !== null) body.sync_id = this._editingSyncId;
      const answer = await this.answers.fetch("mapping",
        () => this.api.request("/api/data-syncs/suggest-mapping", { method: "POST", body: JSON.stringify(body) }));
      if (answer.stale) return;
      if (answer.error) {
        this.setStatus("mapping-status", `Failed: ${answer.error?.message ?? answer.error}`, { failed: true });
        return;
      }
      const mappings = syncList(answer.value?.mappings);
      if (mappings.length === 0) {
        this.setStatus("mapping-status", "No suggestions returned.", { told: true });
        return;
      }
      this._columnMappings = mappings.map((mapping) => ({ source: mapping?.source ?? "", target: mapping?.target ?? "" }));
      this.renderMappingTable();
      this.setStatus("mapping-status", `Mapped ${mappings.length} column(s).`, { told: true });
    });
  }

  // ---- save and delete ----

  // The definition as the form holds it: { body } or { error } for the alert.
  readDefinition() {
    const syncId = document.getElementById("sync-id-input").value.trim();
    if (this._editingSyncId === null && !SYNC_ID_RULE.test(syncId)) return { error: `Sync ID: ${SYNC_ID_HELP}` };
    const target = this.readContainers();
    if (target.error) return { error: target.error };
    const collection = this.readTable();
    if (!collection) return { error: "Collection is required." };
    const description = document.getElementById("sync-description-input").value.trim();
    const batch = Number.parseInt(document.getElementById("sync-batch-size").value, 10);
    return {
      body: {
        sync_id: syncId,
        sync_name: document.getElementById("sync-name-input").value.trim(),
        description: description === "" ? null : description,
        bridge_name: this.formElements().bridge.value,
        containers: target.containers,
        collection,
        key_columns: [...document.querySelectorAll("#sync-key-columns .sync-key-col-cb:checked")].map((box) => box.value),
        column_mappings: this.readMappings(),
        delete_missing: document.getElementById("sync-delete-missing").checked,
        batch_size: batch || SYNC_DEFAULT_BATCH,
      },
    };
  }

  saveSyncDefinition() {
    const button = document.getElementById("save-sync-btn");
    return this.actions.run("save", button, async () => {
      if (button) button.textContent = "Saving...";
      try {
        const definition = this.readDefinition();
        if (definition.error) {
          alert(definition.error);
          return;
        }
        const editingId = this._editingSyncId;
        const form = this._formTicket;
        const path = editingId === null ? "/api/data-syncs" : `/api/data-syncs/${VykUtils.pathSegment(editingId)}`;
        const answer = await this.answers.fetch("save", () => this.api.request(path,
          { method: editingId === null ? "POST" : "PUT", body: JSON.stringify(definition.body) }));
        if (answer.stale) return;
        if (answer.error) {
          alert(`Failed to save sync: ${answer.error?.message ?? answer.error}`);
          return;
        }
        VykAnnouncer.status(`Saved sync ${VykUtils.isolate(definition.body.sync_name)}`);
        // The list shows the saved definition; the view leaves the form only if it still shows it.
        const shown = form.current();
        if (shown) {
          this._editingSyncId = null;
          this.dropSlots(SYNC_FORM_SLOTS);
        }
        if (await this.loadSyncs()) this.renderSyncList();
        if (shown) this.showSection("data-syncs-list-section");
      } finally {
        if (button) button.textContent = this._editingSyncId === null ? "Create Sync" : "Save Changes";
      }
    });
  }

  deleteSyncDefinition(syncId, button) {
    return this.actions.run(`delete:${syncId}`, button, async () => {
      const refocus = VykFocus.nearby(button);
      const sync = this.findSync(syncId);
      const confirmed = await App.confirmAction({
        title: "Delete Sync",
        message: `Delete sync "${VykUtils.isolate(sync?.sync_name || syncId)}"? This cannot be undone.`,
      });
      if (!confirmed) return;
      const answer = await this.answers.fetch(`delete:${syncId}`,
        () => this.api.request(`/api/data-syncs/${VykUtils.pathSegment(syncId)}`, { method: "DELETE" }));
      if (answer.stale) return;
      if (answer.error) {
        alert(`Failed to delete sync: ${answer.error?.message ?? answer.error}`);
        return;
      }
      VykAnnouncer.status(`Deleted sync ${VykUtils.isolate(sync?.sync_name || syncId)}`);
      if (await this.loadSyncs()) this.renderSyncList();
      refocus();
    });
  }

  // ---- preview and execution ----

  showPreviewPanel(syncId) {
    const sync = this.findSync(syncId);
    this.abandonPreview();
    this._currentPreviewSyncId = syncId;
    this._currentDiffId = null;
    this._currentDiffDeletes = 0;
    this._previewedSource = null;
    // Whatever the panel awaited for the sync it showed before belongs to that sync alone.
    this.dropSlots(SYNC_PREVIEW_SLOTS);
    const esc = VykUtils.escapeHtml;
    document.getElementById("sync-preview-title").textContent = `Preview: ${sync?.sync_name || syncId}`;
    document.getElementById("sync-preview-container").innerHTML = `
      <h4 class="sync-form-heading">Source Data</h4>
      <div class="form-group">
        <label for="sync-source-type">Source Type</label>
        <select id="sync-source-type" data-action="source">
          <option value="paste">Paste Data (JSON Array)</option>
          <option value="report">From Report</option>
          <option value="file_ref">From File Reference</option>
        </select>
      </div>
      <div class="sync-source-part" data-source="paste">
        <div class="form-group">
          <label for="sync-paste-data">JSON Array</label>
          <textarea id="sync-paste-data" data-action="source" rows="8" class="mono" placeholder="${esc('[{"id": 1, "name": "Example"}]')}"></textarea>
        </div>
      </div>
      <div class="sync-source-part hidden" data-source="report">
        <div class="form-group">
          <label for="sync-report-id">Report ID</label>
          <input type="text" id="sync-report-id" data-action="source" placeholder="my_report">
        </div>
        <div class="form-group">
          <label for="sync-report-params">Parameters (JSON)</label>
          <textarea id="sync-report-params" data-action="source" rows="3" class="mono" placeholder="${esc('{"param": "value"}')}"></textarea>
          <div class="help-text">Optional parameters as a JSON object</div>
        </div>
      </div>
      <div class="sync-source-part hidden" data-source="file_ref">
        <div class="form-group">
          <label for="sync-file-ref-name">File Reference Name</label>
          <input type="text" id="sync-file-ref-name" data-action="source" placeholder="my_file_ref">
        </div>
      </div>
      <div class="toolbar">
        <button type="button" id="run-preview-btn" class="btn btn-primary btn-small">Preview</button>
        <span id="sync-preview-status" class="sync-status"></span>
      </div>
      <div id="sync-diff-summary" class="hidden"></div>
      <div id="sync-diff-detail"></div>
      <div id="sync-execute-area" class="toolbar hidden">
        <button type="button" id="execute-sync-btn" class="btn btn-danger btn-small">Execute Sync</button>
        <span id="sync-execute-status" class="sync-status"></span>
      </div>`;
    this.showSection("sync-preview-section");
    VykUtils.reveal("sync-preview-section");
    VykUtils.focusFirst("sync-preview-section");
  }

  onSourceTypeChange(value) {
    this.dropHeldPreview();
    for (const part of document.querySelectorAll("#sync-preview-container .sync-source-part")) {
      part.classList.toggle("hidden", part.dataset.source !== value);
    }
  }

  // The source fields of the chosen type as the preview sends them; missing or unparsable input
  // is refused with the message to show.
  readSource() {
    const type = document.getElementById("sync-source-type")?.value || "paste";
    const value = (id) => document.getElementById(id)?.value ?? "";
    const body = { source_type: type };
    if (type === "paste") {
      const text = value("sync-paste-data");
      if (text.trim() === "") return { error: "Paste some JSON data first." };
      try {
        body.data = JSON.parse(text);
      } catch (error) {
        return { error: `Invalid JSON: ${error.message}` };
      }
    } else if (type === "report") {
      const reportId = value("sync-report-id").trim();
      if (reportId === "") return { error: "Report ID is required." };
      body.report_id = reportId;
      const params = value("sync-report-params");
      if (params.trim() !== "") {
        try {
          body.parameters = JSON.parse(params);
        } catch (error) {
          return { error: `Invalid parameters JSON: ${error.message}` };
        }
      }
    } else if (type === "file_ref") {
      const name = value("sync-file-ref-name").trim();
      if (name === "") return { error: "File reference name is required." };
      body.file_ref_name = name;
    }
    return { body };
  }

  // A new preview, and any change of the source it was computed from, drops the preview held:
  // Execute must never apply a diff, or send a source, that the summary on screen does not show.
  dropHeldDiff() {
    this._previewSerial += 1;
    this._currentDiffId = null;
    this._currentDiffDeletes = 0;
    this._previewedSource = null;
    this.answers.drop("detail");
    document.getElementById("sync-execute-area")?.classList.add("hidden");
    document.getElementById("sync-diff-summary")?.classList.add("hidden");
    const detail = document.getElementById("sync-diff-detail");
    if (detail) detail.innerHTML = "";
  }

  // The source was edited: a preview still being computed describes the text it replaced, so its
  // answer is not drawn either.
  dropHeldPreview() {
    this.dropHeldDiff();
    if (this.actions.isRunning(`preview:${this._currentPreviewSyncId}`)) {
      this.abandonPreview();
      this.setStatus("sync-preview-status", "");
    }
  }

  // The preview being computed is abandoned: its answer is not drawn, and it no longer holds the
  // Preview action, so a new Preview sends the source now shown at once.
  abandonPreview() {
    this.answers.drop("preview");
    if (this._currentPreviewSyncId !== null) this.actions.release(`preview:${this._currentPreviewSyncId}`);
  }

  runPreview(button) {
    const syncId = this._currentPreviewSyncId;
    if (syncId === null) return undefined;
    return this.actions.run(`preview:${syncId}`, button, async () => {
      this.dropHeldDiff();
      const source = this.readSource();
      if (source.error) {
        this.answers.drop("preview");
        this.setStatus("sync-preview-status", source.error, { failed: true });
        return;
      }
      this.setStatus("sync-preview-status", "Computing diff...");
      const answer = await this.answers.fetch("preview", () => this.api.request(`/api/data-syncs/${VykUtils.pathSegment(syncId)}/preview`, {
        method: "POST",
        body: JSON.stringify(source.body),
      }));
      if (answer.stale) return;
      if (answer.error) {
        this.setStatus("sync-preview-status", `Preview failed: ${answer.error?.message ?? answer.error}`, { failed: true });
        return;
      }
      const summary = answer.value;
      this._currentDiffId = summary?.diff_id ?? null;
      this._currentDiffDeletes = Number(summary?.deletes) || 0;
      this._previewedSource = source.body;
      this.renderDiffSummary(summary ?? {});
      this.setStatus("sync-preview-status", "");
      const counts = summary ?? {};
      VykAnnouncer.status(`Diff Summary: ${counts.inserts ?? 0} Inserts, ${counts.updates ?? 0} Updates, `
        + `${counts.deletes ?? 0} Deletes, ${counts.unchanged ?? 0} Unchanged`);
      document.getElementById("sync-execute-area")?.classList.remove("hidden");
      VykUtils.reveal("sync-execute-area");
    });
  }

  renderDiffSummary(summary) {
    const esc = VykUtils.escapeHtml;
    const count = (value) => esc(value ?? 0);
    const tile = (category, sign, value, label) => `
      <div class="sync-stat sync-stat-${category}${category === "unchanged" ? "" : " sync-diff-stat"}"${category === "unchanged" ? "" : ` data-action="diff" data-category="${category}" role="button" tabindex="0"`}>
        <div class="sync-stat-value">${sign}${count(value)}</div>
        <div class="sync-stat-label">${label}</div>
      </div>`;
    const box = document.getElementById("sync-diff-summary");
    if (!box) return;
    box.innerHTML = `
      <h4 class="sync-form-heading">Diff Summary</h4>
      <div class="sync-stats">
        ${tile("inserts", "+", summary.inserts, "Inserts")}
        ${tile("updates", "~", summary.updates, "Updates")}
        ${tile("deletes", "-", summary.deletes, "Deletes")}
        ${tile("unchanged", "=", summary.unchanged, "Unchanged")}
      </div>
      <p class="help-text">Click a category above to view the affected rows.</p>`;
    box.classList.remove("hidden");
    const detail = document.getElementById("sync-diff-detail");
    if (detail) detail.innerHTML = "";
  }

  async loadDiffDetail(category) {
    const syncId = this._currentPreviewSyncId;
    const diffId = this._currentDiffId;
    const detail = document.getElementById("sync-diff-detail");
    if (syncId === null || diffId === null || diffId === undefined || !detail) return;
    const esc = VykUtils.escapeHtml;
    const name = category.charAt(0).toUpperCase() + category.slice(1);
    detail.innerHTML = `<h4 class="sync-form-heading">${esc(name)}</h4>${VykUtils.skeleton(1)}`;
    const path = `/api/data-syncs/${VykUtils.pathSegment(syncId)}/diff/${VykUtils.pathSegment(diffId)}?category=${encodeURIComponent(category)}`;
    const answer = await this.answers.fetch("detail", () => this.api.request(path));
    if (answer.stale) return;
    if (answer.error) {
      detail.innerHTML = `<p class="error-message">Failed to load diff detail: ${esc(answer.error?.message ?? answer.error)}</p>`;
      return;
    }
    const rows = syncList(answer.value?.rows);
    if (rows.length === 0) {
      detail.innerHTML = `<h4 class="sync-form-heading">${esc(name)}</h4><p class="muted">No rows in this category.</p>`;
      return;
    }
    const first = rows[0] && typeof rows[0] === "object" ? rows[0] : {};
    const columns = Object.keys(first);
    const head = columns.map((column) => `<th>${esc(column)}</th>`).join("");
    const body = rows.map((row) => `<tr>${columns.map((column) =>
      `<td>${esc(VykUtils.cellText(row && typeof row === "object" ? row[column] : undefined))}</td>`).join("")}</tr>`).join("");
    detail.innerHTML = `
      <h4 class="sync-form-heading">${esc(name)} (${rows.length} ${rows.length === 1 ? "row" : "rows"})</h4>
      <div class="sync-diff-rows"><table><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table></div>`;
    VykUtils.reveal(detail);
  }

  // Only a preview shown on screen is executed: its diff, or without one the source it was
  // computed from. One that counts deletions is executed only once the user agreed; the answer
  // is drawn only while the panel still shows this sync.
  executeSync(button) {
    const syncId = this._currentPreviewSyncId;
    if (syncId === null) return undefined;
    const source = this._previewedSource;
    if (source === null) return undefined;
    return this.actions.run(`execute:${syncId}`, button, async () => {
      const diffId = this._currentDiffId;
      const held = diffId !== null && diffId !== undefined;
      const shown = this.answers.begin("run");
      if (this._currentDiffDeletes > 0) {
        const deletes = this._currentDiffDeletes;
        const serial = this._previewSerial;
        const confirmed = await App.confirmAction({
          title: "Execute Sync",
          message: `This sync deletes ${deletes} ${deletes === 1 ? "row" : "rows"} from the target table. Execute it?`,
          confirmText: "Execute",
        });
        if (!confirmed || !shown.current() || this._previewSerial !== serial) return;
      }
      this.setStatus("sync-execute-status", "Executing...");
      const body = held ? { diff_id: diffId } : source;
      const answer = await this.answers.fetch("run", () => this.api.request(`/api/data-syncs/${VykUtils.pathSegment(syncId)}/execute`, {
        method: "POST",
        body: JSON.stringify(body),
      }));
      if (answer.stale) return;
      this.setStatus("sync-execute-status", "");
      if (answer.error) this.renderResult({ error: answer.error?.message ?? String(answer.error) }, true);
      else this.renderResult(answer.value ?? {});
      this.refreshList();
    });
  }

  static durationText(result) {
    const ms = result.duration_ms;
    if (ms !== undefined && ms !== null && ms !== "" && Number.isFinite(Number(ms))) return `${(Number(ms) / 1000).toFixed(2)}s`;
    if (result.duration !== undefined && result.duration !== null && result.duration !== "") return `${result.duration}s`;
    return "N/A";
  }

  renderResult(result, failed = false) {
    const section = document.getElementById("sync-results-section");
    const container = document.getElementById("sync-results-container");
    section?.classList.remove("hidden");
    if (!container) return;
    // Each execution's outcome is told, also one in the words of the last.
    VykAnnouncer.renew(container);
    container.innerHTML = failed ? `<p class="error-message">${VykUtils.escapeHtml(result.error)}</p>`
      : DataSyncManager.resultHtml(result);
    if (!failed) {
      const errors = Number(result.errors) || 0;
      VykAnnouncer.status(`Sync Results: ${result.inserts ?? 0} Inserted, ${result.updates ?? 0} Updated, `
        + `${result.deletes ?? 0} Deleted${errors > 0 ? `, ${errors} Errors` : ""}`);
    }
    VykUtils.reveal(section);
  }

  static resultHtml(result) {
    const esc = VykUtils.escapeHtml;
    const tile = (category, text, label) => `
      <div class="sync-stat sync-stat-${category}">
        <div class="sync-stat-value">${text}</div>
        <div class="sync-stat-label">${label}</div>
      </div>`;
    const errors = Number(result.errors) || 0;
    const details = syncList(result.error_details).map((entry) => {
      const row = entry && typeof entry === "object" && entry.row !== undefined && entry.row !== null ? `Row ${esc(entry.row)}: ` : "";
      const text = (entry && typeof entry === "object") ? (entry.message || entry.error || JSON.stringify(entry)) : String(entry);
      return `<div class="sync-error-line">${row}${esc(text)}</div>`;
    }).join("");
    return `
      <div class="sync-stats">
        ${tile("inserts", `+${esc(result.inserts ?? 0)}`, "Inserted")}
        ${tile("updates", `~${esc(result.updates ?? 0)}`, "Updated")}
        ${tile("deletes", `-${esc(result.deletes ?? 0)}`, "Deleted")}
        ${errors > 0 ? tile("errors", esc(result.errors), "Errors") : ""}
      </div>
      <div class="sync-duration">Duration: ${esc(DataSyncManager.durationText(result))}</div>
      ${details ? `<h4 class="sync-form-heading">Error Details</h4><div class="sync-error-details">${details}</div>` : ""}`;
  }
}

window.DataSyncManager = DataSyncManager;
