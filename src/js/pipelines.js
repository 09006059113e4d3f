// Pipelines: the list of the server's pipelines, one pipeline's definition and run history,
// a run's full log, creating and deleting pipelines (admins), and the cards of runs that wait
// for an approval or a file. The runs, files and audit sub-managers draw their own sections;
// the view's one event table below, to which each of them adds its rows, routes every event.
//
// Only one section shows at a time, and it shows one item: every request drawn into it goes
// through the answer slot "panel", so opening another item (or going back) makes the answers
// still on their way for the former one stale.

// The section's name, a heading or a description as markup, isolated for bidirectional text.
function pipelineText(value) {
  return `<bdi>${VykUtils.escapeHtml(value)}</bdi>`;
}

function pipelineMessage(error) {
  return error?.message ?? String(error);
}

class PipelinesManager extends ListManager {
  static globalName = "pipelinesManager";
  static root = "view-pipelines";
  static sections = ["pipelines-list-card", "pipeline-detail-section", "pipeline-run-section", "create-pipeline-section",
    "pipeline-audit-section", "pipeline-write-dashboard-section"];
  static outputs = ["pipelines-list", "pipeline-detail", "pipeline-run-status", "create-pipeline-form", "pipeline-audit",
    "pipeline-write-dashboard"];

  // The identifier rule of the create form. The hyphen is escaped so that the pattern also
  // compiles where browsers read `pattern` with the v flag (an invalid pattern is ignored).
  static ID_PATTERN = "[a-z0-9_\\-]+";
  static ID_MESSAGE = "Unique identifier (lowercase, hyphens, underscores)";

  static _ownEvents = {
    click: {
      viewPipeline: (m, el) => m.showPipelineDetail(el.dataset.pipelineId),
      viewRunLogs: (m, el) => m.showRunLogs(el.dataset.pipelineId, el.dataset.runId),
      deletePipeline: (m, el) => m.deletePipeline(el.dataset.pipelineId, el),
      backToList: (m) => m._backToList(),
      cancelCreate: (m) => m._backToList(),
      "#create-pipeline-btn": (m) => m.showCreateForm(),
      // Refresh means now: the load gate would otherwise keep a stale or failed list.
      "#refresh-pipelines-btn": (m) => {
        m.invalidate();
        m.init();
      },
      toggleApproval: (m, el) => m._toggleApproval(el.dataset.runId),
      approvePending: (m, el) => m._handlePendingApproval(el.dataset.pipelineId, el.dataset.runId, "approve", el),
      rejectPending: (m, el) => m._handlePendingApproval(el.dataset.pipelineId, el.dataset.runId, "reject", el),
      pendingFileZone: (m, el, ev) => m._chooseCardFile(el, ev),
    },
    change: {
      pendingFileInput: (m, el) => m._cardFileChosen(el),
    },
    // A dismissed chooser fires "cancel" at its input.
    cancel: {
      pendingFileInput: (m) => m._cardChooserClosed(),
    },
    submit: {
      "#create-pipeline-form-element": (m, el, ev) => m.createPipeline(ev),
    },
  };

  // One table for the whole view; the sub-managers' rows come first in the order they are listed.
  static events = PipelinesManager._mergeEvents([
    PipelinesManager._ownEvents,
    PipelineRunManager.events,
    PipelineAuditManager.events,
    PipelineFilesManager.events,
    // The drop zones: the start dialog's, the run view's and a waiting run's card.
    PipelineFilesManager.dropEvents({
      ...PipelineRunManager.dropRows,
      "#file-upload-dropzone": (m, el, ev) => m.files._dropOnRunZone(el, ev),
      pendingFileZone: (m, el, ev) => m._dropOnCard(el, ev),
    }),
  ]);

  static _mergeEvents(tables) {
    const merged = {};
    for (const table of tables) {
      for (const [type, rows] of Object.entries(table)) merged[type] = { ...merged[type], ...rows };
    }
    return merged;
  }

  constructor(api) {
    super(api);
    this.pipelines = [];
    this.currentPipelineId = null;
    this._loadFailed = false;
    this._panelSerial = 0;
    this.runs = new PipelineRunManager(this);
    this.files = new PipelineFilesManager(this);
    this.audit = new PipelineAuditManager(this);
    this._expandedApprovals = new Set();
    // While a card's file chooser or a drag over a card is open, or a card's upload runs, the
    // cards are not redrawn (that would replace the input holding the chosen file); the newest
    // list waits in _deferredApprovals and is drawn once the hold ends.
    this._approvalHold = { choosing: false, dragging: false, uploading: 0 };
    this._deferredApprovals = null;
    this._drawnApprovals = null;
  }

  // Nothing a former manager or account opened stays: no start dialog, no admin's create button.
  static resetView() {
    super.resetView();
    PipelineRunManager.removeStartDialog();
    document.getElementById("create-pipeline-btn")?.remove();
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

  // The manager the shell holds, under the sign-in it was made for: only it draws or alerts.
  isCurrent() {
    return PipelinesManager.current() === this && window.App?.api === this.api;
  }

  async load() {
    if (!(await this.loadUserRoles())) return;
    // An admin can create while the list is on its way.
    if (this.isAdmin()) this.showCreateButton();
    if (!(await this.loadPipelines())) return;
    this.renderPipelinesList();
    // The shell's poll may have answered before this manager existed.
    const known = window.App?._pendingApprovals;
    if (Array.isArray(known) && this._drawnApprovals === null) this.showPendingApprovals(known);
    this.markLoaded();
  }

  // A manager dropped by the shell stops its run polling and its start dialog.
  destroy() {
    super.destroy();
    this.runs.stopPolling();
    this.runs.closeStartDialog(null);
  }

  // Loads the list; answers false when the answer is no longer wanted (nothing is to be drawn).
  async loadPipelines() {
    const list = document.getElementById("pipelines-list");
    if (list) list.innerHTML = VykUtils.skeleton(3);
    const answer = await this.answers.fetch("list", () => this.api.request("/api/pipelines"));
    if (answer.stale) return false;
    this._loadFailed = Boolean(answer.error);
    this.pipelines = answer.error ? [] : VykUtils.listFrom(answer.value, "pipelines");
    if (answer.error) this.loadFailed(answer.error);
    return true;
  }

  async reloadList() {
    if (await this.loadPipelines()) this.renderPipelinesList();
  }

  findPipeline(pipelineId) {
    return this.pipelines.find((p) => p && String(p.pipeline_id) === String(pipelineId)) ?? null;
  }

  renderPipelinesList() {
    const list = document.getElementById("pipelines-list");
    if (!list || this._loadFailed || !this.isCurrent()) return;
    if (this.pipelines.length === 0) {
      list.innerHTML = '<p class="pipelines-empty">No pipelines available. Create one to get started.</p>';
      return;
    }
    const admin = this.isAdmin();
    list.innerHTML = this.pipelines.map((p) => this._rowMarkup(p, admin)).join("");
  }

  _rowMarkup(p, admin) {
    const esc = VykUtils.escapeHtml;
    const enabled = p.enabled !== false;
    const id = esc(p.pipeline_id);
    const lastRun = p.last_run && typeof p.last_run === "object" ? p.last_run : null;
    const steps = p.step_count ?? (Array.isArray(p.steps) ? p.steps.length : null);
    const meta = [];
    if (steps !== null && steps !== undefined) meta.push(`Steps: ${esc(steps)}`);
    if (lastRun?.started_at) meta.push(`Last run: ${esc(VykUtils.formatTimestamp(lastRun.started_at))}`);
    if (lastRun?.duration_seconds) meta.push(`Duration: ${esc(VykUtils.formatDuration(lastRun.duration_seconds))}`);
    const named = esc(p.pipeline_name || p.pipeline_id);
    const button = (action, cls, label, extra = "") =>
      `<button type="button" class="btn ${cls} btn-small" data-action="${action}" data-pipeline-id="${id}" aria-label="${label} ${named}"${extra}>${label}</button>`;
    const buttons = [];
    if (enabled) buttons.push(button("startPipeline", "btn-primary start-pipeline-btn", "Start"));
    buttons.push(button("viewPipeline", "btn-secondary view-pipeline-btn", "Details"));
    if (lastRun?.run_id) buttons.push(button("viewRun", "btn-secondary view-run-btn", "Last Run", ` data-run-id="${esc(lastRun.run_id)}"`));
    if (admin) buttons.push(button("deletePipeline", "btn-danger delete-pipeline-btn", "Delete"));
    return `<div class="pipeline-row${enabled ? "" : " pipeline-disabled"}" data-pipeline-id="${id}">
        <div class="pipeline-row-main">
          <div class="pipeline-row-title"><strong class="pipeline-name">${pipelineText(p.pipeline_name || p.pipeline_id)}</strong>
            ${VykUtils.triggerBadge(PipelinesManager.triggerOf(p))}
            ${lastRun?.status ? VykUtils.statusBadge(lastRun.status) : ""}
            ${enabled ? "" : "<em>disabled</em>"}</div>
          <div class="pipeline-row-desc">${pipelineText(p.description || "No description")}</div>
          ${meta.length ? `<div class="pipeline-row-meta">${meta.join(" | ")}</div>` : ""}
        </div>
        <div class="pipeline-row-actions">${buttons.join("")}</div>
      </div>`;
  }

  showCreateButton() {
    if (document.getElementById("create-pipeline-btn")) return;
    const header = document.querySelector("#pipelines-list-card .pipelines-list-actions");
    if (!header) return;
    const button = document.createElement("button");
    button.type = "button";
    button.id = "create-pipeline-btn";
    button.className = "btn btn-primary btn-small";
    button.textContent = "+ Create Pipeline";
    header.append(button);
  }

  // ---------- the one section shown ----------

  // Shows a section for one item (or none). The run poll belongs to the run view alone: any
  // other section stops it, and the run view starts its own.
  openPanel(sectionId, pipelineId) {
    this.runs.stopPolling();
    this._panelSerial += 1;
    if (pipelineId !== undefined) this.currentPipelineId = pipelineId;
    this.showSection(sectionId);
    return document.getElementById(sectionId);
  }

  // Tells later whether the section shown now is still the one shown (by this live manager).
  panelWatch() {
    const serial = this._panelSerial;
    return () => this._panelSerial === serial && this.isCurrent();
  }

  _backToList() {
    this.runs.stopPolling();
    this.runs.expandedSteps.clear();
    this._panelSerial += 1;
    this.answers.drop("panel");
    this.showSection("pipelines-list-card");
  }

  async showPipelineDetail(pipelineId) {
    const summary = this.findPipeline(pipelineId);
    if (!summary) {
      alert("Pipeline not found");
      return;
    }
    const section = this.openPanel("pipeline-detail-section", summary.pipeline_id);
    const box = document.getElementById("pipeline-detail");
    if (!box) return;
    box.textContent = "Loading pipeline details...";
    const answer = await this.answers.fetch("panel", async () => {
      const path = `/api/pipelines/${VykUtils.pathSegment(summary.pipeline_id)}`;
      const detail = await this.api.request(path);
      const runs = await this.api.request(`${path}/runs`).then((value) => ({ value }), (error) => ({ error }));
      return { detail, runs };
    });
    if (answer.stale) return;
    if (answer.error) {
      box.innerHTML = `<p class="error-message">Failed to load pipeline details: ${VykUtils.escapeHtml(pipelineMessage(answer.error))}</p>`;
      return;
    }
    const detail = answer.value.detail && typeof answer.value.detail === "object" ? answer.value.detail : {};
    const id = detail.pipeline_id ?? summary.pipeline_id;
    box.innerHTML = this._detailMarkup(detail, id, answer.value.runs);
    VykUtils.keepCellWords(box);
    VykUtils.reveal(section);
    this.files.loadPipelineFiles(id);
  }

  _detailMarkup(detail, id, runs) {
    const esc = VykUtils.escapeHtml;
    const idAttr = esc(id);
    const trigger = PipelinesManager.triggerOf(detail);
    const definition = detail.yaml_definition ?? detail.definition;
    let definitionText;
    if (definition === undefined || definition === null) definitionText = "No YAML definition available";
    else if (typeof definition === "string") definitionText = definition;
    else definitionText = JSON.stringify(definition, null, 2);
    const startLabel = trigger === "file_upload" ? "📎 Upload &amp; Run" : "Start Pipeline";
    const cancel = this.isAdmin()
      ? `<button type="button" class="btn btn-danger cancel-pipeline-btn" data-action="cancelRun" data-pipeline-id="${idAttr}">Cancel Active Run</button>`
      : "";
    return `<div class="pipeline-section-header">
        <h3>${pipelineText(detail.pipeline_name || id)}</h3>
        <button type="button" class="btn btn-secondary btn-small back-to-list-btn" data-action="backToList">Back to List</button>
      </div>
      <div class="pipeline-badges">${VykUtils.triggerBadge(trigger)} ${VykUtils.statusBadge(detail.last_run?.status || "never_run")}
        ${detail.enabled === false ? "<em>Disabled</em>" : ""}</div>
      <p class="pipeline-description">${pipelineText(detail.description || "No description")}</p>
      <h4>Pipeline Definition</h4>
      <pre class="pipeline-code">${esc(definitionText)}</pre>
      ${PipelinesManager._constraintsMarkup(detail.constraints)}
      ${PipelinesManager._parametersMarkup(detail.parameters)}
      <h4>Run History</h4>
      ${PipelinesManager._historyMarkup(runs, idAttr)}
      <div id="pipeline-all-files" data-pipeline-id="${idAttr}"></div>
      <div class="pipeline-footer">
        <button type="button" class="btn btn-primary start-pipeline-btn" data-action="startPipeline" data-pipeline-id="${idAttr}">${startLabel}</button>
        <button type="button" class="btn btn-secondary view-audit-trail-btn" data-action="viewAuditTrail" data-pipeline-id="${idAttr}">Audit Trail</button>
        ${cancel}
      </div>`;
  }

  static _constraintsMarkup(c) {
    if (!c || typeof c !== "object") return "";
    const esc = VykUtils.escapeHtml;
    const chips = [];
    const numbers = [["max_rows_read", "Max Rows Read:"], ["max_rows_created", "Max Rows Created:"],
      ["max_rows_updated", "Max Rows Updated:"], ["max_rows_deleted", "Max Rows Deleted:"], ["max_diff_rows", "Max Diff Rows:"]];
    for (const [key, label] of numbers) {
      if (c[key] !== null && c[key] !== undefined) chips.push(`<span class="pipeline-chip">${label} ${esc(c[key])}</span>`);
    }
    if (c.enable_audit_trail !== null && c.enable_audit_trail !== undefined) {
      chips.push(`<span class="pipeline-chip">Audit Trail: ${c.enable_audit_trail ? "Enabled" : "Disabled"}</span>`);
    }
    return `<h4>Constraints</h4><div class="pipeline-chips">${chips.join("")}</div>`;
  }

  static _parametersMarkup(parameters) {
    if (!Array.isArray(parameters) || parameters.length === 0) return "";
    const esc = VykUtils.escapeHtml;
    const rows = parameters.map((p) => `<tr><td>${pipelineText(p?.name)}</td><td>${esc(p?.type || "string")}</td>
      <td>${p?.required ? "Yes" : "No"}</td><td>${pipelineText(p?.default_value ?? "-")}</td></tr>`).join("");
    return `<h4>Parameters</h4><div class="table-wrap"><table class="pipeline-parameters">
      <thead><tr><th>Name</th><th>Type</th><th>Required</th><th>Default</th></tr></thead><tbody>${rows}</tbody></table></div>`;
  }

  // A history that could not be loaded says so: it is not an empty one.
  static _historyMarkup(runs, idAttr) {
    const esc = VykUtils.escapeHtml;
    if (runs.error) {
      console.warn("Could not load the run history:", pipelineMessage(runs.error));
      return `<p class="error-message">Failed to load run history: ${esc(pipelineMessage(runs.error))}</p>`;
    }
    const list = VykUtils.listFrom(runs.value, "runs");
    if (list.length === 0) return '<p class="muted">No runs yet</p>';
    const rows = list.map((r) => {
      const duration = r?.duration_seconds !== null && r?.duration_seconds !== undefined
        ? VykUtils.formatDuration(r.duration_seconds) : "-";
      return `<tr><td class="mono">${esc(String(r?.run_id ?? "").slice(0, 8))}</td><td>${VykUtils.statusBadge(r?.status)}</td>
        <td>${esc(VykUtils.formatTimestamp(r?.started_at ?? r?.created_at))}</td><td>${esc(duration)}</td>
        <td><button type="button" class="btn btn-secondary btn-small view-run-logs-btn" data-action="viewRunLogs" data-pipeline-id="${idAttr}" data-run-id="${esc(r?.run_id)}" aria-label="Logs of run ${esc(String(r?.run_id ?? "").slice(0, 8))}">Logs</button></td></tr>`;
    }).join("");
    return `<div class="table-wrap"><table class="pipeline-run-history">
      <thead><tr><th>Run ID</th><th>Status</th><th>Started</th><th>Duration</th><th>Actions</th></tr></thead><tbody>${rows}</tbody></table></div>`;
  }

  async showRunLogs(pipelineId, runId) {
    if (!pipelineId || !runId) return;
    const section = this.openPanel("pipeline-run-section", pipelineId);
    const box = document.getElementById("pipeline-run-status");
    if (!box) return;
    box.textContent = "Loading logs...";
    const esc = VykUtils.escapeHtml;
    const answer = await this.answers.fetch("panel", () =>
      this.api.request(`/api/pipelines/${VykUtils.pathSegment(pipelineId)}/runs/${VykUtils.pathSegment(runId)}/logs`));
    if (answer.stale) return;
    const back = '<button type="button" class="btn btn-secondary btn-small back-to-list-btn" data-action="backToList">Back to List</button>';
    if (answer.error) {
      box.innerHTML = `<div class="pipeline-section-header"><h3>Run Logs</h3>${back}</div>
        <p class="error-message">Failed to load logs: ${esc(pipelineMessage(answer.error))}</p>`;
      return;
    }
    const logs = VykUtils.listFrom(answer.value, "logs");
    const groups = new Map([["", []]]);
    for (const entry of logs) {
      const key = entry?.step_name ? String(entry.step_name) : "";
      if (!groups.has(key)) groups.set(key, []);
      groups.get(key).push(entry);
    }
    const body = logs.length === 0 ? '<p class="muted">No log entries recorded for this run.</p>'
      : [...groups].filter(([, entries]) => entries.length > 0).map(([name, entries]) => `<div class="pipeline-log-group">
          <div class="pipeline-log-label">${name ? pipelineText(name) : "Pipeline"}</div>
          <div class="pipeline-log-block">${entries.map((e) => VykUtils.formatLogLine(e)).join("")}</div>
        </div>`).join("");
    box.innerHTML = `<div class="pipeline-section-header">
        <h3>Full Run Log <span class="mono pipeline-tag">${esc(String(runId ?? "").slice(0, 8))}</span></h3>
        <div class="pipeline-section-actions"><button type="button" class="btn btn-secondary btn-small view-run-btn" data-action="viewRun" data-pipeline-id="${esc(pipelineId)}">Back to Run</button>
        ${back}</div>
      </div>${body}`;
    VykUtils.reveal(section);
  }

  showCreateForm() {
    if (!this.isAdmin()) {
      alert("Only admins can create pipelines");
      return;
    }
    const section = this.openPanel("create-pipeline-section");
    this.answers.drop("panel");
    const box = document.getElementById("create-pipeline-form");
    if (!box) return;
    box.innerHTML = PipelinesManager._createFormMarkup();
    VykUtils.reveal(section);
    VykUtils.focusFirst(section);
  }

  static _createFormMarkup() {
    const esc = VykUtils.escapeHtml;
    const yamlExample = ["steps:", "  - name: Read source data", "    action: read", "    system: MSSQL",
      "    bridge_name: my_bridge", "    containers:", "      - mydb.dbo", "    collection: source_table", "    fields:",
      "      - id", "      - name", "      - amount", "  - name: Write to destination", "    action: write", "    system: MSSQL",
      "    bridge_name: my_bridge", "    containers:", "      - mydb.dbo", "    collection: dest_table", "    input: previous_step"]
      .map(esc).join("&#10;");
    const parameterExample = esc('[{"name": "start_date", "type": "string", "required": false, "default_value": "2024-01-01"}]');
    const constraint = (name, label) => `<div class="form-group"><label for="create-pipeline-${name}">${label}</label>
      <input type="number" id="create-pipeline-${name}" name="${name}" min="0" placeholder="No limit"></div>`;
    return `<div class="pipeline-section-header"><h3>Create New Pipeline</h3>
        <button type="button" class="btn btn-secondary btn-small cancel-create-pipeline-btn" data-action="cancelCreate">Cancel</button></div>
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

  // The body of the create form, or an error text that says why there is none.
  static _createBody(form) {
    const value = (name) => (form.elements.namedItem(name)?.value ?? "");
    // The browser enforces the pattern too, but one that cannot compile it ignores the rule
    // without a word; the script's own check keeps a bad id from reaching the server.
    const idText = value("pipeline_id");
    if (!new RegExp(`^(?:${PipelinesManager.ID_PATTERN})$`).test(idText)) return { error: PipelinesManager.ID_MESSAGE, field: "pipeline_id" };
    let parameters = null;
    const parametersText = value("parameters");
    if (parametersText.trim() !== "") {
      try {
        parameters = JSON.parse(parametersText);
      } catch (error) {
        return { error: `Invalid parameters JSON: ${error.message}` };
      }
    }
    const constraints = {};
    for (const name of ["max_rows_read", "max_rows_created", "max_rows_updated", "max_rows_deleted", "max_diff_rows"]) {
      const text = value(name);
      if (text !== "") constraints[name] = parseInt(text, 10);
    }
    return { body: {
      pipeline_id: idText,
      pipeline_name: value("pipeline_name"),
      description: value("description") || null,
      trigger_type: value("trigger_type"),
      yaml_definition: value("yaml_definition"),
      constraints: Object.keys(constraints).length > 0 ? constraints : null,
      parameters: Array.isArray(parameters) && parameters.length > 0 ? parameters : null,
    } };
  }

  createPipeline(event) {
    event.preventDefault();
    const form = event.target;
    const submit = form.querySelector('button[type="submit"]');
    return this.actions.run("create", submit, async () => {
      const built = PipelinesManager._createBody(form);
      if (built.error) {
        alert(built.error);
        if (built.field) VykUtils.moveFocus(form.elements.namedItem(built.field));
        return;
      }
      if (submit) submit.textContent = "Creating...";
      const answer = await this.answers.fetch("action:create", () =>
        this.api.request("/api/pipelines", { method: "POST", body: JSON.stringify(built.body) }));
      if (submit) submit.textContent = "Create Pipeline";
      if (answer.stale) return;
      if (answer.error) {
        alert(`Failed to create pipeline: ${pipelineMessage(answer.error)}`);
        return;
      }
      await this.reloadList();
      if (!this.isCurrent()) return;
      this._backToList();
      alert("Pipeline created successfully!");
    });
  }

  // The shared confirmation dialog; the browser's own when the dialog is not in the page.
  static confirm(title, message, confirmText = "Delete") {
    const parts = ["delete-confirm-modal", "delete-confirm-title", "delete-confirm-message", "delete-confirm-ok",
      "delete-confirm-cancel"];
    if (typeof window.App?.confirmAction === "function" && parts.every((id) => document.getElementById(id))) {
      // The dialog's other users expect their default title back.
      return window.App.confirmAction({ title, message, confirmText }).finally(() => {
        document.getElementById("delete-confirm-title").textContent = "Delete Report";
      });
    }
    return Promise.resolve(window.confirm(message));
  }

  async deletePipeline(pipelineId, control) {
    const pipeline = this.findPipeline(pipelineId);
    if (!pipeline) {
      alert("Pipeline not found");
      return;
    }
    await this.actions.run(`delete:${pipeline.pipeline_id}`, control, async () => {
      const refocus = VykFocus.nearby(control);
      const name = VykUtils.isolate(pipeline.pipeline_name || pipeline.pipeline_id);
      const yes = await PipelinesManager.confirm("Delete Pipeline", `Delete pipeline "${name}"? This cannot be undone.`, "Delete");
      if (!yes) return;
      const answer = await this.answers.fetch("action:delete", async () =>
        this.api.request(`/api/pipelines/${VykUtils.pathSegment(pipeline.pipeline_id)}`, { method: "DELETE" }));
      if (answer.stale) return;
      if (answer.error) {
        alert(`Failed to delete pipeline: ${pipelineMessage(answer.error)}`);
        return;
      }
      await this.reloadList();
      if (!this.isCurrent()) return;
      refocus();
      alert("Pipeline deleted successfully");
    });
  }

  // ---------- approval cards ----------

  // The shell owns the list: it draws the answer in the banner and, through
  // showPendingApprovals, in these cards.
  _fetchPendingApprovals() {
    return window.App?.refreshPendingApprovals?.();
  }

  _toggleApproval(runId) {
    const key = String(runId ?? "");
    if (this._expandedApprovals.has(key)) this._expandedApprovals.delete(key);
    else this._expandedApprovals.add(key);
    return this._fetchPendingApprovals();
  }

  _approvalHeld() {
    const hold = this._approvalHold;
    return hold.choosing || hold.dragging || hold.uploading > 0;
  }

  _releaseApprovalHold() {
    if (this._approvalHeld() || this._deferredApprovals === null) return;
    const list = this._deferredApprovals;
    this._deferredApprovals = null;
    this.showPendingApprovals(list);
  }

  static _approvalKey(runId) {
    return `approval:${String(runId ?? "")}`;
  }

  // Draws the approval cards of a pending-approvals list (the shell's poll hands each new one).
  showPendingApprovals(list) {
    if (!this.isCurrent()) return;
    const approvals = Array.isArray(list) ? list : [];
    if (this._approvalHeld()) {
      this._deferredApprovals = approvals;
      return;
    }
    const container = document.getElementById("pending-approvals-container");
    if (!container) return;
    // An unchanged list is not redrawn: the cards (and what the user has open in them) stay.
    const busy = approvals.map((a) => String(a?.run_id ?? ""))
      .filter((runId) => this.actions.isRunning(PipelinesManager._approvalKey(runId)));
    const drawn = JSON.stringify([approvals, [...this._expandedApprovals].sort(), busy.sort()]);
    if (drawn === this._drawnApprovals) return;
    this._drawnApprovals = drawn;
    container.innerHTML = approvals.map((a) => this._approvalCard(a)).join("");
    container.classList.toggle("hidden", approvals.length === 0);
  }

  _approvalCard(a) {
    const esc = VykUtils.escapeHtml;
    const runId = String(a?.run_id ?? "");
    const expanded = this._expandedApprovals.has(runId);
    const type = a?.approval_type || "manual";
    const ids = `data-pipeline-id="${esc(a?.pipeline_id)}" data-run-id="${esc(runId)}"`;
    const named = esc(a?.pipeline_name || a?.pipeline_id);
    const header = `<div class="pending-approval-header">
        <span class="pending-approval-icon" aria-hidden="true">⚠</span>
        <strong class="pending-approval-name">${pipelineText(a?.pipeline_name || a?.pipeline_id)}</strong>
        ${VykUtils.statusBadge("paused_approval")}
        <span class="pending-approval-meta">Step: ${pipelineText(a?.approval_step || "?")} | Type: ${esc(type)}</span>
        ${a?.started_by ? `<span class="pending-approval-meta">by ${pipelineText(PipelinesManager.shortUser(a.started_by))}</span>` : ""}
        ${a?.started_at ? `<span class="pending-approval-meta">${esc(VykUtils.formatTimestamp(a.started_at))}</span>` : ""}
        <button type="button" class="btn btn-secondary btn-small pending-approval-toggle" data-action="toggleApproval" ${ids} aria-label="${expanded ? "Collapse" : "Review"} ${named}">${expanded ? "Collapse" : "Review"}</button>
      </div>`;
    if (!expanded) return `<div class="pending-approval-card" data-run-id="${esc(runId)}">${header}</div>`;
    const diff = a?.approval_diff && typeof a.approval_diff === "object" ? a.approval_diff : {};
    const body = type === "file_upload" ? PipelinesManager._cardUploadMarkup(diff, ids, this.files.isUploading(runId)) : this._cardDiffMarkup(diff, runId, ids, named);
    return `<div class="pending-approval-card" data-run-id="${esc(runId)}">${header}<div class="pending-approval-body">${body}</div></div>`;
  }

  static _cardUploadMarkup(diff, ids, uploading) {
    const esc = VykUtils.escapeHtml;
    const types = Array.isArray(diff.allowed_types) ? diff.allowed_types : [];
    const accept = types.map((t) => `.${t}`).join(",");
    return `<p>${pipelineText(diff.message || "This pipeline is waiting for a file upload.")}</p>
      <div class="pending-file-dropzone${uploading ? " uploading" : ""}" data-action="pendingFileZone" ${ids} role="button" tabindex="0"${uploading ? ' aria-busy="true"' : ""}>
        Click to upload a file or drag &amp; drop
        <input type="file" class="pending-file-input hidden" data-action="pendingFileInput"${accept ? ` accept="${esc(accept)}"` : ""}>
      </div>
      <div class="pending-file-status${uploading ? "" : " hidden"}"><span class="pipeline-pulse">Uploading...</span></div>`;
  }

  _cardDiffMarkup(diff, runId, ids, named) {
    const esc = VykUtils.escapeHtml;
    const chips = [];
    if (diff.step_name) chips.push(`<span class="pipeline-chip">Step: ${pipelineText(diff.step_name)}</span>`);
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
    // Busy, not disabled: a disabled button would drop the focus it has to the body.
    const busy = this.actions.isRunning(PipelinesManager._approvalKey(runId)) ? ' aria-disabled="true" aria-busy="true"' : "";
    return `${chips.length ? `<div class="pipeline-chips">${chips.join("")}</div>` : ""}${parts.join("")}
      <div class="pending-approval-actions">
        <button type="button" class="btn btn-primary btn-small pending-approve-btn" data-action="approvePending" ${ids} aria-label="Approve ${named}"${busy}>Approve</button>
        <button type="button" class="btn btn-danger btn-small pending-reject-btn" data-action="rejectPending" ${ids} aria-label="Reject ${named}"${busy}>Reject</button>
      </div>`;
  }

  static _cardButtons(runId) {
    return [...document.querySelectorAll(".pending-approve-btn, .pending-reject-btn")].filter((b) => b.dataset.runId === runId);
  }

  // Approve or reject from a card, once at a time per run; then the cards and the list catch up.
  // The card leaves with its run: the focus goes to the next card's Review (which only opens it),
  // else the previous one's, else the list's heading, never to another run's Approve or Reject.
  async _handlePendingApproval(pipelineId, runId, action, control) {
    const key = String(runId ?? "");
    const refocus = VykFocus.nearby(control, { like: ".pending-approval-toggle" });
    const card = control?.closest(".pending-approval-card");
    const named = card?.querySelector(".pending-approval-name")?.textContent ?? "";
    // The card's buttons stay busy until it is drawn again (the pressed one with the focus), so
    // none of them starts a second decision meanwhile.
    const posted = await this.actions.run(PipelinesManager._approvalKey(key), null, async () => {
      for (const button of PipelinesManager._cardButtons(key)) VykBusy.mark(button);
      const answer = await this.answers.fetch(`action:${PipelinesManager._approvalKey(key)}`, async () => {
        const path = `/api/pipelines/${VykUtils.pathSegment(pipelineId)}/runs/${VykUtils.pathSegment(runId)}/approve`;
        return this.api.request(path, { method: "POST", body: JSON.stringify({ action }) });
      });
      if (answer.stale) return false;
      if (answer.error) {
        alert(`Failed to ${action}: ${pipelineMessage(answer.error)}`);
        for (const button of PipelinesManager._cardButtons(key)) VykBusy.clear(button);
        return false;
      }
      this._expandedApprovals.delete(key);
      VykAnnouncer.status(`${action === "approve" ? "Approved" : "Rejected"} ${VykUtils.isolate(named)}`);
      return true;
    });
    if (!posted) return;
    await this._fetchPendingApprovals();
    refocus();
    await this.reloadList();
  }

  _chooseCardFile(zone, event) {
    if (event.target instanceof HTMLInputElement) return;
    const input = zone.querySelector(".pending-file-input");
    if (!input) return;
    this._approvalHold.choosing = true;
    input.click();
  }

  _cardFileChosen(input) {
    this._approvalHold.choosing = false;
    const file = PipelineFilesManager.chosenFile(input);
    if (file) this._uploadFromCard(input.closest(".pending-file-dropzone"), { file, others: [] });
    else this._releaseApprovalHold();
  }

  _cardChooserClosed() {
    this._approvalHold.choosing = false;
    this._releaseApprovalHold();
  }

  // A card's file goes to the waiting run; the cards stay as they are until it is sent.
  async _uploadFromCard(zone, { file, others }) {
    const pipelineId = zone?.dataset.pipelineId;
    const runId = zone?.dataset.runId;
    if (!file || !pipelineId || !runId) {
      this._releaseApprovalHold();
      return;
    }
    PipelineFilesManager.noteAtZone(zone, PipelineFilesManager.notTakenNote(others));
    this._approvalHold.uploading += 1;
    let sent = false;
    try {
      sent = await this.files.uploadFileForRun(pipelineId, runId, file, zone);
    } finally {
      this._approvalHold.uploading -= 1;
    }
    if (sent) {
      this._expandedApprovals.delete(String(runId));
      await this._fetchPendingApprovals();
    }
    this._releaseApprovalHold();
  }

  // A file dragged over a card's zone lights it and holds the cards as they are; the drop uploads
  // the first file.
  _dropOnCard(zone, event) {
    const taken = PipelineFilesManager.takeDrop(zone, event);
    if (event.type === "change" && !taken) return;
    this._approvalHold.dragging = zone.classList.contains("drop-active");
    if (taken) {
      this._uploadFromCard(zone, taken);
      return;
    }
    // The engine may still hand the dropped file to the zone's catcher after this event, in the
    // same task: the cards, and the catcher with them, are drawn again only after that.
    if (!this._approvalHold.dragging) setTimeout(() => this._releaseApprovalHold(), 0);
  }
}

window.PipelinesManager = PipelinesManager;
