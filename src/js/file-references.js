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

// The list stands alone, with neither the create form nor the editor below it: the name of that
// state among the view's sections, held by no element.
const FILE_REF_NO_PANEL = "file-refs-no-panel";
const FILE_REF_LIST = "/api/file-references";
const FILE_REF_NO_CONTENT = "the server's answer holds no file content";

const fileRefPath = (id) => `${FILE_REF_LIST}/${VykUtils.pathSegment(id)}`;

const FILE_REF_IMPORT_ROW = `<div class="file-ref-import-row">
        <button type="button" class="btn btn-secondary btn-small file-ref-import-btn" data-action="import">Import from file...</button>
        <span class="file-ref-import-status"></span>
        <input type="file" class="file-ref-import-input hidden" data-action="import-file" accept="${FILE_REF_ACCEPT}">
      </div>`;

class FileReferencesManager extends ListManager {
  static globalName = "fileReferencesManager";
  static root = "view-file-refs";
  static sections = [FILE_REF_NO_PANEL, "create-file-ref-section", "file-ref-editor-section"];
  static outputs = ["file-refs-list", "file-ref-form-container", "file-ref-editor-container"];
  static titles = { "file-ref-form-title": "Create File Reference", "file-ref-editor-title": "Edit" };

  static events = {
    click: {
      "#create-file-ref-btn": (m) => m.showCreateForm(),
      "#refresh-file-refs-btn": (m) => m.reload(),
      "#cancel-file-ref-btn": (m) => m.hideCreateForm(),
      "#save-file-ref-btn": (m, button) => m.saveContent(button),
      "#close-file-ref-editor-btn": (m) => m.hideEditor(),
      edit: (m, button) => m.showEditor(button.dataset.id),
      delete: (m, button) => m.deleteFileRef(button.dataset.id, button.dataset.name, button),
      import: (m, button) => button.parentElement.querySelector(".file-ref-import-input")?.click(),
      "cancel-form": (m) => m.hideCreateForm(),
    },
    submit: { "#file-ref-create-form": (m, form) => m.submitCreateForm(form) },
    change: { "import-file": (m, input) => m.importChosen(input) },
    input: { "#file-ref-editor-text": (m) => m.updateCounter() },
    keydown: {
      "#file-ref-editor-text": (m, area, event) => {
        // Shift+Tab leaves the editor backwards, so the keyboard can always get out of it.
        if (!VykUtils.isTabKey(event) || event.shiftKey) return;
        event.preventDefault();
        m.insertTab(area);
      },
    },
  };

  constructor(api) {
    super(api);
    this.fileRefs = [];
    this._loadError = null;
    // The reference the editor shows, set once its load succeeded: a new object per opening,
    // so an answer for an earlier opening can tell that the editor has moved on.
    this._editing = null;
    // The reference the editor was opened for, from the click on: also while it still loads.
    this._editorFor = null;
    this._formTicket = this.answers.begin("form");
  }

  get _editingFileRefId() {
    return this._editing?.id ?? null;
  }

  async load() {
    const list = document.getElementById("file-refs-list");
    if (list) list.innerHTML = '<p class="muted">Loading file references...</p>';
    if (!(await this.loadFileRefs())) return;
    this.renderList();
    this.markLoaded();
  }

  // False when the answer came too late to be drawn.
  async loadFileRefs() {
    const answer = await this.answers.fetch("list", () => this.api.request(FILE_REF_LIST));
    if (answer.stale) return false;
    // Only a bare array is a list of references.
    this.fileRefs = answer.error ? [] : VykUtils.listFrom(answer.value);
    this._loadError = answer.error ?? null;
    return true;
  }

  async reload() {
    this.invalidate();
    if (!(await this.loadFileRefs())) return;
    this.renderList();
    this.markLoaded();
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
      this.loadFailed(this._loadError);
      return;
    }
    if (this.fileRefs.length === 0) {
      list.innerHTML = '<p class="muted">No file references yet. Click "Create File" to store a reusable text file.</p>';
      return;
    }
    list.innerHTML = this.fileRefs.map((ref) => {
      const type = String(ref.file_type ?? "txt");
      const typeClass = ["txt", "md", "csv"].includes(type) ? type : "txt";
      const id = fileRefEsc(ref.id);
      const name = fileRefEsc(ref.name);
      const description = ref.description ? ` — <bdi>${fileRefEsc(ref.description)}</bdi>` : "";
      return `<div class="file-ref-item" data-file-ref-id="${id}">
        <div class="file-ref-main">
          <div class="file-ref-title"><bdi>${fileRefEsc(ref.display_name)}</bdi></div>
          <div class="file-ref-line"><code><bdi>${name}</bdi></code>${description}</div>
          <div class="file-ref-line"><span class="badge file-ref-type file-ref-type-${typeClass}"><bdi>${fileRefEsc(type.toUpperCase())}</bdi></span>
            <span class="file-ref-size">${fileRefEsc(FileReferencesManager.formatSize(ref.content_size))}</span> · <code>{{file.<bdi>${name}</bdi>}}</code></div>
        </div>
        <div class="file-ref-actions">
          <button type="button" class="btn btn-secondary btn-small file-ref-edit-btn" data-action="edit" data-id="${id}" aria-label="Edit ${fileRefEsc(ref.display_name)}">Edit</button>
          <button type="button" class="btn btn-danger btn-small file-ref-delete-btn" data-action="delete" data-id="${id}" data-name="${name}" aria-label="Delete ${fileRefEsc(ref.display_name)}">Delete</button>
        </div>
      </div>`;
    }).join("");
  }

  // ----- create -----

  // Opening the form closes the editor; the form is rebuilt, empty, on every opening.
  showCreateForm() {
    const section = document.getElementById("create-file-ref-section");
    const container = document.getElementById("file-ref-form-container");
    if (!section || !container) return;
    this.hideEditor();
    this._formTicket = this.answers.begin("form");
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
        ${FILE_REF_IMPORT_ROW}
        <textarea id="file-ref-content" class="file-ref-textarea" rows="12" spellcheck="false" placeholder="Enter file content or import from a file..."></textarea>
      </div>
      <div class="modal-actions">
        <button type="submit" class="btn btn-primary">Create</button>
        <button type="button" class="btn btn-secondary file-ref-form-cancel" data-action="cancel-form">Cancel</button>
      </div>
      <p class="error-message" id="file-ref-form-error"></p>
    </form>`;
    // What an import puts into the form counts as a change, like what is typed.
    VykDialog.settled(container);
    this.showSection("create-file-ref-section");
    VykUtils.reveal(section);
    VykUtils.focusFirst(section);
  }

  hideCreateForm() {
    this.answers.drop("form");
    document.getElementById("create-file-ref-section")?.classList.add("hidden");
    VykFocus.closed("create-file-ref-section");
  }

  submitCreateForm(form) {
    const submit = form.querySelector('button[type="submit"]');
    return this.actions.run("create", submit, async () => {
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
      const shown = this._formTicket;
      const answer = await this.answers.fetch("create", () => this.api.request(FILE_REF_LIST, {
        method: "POST",
        body: JSON.stringify({ name, display_name: displayName, description, file_type: fileType, content }),
      }));
      if (answer.stale) return;
      if (answer.error) {
        if (errorLine && shown.current()) errorLine.textContent = answer.error.message || "Failed to create file reference.";
        return;
      }
      await this.reload();
      // The form closes only if it is still the one this reference was created from.
      if (shown.current()) this.hideCreateForm();
    });
  }

  setImportStatus(holder, text, tone) {
    const status = holder.querySelector(".file-ref-import-status");
    if (!status) return;
    status.textContent = text;
    status.className = `file-ref-import-status file-ref-status-${tone}`;
    FileReferencesManager.tell(text, tone);
  }

  // A status line's outcome is told (a failure as an alert); "Saving..." only shows.
  static tell(text, tone) {
    if (tone === "error") VykAnnouncer.alert(text);
    else if (tone === "ok") VykAnnouncer.status(text);
  }

  // The file chooser of the create form or of the editor; cleared afterwards, so that choosing
  // the same file again is a change too.
  async importChosen(input) {
    const file = input.files && input.files[0];
    const form = input.closest("#file-ref-create-form");
    const editor = input.closest("#file-ref-editor-container");
    if (file && form) await this.importIntoForm(form, file);
    else if (file && editor) await this.importIntoEditor(editor, file);
    input.value = "";
  }

  async readImport(holder, file) {
    const read = await fileRefReadText(file);
    if (read.error) {
      this.setImportStatus(holder, `Import failed: ${read.error}`, "error");
      return null;
    }
    if (fileRefByteLength(read.text) > FILE_REF_MAX_BYTES) {
      this.setImportStatus(holder, "File exceeds 1 MB limit", "error");
      return null;
    }
    return read.text;
  }

  async importIntoForm(form, file) {
    const text = await this.readImport(form, file);
    if (text === null) return;
    form.querySelector("#file-ref-content").value = text;
    const { base, ext } = fileRefSplitName(file.name);
    form.querySelector("#file-ref-type").value = FILE_REF_TYPES[ext] || "txt";
    const display = form.querySelector("#file-ref-display-name");
    if (display.value === "") display.value = base;
    const name = form.querySelector("#file-ref-name");
    if (name.value === "") name.value = fileRefSlug(file.name);
    this.setImportStatus(form, `Imported ${file.name}`, "ok");
  }

  // ----- editor -----

  // Opening the editor closes the create form. Until its load succeeds the editor belongs to no
  // reference, so Save cannot write the text of one reference into another.
  async showEditor(id) {
    const section = document.getElementById("file-ref-editor-section");
    const container = document.getElementById("file-ref-editor-container");
    if (!section || !container) return;
    this.hideCreateForm();
    this._editing = null;
    this._editorFor = id;
    const title = document.getElementById("file-ref-editor-title");
    if (title) title.textContent = "Edit";
    this.showSection("file-ref-editor-section");
    container.innerHTML = '<p class="muted">Loading...</p>';
    const answer = await this.answers.fetch("editor", () => this.api.request(fileRefPath(id)));
    if (answer.stale) return;
    // An answer without the text (an empty one included) opens no editor: Save would write the
    // empty text over the stored one.
    const error = answer.error ?? (typeof answer.value?.content === "string" ? null : FILE_REF_NO_CONTENT);
    if (error) {
      container.innerHTML = `<p class="error-message">Failed to load file: ${fileRefEsc(fileRefMessage(error))}</p>`;
      VykUtils.reveal(section);
      return;
    }
    const ref = answer.value;
    const content = ref.content;
    if (title) title.textContent = `Edit: ${ref.display_name ?? ""}`;
    container.innerHTML = `<div class="file-ref-info">Name: <code><bdi>${fileRefEsc(ref.name)}</bdi></code>
        · Type: <bdi>${fileRefEsc(String(ref.file_type ?? "").toUpperCase())}</bdi>
        · Pipeline ref: <code>{{file.<bdi>${fileRefEsc(ref.name)}</bdi>}}</code></div>
      ${FILE_REF_IMPORT_ROW}
      <textarea id="file-ref-editor-text" class="file-ref-textarea file-ref-editor-text" spellcheck="false" aria-label="File content"></textarea>
      <div class="file-ref-editor-foot">
        <span id="file-ref-editor-status" class="file-ref-editor-status"></span>
        <span id="file-ref-char-count" class="muted"></span>
      </div>`;
    container.querySelector("#file-ref-editor-text").value = content;
    VykDialog.settled(container);
    this.updateCounter();
    this._editing = { id };
    VykUtils.reveal(section);
    VykUtils.focusFirst(section);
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
    FileReferencesManager.tell(text, tone);
  }

  async importIntoEditor(container, file) {
    const editing = this._editing;
    const text = await this.readImport(container, file);
    // A file read while the editor moved on to another reference is not put into that one.
    if (text === null || this._editing !== editing) return;
    const area = container.querySelector("#file-ref-editor-text");
    if (!area) return;
    area.value = text;
    this.updateCounter();
    this.setImportStatus(container, `Imported ${file.name}`, "ok");
  }

  insertTab(area) {
    const start = area.selectionStart;
    area.setRangeText("    ", start, area.selectionEnd, "end");
    this.updateCounter();
  }

  saveContent(button) {
    const area = document.getElementById("file-ref-editor-text");
    const section = document.getElementById("file-ref-editor-section");
    const editing = this._editing;
    if (!area || !section || section.classList.contains("hidden") || editing === null) return undefined;
    return this.actions.run(`save:${editing.id}`, button, async () => {
      const content = area.value;
      if (fileRefByteLength(content) > FILE_REF_MAX_BYTES) {
        this.setEditorStatus("Error: File exceeds 1 MB limit", "error");
        return;
      }
      this.setEditorStatus("Saving...", "muted");
      const answer = await this.answers.fetch(`save:${editing.id}`, () => this.api.request(fileRefPath(editing.id), {
        method: "PUT",
        body: JSON.stringify({ content }),
      }));
      if (answer.stale) return;
      // The outcome belongs to the editor it was saved from; another one opened since shows nothing of it.
      const shown = this._editing === editing;
      if (answer.error) {
        if (shown) this.setEditorStatus(`Save failed: ${fileRefMessage(answer.error)}`, "error");
        return;
      }
      if (shown) this.setEditorStatus("Saved successfully", "ok");
      // The saved text is no longer a change; what was typed while it was saved still is.
      if (shown && area.value === content) VykDialog.settled("file-ref-editor-container");
      await this.reload();
    });
  }

  hideEditor() {
    this._editing = null;
    this._editorFor = null;
    // A load still under way must not reopen what was closed.
    this.answers.drop("editor");
    document.getElementById("file-ref-editor-section")?.classList.add("hidden");
    VykFocus.closed("file-ref-editor-section");
  }

  deleteFileRef(id, name, button) {
    return this.actions.run(`delete:${id}`, button, async () => {
      const refocus = VykFocus.nearby(button);
      // The token is what the user copies into pipelines, so no mark goes inside it; isolated as a
      // whole, a name's direction marks still cannot turn the rest of the sentence.
      const token = VykUtils.isolate(`{{file.${name}}}`);
      const confirmed = await App.confirmAction({
        title: "Delete File Reference",
        message: `Delete file reference "${VykUtils.isolate(name)}"? Any pipelines using ${token} will fail.`,
        confirmText: "Delete",
      });
      if (!confirmed) return;
      // The editor closes with the reference it shows, and only with that one; text typed into it
      // is dropped only once the user agrees, as on Escape.
      const closes = () => this._editorFor === id;
      if (closes() && VykDialog.hasChanges("file-ref-editor-section")) {
        if (!(await App.confirmAction(VykDialog.DISCARD))) return;
      }
      const answer = await this.answers.fetch(`delete:${id}`, () => this.api.request(fileRefPath(id), { method: "DELETE" }));
      if (answer.stale) return;
      if (answer.error) {
        alert(`Failed to delete: ${fileRefMessage(answer.error)}`);
        return;
      }
      if (closes()) this.hideEditor();
      await this.reload();
      refocus();
    });
  }
}

window.FileReferencesManager = FileReferencesManager;
