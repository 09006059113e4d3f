// The audit trail of one pipeline and the write-operations dashboard across all pipelines:
// the rows each write step changed, before and after, and undoing those writes. Reached as
// `pipelinesManager.audit`; its rows of the Pipelines view's event table are below. Both draw
// into the view's one section shown, so their answers go through the parent's slot "panel";
// every undo and deletion runs once at a time through the parent's actions. Each undo and
// deletion asks in the page's shared question, which names its action on its button and starts
// on Cancel, so no stray Enter confirms one; only what asks for a text (a number of days, the
// bulk deletion's choice) is the window's prompt.

function auditEsc(value) {
  return VykUtils.escapeHtml(value);
}

function auditMessage(error) {
  return error && error.message ? error.message : String(error);
}

// An audit id goes into a path as a plain integer; anything else is refused before sending.
function auditIdSegment(auditId) {
  if (!Number.isInteger(auditId)) throw new Error("Invalid audit entry id");
  return String(auditId);
}

function auditCount(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

const AUDIT_STALE = Symbol("stale");

// An audit id as the buttons carry it.
function auditIdOf(el) {
  return parseInt(el.dataset.auditId, 10);
}

class PipelineAuditManager {
  static events = {
    click: {
      viewAuditTrail: (m, el) => m.audit.showAuditTrail(el.dataset.pipelineId),
      backToAudit: (m, el) => m.audit.showAuditTrail(el.dataset.pipelineId),
      // The trail's "Back to Pipeline" returns to that pipeline's detail, not to the list.
      backToPipeline: (m, el) => m.showPipelineDetail(el.dataset.pipelineId),
      viewAuditDetail: (m, el) => m.audit.showAuditDetail(el.dataset.pipelineId, auditIdOf(el)),
      revertAudit: (m, el) => m.audit.revertAuditEntry(el.dataset.pipelineId, auditIdOf(el), el),
      deleteAuditEntry: (m, el) => m.audit.deleteAuditEntry(el.dataset.pipelineId, auditIdOf(el), el),
      deleteOldAudit: (m, el) => m.audit.deleteOldAuditEntries(el.dataset.pipelineId, el),
      "#write-ops-dashboard-btn": (m) => m.audit.showWriteOpsDashboard(),
      backToDashboard: (m) => m.audit.showWriteOpsDashboard(),
      viewDashboardAudit: (m, el) => m.audit.showAuditDetailFromDashboard(el.dataset.pipelineId, auditIdOf(el)),
      // The run's "Rollback Run" sits inside its header: the nearest action, so the card stays as it was.
      rollbackRun: (m, el) => m.audit.rollbackRun(el.dataset.runId, el),
      // The dashboard is drawn again: the focus stays on the run's toggle.
      toggleDashboardRun: async (m, el) => {
        const back = VykFocus.same(el.querySelector(".audit-chevron") ?? el);
        await m.audit.handleDashboardToggle(el.dataset.runId);
        back();
      },
      rollbackEntry: (m, el) => m.audit.rollbackFromDashboard(el.dataset.pipelineId, auditIdOf(el), el),
      "#dashboard-bulk-delete-btn": (m, el) => m.audit.bulkDeleteAudit(el),
    },
    change: {
      "#dashboard-filter-operation": (m) => m.audit.handleDashboardFilterChange(),
      "#dashboard-filter-reverted": (m) => m.audit.handleDashboardFilterChange(),
    },
  };

  constructor(parent) {
    this.parent = parent;
    this.api = parent ? parent.api : null;
    this._dashboardExpandedRuns = new Set();
  }

  isAdmin() {
    return this.parent.isAdmin();
  }

  // An action's request for its own slot: the answer's value (an object when the server sent
  // none), or the failure thrown to the action's own catch; an answer for a manager or sign-in
  // that ended throws AUDIT_STALE, which the action ends on without a word.
  async _request(slot, path, options) {
    const answer = await this.parent.answers.fetch(`action:${slot}`, () => this.api.request(path, options));
    if (answer.stale) throw AUDIT_STALE;
    if (answer.error) throw answer.error;
    return answer.value || {};
  }

  _pipelinePath(pipelineId) {
    return `/api/pipelines/${VykUtils.pathSegment(pipelineId)}/audit`;
  }

  _statusPill(reverted) {
    return reverted
      ? '<span class="audit-status audit-status-reverted">reverted</span>'
      : '<span class="audit-status audit-status-active">active</span>';
  }

  // The days a prompt asked for, and the cut-off that many calendar days back, or null when the
  // answer is no positive number or reaches past the dates a Date can hold.
  static cutoffFor(answer) {
    const days = parseInt(answer, 10);
    if (Number.isNaN(days) || days < 1) return null;
    const cutoff = new Date();
    cutoff.setDate(cutoff.getDate() - days);
    if (Number.isNaN(cutoff.getTime())) return null;
    return { days, iso: cutoff.toISOString() };
  }

  static warningBlock(check) {
    const lines = ["--- WARNING: Data has been modified since this pipeline ran! ---", ""];
    const warnings = Array.isArray(check.warnings) ? check.warnings : [];
    if (warnings.length > 0) lines.push(...warnings.map(String), "");
    if (check.summary) {
      const s = check.summary;
      lines.push(`Status: ${auditCount(s.unchanged)} unchanged, ${auditCount(s.modified)} modified, ${auditCount(s.missing)} missing`, "");
    }
    lines.push("Rolling back may overwrite changes made after the pipeline ran.");
    return lines.join("\n");
  }

  // ----- the trail of one pipeline -----

  async showAuditTrail(pipelineId) {
    const box = document.getElementById("pipeline-audit");
    // Drawn again after an entry's deletion, the trail takes the focus that entry's control had.
    const refocus = VykFocus.redrawn(box);
    const section = this.parent.openPanel("pipeline-audit-section", pipelineId);
    if (!box) return;
    box.innerHTML = '<p class="muted">Loading audit trail...</p>';
    const answer = await this.parent.answers.fetch("panel", () => {
      const base = this._pipelinePath(pipelineId);
      return Promise.all([this.api.request(`${base}?limit=100`), this.api.request(`${base}/stats`)]);
    });
    if (answer.stale) return;
    if (answer.error) {
      box.innerHTML = `<p class="error-message">Failed to load audit trail: ${auditEsc(auditMessage(answer.error))}</p>`;
      refocus();
      return;
    }
    const [trail, statistics] = answer.value;
    const entries = VykUtils.listFrom(trail?.entries);
    const stats = statistics || {};
    const pid = auditEsc(pipelineId);
    const chips = [
      `<span class="audit-chip">Entries: ${auditEsc(stats.entry_count ?? 0)}</span>`,
      `<span class="audit-chip">Total Rows Stored: ${auditEsc(stats.total_rows_stored ?? 0)}</span>`,
    ];
    if (stats.oldest_entry) chips.push(`<span class="audit-chip">Oldest: ${auditEsc(VykUtils.formatTimestamp(stats.oldest_entry))}</span>`);
    const deleteOld = this.isAdmin()
      ? `<button type="button" class="btn btn-danger btn-small delete-old-audit-btn" data-action="deleteOldAudit" data-pipeline-id="${pid}">Delete Old Entries</button>`
      : "";
    const body = entries.length === 0
      ? '<p class="muted audit-empty">No audit trail entries yet. Entries are created when pipeline write operations execute.</p>'
      : `<div class="table-wrap"><table class="audit-table">
          <thead><tr><th>Date</th><th>Operation</th><th>Step</th><th>Collection</th><th>Rows</th><th>Status</th><th>Actions</th></tr></thead>
          <tbody>${entries.map((e) => `<tr>
            <td>${auditEsc(VykUtils.formatTimestamp(e.created_at))}</td>
            <td>${VykUtils.operationBadge(e.operation)}</td>
            <td><bdi>${auditEsc(e.step_name)}</bdi></td>
            <td><bdi>${auditEsc(e.target_collection || "-")}</bdi></td>
            <td>${auditEsc(e.affected_row_count)}</td>
            <td>${this._statusPill(e.reverted)}</td>
            <td><button type="button" class="btn btn-secondary btn-small view-audit-detail-btn" data-action="viewAuditDetail" data-pipeline-id="${pid}" data-audit-id="${auditEsc(e.audit_id)}" aria-label="View ${auditEsc(e.operation)} of ${auditEsc(e.step_name)}">View</button></td>
          </tr>`).join("")}</tbody></table></div>`;
    box.innerHTML = `<div class="card-header"><h3>Audit Trail</h3>
        <button type="button" class="btn btn-secondary btn-small back-to-pipeline-btn" data-action="backToPipeline" data-pipeline-id="${pid}">Back to Pipeline</button></div>
      <div class="audit-chips">${chips.join("")}${deleteOld}</div>
      ${body}`;
    VykUtils.keepCellWords(box);
    VykUtils.reveal(section);
    refocus();
  }

  // ----- one entry, in the trail or on the dashboard -----

  async showAuditDetail(pipelineId, auditId, fromDashboard = false) {
    const box = document.getElementById(fromDashboard ? "pipeline-write-dashboard" : "pipeline-audit");
    // Drawn again after a revert, the entry no longer offers it: its focus goes to the heading.
    const refocus = VykFocus.redrawn(box);
    const section = fromDashboard ? this.parent.openPanel("pipeline-write-dashboard-section")
      : this.parent.openPanel("pipeline-audit-section", pipelineId);
    if (!box) return;
    box.innerHTML = '<p class="muted">Loading audit entry...</p>';
    const answer = await this.parent.answers.fetch("panel", () =>
      this.api.request(`${this._pipelinePath(pipelineId)}/${auditIdSegment(auditId)}`));
    if (answer.stale) return;
    if (answer.error) {
      box.innerHTML = `<p class="error-message">Failed to load audit entry: ${auditEsc(auditMessage(answer.error))}</p>`;
      refocus();
      return;
    }
    box.innerHTML = this._entryMarkup(answer.value || {}, pipelineId, auditId, fromDashboard);
    VykUtils.reveal(section);
    refocus();
  }

  _entryMarkup(entry, pipelineId, auditId, fromDashboard) {
    const pid = auditEsc(pipelineId);
    const aid = auditEsc(entry.audit_id ?? auditId);
    const before = Array.isArray(entry.rows_before) ? entry.rows_before : [];
    const afterRows = Array.isArray(entry.rows_after) ? entry.rows_after : [];
    const chip = (label, value) => `<span class="audit-chip">${label} ${value}</span>`;
    const chips = [
      chip("Operation:", VykUtils.operationBadge(entry.operation)),
      chip("Step:", `<bdi>${auditEsc(entry.step_name)}</bdi>`),
      chip("Collection:", `<bdi>${auditEsc(entry.target_collection || "-")}</bdi>`),
      chip("Bridge:", `<bdi>${auditEsc(entry.target_bridge || "-")}</bdi>`),
      chip("Rows Affected:", auditEsc(entry.affected_row_count)),
      chip("Date:", auditEsc(VykUtils.formatTimestamp(entry.created_at))),
    ];
    if (entry.reverted) {
      chips.push(chip("Reverted by:", `<bdi>${auditEsc(entry.reverted_by || "-")}</bdi> at ${auditEsc(VykUtils.formatTimestamp(entry.reverted_at))}`));
    }
    const back = fromDashboard
      ? '<button type="button" class="btn btn-secondary btn-small back-to-dashboard-btn" data-action="backToDashboard">Back to Dashboard</button>'
      : `<button type="button" class="btn btn-secondary btn-small back-to-audit-btn" data-action="backToAudit" data-pipeline-id="${pid}">Back to Audit Trail</button>`;
    let footer = "";
    if (this.isAdmin()) {
      const data = `data-pipeline-id="${pid}" data-audit-id="${aid}"`;
      footer = fromDashboard
        ? (entry.reverted ? "" : `<button type="button" class="btn btn-danger dashboard-revert-btn" data-action="rollbackEntry" ${data}>Rollback This Operation</button>`)
        : `${entry.reverted ? "" : `<button type="button" class="btn btn-danger revert-audit-btn" data-action="revertAudit" ${data}>Revert This Operation</button>`}
           <button type="button" class="btn btn-secondary delete-audit-entry-btn" data-action="deleteAuditEntry" ${data}>Delete Entry</button>`;
    }
    return `<div class="card-header"><h3>Audit Entry #${aid}</h3>${back}</div>
      <div class="audit-chips">${chips.join("")}</div>
      <div class="grid-2 audit-diff">
        <div class="audit-before"><h4>Before (${before.length} rows)</h4>
          ${before.length > 0 ? VykUtils.renderDiffTable("Rows before write", before, "rgba(220, 53, 69, 0.08)", "#dc3545")
            : '<p class="muted">No data (new records or unavailable)</p>'}</div>
        <div class="audit-after"><h4>After (${afterRows.length} rows)</h4>
          ${afterRows.length > 0 ? VykUtils.renderDiffTable("Rows after write", afterRows, "rgba(40, 167, 69, 0.08)", "#28a745")
            : '<p class="muted">No data (deleted records or unavailable)</p>'}</div>
      </div>
      ${footer ? `<div class="modal-actions audit-footer">${footer}</div>` : ""}`;
  }

  showAuditDetailFromDashboard(pipelineId, auditId) {
    return this.showAuditDetail(pipelineId, auditId, true);
  }

  _checkStaleness(pipelineId, auditId) {
    return this._request(`check:${auditId}`, `${this._pipelinePath(pipelineId)}/${auditIdSegment(auditId)}/check-staleness`, { method: "POST" });
  }

  _postRevert(pipelineId, auditId, force) {
    const path = `${this._pipelinePath(pipelineId)}/${auditIdSegment(auditId)}/revert${force ? "?force=true" : ""}`;
    return this._request(`revert:${auditId}`, path, { method: "POST" });
  }

  // Asks (staleness check, then the question) and posts once, however often it is clicked.
  revertAuditEntry(pipelineId, auditId, control) {
    return this.parent.actions.run(`revert:${auditId}`, control, async () => {
      const stillShown = this.parent.panelWatch();
      try {
        const check = await this._checkStaleness(pipelineId, auditId);
        if (check.already_reverted) {
          alert("This operation has already been reverted.");
          if (stillShown()) await this.showAuditDetail(pipelineId, auditId);
          return;
        }
        let text = "Are you sure you want to revert this operation? This will modify the database to undo the original write.\n\n"
          + "Note: Rollback may not fully restore all affected data to its original state.";
        if (check.stale) text += `\n\n${PipelineAuditManager.warningBlock(check)}`;
        if (!(await PipelinesManager.confirm("Revert Operation", text, "Revert"))) return;
        const result = await this._postRevert(pipelineId, auditId, check.stale === true);
        alert(result.message || "Operation reverted successfully");
        if (stillShown()) await this.showAuditDetail(pipelineId, auditId);
      } catch (error) {
        if (error !== AUDIT_STALE) alert(`Revert failed: ${auditMessage(error)}`);
      }
    });
  }

  deleteAuditEntry(pipelineId, auditId, control) {
    return this.parent.actions.run(`delete-audit:${auditId}`, control, async () => {
      const yes = await PipelinesManager.confirm("Delete Audit Entry", "Delete this audit trail entry? This cannot be undone.");
      if (!yes) return;
      const stillShown = this.parent.panelWatch();
      try {
        await this._request(`delete:${auditId}`, `${this._pipelinePath(pipelineId)}/${auditIdSegment(auditId)}`, { method: "DELETE" });
        if (stillShown()) await this.showAuditTrail(pipelineId);
      } catch (error) {
        if (error !== AUDIT_STALE) alert(`Delete failed: ${auditMessage(error)}`);
      }
    });
  }

  deleteOldAuditEntries(pipelineId, control) {
    return this.parent.actions.run(`delete-old-audit:${pipelineId}`, control, async () => {
      const answer = prompt("Delete audit entries older than how many days?", "90");
      if (answer === null || answer === "") return;
      const cutoff = PipelineAuditManager.cutoffFor(answer);
      if (!cutoff) {
        alert("Please enter a valid number of days");
        return;
      }
      const yes = await PipelinesManager.confirm("Delete Old Audit Entries", `Delete all audit entries older than ${cutoff.days} days?`);
      if (!yes) return;
      const stillShown = this.parent.panelWatch();
      try {
        const result = await this._request(`delete-old:${pipelineId}`,
          `${this._pipelinePath(pipelineId)}?before_date=${encodeURIComponent(cutoff.iso)}`, { method: "DELETE" });
        alert(`Deleted ${result.deleted_count ?? 0} audit entries`);
        if (stillShown()) await this.showAuditTrail(pipelineId);
      } catch (error) {
        if (error !== AUDIT_STALE) alert(`Delete failed: ${auditMessage(error)}`);
      }
    });
  }

  // ----- the dashboard -----

  static groupByRun(entries) {
    const groups = new Map();
    for (const e of entries) {
      const key = e.run_id === null || e.run_id === undefined ? "" : String(e.run_id);
      let group = groups.get(key);
      if (!group) {
        group = { run_id: key, pipeline_id: e.pipeline_id, pipeline_name: e.pipeline_name || e.pipeline_id,
          run_status: e.run_status, run_started_at: e.run_started_at, entries: [], creates: 0, updates: 0, deletes: 0 };
        groups.set(key, group);
      }
      group.entries.push(e);
      const rows = auditCount(e.affected_row_count);
      if (e.operation === "create" || e.operation === "insert") group.creates += rows;
      else if (e.operation === "update") group.updates += rows;
      else if (e.operation === "delete") group.deletes += rows;
    }
    return [...groups.values()];
  }

  _filterValues() {
    return {
      operation: document.getElementById("dashboard-filter-operation")?.value || "",
      reverted: document.getElementById("dashboard-filter-reverted")?.value || "",
    };
  }

  async showWriteOpsDashboard(operation = "", reverted = "") {
    const box = document.getElementById("pipeline-write-dashboard");
    // A rolled-back operation no longer offers Rollback: its focus goes to the dashboard's heading.
    const refocus = VykFocus.redrawn(box);
    // Drawn anew where it is shown (a filter changed, a run opened, records deleted), the dashboard
    // stays as it is until the new one comes, so the control that changed it keeps the focus.
    const redraw = VykFocus.shown(box) && box.querySelector("#dashboard-filter-operation") !== null;
    const section = this.parent.openPanel("pipeline-write-dashboard-section");
    if (!box) return;
    if (!redraw) box.innerHTML = '<p class="muted">Loading write operations dashboard...</p>';
    let path = "/api/pipelines/audit/dashboard?limit=200";
    if (operation) path += `&operation=${encodeURIComponent(operation)}`;
    if (reverted === "true" || reverted === "false") path += `&reverted=${reverted}`;
    const answer = await this.parent.answers.fetch("panel", () => this.api.request(path));
    if (answer.stale) return;
    if (answer.error) {
      box.innerHTML = `<p class="error-message">Failed to load dashboard: ${auditEsc(auditMessage(answer.error))}</p>`;
      refocus();
      return;
    }
    const value = answer.value || {};
    const entries = VykUtils.listFrom(value.entries);
    const summary = value.summary || {};
    const groups = PipelineAuditManager.groupByRun(entries);
    if (this._dashboardExpandedRuns.size === 0 && groups.length > 0) this._dashboardExpandedRuns.add(groups[0].run_id);
    const admin = this.isAdmin();
    const tile = (total, label, kind) => `<div class="audit-tile">
        <div class="audit-tile-value audit-${kind}">${auditEsc(total ?? 0)}</div><div class="muted">${label}</div></div>`;
    const option = (optionValue, label, current) => `<option value="${optionValue}"${optionValue === current ? " selected" : ""}>${label}</option>`;
    const cards = groups.length === 0
      ? '<p class="muted audit-empty">No write operations recorded yet.</p>'
      : groups.map((g) => this._renderRunCard(g, admin)).join("");
    box.innerHTML = `<div class="card-header"><h3>Write Operations Dashboard</h3><div class="card-actions">
        ${admin ? '<button type="button" id="dashboard-bulk-delete-btn" class="btn btn-danger btn-small">Delete Records</button>' : ""}
        <button type="button" class="btn btn-secondary btn-small back-to-list-btn" data-action="backToList">Back to Pipelines</button></div></div>
      <div class="audit-tiles">
        ${tile(summary.total_creates, "Created", "created")}${tile(summary.total_updates, "Updated", "updated")}
        ${tile(summary.total_deletes, "Deleted", "deleted")}${tile(summary.total_reverted, "Reverted", "reverted")}
      </div>
      <div class="toolbar">
        <select id="dashboard-filter-operation" aria-label="Operation">${option("", "All operations", operation)}${option("create", "Create", operation)}${option("update", "Update", operation)}${option("delete", "Delete", operation)}</select>
        <select id="dashboard-filter-reverted" aria-label="Status">${option("", "All statuses", reverted)}${option("false", "Active", reverted)}${option("true", "Reverted", reverted)}</select>
      </div>
      ${cards}`;
    VykUtils.keepCellWords(box);
    VykUtils.reveal(section);
    refocus();
  }

  _renderRunCard(group, admin) {
    const open = this._dashboardExpandedRuns.has(group.run_id);
    const allReverted = group.entries.every((e) => e.reverted);
    const rid = auditEsc(group.run_id);
    const change = (sign, n, kind) => (n > 0 ? `<span class="audit-change audit-${kind}">${sign}${auditEsc(n)}</span>` : "");
    // Entries without a run have no run to roll back: the group offers no run rollback.
    const rollback = admin && !allReverted && group.run_id !== ""
      ? `<button type="button" class="btn btn-danger btn-small dashboard-rollback-run-btn" data-action="rollbackRun" data-run-id="${rid}">Rollback Run</button>`
      : "";
    const rows = open ? `<div class="table-wrap"><table class="audit-table">
        <thead><tr><th>Operation</th><th>Step</th><th>Collection</th><th>Rows</th><th>Status</th><th>Actions</th></tr></thead>
        <tbody>${group.entries.map((e) => {
          const data = `data-pipeline-id="${auditEsc(e.pipeline_id)}" data-audit-id="${auditEsc(e.audit_id)}"`;
          return `<tr>
            <td>${VykUtils.operationBadge(e.operation)}</td>
            <td><bdi>${auditEsc(e.step_name || "-")}</bdi></td>
            <td><bdi>${auditEsc(e.target_collection || "-")}</bdi></td>
            <td>${auditEsc(e.affected_row_count)}</td>
            <td>${this._statusPill(e.reverted)}</td>
            <td><button type="button" class="btn btn-secondary btn-small dashboard-view-audit-btn" data-action="viewDashboardAudit" ${data} aria-label="View ${auditEsc(e.operation)} of ${auditEsc(e.step_name || "-")}">View</button>
              ${admin && !e.reverted ? `<button type="button" class="btn btn-danger btn-small dashboard-revert-btn" data-action="rollbackEntry" ${data} aria-label="Rollback ${auditEsc(e.operation)} of ${auditEsc(e.step_name || "-")}">Rollback</button>` : ""}</td>
          </tr>`;
        }).join("")}</tbody></table></div>` : "";
    return `<div class="card audit-run-card" data-run-id="${rid}">
      <div class="dashboard-run-toggle" data-action="toggleDashboardRun" data-run-id="${rid}">
        <button type="button" class="audit-chevron" data-action="toggleDashboardRun" data-run-id="${rid}" aria-expanded="${open ? "true" : "false"}"
          aria-label="${open ? "Hide" : "Show"} the operations of ${auditEsc(group.pipeline_name)}">${open ? "▼" : "▶"}</button>
        <strong><bdi>${auditEsc(group.pipeline_name)}</bdi></strong>
        ${group.run_status ? VykUtils.statusBadge(group.run_status) : ""}
        ${change("+", group.creates, "created")}${change("~", group.updates, "updated")}${change("-", group.deletes, "deleted")}
        ${allReverted ? '<span class="muted audit-all-reverted">(all reverted)</span>' : ""}
        <span class="muted audit-run-started">${auditEsc(VykUtils.formatTimestamp(group.run_started_at))}</span>
        ${rollback}
      </div>
      ${rows}
    </div>`;
  }

  handleDashboardToggle(runId) {
    const key = runId === null || runId === undefined ? "" : String(runId);
    if (this._dashboardExpandedRuns.has(key)) this._dashboardExpandedRuns.delete(key);
    else this._dashboardExpandedRuns.add(key);
    const { operation, reverted } = this._filterValues();
    return this.showWriteOpsDashboard(operation, reverted);
  }

  handleDashboardFilterChange() {
    const { operation, reverted } = this._filterValues();
    return this.showWriteOpsDashboard(operation, reverted);
  }

  // A control that reads "Checking..." (or "Reverting...") while its request runs, and how to
  // put it back.
  static _busyButton(button, restoreLabel) {
    const was = VykBusy.mark(button);
    if (button) button.textContent = "Checking...";
    return {
      label(text) {
        if (button) button.textContent = text;
      },
      restore() {
        if (!button) return;
        VykBusy.unmark(button, was);
        button.textContent = restoreLabel;
      },
    };
  }

  rollbackFromDashboard(pipelineId, auditId, control) {
    return this.parent.actions.run(`rollback:${auditId}`, control, async () => {
      const first = document.querySelector(`.dashboard-revert-btn[data-audit-id="${CSS.escape(String(auditId))}"]`);
      const button = PipelineAuditManager._busyButton(first, first ? first.textContent : "Rollback");
      const stillShown = this.parent.panelWatch();
      try {
        const check = await this._checkStaleness(pipelineId, auditId);
        if (check.already_reverted) {
          alert("This operation has already been reverted.");
          if (stillShown()) await this.showWriteOpsDashboard();
          return;
        }
        let text = "Are you sure you want to rollback this operation?\n\n"
          + "Note: Rollback may not fully restore all affected data to its original state, especially if data was updated after the pipeline ran.";
        if (check.stale) text += `\n\n${PipelineAuditManager.warningBlock(check)}\nDo you want to proceed with the rollback anyway?`;
        if (!(await PipelinesManager.confirm("Roll Back Operation", text, "Roll Back"))) {
          button.restore();
          return;
        }
        // The dashboard's user has just seen the warning (or there was none): always forced.
        const result = await this._postRevert(pipelineId, auditId, true);
        alert(result.message || "Operation reverted successfully");
        if (stillShown()) await this.showWriteOpsDashboard();
      } catch (error) {
        if (error === AUDIT_STALE) return;
        alert(`Rollback failed: ${auditMessage(error)}`);
        button.restore();
      }
    });
  }

  static conflictLines(error) {
    let entries = [];
    try {
      const detail = JSON.parse(error.message);
      if (detail && Array.isArray(detail.entries)) entries = detail.entries;
    } catch {
      entries = [];
    }
    const lines = [];
    for (const entry of entries) {
      const summary = (entry && entry.staleness && entry.staleness.summary) || {};
      const modified = auditCount(summary.modified);
      const missing = auditCount(summary.missing);
      if (modified > 0 || missing > 0) {
        lines.push(`- ${entry.step_name || "step"} (${entry.operation}): ${modified} modified, ${missing} missing`);
      }
    }
    return lines;
  }

  rollbackRun(runId, control) {
    return this.parent.actions.run(`rollback-run:${runId}`, control, () => this._rollbackRun(runId));
  }

  async _rollbackRun(runId) {
    let segment;
    try {
      segment = VykUtils.pathSegment(runId);
    } catch (error) {
      alert(`Rollback failed: ${auditMessage(error)}`);
      return;
    }
    // A run rollback undoes every write of the run: ask before anything is sent.
    const asked = await PipelinesManager.confirm("Roll Back Run", "Are you sure you want to rollback all operations of this run?\n\n"
      + "Note: Rollback may not fully restore all affected data to its original state.", "Roll Back");
    if (!asked) return;
    const first = document.querySelector(`.dashboard-rollback-run-btn[data-run-id="${CSS.escape(String(runId))}"]`);
    const button = PipelineAuditManager._busyButton(first, "Rollback Run");
    const stillShown = this.parent.panelWatch();
    const path = `/api/pipelines/audit/revert-run/${segment}`;
    try {
      const result = await this._request(`rollback-run:${runId}`, path, { method: "POST" });
      alert(result.message || "All operations reverted successfully");
      if (stillShown()) await this.showWriteOpsDashboard();
      return;
    } catch (error) {
      if (error === AUDIT_STALE) return;
      if (error.status !== 409) {
        alert(`Rollback failed: ${auditMessage(error)}`);
        button.restore();
        return;
      }
      const lines = PipelineAuditManager.conflictLines(error);
      let text = "Some data has been modified since the pipeline ran.\n\n"
        + "Note: Rollback may not fully restore all affected data to its original state.\n\n";
      if (lines.length > 0) text += `${lines.join("\n")}\n\n`;
      text += "Do you want to force rollback all operations anyway?";
      if (!(await PipelinesManager.confirm("Roll Back Run", text, "Roll Back"))) {
        button.restore();
        return;
      }
    }
    button.label("Reverting...");
    try {
      const result = await this._request(`rollback-run:${runId}`, `${path}?force=true`, { method: "POST" });
      alert(result.message || "Operations reverted");
      if (stillShown()) await this.showWriteOpsDashboard();
    } catch (error) {
      if (error === AUDIT_STALE) return;
      alert(`Force rollback failed: ${auditMessage(error)}`);
      button.restore();
    }
  }

  // The bulk deletion's query and question for a menu answer, or null (an alert already said why).
  static _bulkChoice(choice) {
    const picked = choice.trim();
    if (picked === "1") return { query: "", question: "Delete ALL audit trail records? This cannot be undone." };
    if (picked === "2") return { query: "?reverted_only=true", question: "Delete all reverted audit records? This cannot be undone." };
    if (picked !== "3") {
      alert("Invalid choice");
      return null;
    }
    const answer = prompt("Delete records older than how many days?", "90");
    if (answer === null || answer === "") return null;
    const cutoff = PipelineAuditManager.cutoffFor(answer);
    if (!cutoff) {
      alert("Please enter a valid number of days");
      return null;
    }
    return { query: `?before_date=${encodeURIComponent(cutoff.iso)}`, question: `Delete all audit records older than ${cutoff.days} days?` };
  }

  bulkDeleteAudit(control) {
    return this.parent.actions.run("bulk-delete", control, async () => {
      const choice = prompt("Delete audit records:\n\n1 = Delete ALL records\n2 = Delete reverted records only\n"
        + "3 = Delete records older than N days\n\nEnter 1, 2, or 3:", "2");
      if (choice === null || choice === "") return;
      const picked = PipelineAuditManager._bulkChoice(choice);
      if (!picked || !(await PipelinesManager.confirm("Delete Audit Records", picked.question))) return;
      const stillShown = this.parent.panelWatch();
      try {
        const result = await this._request("bulk-delete", `/api/pipelines/audit/bulk-delete${picked.query}`, { method: "DELETE" });
        alert(`Deleted ${result.deleted_count ?? 0} audit records`);
        if (stillShown()) await this.showWriteOpsDashboard();
      } catch (error) {
        if (error !== AUDIT_STALE) alert(`Delete failed: ${auditMessage(error)}`);
      }
    });
  }
}

window.PipelineAuditManager = PipelineAuditManager;
