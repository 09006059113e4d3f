// Pipelines: the list of the server's pipelines, one pipeline's definition and run history,
// a run's full log, creating and deleting pipelines (admins), and the cards of runs that wait
// for an approval or a file. The runs, files and audit sub-managers draw their own sections;
// the one set of document listeners below routes every event of the family to them.
class PipelinesManager extends ListManager {
  static globalName = "pipelinesManager";

  constructor(api) {
    super(api);
    this.pipelines = [];
    this.currentPipelineId = null;
    this._loadFailed = false;
    this.runs = typeof PipelineRunManager === "function" ? new PipelineRunManager(this) : null;
    this.files = typeof PipelineFilesManager === "function" ? new PipelineFilesManager(this) : null;
    this.audit = typeof PipelineAuditManager === "function" ? new PipelineAuditManager(this) : null;
    this._expandedApprovals = new Set();
    // Approve/reject requests still pending, by run id: a second click must not post again.
    this._approvalsInFlight = new Set();
    // While a card's file chooser or a drag over a card is open, or a card's upload runs, the
    // cards are not redrawn (that would replace the input holding the chosen file); the newest
    // list waits in _deferredApprovals and is drawn once the hold ends.
    this._approvalHold = { choosing: false, dragging: false, uploading: 0 };
    this._deferredApprovals = null;
    this._drawnApprovals = null;
  }

  static SECTIONS = ["pipeline-detail-section", "pipeline-run-section", "create-pipeline-section",
    "pipeline-audit-section", "pipeline-write-dashboard-section"];

  // The identifier rule of the create form. The hyphen is escaped so that the pattern also
  // compiles where browsers read `pattern` with the v flag (an invalid pattern is ignored).
  static ID_PATTERN = "[a-z0-9_\\-]+";
  static ID_MESSAGE = "Unique identifier (lowercase, hyphens, underscores)";

  // The pending-approvals answer as a list (the server has answered both shapes).
  static pendingApprovalsFrom(answer) {
    if (Array.isArray(answer)) return answer;
    if (Array.isArray(answer?.pending_approvals)) return answer.pending_approvals;
    return [];
  }

  static listFrom(answer, key) {
    if (Array.isArray(answer)) return answer;
    if (Array.isArray(answer?.[key])) return answer[key];
    return [];
  }

  static triggerOf(pipeline) {
    return pipeline?.trigger_type || pipeline?.trigger || "manual";
  }

  // The account name before its first at sign.
  static shortUser(name) {
    const text = String(name);
    const at = text.indexOf("@");
    return at === -1 ? text : text.slice(0, at);
  }

  async init() {
    if (this.isFresh()) return;
    await this.loadUserRoles();
    await this.loadPipelines();
    this.setupEventListeners();
    this.renderPipelinesList();
    if (this.isAdmin()) this.showCreateButton();
    // The shell's poll may have answered before this manager existed.
    const known = typeof App !== "undefined" ? App._pendingApprovals : null;
    if (Array.isArray(known) && this._drawnApprovals === null) this._renderPendingApprovals(known);
    this._lastLoaded = Date.now();
  }

  async loadPipelines() {
    const list = document.getElementById("pipelines-list");
    if (list) list.innerHTML = VykUtils.skeleton(3);
    this._loadFailed = false;
    try {
      this.pipelines = PipelinesManager.listFrom(await this.api.request("/api/pipelines"), "pipelines");
    } catch (error) {
      console.error("Failed to load pipelines:", error?.message ?? error);
      this.pipelines = [];
      this._loadFailed = true;
      if (list) {
        list.innerHTML = `<p class="error-message">Failed to load pipelines: ${VykUtils.escapeHtml(error?.message ?? error)}</p>`;
      }
    }
  }

  findPipeline(pipelineId) {
    return this.pipelines.find((p) => p && String(p.pipeline_id) === String(pipelineId)) ?? null;
  }

  renderPipelinesList() {
    const list = document.getElementById("pipelines-list");
    if (!list || this._loadFailed) return;
    const esc = VykUtils.escapeHtml;
    if (this.pipelines.length === 0) {
      list.innerHTML = '<p class="pipelines-empty">No pipelines available. Create one to get started.</p>';
      return;
    }
    const admin = this.isAdmin();
    list.innerHTML = this.pipelines.map((p) => {
      const enabled = p.enabled !== false;
      const id = esc(p.pipeline_id);
      const lastRun = p.last_run && typeof p.last_run === "object" ? p.last_run : null;
      const steps = p.step_count ?? (Array.isArray(p.steps) ? p.steps.length : null);
      const meta = [];
      if (steps !== null && steps !== undefined) meta.push(`Steps: ${esc(steps)}`);
      if (lastRun?.started_at) meta.push(`Last run: ${esc(VykUtils.formatTimestamp(lastRun.started_at))}`);
      if (lastRun?.duration_seconds) meta.push(`Duration: ${esc(VykUtils.formatDuration(lastRun.duration_seconds))}`);
      const buttons = [];
      if (enabled) buttons.push(`<button class="btn btn-primary btn-small start-pipeline-btn" data-pipeline-id="${id}">Start</button>`);
      buttons.push(`<button class="btn btn-secondary btn-small view-pipeline-btn" data-pipeline-id="${id}">Details</button>`);
      if (lastRun?.run_id) {
        buttons.push(`<button class="btn btn-secondary btn-small view-run-btn" data-pipeline-id="${id}" data-run-id="${esc(lastRun.run_id)}">Last Run</button>`);
      }
      if (admin) buttons.push(`<button class="btn btn-danger btn-small delete-pipeline-btn" data-pipeline-id="${id}">Delete</button>`);
      return `<div class="pipeline-row${enabled ? "" : " pipeline-disabled"}" data-pipeline-id="${id}">
        <div class="pipeline-row-main">
          <div class="pipeline-row-title"><strong class="pipeline-name">${esc(p.pipeline_name || p.pipeline_id)}</strong>
            ${VykUtils.triggerBadge(PipelinesManager.triggerOf(p))}
            ${lastRun?.status ? VykUtils.statusBadge(lastRun.status) : ""}
            ${enabled ? "" : "<em>disabled</em>"}</div>
          <div class="pipeline-row-desc">${esc(p.description || "No description")}</div>
          ${meta.length ? `<div class="pipeline-row-meta">${meta.join(" | ")}</div>` : ""}
        </div>
        <div class="pipeline-row-actions">${buttons.join("")}</div>
      </div>`;
    }).join("");
  }

  showCreateButton() {
    if (document.getElementById("create-pipeline-btn")) return;
    const header = document.querySelector("#pipelines-list-card .pipelines-list-actions");
    if (!header) return;
    const button = document.createElement("button");
    button.id = "create-pipeline-btn";
    button.className = "btn btn-primary btn-small";
    button.textContent = "+ Create Pipeline";
    header.append(button);
  }

  _showSection(sectionId) {
    const card = document.getElementById("pipelines-list-card");
    if (card) card.classList.add("hidden");
    for (const id of PipelinesManager.SECTIONS) {
      document.getElementById(id)?.classList.toggle("hidden", id !== sectionId);
    }
  }

  _backToList() {
    this.runs?.stopPolling();
    this.runs?.expandedSteps.clear();
    document.getElementById("pipelines-list-card")?.classList.remove("hidden");
    for (const id of PipelinesManager.SECTIONS) document.getElementById(id)?.classList.add("hidden");
  }

  async showPipelineDetail(pipelineId) {
    const summary = this.findPipeline(pipelineId);
    if (!summary) {
      alert("Pipeline not found");
      return;
    }
    this.currentPipelineId = summary.pipeline_id;
    this._showSection("pipeline-detail-section");
    const box = document.getElementById("pipeline-detail");
    if (!box) return;
    box.textContent = "Loading pipeline details...";
    const esc = VykUtils.escapeHtml;
    let detail;
    let runs = [];
    try {
      const segment = VykUtils.pathSegment(summary.pipeline_id);
      detail = await this.api.request(`/api/pipelines/${segment}`);
      try {
        runs = PipelinesManager.listFrom(await this.api.request(`/api/pipelines/${segment}/runs`), "runs");
      } catch (error) {
        console.warn("Could not load the run history:", error?.message ?? error);
        runs = [];
      }
    } catch (error) {
      box.innerHTML = `<p class="error-message">Failed to load pipeline details: ${esc(error?.message ?? error)}</p>`;
      return;
    }
    detail = detail && typeof detail === "object" ? detail : {};
    const id = detail.pipeline_id ?? summary.pipeline_id;
    const idAttr = esc(id);
    const trigger = PipelinesManager.triggerOf(detail);
    const definition = detail.yaml_definition ?? detail.definition;
    let definitionText;
    if (definition === undefined || definition === null) definitionText = "No YAML definition available";
    else if (typeof definition === "string") definitionText = definition;
    else definitionText = JSON.stringify(definition, null, 2);

    let constraints = "";
    const c = detail.constraints;
    if (c && typeof c === "object") {
      const chips = [];
      const numbers = [["max_rows_read", "Max Rows Read:"], ["max_rows_created", "Max Rows Created:"],
        ["max_rows_updated", "Max Rows Updated:"], ["max_rows_deleted", "Max Rows Deleted:"], ["max_diff_rows", "Max Diff Rows:"]];
      for (const [key, label] of numbers) {
        if (c[key] !== null && c[key] !== undefined) chips.push(`<span class="pipeline-chip">${label} ${esc(c[key])}</span>`);
      }
      if (c.enable_audit_trail !== null && c.enable_audit_trail !== undefined) {
        chips.push(`<span class="pipeline-chip">Audit Trail: ${c.enable_audit_trail ? "Enabled" : "Disabled"}</span>`);
      }
      constraints = `<h4>Constraints</h4><div class="pipeline-chips">${chips.join("")}</div>`;
    }

    let parameters = "";
    if (Array.isArray(detail.parameters) && detail.parameters.length > 0) {
      const rows = detail.parameters.map((p) => `<tr><td>${esc(p?.name)}</td><td>${esc(p?.type || "string")}</td>
        <td>${p?.required ? "Yes" : "No"}</td><td>${esc(p?.default_value ?? "-")}</td></tr>`).join("");
      parameters = `<h4>Parameters</h4><table class="pipeline-parameters">
        <thead><tr><th>Name</th><th>Type</th><th>Required</th><th>Default</th></tr></thead><tbody>${rows}</tbody></table>`;
    }

    let history;
    if (runs.length === 0) {
      history = '<p class="muted">No runs yet</p>';
    } else {
      const rows = runs.map((r) => {
        const duration = r?.duration_seconds !== null && r?.duration_seconds !== undefined
          ? VykUtils.formatDuration(r.duration_seconds) : "-";
        return `<tr><td class="mono">${esc(String(r?.run_id ?? "").slice(0, 8))}</td><td>${VykUtils.statusBadge(r?.status)}</td>
          <td>${esc(VykUtils.formatTimestamp(r?.started_at ?? r?.created_at))}</td><td>${esc(duration)}</td>
          <td><button class="btn btn-secondary btn-small view-run-logs-btn" data-pipeline-id="${idAttr}" data-run-id="${esc(r?.run_id)}">Logs</button></td></tr>`;
      }).join("");
      history = `<table class="pipeline-run-history">
        <thead><tr><th>Run ID</th><th>Status</th><th>Started</th><th>Duration</th><th>Actions</th></tr></thead><tbody>${rows}</tbody></table>`;
    }

    const startLabel = trigger === "file_upload" ? "📎 Upload &amp; Run" : "Start Pipeline";
    box.innerHTML = `<div class="pipeline-section-header">
        <h3>${esc(detail.pipeline_name || id)}</h3>
        <button class="btn btn-secondary btn-small back-to-list-btn">Back to List</button>
      </div>
      <div class="pipeline-badges">${VykUtils.triggerBadge(trigger)} ${VykUtils.statusBadge(detail.last_run?.status || "never_run")}
        ${detail.enabled === false ? "<em>Disabled</em>" : ""}</div>
      <p class="pipeline-description">${esc(detail.description || "No description")}</p>
      <h4>Pipeline Definition</h4>
      <pre class="pipeline-code">${esc(definitionText)}</pre>
      ${constraints}
      ${parameters}
      <h4>Run History</h4>
      ${history}
      <div id="pipeline-all-files" data-pipeline-id="${idAttr}"></div>
      <div class="pipeline-footer">
        <button class="btn btn-primary start-pipeline-btn" data-pipeline-id="${idAttr}">${startLabel}</button>
        <button class="btn btn-secondary view-audit-trail-btn" data-pipeline-id="${idAttr}">Audit Trail</button>
        ${this.isAdmin() ? `<button class="btn btn-danger cancel-pipeline-btn" data-pipeline-id="${idAttr}">Cancel Active Run</button>` : ""}
      </div>`;
    if (this.files) {
      this.files.loadPipelineFiles(id).catch((error) => console.warn("Could not load pipeline files:", error?.message ?? error));
    }
  }

  async showRunLogs(pipelineId, runId) {
    this._showSection("pipeline-run-section");
    const box = document.getElementById("pipeline-run-status");
    if (!box) return;
    box.textContent = "Loading logs...";
    const esc = VykUtils.escapeHtml;
    let logs;
    try {
      const path = `/api/pipelines/${VykUtils.pathSegment(pipelineId)}/runs/${VykUtils.pathSegment(runId)}/logs`;
      logs = PipelinesManager.listFrom(await this.api.request(path), "logs");
    } catch (error) {
      box.innerHTML = `<div class="pipeline-section-header"><h3>Run Logs</h3>
          <button class="btn btn-secondary btn-small back-to-list-btn">Back to List</button></div>
        <p class="error-message">Failed to load logs: ${esc(error?.message ?? error)}</p>`;
      return;
    }
    const groups = new Map([["", []]]);
    for (const entry of logs) {
      const key = entry?.step_name ? String(entry.step_name) : "";
      if (!groups.has(key)) groups.set(key, []);
      groups.get(key).push(entry);
    }
    let body;
    if (logs.length === 0) {
      body = '<p class="muted">No log entries recorded for this run.</p>';
    } else {
      body = [...groups].filter(([, entries]) => entries.length > 0).map(([name, entries]) => `<div class="pipeline-log-group">
          <div class="pipeline-log-label">${esc(name || "Pipeline")}</div>
          <div class="pipeline-log-block">${entries.map((e) => VykUtils.formatLogLine(e)).join("")}</div>
        </div>`).join("");
    }
    box.innerHTML = `<div class="pipeline-section-header">
        <h3>Full Run Log <span class="mono pipeline-tag">${esc(String(runId ?? "").slice(0, 8))}</span></h3>
        <div><button class="btn btn-secondary btn-small view-run-btn" data-pipeline-id="${esc(pipelineId)}">Back to Run</button>
        <button class="btn btn-secondary btn-small back-to-list-btn">Back to List</button></div>
      </div>${body}`;
  }

  showCreateForm() {
    if (!this.isAdmin()) {
      alert("Only admins can create pipelines");
      return;
    }
    this._showSection("create-pipeline-section");
    const box = document.getElementById("create-pipeline-form");
    if (!box) return;
    const esc = VykUtils.escapeHtml;
    const yamlExample = ["steps:", "  - name: Read source data", "    action: read", "    system: MSSQL",
      "    bridge_name: my_bridge", "    containers:", "      - mydb.dbo", "    collection: source_table", "    fields:",
      "      - id", "      - name", "      - amount", "  - name: Write to destination", "    action: write", "    system: MSSQL",
      "    bridge_name: my_bridge", "    containers:", "      - mydb.dbo", "    collection: dest_table", "    input: previous_step"]
      .map(esc).join("&#10;");
    const parameterExample = esc('[{"name": "start_date", "type": "string", "required": false, "default_value": "2024-01-01"}]');
    const constraint = (name, label) => `<div class="form-group"><label for="create-pipeline-${name}">${label}</label>
      <input type="number" id="create-pipeline-${name}" name="${name}" min="0" placeholder="No limit"></div>`;
    box.innerHTML = `<div class="pipeline-section-header"><h3>Create New Pipeline</h3>
        <button type="button" class="btn btn-secondary btn-small cancel-create-pipeline-btn">Cancel</button></div>
      <form id="create-pipeline-form-element">
        <div class="form-group"><label for="create-pipeline-id">Pipeline ID</label>
          <input type="text" id="create-pipeline-id" name="pipeline_id" required pattern="${esc(PipelinesManager.ID_PATTERN)}"
            title="${esc(PipelinesManager.ID_MESSAGE)}">
          <small class="help-text">Unique identifier (lowercase, hyphens, underscores)</small></div>
        <div class="form-group"><label for="create-pipeline-name">Pipeline Name</label>
          <input type="text" id="create-pipeline-name" name="pipeline_name" required>
          <small class="help-text">Human-readable name</small></div>
        <div class="form-group"><label for="create-pipeline-description">Description</label>
          <input type="text" id="create-pipeline-description" name="description"></div>
        <div class="form-group"><label for="create-pipeline-trigger">Trigger Type</label>
          <select id="create-pipeline-trigger" name="trigger_type">
            <option value="manual" selected>Manual</option><option value="scheduled">Scheduled</option>
            <option value="webhook">Webhook</option><option value="file_upload">File Upload</option>
          </select></div>
        <div class="form-group"><label for="create-pipeline-yaml">YAML Definition</label>
          <textarea id="create-pipeline-yaml" name="yaml_definition" rows="20" required class="pipeline-yaml-input"
            placeholder="${yamlExample}"></textarea>
          <small class="help-text">Pipeline step definitions in YAML format</small></div>
        <h4>Constraints</h4>
        <div class="pipeline-constraints-grid">
          ${constraint("max_rows_read", "Max Rows Read")}${constraint("max_rows_created", "Max Rows Created")}
          ${constraint("max_rows_updated", "Max Rows Updated")}${constraint("max_rows_deleted", "Max Rows Deleted")}
          ${constraint("max_diff_rows", "Max Diff Rows")}
        </div>
        <div class="form-group"><label for="create-pipeline-parameters">Parameters (JSON Array)</label>
          <textarea id="create-pipeline-parameters" name="parameters" rows="4" class="pipeline-yaml-input"
            placeholder="${parameterExample}"></textarea>
          <small class="help-text">Optional input parameters for the pipeline</small></div>
        <button type="submit" class="btn btn-primary">Create Pipeline</button>
      </form>`;
  }

  async createPipeline(event) {
    event.preventDefault();
    const form = event.target;
    const field = (name) => form.elements.namedItem(name);
    const value = (name) => (field(name)?.value ?? "");
    // The browser enforces the pattern too, but one that cannot compile it ignores the rule
    // without a word; the script's own check keeps a bad id from reaching the server.
    const idText = value("pipeline_id");
    if (!new RegExp(`^(?:${PipelinesManager.ID_PATTERN})$`).test(idText)) {
      alert(PipelinesManager.ID_MESSAGE);
      field("pipeline_id")?.focus();
      return;
    }
    const submit = form.querySelector('button[type="submit"]');
    const restore = () => {
      if (submit) {
        submit.disabled = false;
        submit.textContent = "Create Pipeline";
      }
    };
    if (submit) {
      submit.disabled = true;
      submit.textContent = "Creating...";
    }
    let parameters = null;
    const parametersText = value("parameters");
    if (parametersText.trim() !== "") {
      try {
        parameters = JSON.parse(parametersText);
      } catch (error) {
        alert(`Invalid parameters JSON: ${error.message}`);
        restore();
        return;
      }
    }
    const constraints = {};
    for (const name of ["max_rows_read", "max_rows_created", "max_rows_updated", "max_rows_deleted", "max_diff_rows"]) {
      const text = value(name);
      if (text !== "") constraints[name] = parseInt(text, 10);
    }
    const body = {
      pipeline_id: idText,
      pipeline_name: value("pipeline_name"),
      description: value("description") || null,
      trigger_type: value("trigger_type"),
      yaml_definition: value("yaml_definition"),
      constraints: Object.keys(constraints).length > 0 ? constraints : null,
      parameters: Array.isArray(parameters) && parameters.length > 0 ? parameters : null,
    };
    try {
      await this.api.request("/api/pipelines", { method: "POST", body: JSON.stringify(body) });
      await this.loadPipelines();
      this.renderPipelinesList();
      this._backToList();
      alert("Pipeline created successfully!");
    } catch (error) {
      alert(`Failed to create pipeline: ${error?.message ?? error}`);
    } finally {
      restore();
    }
  }

  // The shared confirmation dialog; the browser's own when the dialog is not in the page.
  static confirm(title, message, confirmText = "Delete") {
    const parts = ["delete-confirm-modal", "delete-confirm-title", "delete-confirm-message", "delete-confirm-ok",
      "delete-confirm-cancel"];
    if (typeof App !== "undefined" && typeof App.confirmAction === "function"
      && parts.every((id) => document.getElementById(id))) {
      // The dialog's other users expect their default title back.
      return App.confirmAction({ title, message, confirmText }).finally(() => {
        document.getElementById("delete-confirm-title").textContent = "Delete Report";
      });
    }
    return Promise.resolve(window.confirm(message));
  }

  // A manager dropped by the shell stops its run polling, which would outlive it otherwise.
  destroy() {
    this.runs?.stopPolling();
  }

  async deletePipeline(pipelineId) {
    const pipeline = this.findPipeline(pipelineId);
    if (!pipeline) {
      alert("Pipeline not found");
      return;
    }
    const name = pipeline.pipeline_name || pipeline.pipeline_id;
    const yes = await PipelinesManager.confirm("Delete Pipeline", `Delete pipeline "${name}"? This cannot be undone.`, "Delete");
    if (!yes) return;
    try {
      await this.api.request(`/api/pipelines/${VykUtils.pathSegment(pipeline.pipeline_id)}`, { method: "DELETE" });
      await this.loadPipelines();
      this.renderPipelinesList();
      alert("Pipeline deleted successfully");
    } catch (error) {
      alert(`Failed to delete pipeline: ${error?.message ?? error}`);
    }
  }

  // Approval cards

  async _fetchPendingApprovals() {
    try {
      const list = PipelinesManager.pendingApprovalsFrom(await this.api.request("/api/pipelines/pending-approvals"));
      if (typeof App !== "undefined") App._pendingApprovals = list;
      this._renderPendingApprovals(list);
      if (typeof App !== "undefined" && typeof App._renderGlobalApprovalBanner === "function") App._renderGlobalApprovalBanner(list);
    } catch (error) {
      console.warn("Could not load pending approvals:", error?.message ?? error);
    }
  }

  _approvalHeld() {
    const hold = this._approvalHold;
    return hold.choosing || hold.dragging || hold.uploading > 0;
  }

  _releaseApprovalHold() {
    if (this._approvalHeld() || this._deferredApprovals === null) return;
    const list = this._deferredApprovals;
    this._deferredApprovals = null;
    this._renderPendingApprovals(list);
  }

  // The approvals poll of the shell hands each new list to the Pipelines view.
  showPendingApprovals(list) {
    this._renderPendingApprovals(list);
  }

  _renderPendingApprovals(list) {
    const approvals = Array.isArray(list) ? list : [];
    if (this._approvalHeld()) {
      this._deferredApprovals = approvals;
      return;
    }
    const container = document.getElementById("pending-approvals-container");
    if (!container) return;
    // An unchanged list is not redrawn: the cards (and what the user has open in them) stay.
    const drawn = JSON.stringify([approvals, [...this._expandedApprovals].sort(), [...this._approvalsInFlight].sort()]);
    if (drawn === this._drawnApprovals) return;
    this._drawnApprovals = drawn;
    if (approvals.length === 0) {
      container.innerHTML = "";
      container.classList.add("hidden");
      return;
    }
    container.innerHTML = approvals.map((a) => this._approvalCard(a)).join("");
    container.classList.remove("hidden");
  }

  _approvalCard(a) {
    const esc = VykUtils.escapeHtml;
    const runId = String(a?.run_id ?? "");
    const expanded = this._expandedApprovals.has(runId);
    const type = a?.approval_type || "manual";
    const pid = esc(a?.pipeline_id);
    const rid = esc(runId);
    const header = `<div class="pending-approval-header">
        <span class="pending-approval-icon">⚠</span>
        <strong class="pending-approval-name">${esc(a?.pipeline_name || a?.pipeline_id)}</strong>
        ${VykUtils.statusBadge("paused_approval")}
        <span class="pending-approval-meta">Step: ${esc(a?.approval_step || "?")} | Type: ${esc(type)}</span>
        ${a?.started_by ? `<span class="pending-approval-meta">by ${esc(PipelinesManager.shortUser(a.started_by))}</span>` : ""}
        ${a?.started_at ? `<span class="pending-approval-meta">${esc(VykUtils.formatTimestamp(a.started_at))}</span>` : ""}
        <button class="btn btn-secondary btn-small pending-approval-toggle" data-pipeline-id="${pid}" data-run-id="${rid}">${expanded ? "Collapse" : "Review"}</button>
      </div>`;
    let body = "";
    const diff = a?.approval_diff && typeof a.approval_diff === "object" ? a.approval_diff : {};
    if (expanded && type === "file_upload") {
      const types = Array.isArray(diff.allowed_types) ? diff.allowed_types : [];
      const accept = types.map((t) => `.${t}`).join(",");
      body = `<p>${esc(diff.message || "This pipeline is waiting for a file upload.")}</p>
        <div class="pending-file-dropzone" data-pipeline-id="${pid}" data-run-id="${rid}">
          Click to upload a file or drag &amp; drop
          <input type="file" class="pending-file-input hidden"${accept ? ` accept="${esc(accept)}"` : ""}>
        </div>`;
    } else if (expanded) {
      const chips = [];
      if (diff.step_name) chips.push(`<span class="pipeline-chip">Step: ${esc(diff.step_name)}</span>`);
      if (diff.operation) chips.push(`<span class="pipeline-chip">Operation: ${esc(String(diff.operation).toUpperCase())}</span>`);
      if (diff.affected_rows !== null && diff.affected_rows !== undefined) {
        chips.push(`<span class="pipeline-chip">Affected rows: ${esc(diff.affected_rows)}</span>`);
      }
      const parts = [];
      if (diff.exceeds_max) {
        parts.push(`<p class="pipeline-warning"><strong>Warning:</strong> Row count exceeds maximum (${esc(diff.max_diff_rows ?? "?")}). Preview is truncated.</p>`);
      }
      let shown = false;
      const state = diff.current_state && typeof diff.current_state === "object" ? diff.current_state : {};
      if (Array.isArray(state.sample_rows) && state.sample_rows.length > 0) {
        parts.push(VykUtils.renderDiffTable(`Existing data in ${state.collection || "target"} (sample)`, state.sample_rows,
          "rgba(108, 117, 125, 0.08)", "rgba(108, 117, 125, 0.4)"));
        shown = true;
      } else if (Array.isArray(state.sample_rows)) {
        parts.push("<p><strong>Existing data:</strong> Table is empty</p>");
        shown = true;
      }
      if (Array.isArray(diff.preview) && diff.preview.length > 0) {
        const op = diff.operation;
        let label;
        if (op === "insert" || op === "create") label = "Data to insert";
        else if (op === "update") label = "Data to update";
        else if (op === "delete") label = "Data to delete";
        else label = `Data for ${op || "write"}`;
        parts.push(VykUtils.renderDiffTable(`${label} (${diff.affected_rows ?? "?"} rows)`, diff.preview,
          "rgba(40, 167, 69, 0.08)", "rgba(40, 167, 69, 0.4)"));
        shown = true;
      }
      if (!shown) parts.push('<p class="muted">No diff preview available.</p>');
      const busy = this._approvalsInFlight.has(runId) ? " disabled" : "";
      body = `${chips.length ? `<div class="pipeline-chips">${chips.join("")}</div>` : ""}${parts.join("")}
        <div class="pending-approval-actions">
          <button class="btn btn-primary btn-small pending-approve-btn" data-pipeline-id="${pid}" data-run-id="${rid}"${busy}>Approve</button>
          <button class="btn btn-danger btn-small pending-reject-btn" data-pipeline-id="${pid}" data-run-id="${rid}"${busy}>Reject</button>
        </div>`;
    }
    return `<div class="pending-approval-card" data-run-id="${rid}">${header}${body ? `<div class="pending-approval-body">${body}</div>` : ""}</div>`;
  }

  async _handlePendingApproval(pipelineId, runId, action) {
    const key = String(runId ?? "");
    if (this._approvalsInFlight.has(key)) return;
    this._approvalsInFlight.add(key);
    for (const button of document.querySelectorAll(".pending-approve-btn, .pending-reject-btn")) {
      if (button.dataset.runId === key) button.disabled = true;
    }
    try {
      const path = `/api/pipelines/${VykUtils.pathSegment(pipelineId)}/runs/${VykUtils.pathSegment(runId)}/approve`;
      await this.api.request(path, { method: "POST", body: JSON.stringify({ action }) });
      this._expandedApprovals.delete(key);
      this._approvalsInFlight.delete(key);
      await this._fetchPendingApprovals();
      await this.loadPipelines();
      this.renderPipelinesList();
    } catch (error) {
      alert(`Failed to ${action}: ${error?.message ?? error}`);
    } finally {
      if (this._approvalsInFlight.delete(key)) {
        for (const button of document.querySelectorAll(".pending-approve-btn, .pending-reject-btn")) {
          if (button.dataset.runId === key) button.disabled = false;
        }
      }
    }
  }

  // A card's file goes to the waiting run; the cards stay as they are until it is sent.
  async _uploadFromCard(zone, file) {
    const pipelineId = zone?.dataset.pipelineId;
    const runId = zone?.dataset.runId;
    if (!file || !pipelineId || !runId || !this.files) return;
    this._approvalHold.uploading += 1;
    let sent = false;
    try {
      sent = await this.files.uploadFileForRun(pipelineId, runId, file);
    } finally {
      this._approvalHold.uploading -= 1;
    }
    if (sent) {
      this._expandedApprovals.delete(String(runId));
      await this._fetchPendingApprovals();
    }
    this._releaseApprovalHold();
  }

  // The delegated listeners of the whole family

  setupEventListeners() {
    if (!this.claimListeners()) return;
    document.addEventListener("click", (event) => PipelinesManager.current()?._onClick(event));
    document.addEventListener("change", (event) => PipelinesManager.current()?._onChange(event));
    document.addEventListener("submit", (event) => {
      if (event.target?.id !== "create-pipeline-form-element") return;
      const manager = PipelinesManager.current();
      if (manager) manager.createPipeline(event);
      else event.preventDefault();
    });
    // A dismissed chooser fires "cancel" (it does not always bubble, so listen while capturing).
    document.addEventListener("cancel", (event) => {
      if (event.target instanceof Element && event.target.matches(".pending-file-input")) {
        const manager = PipelinesManager.current();
        if (!manager) return;
        manager._approvalHold.choosing = false;
        manager._releaseApprovalHold();
      }
    }, true);
    for (const type of ["dragenter", "dragover", "dragleave", "drop"]) {
      document.addEventListener(type, (event) => PipelinesManager.current()?._onDrag(event));
    }
  }

  _audit(method, ...args) {
    const audit = this.audit;
    if (audit && typeof audit[method] === "function") return audit[method](...args);
    return undefined;
  }

  _onClick(event) {
    const target = event.target;
    if (!(target instanceof Element)) return;
    const data = (el) => el.dataset;
    const auditId = (el) => parseInt(el.dataset.auditId, 10);

    const download = target.closest(".download-file-btn");
    if (download) {
      event.stopPropagation();
      if (download.dataset.fileId) this.files?.downloadFile(download.dataset.fileId);
      return;
    }
    const stepRow = target.closest(".pipeline-step-row");
    if (stepRow) {
      const index = parseInt(stepRow.dataset.stepIndex, 10);
      if (!Number.isNaN(index)) {
        this.runs?.toggleStep(index, stepRow.dataset.pipelineId);
        return;
      }
    }
    const has = (name) => target.classList.contains(name);
    const d = data(target);
    if (has("start-pipeline-btn")) return void this.runs?.startPipeline(d.pipelineId);
    if (has("view-pipeline-btn")) return void this.showPipelineDetail(d.pipelineId);
    if (has("view-run-btn") && d.pipelineId) {
      this._showSection("pipeline-run-section");
      return void this.runs?.showRunStatus(d.pipelineId);
    }
    if (has("view-run-logs-btn") && d.pipelineId && d.runId) return void this.showRunLogs(d.pipelineId, d.runId);
    if (has("delete-pipeline-btn")) return void this.deletePipeline(d.pipelineId);
    if (has("cancel-pipeline-btn")) return void this.runs?.cancelPipeline(d.pipelineId);
    if (has("approve-pipeline-btn")) return void this.runs?.approvePipeline(d.pipelineId, d.runId, "approve");
    if (has("reject-pipeline-btn")) return void this.runs?.approvePipeline(d.pipelineId, d.runId, "reject");
    if (has("view-audit-trail-btn")) return void this._audit("showAuditTrail", d.pipelineId);
    if (has("view-audit-detail-btn")) return void this._audit("showAuditDetail", d.pipelineId, auditId(target));
    if (has("revert-audit-btn")) return void this._audit("revertAuditEntry", d.pipelineId, auditId(target));
    if (has("delete-audit-entry-btn")) return void this._audit("deleteAuditEntry", d.pipelineId, auditId(target));
    if (has("delete-old-audit-btn")) return void this._audit("deleteOldAuditEntries", d.pipelineId);
    if (has("back-to-audit-btn")) return void this._audit("showAuditTrail", d.pipelineId);
    // The audit trail's "Back to Pipeline" returns to that pipeline's detail, not to the list.
    if (has("back-to-pipeline-btn")) return void this.showPipelineDetail(d.pipelineId);
    if (target.id === "create-pipeline-btn") return void this.showCreateForm();
    if (has("cancel-create-pipeline-btn")) return void this._backToList();
    if (target.id === "refresh-pipelines-btn") {
      // Refresh means now: the load gate would otherwise keep a stale or failed list.
      this.invalidate();
      return void this.init();
    }
    if (target.id === "write-ops-dashboard-btn") return void this._audit("showWriteOpsDashboard");
    if (has("dashboard-view-audit-btn")) return void this._audit("showAuditDetailFromDashboard", d.pipelineId, auditId(target));
    if (has("back-to-dashboard-btn")) return void this._audit("showWriteOpsDashboard");
    if (has("dashboard-rollback-run-btn")) return void this._audit("rollbackRun", d.runId);
    const toggle = target.closest(".dashboard-run-toggle");
    if (toggle && toggle.dataset.runId !== undefined) return void this._audit("handleDashboardToggle", toggle.dataset.runId);
    if (has("dashboard-revert-btn")) return void this._audit("rollbackFromDashboard", d.pipelineId, auditId(target));
    if (target.id === "dashboard-bulk-delete-btn") return void this._audit("bulkDeleteAudit");
    if (has("pending-approval-toggle")) {
      const runId = String(d.runId ?? "");
      if (this._expandedApprovals.has(runId)) this._expandedApprovals.delete(runId);
      else this._expandedApprovals.add(runId);
      return void this._fetchPendingApprovals();
    }
    if (has("pending-approve-btn")) return void this._handlePendingApproval(d.pipelineId, d.runId, "approve");
    if (has("pending-reject-btn")) return void this._handlePendingApproval(d.pipelineId, d.runId, "reject");
    const pendingZone = target.closest(".pending-file-dropzone");
    if (pendingZone) {
      if (target.tagName === "INPUT") return;
      const input = pendingZone.querySelector(".pending-file-input");
      if (input) {
        this._approvalHold.choosing = true;
        input.click();
      }
      return;
    }
    const uploadZone = target.closest("#file-upload-dropzone");
    if (uploadZone) {
      if (target.tagName === "INPUT") return;
      document.getElementById("file-upload-input")?.click();
      return;
    }
    if (has("back-to-list-btn") && target.closest("#view-pipelines") && !target.closest("#pipeline-audit-section")) {
      this.runs?.stopPolling();
      this._backToList();
    }
  }

  _onChange(event) {
    const target = event.target;
    if (!(target instanceof Element)) return;
    if (target.id === "dashboard-filter-operation" || target.id === "dashboard-filter-reverted") {
      this._audit("handleDashboardFilterChange");
      return;
    }
    if (target.id === "file-upload-input") {
      const file = target.files?.[0];
      const zone = document.getElementById("file-upload-dropzone");
      const pipelineId = zone?.dataset.pipelineId;
      const runId = zone?.dataset.runId;
      if (file && pipelineId && runId) this.files?.uploadFileForRun(pipelineId, runId, file);
      return;
    }
    if (target.matches(".pending-file-input")) {
      this._approvalHold.choosing = false;
      const file = target.files?.[0];
      const zone = target.closest(".pending-file-dropzone");
      if (file) this._uploadFromCard(zone, file);
      else this._releaseApprovalHold();
    }
  }

  static _paintZone(zone, active) {
    zone.style.background = active ? "rgba(32, 201, 151, 0.15)" : "";
    zone.style.borderColor = active ? "#20c997" : "";
  }

  _onDrag(event) {
    const target = event.target;
    if (!(target instanceof Element)) return;
    const zone = target.closest("#file-upload-dropzone, .pending-file-dropzone");
    if (!zone) return;
    const pending = zone.classList.contains("pending-file-dropzone");
    if (event.type === "dragenter" || event.type === "dragover") {
      event.preventDefault();
      PipelinesManager._paintZone(zone, true);
      if (pending) this._approvalHold.dragging = true;
      return;
    }
    if (event.type === "dragleave") {
      const into = event.relatedTarget;
      if (into instanceof Node && zone.contains(into)) return;
      PipelinesManager._paintZone(zone, false);
      if (pending) {
        this._approvalHold.dragging = false;
        this._releaseApprovalHold();
      }
      return;
    }
    // drop
    event.preventDefault();
    PipelinesManager._paintZone(zone, false);
    const file = event.dataTransfer?.files?.[0];
    if (pending) {
      this._approvalHold.dragging = false;
      if (file) this._uploadFromCard(zone, file);
      else this._releaseApprovalHold();
      return;
    }
    const pipelineId = zone.dataset.pipelineId;
    const runId = zone.dataset.runId;
    if (file && pipelineId && runId) this.files?.uploadFileForRun(pipelineId, runId, file);
  }
}

window.PipelinesManager = PipelinesManager;
