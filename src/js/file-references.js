// File References: small named text files on the server that pipelines pull in as
// {{file.<name>}} and data syncs can read as their source.

const FILE_REF_MAX_BYTES = 1048576;
const FILE_REF_NAME_RULE = /^[a-z][a-z0-9_]{1,63}$/;
const FILE_REF_ACCEPT = ".txt,.md,.csv,.text,.markdown";
const FILE_REF_TYPES = { txt: "txt", text: "txt", md: "md", markdown: "md", csv: "csv" };

function fileRefEsc(value) {
  return VykUtils.escapeHtml(value);
}

function fileRefMessage(error) {
  return error && error.message ? error.message : String(error);
}

// Bytes of the text in UTF-8: the server's limit counts bytes, not characters.
function fileRefByteLength(text) {
  return new TextEncoder().encode(text).length;
}

function fileRefSplitName(fileName) {
  const dot = fileName.lastIndexOf(".");
  if (dot <= 0) return { base: fileName, ext: "" };
  return { base: fileName.slice(0, dot), ext: fileName.slice(dot + 1).toLowerCase() };
}

// The slug a file name suggests, or "" when it does not make a valid name.
function fileRefSlug(fileName) {
  let slug = fileRefSplitName(fileName).base.toLowerCase().replace(/[^a-z0-9]+/g, "_");
  if (slug.startsWith("_")) slug = slug.slice(1);
  if (slug.endsWith("_")) slug = slug.slice(0, -1);
  return FILE_REF_NAME_RULE.test(slug) ? slug : "";
}

function fileRefReadText(file) {
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve({ text: String(reader.result) });
    reader.onerror = () => resolve({ error: "Failed to read file" });
    reader.readAsText(file, "utf-8");
  });
}

class FileReferencesManager extends ListManager {
  static globalName = "fileReferencesManager";

  constructor(api) {
    super(api);
    this.fileRefs = [];
    this._editingFileRefId = null;
    this._loadError = null;
    // Counts editor loads, so that an answer for an earlier reference cannot take over the editor.
    this._editorLoad = 0;
  }

  async init() {
    if (this.isFresh()) return;
    const list = document.getElementById("file-refs-list");
    if (list) list.innerHTML = '<p class="muted">Loading file references...</p>';
    await this.loadFileRefs();
    this.setupEventListeners();
    this.renderList();
    this._lastLoaded = Date.now();
  }

  async loadFileRefs() {
    try {
      const answer = await this.api.request("/api/file-references");
      this.fileRefs = Array.isArray(answer) ? answer : [];
      this._loadError = null;
    } catch (error) {
      this.fileRefs = [];
      this._loadError = fileRefMessage(error);
    }
  }

  async reload() {
    this.invalidate();
    await this.loadFileRefs();
    this.renderList();
    this._lastLoaded = Date.now();
  }

  static formatSize(size) {
    const bytes = Number(size) || 0;
    if (bytes < 1024) return `${bytes} B`;
    return `${(bytes / 1024).toFixed(1)} KB`;
  }

  renderList() {
    const list = document.getElementById("file-refs-list");
    if (!list) return;
    if (this._loadError !== null) {
      list.innerHTML = `<p class="error-message">Failed to load file references: ${fileRefEsc(this._loadError)}</p>`;
      return;
    }
    if (this.fileRefs.length === 0) {
      list.innerHTML = '<p class="muted">No file references yet. Click "Create File" to store a reusable text file.</p>';
      return;
    }
    list.innerHTML = this.fileRefs.map((ref) => {
      const type = String(ref.file_type ?? "txt");
      const typeClass = ["txt", "md", "csv"].includes(type) ? type : "txt";
      const description = ref.description ? ` — ${fileRefEsc(ref.description)}` : "";
      return `<div class="file-ref-item" data-file-ref-id="${fileRefEsc(ref.id)}">
        <div class="file-ref-main">
          <div class="file-ref-title">${fileRefEsc(ref.display_name)}</div>
          <div class="file-ref-line"><code>${fileRefEsc(ref.name)}</code>${description}</div>
          <div class="file-ref-line"><span class="badge file-ref-type file-ref-type-${typeClass}">${fileRefEsc(type.toUpperCase())}</span>
            <span class="file-ref-size">${fileRefEsc(FileReferencesManager.formatSize(ref.content_size))}</span> · <code>{{file.${fileRefEsc(ref.name)}}}</code></div>
        </div>
        <div class="file-ref-actions">
          <button type="button" class="btn btn-secondary btn-small file-ref-edit-btn" data-id="${fileRefEsc(ref.id)}">Edit</button>
          <button type="button" class="btn btn-danger btn-small file-ref-delete-btn" data-id="${fileRefEsc(ref.id)}" data-name="${fileRefEsc(ref.name)}">Delete</button>
        </div>
      </div>`;
    }).join("");
  }

  // ----- create -----

  showCreateForm() {
    const section = document.getElementById("create-file-ref-section");
    const container = document.getElementById("file-ref-form-container");
    if (!section || !container) return;
    const title = document.getElementById("file-ref-form-title");
    if (title) title.textContent = "Create File Reference";
    container.innerHTML = `<form id="file-ref-create-form">
      <div class="form-row">
        <div class="form-group">
          <label for="file-ref-name">Name (slug)</label>
          <input type="text" id="file-ref-name" required pattern="^[a-z][a-z0-9_]{1,63}$" placeholder="e.g. research_prompt">
          <p class="help-text">Lowercase, letters/numbers/underscores. Used in pipeline YAML as {{file.name}}.</p>
        </div>
        <div class="form-group">
          <label for="file-ref-display-name">Display Name</label>
          <input type="text" id="file-ref-display-name" required placeholder="e.g. Research Instructions">
        </div>
      </div>
      <div class="form-row">
        <div class="form-group">
          <label for="file-ref-description">Description</label>
          <input type="text" id="file-ref-description" placeholder="Optional description">
        </div>
        <div class="form-group">
          <label for="file-ref-type">File Type</label>
          <select id="file-ref-type">
            <option value="txt" selected>Text (.txt)</option>
            <option value="md">Markdown (.md)</option>
            <option value="csv">CSV (.csv)</option>
          </select>
        </div>
      </div>
      <div class="form-group">
        <label for="file-ref-content">Content</label>
        <div class="file-ref-import-row">
          <button type="button" class="btn btn-secondary btn-small file-ref-import-btn">Import from file...</button>
          <span class="file-ref-import-status"></span>
          <input type="file" class="file-ref-import-input hidden" accept="${FILE_REF_ACCEPT}">
        </div>
        <textarea id="file-ref-content" class="file-ref-textarea" rows="12" spellcheck="false" placeholder="Enter file content or import from a file..."></textarea>
      </div>
      <div class="modal-actions">
        <button type="submit" class="btn btn-primary">Create</button>
        <button type="button" class="btn btn-secondary file-ref-form-cancel">Cancel</button>
      </div>
      <p class="error-message" id="file-ref-form-error"></p>
    </form>`;
    section.classList.remove("hidden");
  }

  hideCreateForm() {
    document.getElementById("create-file-ref-section")?.classList.add("hidden");
  }

  async submitCreateForm(form) {
    const errorLine = form.querySelector("#file-ref-form-error");
    if (errorLine) errorLine.textContent = "";
    const name = form.querySelector("#file-ref-name").value.trim();
    const displayName = form.querySelector("#file-ref-display-name").value.trim();
    const description = form.querySelector("#file-ref-description").value.trim();
    const fileType = form.querySelector("#file-ref-type").value;
    const content = form.querySelector("#file-ref-content").value;
    if (name === "" || displayName === "") {
      if (errorLine) errorLine.textContent = "Name and display name are required.";
      return;
    }
    try {
      await this.api.request("/api/file-references", {
        method: "POST",
        body: JSON.stringify({ name, display_name: displayName, description, file_type: fileType, content }),
      });
      await this.reload();
      this.hideCreateForm();
    } catch (error) {
      if (errorLine) errorLine.textContent = (error && error.message) || "Failed to create file reference.";
    }
  }

  setImportStatus(holder, text, tone) {
    const status = holder.querySelector(".file-ref-import-status");
    if (!status) return;
    status.textContent = text;
    status.className = `file-ref-import-status file-ref-status-${tone}`;
  }

  async importIntoForm(form, file) {
    const read = await fileRefReadText(file);
    if (read.error) {
      this.setImportStatus(form, `Import failed: ${read.error}`, "error");
      return;
    }
    if (fileRefByteLength(read.text) > FILE_REF_MAX_BYTES) {
      this.setImportStatus(form, "File exceeds 1 MB limit", "error");
      return;
    }
    form.querySelector("#file-ref-content").value = read.text;
    const { base, ext } = fileRefSplitName(file.name);
    form.querySelector("#file-ref-type").value = FILE_REF_TYPES[ext] || "txt";
    const display = form.querySelector("#file-ref-display-name");
    if (display.value === "") display.value = base;
    const name = form.querySelector("#file-ref-name");
    if (name.value === "") name.value = fileRefSlug(file.name);
    this.setImportStatus(form, `Imported ${file.name}`, "ok");
  }

  // ----- editor -----

  async showEditor(id) {
    const section = document.getElementById("file-ref-editor-section");
    const container = document.getElementById("file-ref-editor-container");
    if (!section || !container) return;
    // Until this load succeeds the editor belongs to no reference, so Save cannot write the
    // text of one reference into another.
    this._editingFileRefId = null;
    const load = ++this._editorLoad;
    const title = document.getElementById("file-ref-editor-title");
    if (title) title.textContent = "Edit";
    section.classList.remove("hidden");
    container.innerHTML = '<p class="muted">Loading...</p>';
    let ref;
    try {
      const segment = VykUtils.pathSegment(id);
      ref = await this.api.request(`/api/file-references/${segment}`);
    } catch (error) {
      if (load !== this._editorLoad) return;
      container.innerHTML = `<p class="error-message">Failed to load file: ${fileRefEsc(fileRefMessage(error))}</p>`;
      return;
    }
    if (load !== this._editorLoad) return;
    ref = ref || {};
    const content = typeof ref.content === "string" ? ref.content : "";
    if (title) title.textContent = `Edit: ${ref.display_name ?? ""}`;
    container.innerHTML = `<div class="file-ref-info">Name: <code>${fileRefEsc(ref.name)}</code>
        · Type: ${fileRefEsc(String(ref.file_type ?? "").toUpperCase())}
        · Pipeline ref: <code>{{file.${fileRefEsc(ref.name)}}}</code></div>
      <div class="file-ref-import-row">
        <button type="button" class="btn btn-secondary btn-small file-ref-import-btn">Import from file...</button>
        <span class="file-ref-import-status"></span>
        <input type="file" class="file-ref-import-input hidden" accept="${FILE_REF_ACCEPT}">
      </div>
      <textarea id="file-ref-editor-text" class="file-ref-textarea file-ref-editor-text" spellcheck="false"></textarea>
      <div class="file-ref-editor-foot">
        <span id="file-ref-editor-status" class="file-ref-editor-status"></span>
        <span id="file-ref-char-count" class="muted"></span>
      </div>`;
    const area = container.querySelector("#file-ref-editor-text");
    area.value = content;
    this.updateCounter();
    this._editingFileRefId = id;
  }

  updateCounter() {
    const area = document.getElementById("file-ref-editor-text");
    const counter = document.getElementById("file-ref-char-count");
    if (area && counter) counter.textContent = `${area.value.length} chars`;
  }

  setEditorStatus(text, tone) {
    const status = document.getElementById("file-ref-editor-status");
    if (!status) return;
    status.textContent = text;
    status.className = `file-ref-editor-status file-ref-status-${tone}`;
  }

  async importIntoEditor(container, file) {
    const read = await fileRefReadText(file);
    if (read.error) {
      this.setImportStatus(container, `Import failed: ${read.error}`, "error");
      return;
    }
    if (fileRefByteLength(read.text) > FILE_REF_MAX_BYTES) {
      this.setImportStatus(container, "File exceeds 1 MB limit", "error");
      return;
    }
    const area = container.querySelector("#file-ref-editor-text");
    if (!area) return;
    area.value = read.text;
    this.updateCounter();
    this.setImportStatus(container, `Imported ${file.name}`, "ok");
  }

  insertTab(area) {
    const start = area.selectionStart;
    area.setRangeText("    ", start, area.selectionEnd, "end");
    this.updateCounter();
  }

  async saveContent() {
    const area = document.getElementById("file-ref-editor-text");
    const section = document.getElementById("file-ref-editor-section");
    const id = this._editingFileRefId;
    if (!area || !section || section.classList.contains("hidden") || id === null) return;
    const content = area.value;
    if (fileRefByteLength(content) > FILE_REF_MAX_BYTES) {
      this.setEditorStatus("Error: File exceeds 1 MB limit", "error");
      return;
    }
    this.setEditorStatus("Saving...", "muted");
    try {
      await this.api.request(`/api/file-references/${VykUtils.pathSegment(id)}`, {
        method: "PUT",
        body: JSON.stringify({ content }),
      });
      this.setEditorStatus("Saved successfully", "ok");
      await this.reload();
    } catch (error) {
      this.setEditorStatus(`Save failed: ${fileRefMessage(error)}`, "error");
    }
  }

  hideEditor() {
    document.getElementById("file-ref-editor-section")?.classList.add("hidden");
    this._editingFileRefId = null;
    // A load still under way must not reopen what was closed.
    this._editorLoad += 1;
  }

  async deleteFileRef(id, name) {
    const confirmed = await App.confirmAction({
      title: "Delete File Reference",
      message: `Delete file reference "${name}"? Any pipelines using {{file.${name}}} will fail.`,
      confirmText: "Delete",
    });
    if (!confirmed) return;
    try {
      await this.api.request(`/api/file-references/${VykUtils.pathSegment(id)}`, { method: "DELETE" });
      this.hideEditor();
      await this.reload();
    } catch (error) {
      alert(`Failed to delete: ${fileRefMessage(error)}`);
    }
  }

  // ----- listeners: on the view's static elements, once per page life -----

  setupEventListeners() {
    if (!this.claimListeners()) return;
    const current = () => FileReferencesManager.current();
    const on = (id, type, handler) => document.getElementById(id)?.addEventListener(type, (event) => {
      const manager = current();
      if (manager) handler(manager, event);
    });
    on("create-file-ref-btn", "click", (m) => {
      m.hideEditor();
      m.showCreateForm();
    });
    on("refresh-file-refs-btn", "click", (m) => m.reload());
    on("cancel-file-ref-btn", "click", (m) => m.hideCreateForm());
    on("save-file-ref-btn", "click", (m) => m.saveContent());
    on("close-file-ref-editor-btn", "click", (m) => m.hideEditor());
    on("file-refs-list", "click", (m, event) => {
      const button = event.target instanceof Element ? event.target.closest("button") : null;
      if (!button) return;
      if (button.classList.contains("file-ref-edit-btn")) {
        m.hideCreateForm();
        m.showEditor(button.dataset.id);
      } else if (button.classList.contains("file-ref-delete-btn")) {
        m.deleteFileRef(button.dataset.id, button.dataset.name);
      }
    });
    // The create form and the editor are rebuilt on each opening; their containers stay.
    for (const containerId of ["file-ref-form-container", "file-ref-editor-container"]) {
      on(containerId, "click", (m, event) => {
        const target = event.target instanceof Element ? event.target : null;
        if (!target) return;
        const container = event.currentTarget;
        if (target.closest(".file-ref-import-btn")) container.querySelector(".file-ref-import-input")?.click();
        else if (target.closest(".file-ref-form-cancel")) m.hideCreateForm();
      });
      on(containerId, "change", async (m, event) => {
        const input = event.target;
        if (!(input instanceof HTMLInputElement) || !input.classList.contains("file-ref-import-input")) return;
        const file = input.files && input.files[0];
        const container = event.currentTarget;
        if (file) {
          if (containerId === "file-ref-form-container") await m.importIntoForm(container.querySelector("form"), file);
          else await m.importIntoEditor(container, file);
        }
        // Cleared so that choosing the same file again is a change too.
        input.value = "";
      });
    }
    document.getElementById("file-ref-form-container")?.addEventListener("submit", (event) => {
      if (event.target.id !== "file-ref-create-form") return;
      event.preventDefault();
      current()?.submitCreateForm(event.target);
    });
    on("file-ref-editor-container", "input", (m, event) => {
      if (event.target.id === "file-ref-editor-text") m.updateCounter();
    });
    on("file-ref-editor-container", "keydown", (m, event) => {
      if (event.key !== "Tab" || event.target.id !== "file-ref-editor-text") return;
      event.preventDefault();
      m.insertTab(event.target);
    });
  }
}

window.FileReferencesManager = FileReferencesManager;
