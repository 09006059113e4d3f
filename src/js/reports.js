// Reports: saved query definitions on the Korva server. Everyone lists and runs them; admins
// also create them (one query through a form), edit their JSON and delete them.
class ReportsManager extends ListManager {
  static globalName = "reportsManager";
  static root = "view-reports";
  static sections = ["reports-list-card", "create-report-section", "execute-report-section"];
  static outputs = ["reports-list", "create-report-form", "execute-report-form", "report-results"];
  static titles = { "execute-report-title": "Execute Report" };
  static editors = ["edit-report-modal"];
  // The JSON editor lies inside the view, so the view's one table serves it too.
  static events = {
    click: {
      execute: (m, el) => m.showExecuteForm(el.dataset.reportId),
      edit: (m, el) => m.showEditForm(el.dataset.reportId),
      delete: (m, el) => m.deleteReport(el.dataset.reportId, el),
      "edit-cancel": (m) => m.closeEditForm(),
      "edit-save": (m, el) => m.saveEditForm(el),
      "#create-report-btn": (m) => m.showCreateForm(),
      "#cancel-create-btn": (m) => m.cancelCreate(),
      "#cancel-execute-btn": (m) => m.cancelExecute(),
      "#refresh-reports-btn": (m) => m.refresh(),
    },
    submit: {
      "#execute-form": (m, el, event) => m.executeReport(event),
      "#create-form": (m, el, event) => m.createReport(event),
    },
  };

  constructor(api) {
    super(api);
    this.reports = [];
    this.currentReportId = null;
    this._loadFailed = false;
  }

  // Besides the sections, the JSON editor of a former manager (or account) goes.
  static resetView() {
    super.resetView();
    // Shown to administrators once their roles are known.
    document.getElementById("create-report-btn")?.remove();
    const overlay = document.getElementById("edit-report-modal");
    if (overlay) {
      overlay.remove();
      VykDialog.closed(overlay);
    }
  }

  async load() {
    if (!(await this.loadUserRoles())) return;
    // An admin can create while the list is on its way.
    if (this.isAdmin()) this.showCreateButton();
    if (!(await this.loadReports())) return;
    this.renderReportsList();
    this.markLoaded();
  }

  // Refresh asks again at once, also while an earlier load waits: that one's answer is dropped.
  refresh() {
    this.invalidate();
    return this.init();
  }

  // True when the answer (the list or its failure) is this manager's to show; false when a newer
  // load, the shell or the end of the sign-in made it stale.
  async loadReports() {
    const list = document.getElementById("reports-list");
    if (list) list.innerHTML = VykUtils.skeleton(3);
    const answer = await this.answers.fetch("list", () => this.api.request("/api/reports"));
    if (answer.stale) return false;
    this._loadFailed = Boolean(answer.error);
    this.reports = answer.error ? [] : VykUtils.listFrom(answer.value, "reports");
    if (answer.error) this.loadFailed(answer.error);
    return true;
  }

  findReport(reportId) {
    return this.reports.find((report) => String(report?.report_id) === String(reportId)) ?? null;
  }

  renderReportsList() {
    const list = document.getElementById("reports-list");
    if (!list || this._loadFailed) return;
    const esc = VykUtils.escapeHtml;
    if (this.reports.length === 0) {
      list.innerHTML = '<p class="reports-empty">No reports available. Create one to get started.</p>';
      return;
    }
    const admin = this.isAdmin();
    list.innerHTML = this.reports.map((report) => {
      const id = esc(report.report_id);
      const queries = report.query_count ?? (Array.isArray(report.queries) ? report.queries.length : 0);
      const parameters = Array.isArray(report.parameters) ? report.parameters.length : 0;
      const parts = [`Queries: ${esc(queries)}`, `Parameters: ${parameters}`];
      if (Array.isArray(report.joins) && report.joins.length > 0) parts.push(`Joins: ${report.joins.length}`);
      if (report.group_by) parts.push('<span class="report-tag report-tag-group">GROUP BY</span>');
      if (report.post_processing) parts.push('<span class="report-tag report-tag-post">POST-PROC</span>');
      if (report.aggregation_type) parts.push(`Agg: <bdi>${esc(report.aggregation_type)}</bdi>`);
      const button = (action, style, label) =>
        `<button type="button" class="btn ${style} btn-sm ${action}-report-btn" data-action="${action}" data-report-id="${id}" aria-label="${label} ${esc(report.report_name)}">${label}</button>`;
      const adminButtons = admin ? button("edit", "btn-secondary", "Edit") + button("delete", "btn-danger", "Delete") : "";
      return `<div class="report-item" data-report-id="${id}">
        <div class="report-info">
          <div class="report-name"><bdi>${esc(report.report_name)}</bdi></div>
          <div class="report-description">${report.description ? `<bdi>${esc(report.description)}</bdi>` : "No description"}</div>
          <div class="report-meta">${parts.join(" | ")}</div>
        </div>
        <div class="report-actions">${button("execute", "btn-primary", "Execute")}${adminButtons}</div>
      </div>`;
    }).join("");
  }

  showCreateButton() {
    if (document.getElementById("create-report-btn")) return;
    // Beside Refresh, before it, as the other views group their buttons.
    const actions = document.getElementById("reports-list-actions");
    if (!actions) return;
    const button = document.createElement("button");
    button.type = "button";
    button.id = "create-report-btn";
    button.className = "btn btn-primary btn-sm";
    button.textContent = "+ Create Report";
    actions.prepend(button);
  }

  showExecuteForm(reportId) {
    const report = this.findReport(reportId);
    if (!report) {
      alert("Report not found");
      return;
    }
    const esc = VykUtils.escapeHtml;
    // Whatever the former form or the create form still waits for belongs to another item.
    this.answers.drop("run");
    this.answers.drop("create-form");
    this.showSection("execute-report-section");
    this.currentReportId = report.report_id;
    document.getElementById("execute-report-title").textContent = `Execute: ${report.report_name ?? ""}`;

    const parameters = Array.isArray(report.parameters) ? report.parameters : [];
    let html = "";
    if (parameters.length > 0) {
      html += "<h4>Parameters</h4>";
      html += parameters.map((param, index) => {
        const inputId = `report-param-${index}`;
        const type = param?.type === "number" ? "number" : "text";
        const step = type === "number" ? ' step="any"' : "";
        return `<div class="form-group">
          <label for="${inputId}">${esc(param?.name)}</label>
          ${param?.description ? `<small class="form-help">${esc(param.description)}</small>` : ""}
          <input id="${inputId}" type="${type}"${step} name="${esc(param?.name)}" data-param-index="${index}"
            placeholder="${esc(param?.default_value)}"${param?.required ? " required" : ""}>
        </div>`;
      }).join("");
    }
    html += `<h4>Optional Filters</h4>
      <div class="form-group">
        <label for="execute-where">WHERE Clause (JSON)</label>
        <textarea id="execute-where" name="where" rows="3" placeholder="${esc('{"field": "value"}')}"></textarea>
        <small class="form-help">${esc('Additional filter conditions as JSON object, e.g., {"status": "active"}')}</small>
      </div>`;
    if (report.aggregation_type) {
      const agg = esc(report.aggregation_type);
      html += `<div class="form-group">
        <label for="execute-aggregation">Aggregation Override</label>
        <select id="execute-aggregation" name="aggregation">
          <option value="">Default (${agg})</option>
          <option value="sum">Sum</option>
          <option value="avg">Average</option>
          <option value="min">Minimum</option>
          <option value="max">Maximum</option>
          <option value="count">Count</option>
        </select>
        <small class="form-help">Leave blank to use default: ${agg}</small>
      </div>`;
    }
    html += '<button type="submit" class="btn btn-primary" id="run-report-btn">Run Report</button>';
    document.getElementById("execute-report-form").innerHTML = `<form id="execute-form">${html}</form>`;
    document.getElementById("report-results").innerHTML = "";
    VykUtils.reveal("execute-report-section");
    VykUtils.focusFirst("execute-report-section");
  }

  cancelExecute() {
    this.answers.drop("run");
    this.showSection("reports-list-card");
    this.currentReportId = null;
  }

  // A typed value, or the default when the field is empty; a number parameter sends a number.
  static parameterValue(param, raw) {
    const convert = (value) => (param?.type === "number" ? Number(value) : String(value));
    if (raw !== "") return { present: true, value: convert(raw) };
    const fallback = param?.default_value;
    if (fallback !== undefined && fallback !== null && fallback !== "") return { present: true, value: convert(fallback) };
    return { present: false };
  }

  async executeReport(event) {
    const form = event?.target instanceof HTMLFormElement ? event.target : document.getElementById("execute-form");
    const report = this.findReport(this.currentReportId);
    if (!report || !form) {
      alert("Report not found");
      return;
    }
    const button = form.querySelector('button[type="submit"]');
    // One run at a time per open form; a form opened later is a new one.
    await this.actions.run(form, button, async () => {
      if (button) button.textContent = "Running...";
      try {
        await this.runReport(report, form);
      } finally {
        if (button) button.textContent = "Run Report";
      }
    });
  }

  // The execute body from the form, or an error text for the alert.
  static buildExecuteBody(report, form) {
    const body = { parameters: {} };
    const definitions = Array.isArray(report.parameters) ? report.parameters : [];
    definitions.forEach((param, index) => {
      const input = form.querySelector(`[data-param-index="${index}"]`);
      const outcome = ReportsManager.parameterValue(param, input ? input.value : "");
      if (outcome.present) body.parameters[param.name] = outcome.value;
    });
    const whereText = form.querySelector("#execute-where")?.value ?? "";
    if (whereText.trim() !== "") {
      try {
        body.where = JSON.parse(whereText);
      } catch (error) {
        return { error: `Invalid WHERE clause JSON: ${error.message}` };
      }
    }
    const aggregation = form.querySelector("#execute-aggregation")?.value ?? "";
    if (aggregation) body.aggregation = aggregation;
    return { body };
  }

  async runReport(report, form) {
    const built = ReportsManager.buildExecuteBody(report, form);
    if (built.error) {
      alert(built.error);
      return;
    }
    const answer = await this.answers.fetch("run", () => this.api.request(
      `/api/reports/${VykUtils.pathSegment(report.report_id)}/execute`, { method: "POST", body: JSON.stringify(built.body) }));
    // The form was closed, another report opened, or the manager dropped: the answer is not theirs.
    if (answer.stale) return;
    const results = document.getElementById("report-results");
    // A run's outcome is told even when it says what the last run said.
    if (results) VykAnnouncer.renew(results);
    if (answer.error) {
      if (results) {
        results.innerHTML = `<p class="error-message">Failed to execute report: ${VykUtils.escapeHtml(answer.error?.message ?? answer.error)}</p>`;
      }
    } else {
      const summary = this.renderResults(answer.value);
      if (summary) VykAnnouncer.status(summary);
    }
    VykUtils.reveal("report-results");
  }

  // Draws a run's result; returns what a screen reader is told of it: the heading and the size of
  // the result, the table itself being read when the user goes into it.
  renderResults(result) {
    const results = document.getElementById("report-results");
    if (!results) return "";
    const esc = VykUtils.escapeHtml;
    let html = "<h4>Results</h4>";
    let summary = "Results";
    const rows = result?.data;
    const isRow = (row) => row !== null && typeof row === "object" && !Array.isArray(row);
    if (result?.result_type === "single_value") {
      summary += `: ${VykUtils.cellText(result.value)}${result.label !== undefined && result.label !== null && result.label !== "" ? ` ${result.label}` : ""}`;
      html += `<div class="report-single-value">
        <div class="report-value">${esc(VykUtils.cellText(result.value))}</div>
        ${result.label !== undefined && result.label !== null && result.label !== "" ? `<div class="report-value-label">${esc(result.label)}</div>` : ""}
      </div>`;
    } else if (result?.result_type === "table" && Array.isArray(rows) && rows.length > 0 && isRow(rows[0])) {
      const columns = Object.keys(rows[0]);
      const head = columns.map((column) => VykUtils.keptCell("th", column)).join("");
      const body = rows.map((row) => `<tr>${columns.map((column) =>
        VykUtils.keptCell("td", VykUtils.cellText(isRow(row) ? row[column] : undefined))).join("")}</tr>`).join("");
      html += `<div class="report-table-wrap"><table class="data-table report-table" data-words-kept><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table></div>
        <p class="report-row-count">${rows.length} ${rows.length === 1 ? "row" : "rows"}</p>`;
      summary += `, ${rows.length} ${rows.length === 1 ? "row" : "rows"}`;
    } else if (result?.result_type === "table" && (rows === undefined || rows === null || (Array.isArray(rows) && rows.length === 0))) {
      html += '<p class="report-no-data">No data returned</p>';
      summary += ", No data returned";
    } else {
      html += `<pre class="report-json">${esc(JSON.stringify(result, null, 2))}</pre>`;
    }
    results.innerHTML = html;
    VykUtils.keepCellWords(results);
    return summary;
  }

  async showCreateForm() {
    if (!this.isAdmin()) {
      alert("Only admins can create reports");
      return;
    }
    this.answers.drop("run");
    this.showSection("create-report-section");
    const area = document.getElementById("create-report-form");
    area.innerHTML = "<p>Loading bridges...</p>";
    VykUtils.reveal("create-report-section");
    const answer = await this.answers.fetch("create-form", () => this.api.request("/api/bridges/status"));
    if (answer.stale) return;
    if (answer.error) {
      area.innerHTML = `<p class="error-message">Failed to load bridges: ${VykUtils.escapeHtml(answer.error?.message ?? answer.error)}</p>`;
      return;
    }
    const bridges = VykUtils.listFrom(answer.value, "bridges");
    const esc = VykUtils.escapeHtml;
    const options = bridges.map((bridge) =>
      `<option value="${esc(bridge?.name)}">${esc(bridge?.name)} (${esc(bridge?.system)})</option>`).join("");
    const field = (label, control, help) => `<div class="form-group">
        <label>${label}${control}</label>
        ${help ? `<small class="form-help">${esc(help)}</small>` : ""}
      </div>`;
    area.innerHTML = `<form id="create-form">
      ${field("Report ID", '<input type="text" name="report_id" required pattern="[a-z0-9_]+">', "Unique identifier (lowercase, underscores)")}
      ${field("Report Name", '<input type="text" name="report_name" required>', "Human-readable name")}
      ${field("Description", '<input type="text" name="description">')}
      ${field("System", '<input type="text" name="system" required>', "Data source system (e.g., MSSQL, SNOWFLAKE)")}
      ${field("Bridge Name", `<select name="bridge_name" required><option value="">-- Select Bridge --</option>${options}</select>`,
    "Select the configured bridge to use for this report")}
      ${field("Containers (JSON Array)", `<textarea name="containers" rows="2" required placeholder="${esc('["mydb.dbo"]')}"></textarea>`,
    'Either ["database.schema"] or ["database", "schema"]')}
      ${field("Collection", '<input type="text" name="collection" required>', "Table or view name")}
      ${field("Fields (comma-separated)", '<input type="text" name="fields" required placeholder="id, name, amount">', "Columns to include in the report")}
      ${field("Base WHERE Clause (JSON)", `<textarea name="base_where" rows="3" placeholder="${esc('{"active": true}')}"></textarea>`,
    'Default filter conditions, e.g., {"active": true}')}
      ${field("Aggregation Type", `<select name="aggregation_type">
          <option value="">None (Table)</option><option value="sum">Sum</option><option value="avg">Average</option>
          <option value="min">Minimum</option><option value="max">Maximum</option><option value="count">Count</option>
        </select>`, "Leave blank for table results")}
      ${field("Aggregation Field", '<input type="text" name="aggregation_field" placeholder="amount">', "Field to aggregate (required if aggregation type is set)")}
      ${field("Parameters (JSON Array)", `<textarea name="parameters" rows="5" placeholder="${esc('[{"name": "account_id", "type": "string", "required": true}]')}"></textarea>`,
    "Array of parameter definitions")}
      <button type="submit" class="btn btn-primary" id="create-report-submit">Create Report</button>
    </form>`;
    VykUtils.reveal("create-report-section");
    VykUtils.focusFirst("create-report-section");
  }

  cancelCreate() {
    this.answers.drop("create-form");
    this.showSection("reports-list-card");
  }

  // The create body from the form's values, or an error text for the alert.
  static buildCreateBody(values) {
    let containers;
    try {
      containers = JSON.parse(values.containers ?? "");
    } catch (error) {
      return { error: `Invalid containers JSON: ${error.message}` };
    }
    const fields = String(values.fields ?? "").split(",").map((piece) => piece.trim()).filter((piece) => piece !== "");
    let where = null;
    if (String(values.base_where ?? "").trim() !== "") {
      try {
        where = JSON.parse(values.base_where);
      } catch (error) {
        return { error: `Invalid base WHERE JSON: ${error.message}` };
      }
    }
    let parameters = [];
    if (String(values.parameters ?? "").trim() !== "") {
      try {
        parameters = JSON.parse(values.parameters);
      } catch (error) {
        return { error: `Invalid parameters JSON: ${error.message}` };
      }
    }
    const text = (name) => String(values[name] ?? "").trim();
    const orNull = (name) => (text(name) === "" ? null : text(name));
    return {
      body: {
        report_id: text("report_id"),
        report_name: text("report_name"),
        description: orNull("description"),
        queries: [{ bridge_name: text("bridge_name"), system: text("system"), containers, collection: text("collection"), fields, where }],
        aggregation_type: orNull("aggregation_type"),
        aggregation_field: orNull("aggregation_field"),
        parameters,
      },
    };
  }

  async createReport(event) {
    const form = event?.target instanceof HTMLFormElement ? event.target : document.getElementById("create-form");
    if (!form) return;
    const button = form.querySelector('button[type="submit"]');
    await this.actions.run("create", button, async () => {
      if (button) button.textContent = "Creating...";
      try {
        await this.submitCreate(form);
      } finally {
        if (button) button.textContent = "Create Report";
      }
    });
  }

  async submitCreate(form) {
    const values = {};
    for (const name of ["report_id", "report_name", "description", "system", "bridge_name", "containers", "collection",
      "fields", "base_where", "aggregation_type", "aggregation_field", "parameters"]) {
      values[name] = form.elements.namedItem(name)?.value ?? "";
    }
    const built = ReportsManager.buildCreateBody(values);
    if (built.error) {
      alert(built.error);
      return;
    }
    const answer = await this.answers.fetch("create", () =>
      this.api.request("/api/reports", { method: "POST", body: JSON.stringify(built.body) }));
    if (answer.stale) return;
    if (answer.error) {
      alert(`Failed to create report: ${answer.error?.message ?? answer.error}`);
      return;
    }
    if (!(await this.reloadList())) return;
    this.cancelCreate();
    alert("Report created successfully!");
  }

  async reloadList() {
    if (!(await this.loadReports())) return false;
    this.renderReportsList();
    if (this.isAdmin()) this.showCreateButton();
    this.markLoaded();
    return true;
  }

  // The JSON editor: an overlay over the whole window, built as elements with plain text.
  showEditForm(reportId) {
    const report = this.findReport(reportId);
    if (!report) {
      alert("Report not found");
      return;
    }
    this.closeEditForm();
    const element = (tag, className, text) => {
      const node = document.createElement(tag);
      if (className) node.className = className;
      if (text !== undefined) node.textContent = text;
      return node;
    };
    const overlay = element("div", "report-edit-overlay");
    overlay.id = "edit-report-modal";
    overlay.dataset.reportId = report.report_id;
    const panel = element("div", "report-edit-panel");
    const textarea = element("textarea", "report-edit-json");
    textarea.spellcheck = false;
    textarea.setAttribute("aria-label", "Report definition (JSON)");
    const { report_name, description, queries, aggregation_type, aggregation_field, parameters } = report;
    textarea.value = JSON.stringify({ report_name, description, queries, aggregation_type, aggregation_field, parameters }, null, 2);
    const actions = element("div", "report-edit-actions");
    const cancel = element("button", "btn btn-secondary", "Cancel");
    cancel.type = "button";
    cancel.dataset.action = "edit-cancel";
    const save = element("button", "btn btn-primary", "Save Changes");
    save.type = "button";
    save.dataset.action = "edit-save";
    actions.append(cancel, save);
    const title = element("h3", "", "Edit Report");
    title.id = "edit-report-title";
    const help = element("p", "", "Edit the JSON definition below. See AI chat for multi-query format examples.");
    help.id = "edit-report-help";
    panel.setAttribute("role", "dialog");
    panel.setAttribute("aria-modal", "true");
    panel.setAttribute("aria-labelledby", title.id);
    panel.setAttribute("aria-describedby", help.id);
    panel.append(title, help, textarea, actions);
    overlay.append(panel);
    document.getElementById(ReportsManager.root)?.append(overlay);
    VykDialog.opened(overlay, { focus: textarea, onEscape: () => this.closeEditForm() });
  }

  closeEditForm() {
    this.answers.drop("editor");
    const overlay = document.getElementById("edit-report-modal");
    if (!overlay) return;
    overlay.remove();
    VykDialog.closed(overlay);
  }

  saveEditForm(button) {
    const overlay = button.closest("#edit-report-modal");
    const reportId = overlay?.dataset.reportId;
    const textarea = overlay?.querySelector("textarea");
    if (!overlay || reportId === undefined || !textarea) return undefined;
    return this.actions.run(`edit:${reportId}`, button, async () => {
      button.textContent = "Saving...";
      try {
        await this.saveEdited(reportId, textarea.value);
      } finally {
        button.textContent = "Save Changes";
      }
    });
  }

  async saveEdited(reportId, text) {
    const answer = await this.answers.fetch("editor", () => this.updateReport(reportId, JSON.parse(text)));
    if (answer.stale) return;
    if (answer.error) {
      alert(`Invalid JSON or update failed: ${answer.error?.message ?? answer.error}`);
      return;
    }
    alert("Report updated successfully");
    if (!(await this.reloadList())) return;
    this.closeEditForm();
  }

  async updateReport(reportId, edited) {
    return this.api.request(`/api/reports/${VykUtils.pathSegment(reportId)}`, { method: "PUT", body: JSON.stringify(edited) });
  }

  showDeleteConfirmModal(reportName) {
    return App.confirmAction({
      title: "Delete Report",
      message: `Delete report "${VykUtils.isolate(reportName)}"? This cannot be undone.`,
    });
  }

  // One deletion at a time per report: a click while it runs is ignored, so no second DELETE
  // (and no false "not found" after the first one's success) follows.
  deleteReport(reportId, control) {
    return this.actions.run(`delete:${reportId}`, control, async () => {
      const refocus = VykFocus.nearby(control);
      const report = this.findReport(reportId);
      if (!report) {
        alert("Report not found");
        return;
      }
      const confirmed = await this.showDeleteConfirmModal(report.report_name);
      if (!confirmed) return;
      const answer = await this.answers.fetch(`delete:${reportId}`, () =>
        this.api.request(`/api/reports/${VykUtils.pathSegment(report.report_id)}`, { method: "DELETE" }));
      if (answer.stale) return;
      if (answer.error) {
        alert(`Failed to delete report: ${answer.error?.message ?? answer.error}`);
        return;
      }
      if (!(await this.reloadList())) return;
      refocus();
      alert("Report deleted successfully");
    });
  }
}

window.ReportsManager = ReportsManager;
