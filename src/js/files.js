// The Files view: every pipeline file on the server, a page of 100 at a time, grouped by
// pipeline, with a search by name, a direction filter, downloads and an upload to a pipeline
// that takes files.
class FilesManager extends ListManager {
  static globalName = "filesManager";
  static root = "view-files";
  static outputs = ["files-list"];

  static events = {
    click: {
      downloadGlobalFile: (m, el, ev) => {
        ev.stopPropagation();
        if (el.dataset.fileId) m.downloadFile(el.dataset.fileId, el);
      },
      // A group folds and unfolds without a request.
      toggleGroup: (m, el) => m.toggleGroup(el.dataset.pipelineId ?? "", el),
      "#files-prev-page": (m) => m.goToPage(m.currentPage - 1),
      "#files-next-page": (m) => m.goToPage(m.currentPage + 1),
      "#refresh-files-btn": (m) => {
        m.currentPage = 0;
        m.loadFiles();
      },
      "#files-upload-btn": (m, el) => m.chooseAndUpload(el),
    },
    change: {
      "#files-direction-filter": (m, el) => {
        m.directionFilter = el.value;
        m.currentPage = 0;
        m.loadFiles();
      },
    },
    input: {
      "#files-search-input": (m, el) => m.searchSoon(el),
    },
  };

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
    // The filter bar is drawn once per manager, so typing in it keeps its focus and text.
    this._barDrawn = false;
    this._loadError = null;
  }

  static ACCEPT = ".csv,.json,.xlsx,.xls,.txt,.pdf";

  // The upload choice of a former account goes with its manager.
  static resetView() {
    super.resetView();
    const select = document.getElementById("files-pipeline-select");
    if (select) select.innerHTML = '<option value="">-- Select pipeline --</option>';
  }

  async load() {
    await this.loadFiles();
    this.markLoaded();
  }

  destroy() {
    super.destroy();
    clearTimeout(this._searchTimeout);
    this._searchTimeout = null;
  }

  pageCount() {
    return Math.max(1, Math.ceil(this.total / this.pageSize));
  }

  // The pipelines that take files, fetched once per manager; a failed fetch says so in the
  // choice (it is not an empty one) and is tried again on the next visit.
  async populatePipelineSelect() {
    let failure = null;
    if (!this._pipelinesFetched) {
      const answer = await this.answers.fetch("pipelines", () => this.api.request("/api/pipelines"));
      if (answer.stale) return;
      if (answer.error) {
        console.warn("Could not load the pipelines for uploads:", answer.error?.message ?? answer.error);
        failure = answer.error?.message ?? String(answer.error);
      }
      this._pipelinesFetched = !answer.error;
      this.pipelines = answer.error ? [] : VykUtils.listFrom(answer.value, "pipelines");
    }
    const select = document.getElementById("files-pipeline-select");
    if (!select) return;
    const esc = VykUtils.escapeHtml;
    const chosen = select.value;
    const options = this.pipelines
      .filter((p) => p && (p.trigger_type === "file_upload" || p.accepts_file_upload === true))
      .map((p) => `<option value="${esc(p.pipeline_id)}">${esc(p.pipeline_name || p.pipeline_id)}</option>`);
    if (failure !== null) options.push(`<option value="" disabled>Failed to load pipelines: ${esc(failure)}</option>`);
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
          <input type="text" id="files-search-input" aria-label="Search files by name" placeholder="Search by file name..." value="${esc(this.searchQuery)}">
          <select id="files-direction-filter" aria-label="Files shown">${option("", "All files")}${option("output", "Outputs")}${option("upload", "Uploads")}</select>
          <span id="files-count" class="files-count"></span>
        </div>
        <div id="files-results"></div>`;
      this._barDrawn = true;
    }
    return list.querySelector("#files-results");
  }

  async loadFiles() {
    const results = this._ensureLayout();
    if (results) results.innerHTML = VykUtils.skeleton(2);
    const query = new URLSearchParams({ limit: String(this.pageSize), offset: String(this.currentPage * this.pageSize) });
    if (this.directionFilter) query.set("direction", this.directionFilter);
    if (this.searchQuery) query.set("search", this.searchQuery);
    // Only the newest request's answer is drawn.
    const answer = await this.answers.fetch("list", () => this.api.request(`/api/pipelines/files?${query}`));
    if (answer.stale) return;
    if (answer.error) {
      this._loadError = answer.error?.message ?? String(answer.error);
      console.error("Failed to load files:", this._loadError);
      const target = this._ensureLayout();
      if (target) target.innerHTML = `<p class="error-message">Failed to load files: ${VykUtils.escapeHtml(this._loadError)}</p>`;
      return;
    }
    this._loadError = null;
    this.files = VykUtils.listFrom(answer.value, "files");
    this.total = Number(answer.value?.total) || 0;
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
        if (f?.step_name) meta.push(`Step: <bdi>${esc(f.step_name)}</bdi>`);
        return `<div class="files-row">
            ${VykUtils.fileIcon(f?.file_type)}
            <div class="files-row-info">
              <div class="files-row-name"><bdi>${esc(f?.file_name)}</bdi> ${PipelineFilesManager.directionChip(f?.direction)}</div>
              <div class="files-row-meta">${meta.filter(Boolean).join(" · ")}</div>
            </div>
            <button type="button" class="btn btn-secondary btn-small download-global-file-btn" data-action="downloadGlobalFile" data-file-id="${esc(f?.file_id)}" aria-label="Download ${esc(f?.file_name)}">Download</button>
          </div>`;
      }).join("");
      return `<div class="files-group">
          <div class="files-group-header" data-action="toggleGroup" data-pipeline-id="${esc(id)}" role="button" tabindex="0" aria-expanded="${collapsed ? "false" : "true"}">
            <span class="files-chevron" aria-hidden="true">${collapsed ? "▸" : "▾"}</span> <span class="files-folder" aria-hidden="true">📁</span>
            <strong><bdi>${esc(files[0]?.pipeline_name || id)}</bdi></strong>
            <span class="muted">${files.length} ${files.length === 1 ? "file" : "files"}</span>
          </div>
          <div class="files-group-body${collapsed ? " hidden" : ""}">${rows}</div>
        </div>`;
    }).join("");
    // At an end its button is unavailable but enabled: the one that led there keeps the focus.
    const end = (atEnd) => (atEnd ? ' aria-disabled="true"' : "");
    const paging = pages > 1 ? `<div class="files-paging">
        <button type="button" id="files-prev-page" class="btn btn-secondary btn-small"${end(this.currentPage === 0)}>Previous</button>
        <button type="button" id="files-next-page" class="btn btn-secondary btn-small"${end(this.currentPage >= pages - 1)}>Next</button>
      </div>` : "";
    results.innerHTML = html + paging;
  }

  downloadFile(fileId, control) {
    return this.actions.run(`download:${fileId}`, control, () => PipelineFilesManager.download(this.api, fileId));
  }

  // The group opens or closes in place, so the focus stays on its header.
  toggleGroup(id, header = null) {
    const collapsed = !this.collapsedGroups.has(id);
    if (collapsed) this.collapsedGroups.add(id);
    else this.collapsedGroups.delete(id);
    const body = header?.nextElementSibling;
    if (!body?.classList.contains("files-group-body")) {
      this.render();
      return;
    }
    body.classList.toggle("hidden", collapsed);
    header.setAttribute("aria-expanded", collapsed ? "false" : "true");
    const chevron = header.querySelector(".files-chevron");
    if (chevron) chevron.textContent = collapsed ? "▸" : "▾";
  }

  goToPage(page) {
    if (page < 0 || page > this.pageCount() - 1 || page === this.currentPage) return;
    this.currentPage = page;
    this.loadFiles();
  }

  // Typing restarts a 400-ms timer; when it fires, the trimmed text is searched from page one.
  searchSoon(field) {
    clearTimeout(this._searchTimeout);
    this._searchTimeout = setTimeout(() => {
      this._searchTimeout = null;
      this.searchQuery = field.value.trim();
      this.currentPage = 0;
      this.loadFiles();
    }, 400);
  }

  // Asks for a file and uploads it to the chosen pipeline. The chooser waits as long as the
  // user needs: a dismissed chooser reports "cancel", and a late choice is still uploaded.
  chooseAndUpload(button) {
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
      if (file) this.upload(pipelineId, file, button);
    });
    input.addEventListener("cancel", () => input.remove());
    document.body.append(input);
    input.click();
  }

  // One upload at a time; the button reads "Uploading..." while it runs.
  upload(pipelineId, file, button = document.getElementById("files-upload-btn")) {
    return this.actions.run("upload", button, async () => {
      if (button) button.textContent = "Uploading...";
      const answer = await this.answers.fetch("action:upload", async () => {
        const form = new FormData();
        form.append("file", file);
        return this.api.requestRaw(`/api/pipelines/${VykUtils.pathSegment(pipelineId)}/upload`, { method: "POST", body: form });
      });
      if (answer.error) alert(`Upload failed: ${answer.error?.message ?? answer.error}`);
      else if (!answer.stale) await this.loadFiles();
      if (button) button.textContent = "Upload File";
    });
  }
}

window.FilesManager = FilesManager;
