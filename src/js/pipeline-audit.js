// The audit trail of one pipeline and the write-operations dashboard across all pipelines:
// the rows each write step changed, before and after, and undoing those writes. Clicks and
// filter changes arrive through the router of PipelinesManager.

const AUDIT_PILL = "display:inline-block;padding:1px 8px;border-radius:10px;font-size:11px;color:#fff;";
const AUDIT_CHIP = "display:inline-block;padding:2px 8px;margin:0 6px 6px 0;border-radius:4px;background:var(--bg-tertiary);";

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

class PipelineAuditManager {
  constructor(parent) {
    this.parent = parent;
    this.api = parent ? parent.api : null;
    this._dashboardExpandedRuns = new Set();
  }

  isAdmin() {
    return Boolean(this.parent && typeof this.parent.isAdmin === "function" && this.parent.isAdmin());
  }

  _pipelinePath(pipelineId) {
    return `/api/pipelines/${VykUtils.pathSegment(pipelineId)}/audit`;
  }

  _statusPill(reverted) {
    return reverted
      ? `<span class="audit-status audit-status-reverted" style="${AUDIT_PILL}background:#6c757d">reverted</span>`
      : `<span class="audit-status audit-status-active" style="${AUDIT_PILL}background:#28a745">active</span>`;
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
    if (this.parent) {
      this.parent.currentPipelineId = pipelineId;
      this.parent._showSection("pipeline-audit-section");
    }
    const box = document.getElementById("pipeline-audit");
    if (!box) return;
    box.innerHTML = '<p class="muted">Loading audit trail...</p>';
    let entries;
    let stats;
    try {
      const base = this._pipelinePath(pipelineId);
      const [trail, statistics] = await Promise.all([
        this.api.request(`${base}?limit=100`),
        this.api.request(`${base}/stats`),
      ]);
      entries = trail && Array.isArray(trail.entries) ? trail.entries : [];
      stats = statistics || {};
    } catch (error) {
      box.innerHTML = `<p class="error-message">Failed to load audit trail: ${auditEsc(auditMessage(error))}</p>`;
      return;
    }
    const pid = auditEsc(pipelineId);
    const chips = [
      `<span class="audit-chip" style="${AUDIT_CHIP}">Entries: ${auditEsc(stats.entry_count ?? 0)}</span>`,
      `<span class="audit-chip" style="${AUDIT_CHIP}">Total Rows Stored: ${auditEsc(stats.total_rows_stored ?? 0)}</span>`,
    ];
    if (stats.oldest_entry) chips.push(`<span class="audit-chip" style="${AUDIT_CHIP}">Oldest: ${auditEsc(VykUtils.formatTimestamp(stats.oldest_entry))}</span>`);
    const deleteOld = this.isAdmin()
      ? `<button type="button" class="btn btn-danger btn-small delete-old-audit-btn" data-pipeline-id="${pid}" style="margin-left:auto">Delete Old Entries</button>`
      : "";
    const body = entries.length === 0
      ? '<p class="muted audit-empty">No audit trail entries yet. Entries are created when pipeline write operations execute.</p>'
      : `<div class="table-wrap"><table class="audit-table">
          <thead><tr><th>Date</th><th>Operation</th><th>Step</th><th>Collection</th><th>Rows</th><th>Status</th><th>Actions</th></tr></thead>
          <tbody>${entries.map((e) => `<tr>
            <td>${auditEsc(VykUtils.formatTimestamp(e.created_at))}</td>
            <td>${VykUtils.operationBadge(e.operation)}</td>
            <td>${auditEsc(e.step_name)}</td>
            <td>${auditEsc(e.target_collection || "-")}</td>
            <td>${auditEsc(e.affected_row_count)}</td>
            <td>${this._statusPill(e.reverted)}</td>
            <td><button type="button" class="btn btn-secondary btn-small view-audit-detail-btn" data-pipeline-id="${pid}" data-audit-id="${auditEsc(e.audit_id)}">View</button></td>
          </tr>`).join("")}</tbody></table></div>`;
    box.innerHTML = `<div class="card-header"><h3>Audit Trail</h3>
        <button type="button" class="btn btn-secondary btn-small back-to-pipeline-btn" data-pipeline-id="${pid}">Back to Pipeline</button></div>
      <div class="audit-chips" style="display:flex;flex-wrap:wrap;align-items:center">${chips.join("")}${deleteOld}</div>
      ${body}`;
  }

  // ----- one entry, in the trail or on the dashboard -----

  async showAuditDetail(pipelineId, auditId, fromDashboard = false) {
    const sectionId = fromDashboard ? "pipeline-write-dashboard-section" : "pipeline-audit-section";
    if (this.parent) this.parent._showSection(sectionId);
    const box = document.getElementById(fromDashboard ? "pipeline-write-dashboard" : "pipeline-audit");
    if (!box) return;
    box.innerHTML = '<p class="muted">Loading audit entry...</p>';
    let entry;
    try {
      entry = (await this.api.request(`${this._pipelinePath(pipelineId)}/${auditIdSegment(auditId)}`)) || {};
    } catch (error) {
      box.innerHTML = `<p class="error-message">Failed to load audit entry: ${auditEsc(auditMessage(error))}</p>`;
      return;
    }
    const pid = auditEsc(pipelineId);
    const aid = auditEsc(entry.audit_id ?? auditId);
    const before = Array.isArray(entry.rows_before) ? entry.rows_before : [];
    const afterRows = Array.isArray(entry.rows_after) ? entry.rows_after : [];
    const chip = (label, value) => `<span class="audit-chip" style="${AUDIT_CHIP}">${label} ${value}</span>`;
    const chips = [
      chip("Operation:", VykUtils.operationBadge(entry.operation)),
      chip("Step:", auditEsc(entry.step_name)),
      chip("Collection:", auditEsc(entry.target_collection || "-")),
      chip("Bridge:", auditEsc(entry.target_bridge || "-")),
      chip("Rows Affected:", auditEsc(entry.affected_row_count)),
      chip("Date:", auditEsc(VykUtils.formatTimestamp(entry.created_at))),
    ];
    if (entry.reverted) {
      chips.push(chip("Reverted by:", `${auditEsc(entry.reverted_by || "-")} at ${auditEsc(VykUtils.formatTimestamp(entry.reverted_at))}`));
    }
    const back = fromDashboard
      ? '<button type="button" class="btn btn-secondary btn-small back-to-dashboard-btn">Back to Dashboard</button>'
      : `<button type="button" class="btn btn-secondary btn-small back-to-audit-btn" data-pipeline-id="${pid}">Back to Audit Trail</button>`;
    let footer = "";
    if (this.isAdmin()) {
      const data = `data-pipeline-id="${pid}" data-audit-id="${aid}"`;
      footer = fromDashboard
        ? (entry.reverted ? "" : `<button type="button" class="btn btn-danger dashboard-revert-btn" ${data}>Rollback This Operation</button>`)
        : `${entry.reverted ? "" : `<button type="button" class="btn btn-danger revert-audit-btn" ${data}>Revert This Operation</button>`}
           <button type="button" class="btn btn-secondary delete-audit-entry-btn" ${data}>Delete Entry</button>`;
    }
    box.innerHTML = `<div class="card-header"><h3>Audit Entry #${aid}</h3>${back}</div>
      <div class="audit-chips">${chips.join("")}</div>
      <div class="grid-2 audit-diff">
        <div class="audit-before"><h4 style="color:#dc3545">Before (${before.length} rows)</h4>
          ${before.length > 0 ? VykUtils.renderDiffTable("Rows before write", before, "rgba(220, 53, 69, 0.08)", "#dc3545")
            : '<p class="muted">No data (new records or unavailable)</p>'}</div>
        <div class="audit-after"><h4 style="color:#28a745">After (${afterRows.length} rows)</h4>
          ${afterRows.length > 0 ? VykUtils.renderDiffTable("Rows after write", afterRows, "rgba(40, 167, 69, 0.08)", "#28a745")
            : '<p class="muted">No data (deleted records or unavailable)</p>'}</div>
      </div>
      ${footer ? `<div class="modal-actions audit-footer">${footer}</div>` : ""}`;
  }

  showAuditDetailFromDashboard(pipelineId, auditId) {
    return this.showAuditDetail(pipelineId, auditId, true);
  }

  async _checkStaleness(pipelineId, auditId) {
    return (await this.api.request(`${this._pipelinePath(pipelineId)}/${auditIdSegment(auditId)}/check-staleness`, { method: "POST" })) || {};
  }

  async _postRevert(pipelineId, auditId, force) {
    const path = `${this._pipelinePath(pipelineId)}/${auditIdSegment(auditId)}/revert${force ? "?force=true" : ""}`;
    return (await this.api.request(path, { method: "POST" })) || {};
  }

  async revertAuditEntry(pipelineId, auditId) {
    try {
      const check = await this._checkStaleness(pipelineId, auditId);
      if (check.already_reverted) {
        alert("This operation has already been reverted.");
        await this.showAuditDetail(pipelineId, auditId);
        return;
      }
      let text = "Are you sure you want to revert this operation? This will modify the database to undo the original write.\n\n"
        + "Note: Rollback may not fully restore all affected data to its original state.";
      if (check.stale) text += `\n\n${PipelineAuditManager.warningBlock(check)}`;
      if (!confirm(text)) return;
      const result = await this._postRevert(pipelineId, auditId, check.stale === true);
      alert(result.message || "Operation reverted successfully");
      await this.showAuditDetail(pipelineId, auditId);
    } catch (error) {
      alert(`Revert failed: ${auditMessage(error)}`);
    }
  }

  async deleteAuditEntry(pipelineId, auditId) {
    if (!confirm("Delete this audit trail entry? This cannot be undone.")) return;
    try {
      await this.api.request(`${this._pipelinePath(pipelineId)}/${auditIdSegment(auditId)}`, { method: "DELETE" });
      await this.showAuditTrail(pipelineId);
    } catch (error) {
      alert(`Delete failed: ${auditMessage(error)}`);
    }
  }

  async deleteOldAuditEntries(pipelineId) {
    const answer = prompt("Delete audit entries older than how many days?", "90");
    if (answer === null || answer === "") return;
    const cutoff = PipelineAuditManager.cutoffFor(answer);
    if (!cutoff) {
      alert("Please enter a valid number of days");
      return;
    }
    if (!confirm(`Delete all audit entries older than ${cutoff.days} days?`)) return;
    try {
      const result = (await this.api.request(`${this._pipelinePath(pipelineId)}?before_date=${encodeURIComponent(cutoff.iso)}`,
        { method: "DELETE" })) || {};
      alert(`Deleted ${result.deleted_count ?? 0} audit entries`);
      await this.showAuditTrail(pipelineId);
    } catch (error) {
      alert(`Delete failed: ${auditMessage(error)}`);
    }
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
    if (this.parent) this.parent._showSection("pipeline-write-dashboard-section");
    const box = document.getElementById("pipeline-write-dashboard");
    if (!box) return;
    box.innerHTML = '<p class="muted">Loading write operations dashboard...</p>';
    let path = "/api/pipelines/audit/dashboard?limit=200";
    if (operation) path += `&operation=${encodeURIComponent(operation)}`;
    if (reverted === "true" || reverted === "false") path += `&reverted=${reverted}`;
    let answer;
    try {
      answer = (await this.api.request(path)) || {};
    } catch (error) {
      box.innerHTML = `<p class="error-message">Failed to load dashboard: ${auditEsc(auditMessage(error))}</p>`;
      return;
    }
    const entries = Array.isArray(answer.entries) ? answer.entries : [];
    const summary = answer.summary || {};
    const groups = PipelineAuditManager.groupByRun(entries);
    if (this._dashboardExpandedRuns.size === 0 && groups.length > 0) this._dashboardExpandedRuns.add(groups[0].run_id);
    const admin = this.isAdmin();
    const tile = (value, label, colour) => `<div class="audit-tile" style="flex:1;text-align:center;padding:10px;background:var(--bg-tertiary);border-radius:4px">
        <div style="font-size:22px;font-weight:600;color:${colour}">${auditEsc(value ?? 0)}</div><div class="muted">${label}</div></div>`;
    const option = (value, label, current) => `<option value="${value}"${value === current ? " selected" : ""}>${label}</option>`;
    const cards = groups.length === 0
      ? '<p class="muted audit-empty">No write operations recorded yet.</p>'
      : groups.map((g) => this._renderRunCard(g, admin)).join("");
    box.innerHTML = `<div class="card-header"><h3>Write Operations Dashboard</h3><div class="card-actions">
        ${admin ? '<button type="button" id="dashboard-bulk-delete-btn" class="btn btn-danger btn-small">Delete Records</button>' : ""}
        <button type="button" class="btn btn-secondary btn-small back-to-list-btn">Back to Pipelines</button></div></div>
      <div class="audit-tiles" style="display:flex;gap:8px;margin-bottom:12px">
        ${tile(summary.total_creates, "Created", "#28a745")}${tile(summary.total_updates, "Updated", "#ffc107")}
        ${tile(summary.total_deletes, "Deleted", "#dc3545")}${tile(summary.total_reverted, "Reverted", "#6c757d")}
      </div>
      <div class="toolbar">
        <select id="dashboard-filter-operation">${option("", "All operations", operation)}${option("create", "Create", operation)}${option("update", "Update", operation)}${option("delete", "Delete", operation)}</select>
        <select id="dashboard-filter-reverted">${option("", "All statuses", reverted)}${option("false", "Active", reverted)}${option("true", "Reverted", reverted)}</select>
      </div>
      ${cards}`;
  }

  _renderRunCard(group, admin) {
    const open = this._dashboardExpandedRuns.has(group.run_id);
    const allReverted = group.entries.every((e) => e.reverted);
    const rid = auditEsc(group.run_id);
    const change = (sign, n, colour) => (n > 0 ? `<span class="audit-change" style="color:${colour};margin-left:6px">${sign}${auditEsc(n)}</span>` : "");
    // Entries without a run have no run to roll back: the group offers no run rollback.
    const rollback = admin && !allReverted && group.run_id !== ""
      ? `<button type="button" class="btn btn-danger btn-small dashboard-rollback-run-btn" data-run-id="${rid}">Rollback Run</button>`
      : "";
    const rows = open ? `<div class="table-wrap"><table class="audit-table">
        <thead><tr><th>Operation</th><th>Step</th><th>Collection</th><th>Rows</th><th>Status</th><th>Actions</th></tr></thead>
        <tbody>${group.entries.map((e) => {
          const data = `data-pipeline-id="${auditEsc(e.pipeline_id)}" data-audit-id="${auditEsc(e.audit_id)}"`;
          return `<tr>
            <td>${VykUtils.operationBadge(e.operation)}</td>
            <td>${auditEsc(e.step_name || "-")}</td>
            <td>${auditEsc(e.target_collection || "-")}</td>
            <td>${auditEsc(e.affected_row_count)}</td>
            <td>${this._statusPill(e.reverted)}</td>
            <td><button type="button" class="btn btn-secondary btn-small dashboard-view-audit-btn" ${data}>View</button>
              ${admin && !e.reverted ? `<button type="button" class="btn btn-danger btn-small dashboard-revert-btn" ${data}>Rollback</button>` : ""}</td>
          </tr>`;
        }).join("")}</tbody></table></div>` : "";
    return `<div class="card audit-run-card" data-run-id="${rid}">
      <div class="dashboard-run-toggle" data-run-id="${rid}" style="display:flex;align-items:center;gap:6px;cursor:pointer">
        <span class="audit-chevron">${open ? "▼" : "▶"}</span>
        <strong>${auditEsc(group.pipeline_name)}</strong>
        ${group.run_status ? VykUtils.statusBadge(group.run_status) : ""}
        ${change("+", group.creates, "#28a745")}${change("~", group.updates, "#ffc107")}${change("-", group.deletes, "#dc3545")}
        ${allReverted ? '<span class="muted audit-all-reverted">(all reverted)</span>' : ""}
        <span style="margin-left:auto" class="muted">${auditEsc(VykUtils.formatTimestamp(group.run_started_at))}</span>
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

  async rollbackFromDashboard(pipelineId, auditId) {
    const button = document.querySelector(`.dashboard-revert-btn[data-audit-id="${CSS.escape(String(auditId))}"]`);
    const label = button ? button.textContent : "Rollback";
    const restore = () => {
      if (!button) return;
      button.disabled = false;
      button.textContent = label;
    };
    if (button) {
      button.disabled = true;
      button.textContent = "Checking...";
    }
    try {
      const check = await this._checkStaleness(pipelineId, auditId);
      if (check.already_reverted) {
        alert("This operation has already been reverted.");
        await this.showWriteOpsDashboard();
        return;
      }
      let text = "Are you sure you want to rollback this operation?\n\n"
        + "Note: Rollback may not fully restore all affected data to its original state, especially if data was updated after the pipeline ran.";
      if (check.stale) text += `\n\n${PipelineAuditManager.warningBlock(check)}\nDo you want to proceed with the rollback anyway?`;
      if (!confirm(text)) {
        restore();
        return;
      }
      // The dashboard's user has just seen the warning (or there was none): always forced.
      const result = await this._postRevert(pipelineId, auditId, true);
      alert(result.message || "Operation reverted successfully");
      await this.showWriteOpsDashboard();
    } catch (error) {
      alert(`Rollback failed: ${auditMessage(error)}`);
      restore();
    }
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

  async rollbackRun(runId) {
    let segment;
    try {
      segment = VykUtils.pathSegment(runId);
    } catch (error) {
      alert(`Rollback failed: ${auditMessage(error)}`);
      return;
    }
    // A run rollback undoes every write of the run: ask before anything is sent.
    if (!confirm("Are you sure you want to rollback all operations of this run?\n\n"
      + "Note: Rollback may not fully restore all affected data to its original state.")) return;
    const button = document.querySelector(`.dashboard-rollback-run-btn[data-run-id="${CSS.escape(String(runId))}"]`);
    const restore = () => {
      if (!button) return;
      button.disabled = false;
      button.textContent = "Rollback Run";
    };
    if (button) {
      button.disabled = true;
      button.textContent = "Checking...";
    }
    const path = `/api/pipelines/audit/revert-run/${segment}`;
    try {
      const result = (await this.api.request(path, { method: "POST" })) || {};
      alert(result.message || "All operations reverted successfully");
      await this.showWriteOpsDashboard();
      return;
    } catch (error) {
      if (error.status !== 409) {
        alert(`Rollback failed: ${auditMessage(error)}`);
        restore();
        return;
      }
      const lines = PipelineAuditManager.conflictLines(error);
      let text = "Some data has been modified since the pipeline ran.\n\n"
        + "Note: Rollback may not fully restore all affected data to its original state.\n\n";
      if (lines.length > 0) text += `${lines.join("\n")}\n\n`;
      text += "Do you want to force rollback all operations anyway?";
      if (!confirm(text)) {
        restore();
        return;
      }
    }
    if (button) button.textContent = "Reverting...";
    try {
      const result = (await this.api.request(`${path}?force=true`, { method: "POST" })) || {};
      alert(result.message || "Operations reverted");
      await this.showWriteOpsDashboard();
    } catch (error) {
      alert(`Force rollback failed: ${auditMessage(error)}`);
      restore();
    }
  }

  async bulkDeleteAudit() {
    const choice = prompt("Delete audit records:\n\n1 = Delete ALL records\n2 = Delete reverted records only\n"
      + "3 = Delete records older than N days\n\nEnter 1, 2, or 3:", "2");
    if (choice === null || choice === "") return;
    let query = "";
    let question;
    const picked = choice.trim();
    if (picked === "1") {
      question = "Delete ALL audit trail records? This cannot be undone.";
    } else if (picked === "2") {
      query = "?reverted_only=true";
      question = "Delete all reverted audit records? This cannot be undone.";
    } else if (picked === "3") {
      const answer = prompt("Delete records older than how many days?", "90");
      if (answer === null || answer === "") return;
      const cutoff = PipelineAuditManager.cutoffFor(answer);
      if (!cutoff) {
        alert("Please enter a valid number of days");
        return;
      }
      query = `?before_date=${encodeURIComponent(cutoff.iso)}`;
      question = `Delete all audit records older than ${cutoff.days} days?`;
    } else {
      alert("Invalid choice");
      return;
    }
    if (!confirm(question)) return;
    try {
      const result = (await this.api.request(`/api/pipelines/audit/bulk-delete${query}`, { method: "DELETE" })) || {};
      alert(`Deleted ${result.deleted_count ?? 0} audit records`);
      await this.showWriteOpsDashboard();
    } catch (error) {
      alert(`Delete failed: ${auditMessage(error)}`);
    }
  }
}

window.PipelineAuditManager = PipelineAuditManager;
