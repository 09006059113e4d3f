// Pipeline runs: the start dialog (parameters and the input file), the run view with its step
// timeline and step logs, approving, rejecting and cancelling a run, and the 2-s status poll
// while a run is active. Reached through the pipelines view's router as `pipelinesManager.runs`.
class PipelineRunManager {
  constructor(parent) {
    this.parent = parent;
    this.api = parent.api;
    this.activeRun = null;
    this.pollInterval = null;
    this.expandedSteps = new Set();
    this._approvalInFlight = false;
    // Raised by every start and stop of the poll: a status that was asked for under an earlier
    // poll is not drawn, so it cannot draw an old pipeline over the one now shown.
    this._pollGeneration = 0;
  }

  static FINAL = ["completed", "failed", "cancelled", "paused_approval"];

  static _runOf(answer) {
    return answer && typeof answer === "object" && answer.run && typeof answer.run === "object" ? answer.run : (answer || {});
  }

  async startPipeline(pipelineId) {
    const pipeline = this.parent.findPipeline(pipelineId);
    if (!pipeline) {
      alert("Pipeline not found");
      return;
    }
    const parameters = Array.isArray(pipeline.parameters) ? pipeline.parameters.filter((p) => p && p.name) : [];
    const needsFile = PipelinesManager.triggerOf(pipeline) === "file_upload";
    if (parameters.length === 0 && !needsFile) {
      await this._start(pipeline.pipeline_id, {});
      return;
    }
    const choice = await this._openStartDialog(pipeline, parameters, needsFile);
    if (!choice) return;
    if (choice.file) await this._startWithFile(pipeline.pipeline_id, choice.file, choice.values);
    else await this._start(pipeline.pipeline_id, choice.values);
  }

  // Resolves with { file, values } on Start, with null when the dialog is closed.
  _openStartDialog(pipeline, parameters, needsFile) {
    document.getElementById("pipeline-start-modal")?.remove();
    const esc = VykUtils.escapeHtml;
    const modal = document.createElement("div");
    modal.id = "pipeline-start-modal";
    modal.className = "pipeline-start-modal";
    const fields = parameters.map((p, index) => {
      const value = esc(p.default_value ?? "");
      return `<label class="pipeline-start-label" for="pipeline-start-param-${index}">${esc(p.name)}${p.required ? " *" : ""}</label>
        <input type="text" id="pipeline-start-param-${index}" class="pipeline-start-param" data-param-index="${index}"
          placeholder="${value}" value="${value}">`;
    }).join("");
    modal.innerHTML = `<div class="pipeline-start-box" role="dialog" aria-modal="true">
        <h3>Start: ${esc(pipeline.pipeline_name || pipeline.pipeline_id)}</h3>
        ${needsFile ? `<div class="pipeline-start-section-label">File (required)</div>
          <div id="start-modal-dropzone" class="start-modal-dropzone">
            <span class="start-modal-dropzone-text">Click to select a file, or drag &amp; drop</span>
            <input type="file" class="start-modal-file-input hidden">
          </div>` : ""}
        ${parameters.length ? `<div class="pipeline-start-section-label">Parameters</div>${fields}` : ""}
        <div class="modal-actions">
          <button type="button" class="btn btn-secondary pipeline-start-cancel">Cancel</button>
          <button type="button" class="btn btn-primary pipeline-start-go">${needsFile ? "Upload &amp; Run" : "Start"}</button>
        </div>
      </div>`;
    document.body.append(modal);

    return new Promise((resolve) => {
      let file = null;
      const zone = modal.querySelector("#start-modal-dropzone");
      const input = modal.querySelector(".start-modal-file-input");
      const close = (answer) => {
        modal.remove();
        resolve(answer);
      };
      const paint = (strength) => {
        if (!zone) return;
        zone.style.borderColor = strength ? "#20c997" : "";
        zone.style.background = strength ? `rgba(32, 201, 151, ${strength})` : "";
      };
      const choose = (chosen) => {
        if (!chosen || !zone) return;
        file = chosen;
        zone.querySelector(".start-modal-dropzone-text").innerHTML = `<strong>${esc(chosen.name)}</strong>
          (${esc((chosen.size / 1024).toFixed(1))} KB)<br><span class="muted">Click to change</span>`;
        paint(0.08);
      };
      modal.addEventListener("click", (event) => {
        const target = event.target;
        if (target === modal || target.closest(".pipeline-start-cancel")) {
          close(null);
          return;
        }
        if (target.closest(".pipeline-start-go")) {
          if (needsFile && !file) {
            alert("This pipeline requires a file to start.");
            return;
          }
          const values = {};
          for (const field of modal.querySelectorAll(".pipeline-start-param")) {
            const parameter = parameters[Number(field.dataset.paramIndex)];
            const text = field.value.trim();
            if (parameter && text !== "") values[parameter.name] = text;
          }
          close({ file, values });
          return;
        }
        if (zone && zone.contains(target) && target !== input) input.click();
      });
      input?.addEventListener("change", () => choose(input.files?.[0]));
      zone?.addEventListener("dragover", (event) => {
        event.preventDefault();
        paint(0.15);
      });
      zone?.addEventListener("dragleave", (event) => {
        if (event.relatedTarget instanceof Node && zone.contains(event.relatedTarget)) return;
        paint(file ? 0.08 : 0);
      });
      zone?.addEventListener("drop", (event) => {
        event.preventDefault();
        const dropped = event.dataTransfer?.files?.[0];
        if (dropped) choose(dropped);
        else paint(file ? 0.08 : 0);
      });
    });
  }

  async _start(pipelineId, values) {
    const body = Object.keys(values).length > 0 ? { input_data: values } : {};
    try {
      await this.api.request(`/api/pipelines/${VykUtils.pathSegment(pipelineId)}/start`, { method: "POST", body: JSON.stringify(body) });
    } catch (error) {
      alert(`Failed to start pipeline: ${error?.message ?? error}`);
      return;
    }
    this.parent.currentPipelineId = pipelineId;
    this.expandedSteps.clear();
    this.parent._showSection("pipeline-run-section");
    this.startPolling(pipelineId);
    await this.showRunStatus(pipelineId);
  }

  async _startWithFile(pipelineId, file, values) {
    const esc = VykUtils.escapeHtml;
    this.parent.currentPipelineId = pipelineId;
    this.expandedSteps.clear();
    this.stopPolling();
    this.parent._showSection("pipeline-run-section");
    const box = document.getElementById("pipeline-run-status");
    if (box) box.innerHTML = `<p class="pipeline-run-uploading">📎 Uploading <strong>${esc(file.name)}</strong> and starting pipeline...</p>`;
    const form = new FormData();
    form.append("file", file);
    if (Object.keys(values).length > 0) form.append("parameters", JSON.stringify(values));
    try {
      await this.api.requestRaw(`/api/pipelines/${VykUtils.pathSegment(pipelineId)}/upload-and-start`, { method: "POST", body: form });
    } catch (error) {
      if (box) {
        box.innerHTML = `<p class="error-message">Failed to start pipeline: ${esc(error?.message ?? error)}</p>
          <button type="button" class="btn btn-secondary btn-small back-to-list-btn">Back</button>`;
      }
      return;
    }
    this.startPolling(pipelineId);
    await this.showRunStatus(pipelineId);
  }

  async _fetchStatus(pipelineId) {
    return this.api.request(`/api/pipelines/${VykUtils.pathSegment(pipelineId)}/status`);
  }

  // Asks for the status and draws it; answers the status, or null after a failure (which also
  // stops the poll).
  async showRunStatus(pipelineId, generation) {
    let answer;
    try {
      answer = await this._fetchStatus(pipelineId);
    } catch (error) {
      if (generation !== undefined && generation !== this._pollGeneration) return null;
      this.stopPolling();
      const box = document.getElementById("pipeline-run-status");
      // A way back, as after a failed start: the run section would otherwise be a dead end.
      if (box) {
        box.innerHTML = `<p class="error-message">Failed to load run status: ${VykUtils.escapeHtml(error?.message ?? error)}</p>
          <button type="button" class="btn btn-secondary btn-small back-to-list-btn">Back</button>`;
      }
      return null;
    }
    if (generation !== undefined && generation !== this._pollGeneration) return null;
    this.activeRun = answer;
    this.parent.currentPipelineId = pipelineId;
    this.renderRunStatus(pipelineId, answer);
    return answer;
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
      const start = VykUtils._toDate(run.started_at);
      const end = run.completed_at ? VykUtils._toDate(run.completed_at) : new Date(Date.now());
      if (start && end) elapsed = VykUtils.formatDuration(Math.round((end.getTime() - start.getTime()) / 1000));
    }
    const sub = [VykUtils.statusBadge(status)];
    if (runId) sub.push(`<span class="mono pipeline-tag">${esc(String(runId).slice(0, 8))}</span>`);
    if (run.started_by) sub.push(`<span class="muted">by ${esc(PipelinesManager.shortUser(run.started_by))}</span>`);
    if (elapsed) sub.push(`<span class="muted">${esc(elapsed)}</span>`);
    const actions = [];
    if (["running", "pending", "paused_approval"].includes(status)) {
      actions.push(`<button type="button" class="btn btn-danger btn-small cancel-pipeline-btn" data-pipeline-id="${pid}">Cancel</button>`);
    }
    if (runId) {
      actions.push(`<button type="button" class="btn btn-secondary btn-small view-run-logs-btn" data-pipeline-id="${pid}" data-run-id="${rid}">Full Log</button>`);
    }
    actions.push('<button type="button" class="btn btn-secondary btn-small back-to-list-btn">Back</button>');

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
        const row = `<div class="pipeline-step-row${stateClass}${open ? " open" : ""}" data-step-index="${index}" data-pipeline-id="${pid}" data-run-id="${rid}">
            ${VykUtils.stepIcon(stepStatus)}
            <div class="pipeline-step-text">
              <span class="pipeline-step-name">${esc(s.name || `Step ${index + 1}`)}</span>
              ${s.description ? `<span class="pipeline-step-description">${esc(s.description)}</span>` : ""}
            </div>
            ${s.duration_seconds ? `<span class="muted">${esc(VykUtils.formatDuration(s.duration_seconds))}</span>` : ""}
            ${stepStatus === "running" ? '<span class="pipeline-pulse pipeline-running-text">Running...</span>' : ""}
            <span class="pipeline-step-chevron">›</span>
          </div>`;
        const detail = open ? `<div class="pipeline-step-detail" data-step-index="${index}">Loading step logs...</div>` : "";
        return row + detail;
      }).join("")}</div>`;
    }

    let errorBox = "";
    if (run.error) {
      errorBox = `<div class="pipeline-error-box"><div><span class="pipeline-error-mark">✗</span> <strong>Error</strong>${run.error_step ? ` in step "${esc(run.error_step)}"` : ""}</div>
        <pre class="pipeline-error-text">${esc(run.error)}</pre></div>`;
    }
    const counters = [["rows_read", "Rows Read"], ["rows_created", "Rows Created"], ["rows_updated", "Rows Updated"], ["rows_deleted", "Rows Deleted"]]
      .filter(([key]) => run[key]).map(([key, label]) => `<span class="pipeline-chip">${label}: ${esc(run[key])}</span>`).join("");

    box.innerHTML = `<div class="pipeline-section-header">
        <div class="pipeline-run-title">
          <div>${VykUtils.runStatusIcon(status)} <strong>${esc(run.pipeline_name || pipelineId)}</strong></div>
          <div class="pipeline-run-sub">${sub.join(" ")}</div>
        </div>
        <div class="pipeline-run-actions">${actions.join("")}</div>
      </div>
      ${status === "paused_approval" ? this.renderApprovalBanner(run) : ""}
      ${timeline}
      ${errorBox}
      ${counters ? `<div class="pipeline-chips">${counters}</div>` : ""}
      ${runId ? `<div id="pipeline-run-files" data-pipeline-id="${pid}" data-run-id="${rid}"></div>` : ""}`;

    for (const index of this.expandedSteps) {
      const step = steps[index];
      if (step) this._loadStepLogs(pipelineId, runId, index, step);
    }
    if (runId && this.parent.files) {
      this.parent.files.loadRunFiles(pipelineId, runId).catch((error) => console.warn("Could not load run files:", error?.message ?? error));
    }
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
          <span class="pipeline-chip pipeline-chip-teal">Step: ${esc(run.approval_step)}</span>
          <p>${esc(diff?.message || "This pipeline is waiting for a file upload to continue.")}</p>
          ${dotted.length ? `<p>Allowed file types: <strong>${esc(dotted.join(", "))}</strong></p>` : ""}
          <div id="file-upload-dropzone" class="file-upload-dropzone" data-pipeline-id="${pid}" data-run-id="${rid}">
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
      if (step) chips.push(`<span class="pipeline-chip">Step: ${esc(step)}</span>`);
      chips.push(`<span class="pipeline-chip">Operation: ${esc(String(operation || "write").toUpperCase())}</span>`);
      chips.push(`<span class="pipeline-chip">Affected rows: ${esc(diff.affected_rows ?? 0)}</span>`);
      if (state.collection) chips.push(`<span class="pipeline-chip">Target: ${esc(state.collection)}</span>`);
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
    return `<div class="pipeline-approval pipeline-approval-manual">
        <h4>⚠ Approval Required</h4>
        <span class="pipeline-chip pipeline-chip-amber">${esc(type)}</span>
        <p>This pipeline has paused and requires manual approval to continue.</p>
        ${parts.join("")}
        <div class="pipeline-approval-actions">
          <button type="button" class="btn btn-primary approve-pipeline-btn" data-pipeline-id="${pid}" data-run-id="${rid}">Approve</button>
          <button type="button" class="btn btn-danger reject-pipeline-btn" data-pipeline-id="${pid}" data-run-id="${rid}">Reject</button>
        </div>
      </div>`;
  }

  async _loadStepLogs(pipelineId, runId, index, step) {
    const panel = () => document.querySelector(`#pipeline-run-status .pipeline-step-detail[data-step-index="${index}"]`);
    if (!runId) return;
    const esc = VykUtils.escapeHtml;
    try {
      const path = `/api/pipelines/${VykUtils.pathSegment(pipelineId)}/runs/${VykUtils.pathSegment(runId)}/logs`;
      const logs = PipelinesManager.listFrom(await this.api.request(path), "logs");
      // Lines without a step are the pipeline's own; a step without a name has none of its own.
      const mine = step.name ? logs.filter((entry) => entry?.step_name === step.name) : [];
      const target = panel();
      if (!target) return;
      target.innerHTML = mine.length === 0 ? '<span class="muted">No log entries for this step.</span>'
        : `<div class="pipeline-log-block">${mine.map((entry) => VykUtils.formatLogLine(entry)).join("")}</div>`;
    } catch (error) {
      const target = panel();
      if (target) target.innerHTML = `<span class="error-message">Failed to load logs: ${esc(error?.message ?? error)}</span>`;
    }
  }

  toggleStep(index, pipelineId) {
    if (this.expandedSteps.has(index)) this.expandedSteps.delete(index);
    else this.expandedSteps.add(index);
    if (this.activeRun) this.renderRunStatus(pipelineId || this.parent.currentPipelineId, this.activeRun);
  }

  async approvePipeline(pipelineId, runId, action) {
    if (this._approvalInFlight) return;
    this._approvalInFlight = true;
    const approve = document.querySelector(`.approve-pipeline-btn[data-run-id="${CSS.escape(String(runId ?? ""))}"]`);
    const reject = document.querySelector(`.reject-pipeline-btn[data-run-id="${CSS.escape(String(runId ?? ""))}"]`);
    const chosen = action === "approve" ? approve : reject;
    const label = chosen?.textContent;
    for (const button of [approve, reject]) if (button) button.disabled = true;
    if (chosen) chosen.textContent = action === "approve" ? "Approving..." : "Rejecting...";
    try {
      const path = `/api/pipelines/${VykUtils.pathSegment(pipelineId)}/runs/${VykUtils.pathSegment(runId)}/approve`;
      await this.api.request(path, { method: "POST", body: JSON.stringify({ action }) });
      if (action === "approve") {
        this.startPolling(pipelineId);
      } else {
        await this.showRunStatus(pipelineId);
        await this.parent.loadPipelines();
        this.parent.renderPipelinesList();
      }
    } catch (error) {
      alert(`Failed to ${action} pipeline: ${error?.message ?? error}`);
      // The run still waits: the user may try again.
      for (const button of [approve, reject]) if (button) button.disabled = false;
      if (chosen && label !== undefined) chosen.textContent = label;
    } finally {
      this._approvalInFlight = false;
    }
  }

  async cancelPipeline(pipelineId) {
    const pipeline = this.parent.findPipeline(pipelineId);
    const name = pipeline?.pipeline_name || pipelineId;
    const yes = await PipelinesManager.confirm("Cancel Run", `Cancel the active run of pipeline "${name}"?`, "Cancel Run");
    if (!yes) return;
    try {
      await this.api.request(`/api/pipelines/${VykUtils.pathSegment(pipelineId)}/cancel`, { method: "POST" });
    } catch (error) {
      alert(`Failed to cancel pipeline: ${error?.message ?? error}`);
      return;
    }
    this.stopPolling();
    await this.showRunStatus(pipelineId);
    await this.parent.loadPipelines();
    this.parent.renderPipelinesList();
  }

  startPolling(pipelineId) {
    this.stopPolling();
    const generation = this._pollGeneration;
    this.pollInterval = setInterval(async () => {
      try {
        const answer = await this.showRunStatus(pipelineId, generation);
        if (!answer || generation !== this._pollGeneration) return;
        const status = answer.status ?? PipelineRunManager._runOf(answer).status;
        if (PipelineRunManager.FINAL.includes(status)) {
          this.stopPolling();
          if (status !== "paused_approval") {
            await this.parent.loadPipelines();
            this.parent.renderPipelinesList();
          }
        }
      } catch (error) {
        console.error("Run status poll failed:", error);
      }
    }, 2000);
  }

  stopPolling() {
    this._pollGeneration += 1;
    if (this.pollInterval) clearInterval(this.pollInterval);
    this.pollInterval = null;
  }
}

window.PipelineRunManager = PipelineRunManager;
