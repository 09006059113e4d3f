// Reports: saved query definitions on the Korva server. Everyone lists and runs them; admins
// also create them (one query through a form), edit their JSON and delete them.
class ReportsManager extends ListManager {
  static globalName = "reportsManager";

  constructor(api) {
    super(api);
    this.reports = [];
    this.currentReportId = null;
    this._loadFailed = false;
  }

  async init() {
    if (this.isFresh()) return;
    await this.loadUserRoles();
    await this.loadReports();
    this.setupEventListeners();
    this.renderReportsList();
    if (this.isAdmin()) this.showCreateButton();
    this._lastLoaded = Date.now();
  }

  async loadReports() {
    const list = document.getElementById("reports-list");
    if (list) list.innerHTML = VykUtils.skeleton(3);
    this._loadFailed = false;
    try {
      const answer = await this.api.request("/api/reports");
      if (Array.isArray(answer)) this.reports = answer;
      else if (Array.isArray(answer?.reports)) this.reports = answer.reports;
      else this.reports = [];
    } catch (error) {
      this.reports = [];
      this._loadFailed = true;
      if (list) {
        list.innerHTML = `<p class="error-message">Failed to load reports: ${VykUtils.escapeHtml(error?.message ?? error)}</p>`;
      }
    }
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
      if (report.aggregation_type) parts.push(`Agg: ${esc(report.aggregation_type)}`);
      const adminButtons = admin
        ? `<button type="button" class="btn btn-secondary btn-sm edit-report-btn" data-report-id="${id}">Edit</button>
           <button type="button" class="btn btn-danger btn-sm delete-report-btn" data-report-id="${id}">Delete</button>`
        : "";
      return `<div class="report-item" data-report-id="${id}">
        <div class="report-info">
          <div class="report-name">${esc(report.report_name)}</div>
          <div class="report-description">${report.description ? esc(report.description) : "No description"}</div>
          <div class="report-meta">${parts.join(" | ")}</div>
        </div>
        <div class="report-actions">
          <button type="button" class="btn btn-primary btn-sm execute-report-btn" data-report-id="${id}">Execute</button>
          ${adminButtons}
        </div>
      </div>`;
    }).join("");
  }

  showCreateButton() {
    if (document.getElementById("create-report-btn")) return;
    const header = document.querySelector("#reports-list-card .card-header");
    if (!header) return;
    const button = document.createElement("button");
    button.type = "button";
    button.id = "create-report-btn";
    button.className = "btn btn-primary btn-sm";
    button.textContent = "+ Create Report";
    header.append(button);
  }

  // Listeners live on the document, once per page life, and find the manager at click time.
  setupEventListeners() {
    if (!this.claimListeners()) return;
    document.addEventListener("click", (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target) return;
      const manager = ReportsManager.current();
      if (!manager) return;
      const byClass = (name) => target.closest(`.${name}`);
      let button;
      if ((button = byClass("execute-report-btn"))) manager.showExecuteForm(button.dataset.reportId);
      else if ((button = byClass("edit-report-btn"))) manager.showEditForm(button.dataset.reportId);
      else if ((button = byClass("delete-report-btn"))) manager.deleteReport(button.dataset.reportId);
      else if (target.closest("#create-report-btn")) manager.showCreateForm();
      else if (target.closest("#cancel-create-btn")) manager.cancelCreate();
      else if (target.closest("#cancel-execute-btn")) manager.cancelExecute();
      else if (target.closest("#refresh-reports-btn")) {
        manager.invalidate();
        manager.init();
      }
    });
    document.addEventListener("submit", (event) => {
      const form = event.target;
      if (!(form instanceof HTMLFormElement)) return;
      if (form.id !== "execute-form" && form.id !== "create-form") return;
      event.preventDefault();
      const manager = ReportsManager.current();
      if (!manager) return;
      if (form.id === "execute-form") manager.executeReport(event);
      else manager.createReport(event);
    });
  }

  _show(id, shown) {
    document.getElementById(id)?.classList.toggle("hidden", !shown);
  }

  showExecuteForm(reportId) {
    const report = this.findReport(reportId);
    if (!report) {
      alert("Report not found");
      return;
    }
    const esc = VykUtils.escapeHtml;
    this._show("execute-report-section", true);
    this._show("reports-list-card", false);
    if (this.isAdmin()) this._show("create-report-section", false);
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
  }

  cancelExecute() {
    this._show("execute-report-section", false);
    this._show("reports-list-card", true);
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
    const restore = () => {
      if (!button) return;
      button.disabled = false;
      button.textContent = "Run Report";
    };
    if (button) {
      button.disabled = true;
      button.textContent = "Running...";
    }
    try {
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
          alert(`Invalid WHERE clause JSON: ${error.message}`);
          return;
        }
      }
      const aggregation = form.querySelector("#execute-aggregation")?.value ?? "";
      if (aggregation) body.aggregation = aggregation;
      try {
        const result = await this.api.request(`/api/reports/${VykUtils.pathSegment(report.report_id)}/execute`,
          { method: "POST", body: JSON.stringify(body) });
        this.renderResults(result);
      } catch (error) {
        const results = document.getElementById("report-results");
        if (results) {
          results.innerHTML = `<p class="error-message">Failed to execute report: ${VykUtils.escapeHtml(error?.message ?? error)}</p>`;
        }
      }
    } finally {
      restore();
    }
  }

  static cellText(value) {
    if (value === null || value === undefined) return "";
    if (typeof value === "object") return JSON.stringify(value);
    return String(value);
  }

  renderResults(result) {
    const results = document.getElementById("report-results");
    if (!results) return;
    const esc = VykUtils.escapeHtml;
    let html = "<h4>Results</h4>";
    const rows = result?.data;
    const isRow = (row) => row !== null && typeof row === "object" && !Array.isArray(row);
    if (result?.result_type === "single_value") {
      html += `<div class="report-single-value">
        <div class="report-value">${esc(ReportsManager.cellText(result.value))}</div>
        ${result.label !== undefined && result.label !== null && result.label !== "" ? `<div class="report-value-label">${esc(result.label)}</div>` : ""}
      </div>`;
    } else if (result?.result_type === "table" && Array.isArray(rows) && rows.length > 0 && isRow(rows[0])) {
      const columns = Object.keys(rows[0]);
      const head = columns.map((column) => `<th>${esc(column)}</th>`).join("");
      const body = rows.map((row) => `<tr>${columns.map((column) =>
        `<td>${esc(ReportsManager.cellText(isRow(row) ? row[column] : undefined))}</td>`).join("")}</tr>`).join("");
      html += `<div class="report-table-wrap"><table class="data-table report-table"><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table></div>
        <p class="report-row-count">${rows.length} ${rows.length === 1 ? "row" : "rows"}</p>`;
    } else if (result?.result_type === "table" && (rows === undefined || rows === null || (Array.isArray(rows) && rows.length === 0))) {
      html += '<p class="report-no-data">No data returned</p>';
    } else {
      html += `<pre class="report-json">${esc(JSON.stringify(result, null, 2))}</pre>`;
    }
    results.innerHTML = html;
  }

  async showCreateForm() {
    if (!this.isAdmin()) {
      alert("Only admins can create reports");
      return;
    }
    this._show("create-report-section", true);
    this._show("reports-list-card", false);
    this._show("execute-report-section", false);
    const area = document.getElementById("create-report-form");
    area.innerHTML = "<p>Loading bridges...</p>";
    let bridges;
    try {
      const answer = await this.api.request("/api/bridges/status");
      bridges = Array.isArray(answer) ? answer : (Array.isArray(answer?.bridges) ? answer.bridges : []);
    } catch (error) {
      area.innerHTML = `<p class="error-message">Failed to load bridges: ${VykUtils.escapeHtml(error?.message ?? error)}</p>`;
      return;
    }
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
  }

  cancelCreate() {
    this._show("create-report-section", false);
    this._show("reports-list-card", true);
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
    if (button) {
      button.disabled = true;
      button.textContent = "Creating...";
    }
    try {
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
      try {
        await this.api.request("/api/reports", { method: "POST", body: JSON.stringify(built.body) });
      } catch (error) {
        alert(`Failed to create report: ${error?.message ?? error}`);
        return;
      }
      await this.reloadList();
      this.cancelCreate();
      alert("Report created successfully!");
    } finally {
      if (button) {
        button.disabled = false;
        button.textContent = "Create Report";
      }
    }
  }

  async reloadList() {
    await this.loadReports();
    this.renderReportsList();
    this._lastLoaded = Date.now();
  }

  showEditForm(reportId) {
    const report = this.findReport(reportId);
    if (!report) {
      alert("Report not found");
      return;
    }
    document.getElementById("edit-report-modal")?.remove();
    const overlay = document.createElement("div");
    overlay.id = "edit-report-modal";
    overlay.className = "report-edit-overlay";
    const panel = document.createElement("div");
    panel.className = "report-edit-panel";
    const heading = document.createElement("h3");
    heading.textContent = "Edit Report";
    const note = document.createElement("p");
    note.textContent = "Edit the JSON definition below. See AI chat for multi-query format examples.";
    const textarea = document.createElement("textarea");
    textarea.className = "report-edit-json";
    textarea.spellcheck = false;
    const editable = {
      report_name: report.report_name,
      description: report.description,
      queries: report.queries,
      aggregation_type: report.aggregation_type,
      aggregation_field: report.aggregation_field,
      parameters: report.parameters,
    };
    textarea.value = JSON.stringify(editable, null, 2);
    const actions = document.createElement("div");
    actions.className = "report-edit-actions";
    const cancel = document.createElement("button");
    cancel.type = "button";
    cancel.className = "btn btn-secondary";
    cancel.textContent = "Cancel";
    const save = document.createElement("button");
    save.type = "button";
    save.className = "btn btn-primary";
    save.textContent = "Save Changes";
    actions.append(cancel, save);
    panel.append(heading, note, textarea, actions);
    overlay.append(panel);
    document.body.append(overlay);

    cancel.addEventListener("click", () => overlay.remove());
    save.addEventListener("click", async () => {
      save.disabled = true;
      save.textContent = "Saving...";
      try {
        const edited = JSON.parse(textarea.value);
        await this.updateReport(report.report_id, edited);
        alert("Report updated successfully");
        await this.reloadList();
        if (this.isAdmin()) this.showCreateButton();
        overlay.remove();
      } catch (error) {
        alert(`Invalid JSON or update failed: ${error?.message ?? error}`);
      } finally {
        save.disabled = false;
        save.textContent = "Save Changes";
      }
    });
    textarea.focus();
  }

  async updateReport(reportId, edited) {
    return this.api.request(`/api/reports/${VykUtils.pathSegment(reportId)}`, { method: "PUT", body: JSON.stringify(edited) });
  }

  showDeleteConfirmModal(reportName) {
    return App.confirmAction({
      title: "Delete Report",
      message: `Delete report "${reportName ?? ""}"? This cannot be undone.`,
    });
  }

  async deleteReport(reportId) {
    const report = this.findReport(reportId);
    if (!report) {
      alert("Report not found");
      return;
    }
    const confirmed = await this.showDeleteConfirmModal(report.report_name);
    if (!confirmed) return;
    try {
      await this.api.request(`/api/reports/${VykUtils.pathSegment(report.report_id)}`, { method: "DELETE" });
    } catch (error) {
      alert(`Failed to delete report: ${error?.message ?? error}`);
      return;
    }
    await this.reloadList();
    if (this.isAdmin()) this.showCreateButton();
    alert("Report deleted successfully");
  }
}

window.ReportsManager = ReportsManager;
