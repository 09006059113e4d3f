// The files of pipeline runs: the lists of one run and of one pipeline, the upload that lets a
// run waiting for a file go on, and downloads (saved by the native side into Downloads).
// Reached through the pipelines view's router as `pipelinesManager.files`.
class PipelineFilesManager {
  constructor(parent) {
    this.parent = parent;
    this.api = parent.api;
  }

  static directionChip(direction) {
    return direction === "upload"
      ? '<span class="file-direction-chip file-direction-upload">uploaded</span>'
      : '<span class="file-direction-chip file-direction-output">output</span>';
  }

  // Shared by the Files view: the file is fetched with the user's token and saved.
  static async download(api, fileId) {
    try {
      let token = null;
      try {
        token = await api.auth.getAccessToken();
      } catch {
        token = null;
      }
      if (!token) throw new Error("No access token available");
      const path = `/api/pipelines/files/${VykUtils.pathSegment(fileId)}/download`;
      const url = Config.getBaseUrl() + path;
      const invoke = window.__NATIVE__?.core?.invoke;
      if (typeof invoke === "function") {
        const saved = await invoke("download_file", { url, token });
        App.showDownloadToast(saved);
        return;
      }
      const response = await window.fetch(url, { headers: { Authorization: `Bearer ${token}` } });
      if (!response.ok) throw new Error(`Download failed: ${response.status}`);
      const blob = await response.blob();
      const disposition = response.headers.get("content-disposition") || "";
      const name = /filename="(.*?)"/.exec(disposition)?.[1] || "download";
      const objectUrl = URL.createObjectURL(blob);
      const link = document.createElement("a");
      link.href = objectUrl;
      link.download = name;
      document.body.append(link);
      link.click();
      link.remove();
      URL.revokeObjectURL(objectUrl);
    } catch (error) {
      alert(`Download failed: ${error?.message ?? error}`);
    }
  }

  downloadFile(fileId) {
    return PipelineFilesManager.download(this.api, fileId);
  }

  // Answers true when the server took the file.
  async uploadFileForRun(pipelineId, runId, file) {
    const status = document.getElementById("file-upload-status");
    const zone = document.getElementById("file-upload-dropzone");
    const busy = (on) => {
      status?.classList.toggle("hidden", !on);
      if (zone) {
        zone.style.opacity = on ? "0.5" : "1";
        zone.style.pointerEvents = on ? "none" : "auto";
      }
    };
    busy(true);
    try {
      const form = new FormData();
      form.append("file", file);
      const path = `/api/pipelines/${VykUtils.pathSegment(pipelineId)}/upload?run_id=${encodeURIComponent(String(runId))}`;
      await this.api.requestRaw(path, { method: "POST", body: form });
    } catch (error) {
      alert(`File upload failed: ${error?.message ?? error}`);
      busy(false);
      return false;
    }
    this.parent.runs?.startPolling(pipelineId);
    return true;
  }

  _fileRow(file, compact) {
    const esc = VykUtils.escapeHtml;
    const f = file && typeof file === "object" ? file : {};
    const meta = [];
    if (!compact && f.file_type) meta.push(esc(String(f.file_type).toUpperCase()));
    meta.push(esc(VykUtils.formatFileSize(f.file_size_bytes)));
    if (compact) meta.push(esc(VykUtils.formatTimestamp(f.created_at)));
    if (!compact && f.step_name) meta.push(`Step: ${esc(f.step_name)}`);
    return `<div class="pipeline-file-row">
        ${VykUtils.fileIcon(f.file_type)}
        <div class="pipeline-file-info">
          <div class="pipeline-file-name">${esc(f.file_name)}</div>
          <div class="pipeline-file-meta">${meta.filter(Boolean).join(" · ")} ${PipelineFilesManager.directionChip(f.direction)}</div>
        </div>
        <button type="button" class="btn ${compact ? "btn-secondary" : "btn-primary"} btn-small download-file-btn" data-file-id="${esc(f.file_id)}">Download</button>
      </div>`;
  }

  async loadRunFiles(pipelineId, runId) {
    let files = [];
    try {
      const path = `/api/pipelines/${VykUtils.pathSegment(pipelineId)}/runs/${VykUtils.pathSegment(runId)}/files`;
      files = PipelinesManager.listFrom(await this.api.request(path), "files");
    } catch (error) {
      console.warn("Could not load run files:", error?.message ?? error);
      files = [];
    }
    const box = document.getElementById("pipeline-run-files");
    // The run view may have moved on to another run while the list was on its way.
    if (!box || box.dataset.runId !== String(runId)) return;
    box.innerHTML = files.length === 0 ? ""
      : `<h4 class="pipeline-files-heading">📄 Files (${files.length})</h4>${files.map((f) => this._fileRow(f, false)).join("")}`;
  }

  async loadPipelineFiles(pipelineId) {
    let files = [];
    try {
      files = PipelinesManager.listFrom(await this.api.request(`/api/pipelines/${VykUtils.pathSegment(pipelineId)}/files`), "files");
    } catch (error) {
      console.warn("Could not load pipeline files:", error?.message ?? error);
      files = [];
    }
    const box = document.getElementById("pipeline-all-files");
    if (!box || box.dataset.pipelineId !== String(pipelineId)) return;
    box.innerHTML = files.length === 0 ? ""
      : `<h4 class="pipeline-files-heading">Pipeline Files (${files.length})</h4>
        <div class="pipeline-files-box">${files.map((f) => this._fileRow(f, true)).join("")}</div>`;
  }
}

window.PipelineFilesManager = PipelineFilesManager;
