// Shared helpers of every view: escaping and the small formatting and badge renderers.
// Everything that returns markup escapes the values it places into it, so a view can pass
// server data straight through.

const VYK_STATUS_COLORS = {
  completed: "#28a745",
  running: "#0078d4",
  failed: "#dc3545",
  cancelled: "#6c757d",
  pending: "#ffc107",
  paused_approval: "#fd7e14",
  never_run: "#555",
};

const VYK_STATUS_LABELS = {
  paused_approval: "awaiting approval",
  never_run: "never run",
};

const VYK_TRIGGER_COLORS = {
  manual: "#6c757d",
  scheduled: "#17a2b8",
  webhook: "#6f42c1",
  file_upload: "#20c997",
};

const VYK_OPERATION_COLORS = {
  create: "#28a745",
  insert: "#28a745",
  update: "#ffc107",
  delete: "#dc3545",
};

const VYK_STEP_ICONS = {
  completed: ["\u2713", "#28a745"],
  running: ["\u25CF", "#0078d4"],
  failed: ["\u2717", "#dc3545"],
  cancelled: ["\u2298", "#6c757d"],
  skipped: ["\u2212", "#6c757d"],
};

const VYK_EMPTY_ICON = ["\u25CB", "#555"];

const VykUtils = {
  escapeHtml(value) {
    if (value === null || value === undefined) return "";
    return String(value)
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;")
      .replace(/'/g, "&#39;");
  },

  // One identifier as one percent-encoded path segment. An empty, "." or ".." identifier would
  // change which path is asked for, so it is refused before anything is sent.
  pathSegment(value) {
    const text = value === null || value === undefined ? "" : String(value);
    if (text === "" || text === "." || text === "..") {
      throw new Error(`Invalid identifier "${text}"`);
    }
    return encodeURIComponent(text);
  },

  // A Date for a server time: numbers are Unix seconds, anything else a date text.
  _toDate(value) {
    if (value === null || value === undefined || value === "") return null;
    const date = typeof value === "number" ? new Date(value * 1000) : new Date(value);
    return Number.isNaN(date.getTime()) ? null : date;
  },

  formatTimestamp(value) {
    const date = VykUtils._toDate(value);
    return date ? date.toLocaleString() : "-";
  },

  formatDuration(seconds) {
    if (seconds === null || seconds === undefined) return "-";
    const total = Math.round(Number(seconds));
    if (!Number.isFinite(total)) return "-";
    if (total < 60) return `${total}s`;
    if (total < 3600) return `${Math.floor(total / 60)}m ${total % 60}s`;
    return `${Math.floor(total / 3600)}h ${Math.floor((total % 3600) / 60)}m`;
  },

  formatFileSize(bytes) {
    if (bytes === null || bytes === undefined) return "";
    const size = Number(bytes);
    if (size < 1024) return `${size} B`;
    if (size < 1048576) return `${(size / 1024).toFixed(1)} KB`;
    return `${(size / 1048576).toFixed(1)} MB`;
  },

  skeleton(count = 3) {
    let html = "";
    for (let i = 0; i < count; i += 1) {
      html += `<div class="skeleton skeleton-block" style="animation-delay: ${(i * 0.1).toFixed(1)}s"></div>`;
    }
    return html;
  },

  _badge(label, color, extraClass) {
    const esc = VykUtils.escapeHtml;
    return `<span class="badge ${extraClass}" style="background: ${esc(color)}; color: #fff;">${esc(label)}</span>`;
  },

  statusBadge(status) {
    const key = String(status ?? "");
    const color = Object.hasOwn(VYK_STATUS_COLORS, key) ? VYK_STATUS_COLORS[key] : "#6c757d";
    const label = Object.hasOwn(VYK_STATUS_LABELS, key) ? VYK_STATUS_LABELS[key] : status;
    return VykUtils._badge(label, color, "status-badge");
  },

  triggerBadge(trigger) {
    const key = String(trigger ?? "");
    const color = Object.hasOwn(VYK_TRIGGER_COLORS, key) ? VYK_TRIGGER_COLORS[key] : "#6c757d";
    return VykUtils._badge(trigger, color, "trigger-badge");
  },

  operationBadge(operation) {
    const key = String(operation ?? "");
    const color = Object.hasOwn(VYK_OPERATION_COLORS, key) ? VYK_OPERATION_COLORS[key] : "#6c757d";
    return VykUtils._badge(operation, color, "operation-badge");
  },

  logLevelColor(level) {
    switch (String(level ?? "").toLowerCase()) {
      case "error": return "#dc3545";
      case "warn":
      case "warning": return "#ffc107";
      case "info": return "#17a2b8";
      case "debug": return "#6c757d";
      default: return "#d4d4d4";
    }
  },

  _icon([glyph, color], size, status, className) {
    const pulse = status === "running" ? " running" : "";
    return `<span class="${className}${pulse}" style="color: ${color}; font-size: ${size}px;">${glyph}</span>`;
  },

  stepIcon(status) {
    const key = String(status ?? "");
    const icon = Object.hasOwn(VYK_STEP_ICONS, key) ? VYK_STEP_ICONS[key] : VYK_EMPTY_ICON;
    return VykUtils._icon(icon, 14, key, "step-icon");
  },

  runStatusIcon(status) {
    const key = String(status ?? "");
    let icon = VYK_EMPTY_ICON;
    if (key === "pending") icon = ["\u25CF", "#ffc107"];
    else if (key === "paused_approval") icon = ["\u26A0", "#fd7e14"];
    else if (Object.hasOwn(VYK_STEP_ICONS, key)) icon = VYK_STEP_ICONS[key];
    return VykUtils._icon(icon, 20, key, "run-status-icon");
  },

  // The text of one table cell: objects as JSON, missing values empty.
  _cellText(value) {
    if (value === null || value === undefined) return "";
    if (typeof value === "object") return JSON.stringify(value);
    return String(value);
  },

  renderDiffTable(title, rows, background, border) {
    if (!Array.isArray(rows) || rows.length === 0) return "";
    const esc = VykUtils.escapeHtml;
    const first = rows[0] && typeof rows[0] === "object" ? rows[0] : {};
    const columns = Object.keys(first);
    const head = columns.map((column) => `<th>${esc(column)}</th>`).join("");
    const body = rows.map((row) => {
      const record = row && typeof row === "object" ? row : {};
      const cells = columns.map((column) => {
        const text = esc(VykUtils._cellText(record[column]));
        return `<td title="${text}">${text}</td>`;
      }).join("");
      return `<tr>${cells}</tr>`;
    }).join("");
    const style = `background: ${esc(background)}; border: 1px solid ${esc(border)};`;
    return `<div class="diff-table-title">${esc(title)}</div>`
      + `<div class="diff-table-wrap" style="${style}">`
      + `<table class="diff-table"><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table></div>`;
  },

  formatLogLine(entry) {
    const esc = VykUtils.escapeHtml;
    const record = entry && typeof entry === "object" ? entry : {};
    const parts = [];
    const when = VykUtils._toDate(record.timestamp ?? record.created_at);
    if (when) parts.push(`<span class="log-time">${esc(when.toLocaleTimeString())}</span>`);
    if (record.level !== null && record.level !== undefined && record.level !== "") {
      const level = String(record.level).toUpperCase().padEnd(5, " ");
      parts.push(`<span class="log-level" style="color: ${VykUtils.logLevelColor(record.level)};">[${esc(level)}]</span>`);
    }
    parts.push(`<span class="log-message">${esc(record.message)}</span>`);
    return `<div class="log-line">${parts.join(" ")}</div>`;
  },

  fileIcon(type) {
    const name = String(type || "txt").toLowerCase();
    // The type also names a class: only letters, digits, "-" and "_" may form one.
    const cls = name.replace(/[^a-z0-9_-]/g, "");
    return `<span class="file-type-badge${cls ? ` file-type-${cls}` : ""}">${VykUtils.escapeHtml(name)}</span>`;
  },
};

window.VykUtils = VykUtils;

// What every list view's manager shares. The shell builds one manager per view on its first visit
// and keeps it in the view's window global (the subclass names it in `globalName`); refresh and
// sign-out drop it, so the next visit builds a fresh one over the current APIClient.
class ListManager {
  static globalName = "";

  // The views whose document listeners are bound; a listener outlives the manager that bound it.
  static #bound = new Set();

  constructor(api) {
    this.api = api;
    this.userRoles = [];
    this.listenersSetup = false;
    this._lastLoaded = 0;
    this._cacheTTL = 300000;
  }

  // The manager the shell holds now. Listeners bound by an earlier manager act on it, so a click
  // after a refresh or a new sign-in acts once, on the fresh data.
  static current() {
    const held = window[this.globalName];
    return held instanceof this ? held : null;
  }

  // Loaded less than the lifetime ago: `init` returns at once, costing no request.
  isFresh() {
    return Date.now() - this._lastLoaded < this._cacheTTL;
  }

  invalidate() {
    this._lastLoaded = 0;
  }

  // Marks this manager's listeners as set up and tells whether the view's document listeners
  // still have to be bound: true once per page life, for the first manager of the view.
  claimListeners() {
    this.listenersSetup = true;
    if (ListManager.#bound.has(this.constructor)) return false;
    ListManager.#bound.add(this.constructor);
    return true;
  }

  async loadUserRoles() {
    try {
      const whoami = await this.api.getWhoami();
      this.userRoles = Array.isArray(whoami?.roles) ? whoami.roles : [];
    } catch (error) {
      this.userRoles = [];
      this.rolesFailed(error);
    }
  }

  rolesFailed(error) {
    console.error("Could not load user roles:", error?.message ?? error);
  }

  isAdmin() {
    return this.userRoles.includes("Admin");
  }
}

window.ListManager = ListManager;
