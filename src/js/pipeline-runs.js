// Pipeline runs: the start dialog (parameters and the input file), the run view with its step
// timeline and step logs, approving, rejecting and cancelling a run, and the 2-s status poll
// while a run is active. Reached as `pipelinesManager.runs`; its rows of the Pipelines view's
// event table are below. The run view is the Pipelines view's one section while it shows, so
// its answers go through the slot "panel" of the parent's answers.
class PipelineRunManager {
  static events = {
    click: {
      startPipeline: (m, el) => m.runs.startPipeline(el.dataset.pipelineId, el),
      viewRun: (m, el) => m.runs.showRun(el.dataset.pipelineId),
      toggleStep: (m, el) => {
        const index = parseInt(el.dataset.stepIndex, 10);
        if (!Number.isNaN(index)) m.runs.toggleStep(index, el.dataset.pipelineId);
      },
      cancelRun: (m, el) => m.runs.cancelPipeline(el.dataset.pipelineId, el),
      approveRun: (m, el) => m.runs.approvePipeline(el.dataset.pipelineId, el.dataset.runId, "approve"),
      rejectRun: (m, el) => m.runs.approvePipeline(el.dataset.pipelineId, el.dataset.runId, "reject"),
      // The dark backdrop outside the dialog's box closes it.
      startBackdrop: (m, el, ev) => {
        if (ev.target === el) VykDialog.dismiss(el);
      },
      startCancel: (m) => m.runs.closeStartDialog(null),
      startGo: (m) => m.runs._submitStartDialog(),
      startZone: (m, el, ev) => {
        if (!(ev.target instanceof HTMLInputElement)) el.querySelector(".start-modal-file-input")?.click();
      },
    },
    change: {
      startFile: (m, el) => m.runs._chooseStartFile(el.closest("#start-modal-dropzone"), { file: PipelineFilesManager.chosenFile(el), others: [] }),
    },
    // Enter in a parameter field acts as the dialog's primary button; the dialog closes as the
    // run starts, so a second Enter finds nothing to submit.
    keydown: {
      startParam: (m, el, ev) => {
        if (ev.key !== "Enter" || ev.isComposing) return;
        ev.preventDefault();
        m.runs._submitStartDialog();
      },
    },
  };

  // The start dialog's drop zone, routed by the Pipelines view with its other zones.
  static dropRows = {
    startZone: (m, el, ev) => m.runs._dropOnStartZone(el, ev),
  };

  constructor(parent) {
    this.parent = parent;
    this.api = parent.api;
    this.activeRun = null;
    this.pollInterval = null;
    this.expandedSteps = new Set();
    // Raised by every start and stop of the poll: a tick of an earlier poll ends without acting.
    this._pollGeneration = 0;
    // The open start dialog: its element, what it asks for, the chosen file and its answer.
    this._startDialog = null;
  }

  static FINAL = ["completed", "failed", "cancelled", "paused_approval"];

  static _runOf(answer) {
    return answer && typeof answer === "object" && answer.run && typeof answer.run === "object" ? answer.run : (answer || {});
  }

  // True while an approve or reject of the run view is on its way.
  get _approvalInFlight() {
    return this.parent.actions.isRunning("run-approval");
  }

  // The run view shows this pipeline now.
  isShowing(pipelineId) {
    const section = document.getElementById("pipeline-run-section");
    return Boolean(section && !section.classList.contains("hidden")) && String(this.parent.currentPipelineId) === String(pipelineId);
  }

  // ---------- starting a run ----------

  // Once at a time per pipeline, from its row or its detail, dialog included.
  async startPipeline(pipelineId, control) {
    const result = await this.parent.actions.run(`start:${pipelineId}`, control, () => this._startPipeline(pipelineId));
    // A dialog closed without starting gives the focus back to the button that opened it.
    if (result === "closed" && control instanceof HTMLElement && control.isConnected) VykUtils.moveFocus(control);
  }

  async _startPipeline(pipelineId) {
    const pipeline = this.parent.findPipeline(pipelineId);
    if (!pipeline) {
      alert("Pipeline not found");
      return undefined;
    }
    const parameters = Array.isArray(pipeline.parameters) ? pipeline.parameters.filter((p) => p && p.name) : [];
    const needsFile = PipelinesManager.triggerOf(pipeline) === "file_upload";
    if (parameters.length === 0 && !needsFile) return this._start(pipeline.pipeline_id, {});
    const choice = await this._openStartDialog(pipeline, parameters, needsFile);
    if (!choice) return "closed";
    if (choice.file) return this._startWithFile(pipeline.pipeline_id, choice.file, choice.values);
    return this._start(pipeline.pipeline_id, choice.values);
  }

  // The dialog inside the Pipelines view (so the view's table routes its events); resolves with
  // { file, values } on Start, with null when it is closed.
  _openStartDialog(pipeline, parameters, needsFile) {
    this.closeStartDialog(null);
    PipelineRunManager.removeStartDialog();
    const esc = VykUtils.escapeHtml;
    const modal = document.createElement("div");
    modal.id = "pipeline-start-modal";
    modal.className = "pipeline-start-modal";
    modal.dataset.action = "startBackdrop";
    const fields = parameters.map((p, index) => {
      const value = esc(p.default_value ?? "");
      return `<label class="pipeline-start-label" for="pipeline-start-param-${index}"><bdi>${esc(p.name)}</bdi>${p.required ? " *" : ""}</label>
        <input type="text" id="pipeline-start-param-${index}" class="pipeline-start-param" data-action="startParam" data-param-index="${index}"
          placeholder="${value}" value="${value}">`;
    }).join("");
    modal.innerHTML = `<div class="pipeline-start-box" role="dialog" aria-modal="true" aria-labelledby="pipeline-start-title">
        <h3 id="pipeline-start-title">Start: <bdi>${esc(pipeline.pipeline_name || pipeline.pipeline_id)}</bdi></h3>
        ${needsFile ? `<div class="pipeline-start-section-label">File (required)</div>
          <div id="start-modal-dropzone" class="start-modal-dropzone" data-action="startZone" role="button" tabindex="0">
            <span class="start-modal-dropzone-text">Click to select a file, or drag &amp; drop</span>
            <input type="file" class="start-modal-file-input hidden" data-action="startFile">
          </div>` : ""}
        ${parameters.length ? `<div class="pipeline-start-section-label">Parameters</div>${fields}` : ""}
        <div class="modal-actions">
          <button type="button" class="btn btn-secondary pipeline-start-cancel" data-action="startCancel">Cancel</button>
          <button type="button" class="btn btn-primary pipeline-start-go" data-action="startGo">${needsFile ? "Upload &amp; Run" : "Start"}</button>
        </div>
      </div>`;
    (document.getElementById("view-pipelines") ?? document.body).append(modal);
    return new Promise((resolve) => {
      this._startDialog = { modal, parameters, needsFile, file: null, resolve };
      VykDialog.opened(modal, { onEscape: () => this.closeStartDialog(null) });
    });
  }

  closeStartDialog(answer) {
    const dialog = this._startDialog;
    if (!dialog) return;
    this._startDialog = null;
    dialog.modal.remove();
    VykDialog.closed(dialog.modal);
    dialog.resolve(answer);
  }

  // A dialog a former manager left open goes with it.
  static removeStartDialog() {
    const modal = document.getElementById("pipeline-start-modal");
    if (!modal) return;
    modal.remove();
    VykDialog.closed(modal);
  }

  _submitStartDialog() {
    const dialog = this._startDialog;
    if (!dialog) return;
    if (dialog.needsFile && !dialog.file) {
      alert("This pipeline requires a file to start.");
      return;
    }
    const values = {};
    for (const field of dialog.modal.querySelectorAll(".pipeline-start-param")) {
      const parameter = dialog.parameters[Number(field.dataset.paramIndex)];
      const text = field.value.trim();
      if (parameter && text !== "") values[parameter.name] = text;
    }
    this.closeStartDialog({ file: dialog.file, values });
  }

  _chooseStartFile(zone, { file, others }) {
    const dialog = this._startDialog;
    if (!file || !zone || !dialog?.modal.contains(zone)) return;
    dialog.file = file;
    const esc = VykUtils.escapeHtml;
    zone.querySelector(".start-modal-dropzone-text").innerHTML = `<strong><bdi>${esc(file.name)}</bdi></strong>
      (${esc((file.size / 1024).toFixed(1))} KB)<br><span class="muted">Click to change</span>`;
    zone.classList.add("chosen");
    PipelineFilesManager.noteAtZone(zone, PipelineFilesManager.notTakenNote(others));
  }

  _dropOnStartZone(zone, event) {
    const taken = PipelineFilesManager.takeDrop(zone, event);
    if (taken) this._chooseStartFile(zone, taken);
  }

  // Posts the start; the run view opens unless the user has opened something else meanwhile.
  async _start(pipelineId, values) {
    const stillShown = this.parent.panelWatch();
    const body = Object.keys(values).length > 0 ? { input_data: values } : {};
    const answer = await this.parent.answers.fetch(`action:start:${pipelineId}`, async () =>
      this.api.request(`/api/pipelines/${VykUtils.pathSegment(pipelineId)}/start`, { method: "POST", body: JSON.stringify(body) }));
    if (answer.stale) return;
    if (answer.error) {
      alert(`Failed to start pipeline: ${answer.error?.message ?? answer.error}`);
      return;
    }
    if (!stillShown()) return;
    this.expandedSteps.clear();
    this.parent.openPanel("pipeline-run-section", pipelineId);
    this.startPolling(pipelineId);
    await this.showRunStatus(pipelineId, { reveal: true });
  }

  async _startWithFile(pipelineId, file, values) {
    const esc = VykUtils.escapeHtml;
    this.expandedSteps.clear();
    const section = this.parent.openPanel("pipeline-run-section", pipelineId);
    this.parent.answers.drop("panel");
    const stillShown = this.parent.panelWatch();
    const box = document.getElementById("pipeline-run-status");
    if (box) box.innerHTML = `<p class="pipeline-run-uploading">📎 Uploading <strong><bdi>${esc(file.name)}</bdi></strong> and starting pipeline...</p>`;
    VykUtils.reveal(section);
    const answer = await this.parent.answers.fetch(`action:start:${pipelineId}`, async () => {
      const form = new FormData();
      form.append("file", file);
      if (Object.keys(values).length > 0) form.append("parameters", JSON.stringify(values));
      return this.api.requestRaw(`/api/pipelines/${VykUtils.pathSegment(pipelineId)}/upload-and-start`, { method: "POST", body: form });
    });
    if (answer.stale) return;
    if (answer.error) {
      const message = answer.error?.message ?? answer.error;
      if (!stillShown() || !box) {
        alert(`Failed to start pipeline: ${message}`);
        return;
      }
      box.innerHTML = `<p class="error-message">Failed to start pipeline: ${esc(message)}</p>
        <button type="button" class="btn btn-secondary btn-small back-to-list-btn" data-action="backToList">Back</button>`;
      return;
    }
    if (!stillShown()) return;
    this.startPolling(pipelineId);
    await this.showRunStatus(pipelineId);
  }

  // ---------- the run view ----------

  // "Last Run" and "Back to Run": the run drawn once, without polling.
  showRun(pipelineId) {
    if (!pipelineId) return undefined;
    this.parent.openPanel("pipeline-run-section", pipelineId);
    return this.showRunStatus(pipelineId, { reveal: true });
  }

  // Asks for the status and draws it; answers the status, or null when it is not drawn (a
  // failure, which also stops the poll, or an answer no longer wanted).
  async showRunStatus(pipelineId, { reveal = false } = {}) {
    const answer = await this.parent.answers.fetch("panel", () =>
      this.api.request(`/api/pipelines/${VykUtils.pathSegment(pipelineId)}/status`));
    if (answer.stale) return null;
    const box = document.getElementById("pipeline-run-status");
    if (answer.error) {
      this.stopPolling();
      // A way back, as after a failed start: the run section would otherwise be a dead end.
      if (box) {
        box.innerHTML = `<p class="error-message">Failed to load run status: ${VykUtils.escapeHtml(answer.error?.message ?? answer.error)}</p>
          <button type="button" class="btn btn-secondary btn-small back-to-list-btn" data-action="backToList">Back</button>`;
      }
      return null;
    }
    this.activeRun = answer.value;
    this.parent.currentPipelineId = pipelineId;
    this.renderRunStatus(pipelineId, answer.value);
    if (reveal) VykUtils.reveal("pipeline-run-section");
    return answer.value;
  }

  renderRunStatus(pipelineId, answer) {
    const box = document.getElementById("pipeline-run-status");
    if (!box) return;
    const esc = VykUtils.escapeHtml;
    const run = PipelineRunManager._runOf(answer);
    const status = run.status || "unknown";
    const runId = run.run_id;
    const pid = esc(pipelineId);
    const rid = esc(runId);

    let elapsed = "";
    if (run.started_at) {
      const start = VykUtils.toDate(run.started_at);
      const end = run.completed_at ? VykUtils.toDate(run.completed_at) : new Date(Date.now());
      if (start && end) elapsed = VykUtils.formatDuration(Math.round((end.getTime() - start.getTime()) / 1000));
    }
    const sub = [VykUtils.statusBadge(status)];
    if (runId) sub.push(`<span class="mono pipeline-tag">${esc(String(runId).slice(0, 8))}</span>`);
    if (run.started_by) sub.push(`<span class="muted">by <bdi>${esc(PipelinesManager.shortUser(run.started_by))}</bdi></span>`);
    if (elapsed) sub.push(`<span class="muted">${esc(elapsed)}</span>`);
    const actions = [];
    if (["running", "pending", "paused_approval"].includes(status)) {
      actions.push(`<button type="button" class="btn btn-danger btn-small cancel-pipeline-btn" data-action="cancelRun" data-pipeline-id="${pid}">Cancel</button>`);
    }
    if (runId) {
      actions.push(`<button type="button" class="btn btn-secondary btn-small view-run-logs-btn" data-action="viewRunLogs" data-pipeline-id="${pid}" data-run-id="${rid}">Full Log</button>`);
    }
    actions.push('<button type="button" class="btn btn-secondary btn-small back-to-list-btn" data-action="backToList">Back</button>');

    const steps = Array.isArray(run.steps) ? run.steps : [];
    let timeline;
    if (steps.length === 0) {
      timeline = `<div class="pipeline-steps pipeline-steps-empty">${status === "pending" ? "Waiting to start..." : "No step information available."}</div>`;
    } else {
      timeline = `<div class="pipeline-steps">${steps.map((step, index) => {
        const s = step && typeof step === "object" ? step : {};
        const open = this.expandedSteps.has(index);
        const stepStatus = String(s.status ?? "pending");
        const stateClass = stepStatus === "running" ? " step-running" : stepStatus === "failed" ? " step-failed" : "";
        const row = `<div class="pipeline-step-row${stateClass}${open ? " open" : ""}" data-action="toggleStep" data-step-index="${index}" data-pipeline-id="${pid}" data-run-id="${rid}" role="button" tabindex="0" aria-expanded="${open ? "true" : "false"}">
            ${VykUtils.stepIcon(stepStatus)}
            <div class="pipeline-step-text">
              <span class="pipeline-step-name"><bdi>${esc(s.name || `Step ${index + 1}`)}</bdi></span>
              ${s.description ? `<span class="pipeline-step-description"><bdi>${esc(s.description)}</bdi></span>` : ""}
            </div>
            ${s.duration_seconds ? `<span class="muted">${esc(VykUtils.formatDuration(s.duration_seconds))}</span>` : ""}
            ${stepStatus === "running" ? '<span class="pipeline-pulse pipeline-running-text">Running...</span>' : ""}
            <span class="pipeline-step-chevron" aria-hidden="true">›</span>
          </div>`;
        const detail = open ? `<div class="pipeline-step-detail" data-step-index="${index}">Loading step logs...</div>` : "";
        return row + detail;
      }).join("")}</div>`;
    }

    let errorBox = "";
    if (run.error) {
      errorBox = `<div class="pipeline-error-box"><div><span class="pipeline-error-mark">✗</span> <strong>Error</strong>${run.error_step ? ` in step "<bdi>${esc(run.error_step)}</bdi>"` : ""}</div>
        <pre class="pipeline-error-text">${esc(run.error)}</pre></div>`;
    }
    const counters = [["rows_read", "Rows Read"], ["rows_created", "Rows Created"], ["rows_updated", "Rows Updated"], ["rows_deleted", "Rows Deleted"]]
      .filter(([key]) => run[key]).map(([key, label]) => `<span class="pipeline-chip">${label}: ${esc(run[key])}</span>`).join("");

    // The run is drawn again on every poll and toggle: a focus in it stays on the same control,
    // or, when that is gone (the approval decided), goes to Back, which acts on nothing.
    const back = VykFocus.redrawn(box, () => box.querySelector(".back-to-list-btn"));
    box.innerHTML = `<div class="pipeline-section-header">
        <div class="pipeline-run-title">
          <div>${VykUtils.runStatusIcon(status)} <strong><bdi>${esc(run.pipeline_name || pipelineId)}</bdi></strong></div>
          <div class="pipeline-run-sub">${sub.join(" ")}</div>
        </div>
        <div class="pipeline-run-actions">${actions.join("")}</div>
      </div>
      ${status === "paused_approval" ? this.renderApprovalBanner(run) : ""}
      ${timeline}
      ${errorBox}
      ${counters ? `<div class="pipeline-chips">${counters}</div>` : ""}
      ${runId ? `<div id="pipeline-run-files" data-pipeline-id="${pid}" data-run-id="${rid}"></div>` : ""}`;
    back();

    for (const index of this.expandedSteps) {
      const step = steps[index];
      if (step) this._loadStepLogs(pipelineId, runId, index, step);
    }
    if (runId) this.parent.files.loadRunFiles(pipelineId, runId);
  }

  renderApprovalBanner(run) {
    const esc = VykUtils.escapeHtml;
    const pid = esc(this.parent.currentPipelineId);
    const rid = esc(run.run_id);
    const type = run.approval_type || "manual";
    const diff = run.approval_diff && typeof run.approval_diff === "object" ? run.approval_diff : null;
    if (type === "file_upload") {
      const types = Array.isArray(diff?.allowed_types) ? diff.allowed_types : [];
      const dotted = types.map((t) => `.${t}`);
      return `<div class="pipeline-approval pipeline-approval-file">
          <h4>📎 File Upload Required</h4>
          <span class="pipeline-chip pipeline-chip-teal">Step: <bdi>${esc(run.approval_step)}</bdi></span>
          <p><bdi>${esc(diff?.message || "This pipeline is waiting for a file upload to continue.")}</bdi></p>
          ${dotted.length ? `<p>Allowed file types: <strong>${esc(dotted.join(", "))}</strong></p>` : ""}
          <div id="file-upload-dropzone" class="file-upload-dropzone" data-pipeline-id="${pid}" data-run-id="${rid}" role="button" tabindex="0">
            <div class="file-upload-symbol">📄</div>
            <div>Drag &amp; drop a file here, or click to browse</div>
            <div class="muted">Maximum 50 MB</div>
            <input type="file" id="file-upload-input" class="hidden"${dotted.length ? ` accept="${esc(dotted.join(","))}"` : ""}>
          </div>
          <div id="file-upload-status" class="hidden"><span class="pipeline-pulse">Uploading...</span></div>
        </div>`;
    }
    const parts = [];
    if (diff?.exceeds_max) {
      parts.push(`<p class="pipeline-warning"><strong>Warning:</strong> Row count exceeds configured maximum (${esc(diff.max_diff_rows ?? "?")}). Data preview is truncated.</p>`);
    }
    if (diff) {
      const state = diff.current_state && typeof diff.current_state === "object" ? diff.current_state : {};
      const operation = diff.operation;
      const chips = [];
      const step = diff.step_name || run.approval_step;
      if (step) chips.push(`<span class="pipeline-chip">Step: <bdi>${esc(step)}</bdi></span>`);
      chips.push(`<span class="pipeline-chip">Operation: ${esc(String(operation || "write").toUpperCase())}</span>`);
      chips.push(`<span class="pipeline-chip">Affected rows: ${esc(diff.affected_rows ?? 0)}</span>`);
      if (state.collection) chips.push(`<span class="pipeline-chip">Target: <bdi>${esc(state.collection)}</bdi></span>`);
      parts.push(`<div class="pipeline-chips">${chips.join("")}</div>`);
      if (Array.isArray(state.sample_rows) && state.sample_rows.length > 0) {
        parts.push(VykUtils.renderDiffTable(`Existing data in ${state.collection || "target"} (sample)`, state.sample_rows,
          "rgba(108, 117, 125, 0.08)", "rgba(108, 117, 125, 0.4)"));
      } else if (state.error) {
        parts.push(`<p class="pipeline-warning">⚠ <strong>Warning:</strong> ${esc(state.error)}</p>`);
      } else if (Array.isArray(state.sample_rows)) {
        parts.push("<p><strong>Existing data:</strong> Table is empty</p>");
      }
      if (Array.isArray(diff.preview) && diff.preview.length > 0) {
        let label;
        if (operation === "insert" || operation === "create") label = "Data to be inserted";
        else if (operation === "update") label = "Data to be updated";
        else if (operation === "delete") label = "Data to be deleted";
        else label = `Data for ${operation || "write"} operation`;
        const count = diff.affected_rows ?? diff.preview.length;
        parts.push(VykUtils.renderDiffTable(`${label} (${count} ${Number(count) === 1 ? "row" : "rows"})`, diff.preview,
          "rgba(40, 167, 69, 0.08)", "rgba(40, 167, 69, 0.4)"));
      }
      if (diff.warning) parts.push(`<p class="pipeline-diff-warning">${esc(diff.warning)}</p>`);
    }
    // Drawn again while a decision is on its way (a step opened meanwhile), they stay busy.
    const busy = this._approvalInFlight ? ' aria-disabled="true" aria-busy="true"' : "";
    return `<div class="pipeline-approval pipeline-approval-manual">
        <h4>⚠ Approval Required</h4>
        <span class="pipeline-chip pipeline-chip-amber">${esc(type)}</span>
        <p>This pipeline has paused and requires manual approval to continue.</p>
        ${parts.join("")}
        <div class="pipeline-approval-actions">
          <button type="button" class="btn btn-primary approve-pipeline-btn" data-action="approveRun" data-pipeline-id="${pid}" data-run-id="${rid}"${busy}>Approve</button>
          <button type="button" class="btn btn-danger reject-pipeline-btn" data-action="rejectRun" data-pipeline-id="${pid}" data-run-id="${rid}"${busy}>Reject</button>
        </div>
      </div>`;
  }

  async _loadStepLogs(pipelineId, runId, index, step) {
    const panel = document.querySelector(`#pipeline-run-status .pipeline-step-detail[data-step-index="${index}"]`);
    if (!runId || !panel) return;
    const esc = VykUtils.escapeHtml;
    const answer = await this.parent.answers.fetch(`step-log:${index}`, () =>
      this.api.request(`/api/pipelines/${VykUtils.pathSegment(pipelineId)}/runs/${VykUtils.pathSegment(runId)}/logs`));
    // A panel drawn over meanwhile belongs to a later drawing, which asked again.
    if (answer.stale || !panel.isConnected) return;
    if (answer.error) {
      panel.innerHTML = `<span class="error-message">Failed to load logs: ${esc(answer.error?.message ?? answer.error)}</span>`;
      return;
    }
    // Lines without a step are the pipeline's own; a step without a name has none of its own.
    const logs = VykUtils.listFrom(answer.value, "logs");
    const mine = step.name ? logs.filter((entry) => entry?.step_name === step.name) : [];
    panel.innerHTML = mine.length === 0 ? '<span class="muted">No log entries for this step.</span>'
      : `<div class="pipeline-log-block">${mine.map((entry) => VykUtils.formatLogLine(entry)).join("")}</div>`;
  }

  toggleStep(index, pipelineId) {
    if (this.expandedSteps.has(index)) this.expandedSteps.delete(index);
    else this.expandedSteps.add(index);
    if (this.activeRun) this.renderRunStatus(pipelineId || this.parent.currentPipelineId, this.activeRun);
  }

  // ---------- approving, rejecting, cancelling ----------

  // One approve or reject at a time; both buttons stay busy until the view is drawn again, except
  // after a refusal, when the run still waits and the user may try again. Busy, not disabled: the
  // pressed one keeps the focus, which the redraw without them hands on (renderRunStatus).
  async approvePipeline(pipelineId, runId, action) {
    const rejected = await this.parent.actions.run("run-approval", null, async () => {
      const selector = (cls) => `.${cls}[data-run-id="${CSS.escape(String(runId ?? ""))}"]`;
      const approve = document.querySelector(selector("approve-pipeline-btn"));
      const reject = document.querySelector(selector("reject-pipeline-btn"));
      const chosen = action === "approve" ? approve : reject;
      const label = chosen?.textContent;
      for (const button of [approve, reject]) VykBusy.mark(button);
      if (chosen) chosen.textContent = action === "approve" ? "Approving..." : "Rejecting...";
      const stillShown = this.parent.panelWatch();
      const answer = await this.parent.answers.fetch("action:run-approval", async () => {
        const path = `/api/pipelines/${VykUtils.pathSegment(pipelineId)}/runs/${VykUtils.pathSegment(runId)}/approve`;
        return this.api.request(path, { method: "POST", body: JSON.stringify({ action }) });
      });
      if (answer.stale) return;
      if (answer.error) {
        alert(`Failed to ${action} pipeline: ${answer.error?.message ?? answer.error}`);
        // Those drawn since (a step opened meanwhile) included.
        for (const cls of ["approve-pipeline-btn", "reject-pipeline-btn"]) VykBusy.clear(document.querySelector(selector(cls)));
        if (chosen && label !== undefined) chosen.textContent = label;
        return;
      }
      if (action === "approve") {
        if (stillShown()) this.startPolling(pipelineId);
        return false;
      }
      if (stillShown()) await this.showRunStatus(pipelineId);
      return true;
    });
    // The list catches up after the action, whose redrawn buttons are usable at once.
    if (rejected) await this.parent.reloadList();
  }

  async cancelPipeline(pipelineId, control) {
    const cancelled = await this.parent.actions.run(`cancel:${pipelineId}`, control, async () => {
      const pipeline = this.parent.findPipeline(pipelineId);
      const name = VykUtils.isolate(pipeline?.pipeline_name || pipelineId);
      const yes = await PipelinesManager.confirm("Cancel Run", `Cancel the active run of pipeline "${name}"?`, "Cancel Run");
      if (!yes) return;
      const stillShown = this.parent.panelWatch();
      const answer = await this.parent.answers.fetch(`action:cancel:${pipelineId}`, async () =>
        this.api.request(`/api/pipelines/${VykUtils.pathSegment(pipelineId)}/cancel`, { method: "POST" }));
      if (answer.stale) return;
      if (answer.error) {
        alert(`Failed to cancel pipeline: ${answer.error?.message ?? answer.error}`);
        return;
      }
      if (stillShown()) {
        this.stopPolling();
        await this.showRunStatus(pipelineId);
      }
      return true;
    });
    if (cancelled) await this.parent.reloadList();
  }

  // ---------- polling ----------

  startPolling(pipelineId) {
    this.stopPolling();
    const generation = this._pollGeneration;
    this.pollInterval = setInterval(() => this._pollTick(pipelineId, generation), 2000);
  }

  // Each tick asks anew; its answer makes the earlier ticks' answers stale.
  async _pollTick(pipelineId, generation) {
    try {
      const answer = await this.showRunStatus(pipelineId);
      if (!answer || generation !== this._pollGeneration) return;
      const status = answer.status ?? PipelineRunManager._runOf(answer).status;
      if (!PipelineRunManager.FINAL.includes(status)) return;
      this.stopPolling();
      if (status !== "paused_approval") await this.parent.reloadList();
    } catch (error) {
      console.error("Run status poll failed:", error);
    }
  }

  stopPolling() {
    this._pollGeneration += 1;
    if (this.pollInterval) clearInterval(this.pollInterval);
    this.pollInterval = null;
  }
}

window.PipelineRunManager = PipelineRunManager;
