// The Files view: every pipeline file on the server, a page of 100 at a time, grouped by
// pipeline, with a search by name, a direction filter, downloads and an upload to a pipeline
// that takes files.
class FilesManager extends ListManager {
  static globalName = "filesManager";

  constructor(api) {
    super(api);
    this.files = [];
    this.total = 0;
    this.currentPage = 0;
    this.pageSize = 100;
    this.directionFilter = "";
    this.searchQuery = "";
    this.pipelines = [];
    this.collapsedGroups = new Set();
    this._searchTimeout = null;
    this._pipelinesFetched = false;
    // Each load is numbered; an answer older than the newest request is not drawn.
    this._loadSequence = 0;
    // The filter bar is drawn once per manager, so typing in it keeps its focus and text.
    this._barDrawn = false;
    this._loadError = null;
  }

  static ACCEPT = ".csv,.json,.xlsx,.xls,.txt,.pdf";

  async init() {
    if (this.isFresh()) return;
    this.setupEventListeners();
    await this.loadFiles();
    this._lastLoaded = Date.now();
  }

  destroy() {
    clearTimeout(this._searchTimeout);
    this._searchTimeout = null;
  }

  pageCount() {
    return Math.max(1, Math.ceil(this.total / this.pageSize));
  }

  async populatePipelineSelect() {
    if (!this._pipelinesFetched) {
      this._pipelinesFetched = true;
      try {
        this.pipelines = PipelinesManager.listFrom(await this.api.request("/api/pipelines"), "pipelines");
      } catch (error) {
        console.warn("Could not load the pipelines for uploads:", error?.message ?? error);
        this.pipelines = [];
      }
    }
    const select = document.getElementById("files-pipeline-select");
    if (!select) return;
    const esc = VykUtils.escapeHtml;
    const chosen = select.value;
    const options = this.pipelines
      .filter((p) => p && (p.trigger_type === "file_upload" || p.accepts_file_upload === true))
      .map((p) => `<option value="${esc(p.pipeline_id)}">${esc(p.pipeline_name || p.pipeline_id)}</option>`);
    select.innerHTML = `<option value="">-- Select pipeline --</option>${options.join("")}`;
    if ([...select.options].some((o) => o.value === chosen)) select.value = chosen;
  }

  // The list element's filter bar and results area; the bar is only drawn when it is missing
  // (first load of this manager, or after the shell wrote a failure over the list).
  _ensureLayout() {
    const list = document.getElementById("files-list");
    if (!list) return null;
    if (!this._barDrawn || !list.querySelector("#files-search-input") || !list.querySelector("#files-results")) {
      const esc = VykUtils.escapeHtml;
      const option = (value, label) => `<option value="${value}"${this.directionFilter === value ? " selected" : ""}>${label}</option>`;
      list.innerHTML = `<div class="files-filter-bar">
          <input type="text" id="files-search-input" placeholder="Search by file name..." value="${esc(this.searchQuery)}">
          <select id="files-direction-filter">${option("", "All files")}${option("output", "Outputs")}${option("upload", "Uploads")}</select>
          <span id="files-count" class="files-count"></span>
        </div>
        <div id="files-results"></div>`;
      this._barDrawn = true;
    }
    return list.querySelector("#files-results");
  }

  async loadFiles() {
    const sequence = ++this._loadSequence;
    const results = this._ensureLayout();
    if (results) results.innerHTML = VykUtils.skeleton(2);
    const query = new URLSearchParams({ limit: String(this.pageSize), offset: String(this.currentPage * this.pageSize) });
    if (this.directionFilter) query.set("direction", this.directionFilter);
    if (this.searchQuery) query.set("search", this.searchQuery);
    let answer;
    try {
      answer = await this.api.request(`/api/pipelines/files?${query}`);
    } catch (error) {
      if (sequence !== this._loadSequence) return;
      this._loadError = error?.message ?? String(error);
      const target = this._ensureLayout();
      if (target) target.innerHTML = `<p class="error-message">Failed to load files: ${VykUtils.escapeHtml(this._loadError)}</p>`;
      return;
    }
    if (sequence !== this._loadSequence) return;
    this._loadError = null;
    this.files = Array.isArray(answer?.files) ? answer.files : [];
    this.total = Number(answer?.total) || 0;
    this.render();
  }

  render() {
    const results = this._ensureLayout();
    if (!results) return;
    const esc = VykUtils.escapeHtml;
    const pages = this.pageCount();
    const count = document.getElementById("files-count");
    if (count) {
      count.textContent = `${this.total} ${this.total === 1 ? "file" : "files"}`
        + (pages > 1 ? ` · Page ${this.currentPage + 1} of ${pages}` : "");
    }
    if (this.files.length === 0) {
      results.innerHTML = '<p class="empty-state">No files found.</p>';
      return;
    }
    const groups = new Map();
    for (const file of this.files) {
      const key = String(file?.pipeline_id ?? "");
      if (!groups.has(key)) groups.set(key, []);
      groups.get(key).push(file);
    }
    const html = [...groups].map(([id, files]) => {
      const collapsed = this.collapsedGroups.has(id);
      const rows = files.map((f) => {
        const meta = [esc(f?.file_type ? String(f.file_type).toUpperCase() : ""), esc(VykUtils.formatFileSize(f?.file_size_bytes)),
          esc(VykUtils.formatTimestamp(f?.created_at))];
        if (f?.step_name) meta.push(`Step: ${esc(f.step_name)}`);
        return `<div class="files-row">
            ${VykUtils.fileIcon(f?.file_type)}
            <div class="files-row-info">
              <div class="files-row-name">${esc(f?.file_name)} ${PipelineFilesManager.directionChip(f?.direction)}</div>
              <div class="files-row-meta">${meta.filter(Boolean).join(" · ")}</div>
            </div>
            <button type="button" class="btn btn-secondary btn-small download-global-file-btn" data-file-id="${esc(f?.file_id)}">Download</button>
          </div>`;
      }).join("");
      return `<div class="files-group">
          <div class="files-group-header" data-pipeline-id="${esc(id)}">
            <span class="files-chevron">${collapsed ? "▸" : "▾"}</span> <span class="files-folder">📁</span>
            <strong>${esc(files[0]?.pipeline_name || id)}</strong>
            <span class="muted">${files.length} ${files.length === 1 ? "file" : "files"}</span>
          </div>
          <div class="files-group-body${collapsed ? " hidden" : ""}">${rows}</div>
        </div>`;
    }).join("");
    const paging = pages > 1 ? `<div class="files-paging">
        <button type="button" id="files-prev-page" class="btn btn-secondary btn-small"${this.currentPage === 0 ? " disabled" : ""}>Previous</button>
        <button type="button" id="files-next-page" class="btn btn-secondary btn-small"${this.currentPage >= pages - 1 ? " disabled" : ""}>Next</button>
      </div>` : "";
    results.innerHTML = html + paging;
  }

  downloadFile(fileId) {
    return PipelineFilesManager.download(this.api, fileId);
  }

  // Asks for a file and uploads it to the chosen pipeline. The chooser waits as long as the
  // user needs: a dismissed chooser reports "cancel", and a late choice is still uploaded.
  chooseAndUpload() {
    const select = document.getElementById("files-pipeline-select");
    const pipelineId = select?.value;
    if (!pipelineId) {
      alert("Please select a pipeline first.");
      return;
    }
    const input = document.createElement("input");
    input.type = "file";
    input.accept = FilesManager.ACCEPT;
    input.className = "hidden";
    input.addEventListener("change", () => {
      const file = input.files?.[0];
      input.remove();
      if (file) this.upload(pipelineId, file);
    });
    input.addEventListener("cancel", () => input.remove());
    document.body.append(input);
    input.click();
  }

  async upload(pipelineId, file) {
    const button = document.getElementById("files-upload-btn");
    if (button) {
      button.disabled = true;
      button.textContent = "Uploading...";
    }
    try {
      const form = new FormData();
      form.append("file", file);
      await this.api.requestRaw(`/api/pipelines/${VykUtils.pathSegment(pipelineId)}/upload`, { method: "POST", body: form });
      await this.loadFiles();
    } catch (error) {
      alert(`Upload failed: ${error?.message ?? error}`);
    } finally {
      if (button) {
        button.disabled = false;
        button.textContent = "Upload File";
      }
    }
  }

  setupEventListeners() {
    if (!this.claimListeners()) return;
    document.addEventListener("click", (event) => FilesManager.current()?._onClick(event));
    document.addEventListener("change", (event) => FilesManager.current()?._onChange(event));
    document.addEventListener("input", (event) => FilesManager.current()?._onInput(event));
  }

  _onClick(event) {
    const target = event.target;
    if (!(target instanceof Element)) return;
    const download = target.closest(".download-global-file-btn");
    if (download) {
      event.stopPropagation();
      if (download.dataset.fileId) this.downloadFile(download.dataset.fileId);
      return;
    }
    const header = target.closest(".files-group-header");
    if (header) {
      const id = header.dataset.pipelineId ?? "";
      if (this.collapsedGroups.has(id)) this.collapsedGroups.delete(id);
      else this.collapsedGroups.add(id);
      this.render();
      return;
    }
    if (target.id === "files-prev-page") {
      if (this.currentPage > 0) {
        this.currentPage -= 1;
        this.loadFiles();
      }
      return;
    }
    if (target.id === "files-next-page") {
      if (this.currentPage < this.pageCount() - 1) {
        this.currentPage += 1;
        this.loadFiles();
      }
      return;
    }
    if (target.id === "refresh-files-btn") {
      this.currentPage = 0;
      this.loadFiles();
      return;
    }
    if (target.id === "files-upload-btn") this.chooseAndUpload();
  }

  _onChange(event) {
    if (event.target?.id !== "files-direction-filter") return;
    this.directionFilter = event.target.value;
    this.currentPage = 0;
    this.loadFiles();
  }

  _onInput(event) {
    if (event.target?.id !== "files-search-input") return;
    const field = event.target;
    clearTimeout(this._searchTimeout);
    this._searchTimeout = setTimeout(() => {
      this._searchTimeout = null;
      this.searchQuery = field.value.trim();
      this.currentPage = 0;
      this.loadFiles();
    }, 400);
  }
}

window.FilesManager = FilesManager;
