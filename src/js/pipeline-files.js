// The files of pipeline runs: the lists of one run and of one pipeline, the upload that lets a
// run waiting for a file go on, and downloads (saved by the native side into Downloads).
// Reached as `pipelinesManager.files`; its rows of the Pipelines view's event table are below.
class PipelineFilesManager {
  static events = {
    click: {
      downloadFile: (m, el, ev) => {
        ev.stopPropagation();
        if (el.dataset.fileId) m.files.downloadFile(el.dataset.fileId, el);
      },
      "#file-upload-dropzone": (m, el, ev) => {
        if (!(ev.target instanceof HTMLInputElement)) document.getElementById("file-upload-input")?.click();
      },
    },
    change: {
      "#file-upload-input": (m, el) => m.files._runFileChosen(el),
    },
    ...Object.fromEntries(["dragenter", "dragover", "dragleave", "drop"].map((type) =>
      [type, { "#file-upload-dropzone": (m, el, ev) => m.files._dropOnRunZone(el, ev) }])),
  };

  constructor(parent) {
    this.parent = parent;
    this.api = parent.api;
  }

  static directionChip(direction) {
    return direction === "upload"
      ? '<span class="file-direction-chip file-direction-upload">uploaded</span>'
      : '<span class="file-direction-chip file-direction-output">output</span>';
  }

  // A file dragged over an upload zone lights it (class drop-active) and may be dropped there.
  // Answers true when the zone lit up, false when it went dark, null for a leave into itself.
  static dragZone(zone, event) {
    if (event.type === "dragenter" || event.type === "dragover") {
      event.preventDefault();
      zone.classList.add("drop-active");
      return true;
    }
    if (event.type === "dragleave" && event.relatedTarget instanceof Node && zone.contains(event.relatedTarget)) return null;
    if (event.type === "drop") event.preventDefault();
    zone.classList.remove("drop-active");
    return false;
  }

  // Shared by the Files view: the file is fetched with the token of the sign-in whose client
  // `api` is, and saved. A download that ends after that sign-in did shows nothing (the saved
  // file stays saved): its notice is no business of the next account.
  static async download(api, fileId) {
    try {
      let token = null;
      try {
        token = await api.accessToken();
      } catch (error) {
        if (error?.stale) return;
        token = null;
      }
      if (!token) throw new Error("No access token available");
      const path = `/api/pipelines/files/${VykUtils.pathSegment(fileId)}/download`;
      const url = Config.getBaseUrl() + path;
      if (api.bridge.available) {
        const saved = await api.bridge.invoke("download_file", { url, token });
        showDownloadToast(saved);
        return;
      }
      api.bridge.check();
      const response = await api.bridge.settle(window.fetch(url, { headers: { Authorization: `Bearer ${token}` } }));
      if (!response.ok) throw new Error(`HTTP ${response.status} ${response.statusText}`.trim());
      const blob = await api.bridge.settle(response.blob());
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
      if (error?.stale) return;
      alert(`Download failed: ${PipelineFilesManager.failureReason(error)}`);
    }
  }

  // The reason of a failed download, said once: the native side's text already begins with
  // "Download failed:".
  static failureReason(error) {
    const text = String(error?.message ?? error);
    return text.replace(/^Download failed:\s*/, "");
  }

  downloadFile(fileId, control) {
    return this.parent.actions.run(`download:${fileId}`, control, () => PipelineFilesManager.download(this.api, fileId));
  }

  _runFileChosen(input) {
    const file = input.files?.[0];
    const zone = document.getElementById("file-upload-dropzone");
    if (file && zone?.dataset.pipelineId && zone.dataset.runId) this.uploadFileForRun(zone.dataset.pipelineId, zone.dataset.runId, file);
  }

  _dropOnRunZone(zone, event) {
    PipelineFilesManager.dragZone(zone, event);
    const file = event.type === "drop" ? event.dataTransfer?.files?.[0] : null;
    if (file && zone.dataset.pipelineId && zone.dataset.runId) this.uploadFileForRun(zone.dataset.pipelineId, zone.dataset.runId, file);
  }

  // Sends the file to the run waiting for it, once at a time per run; answers true when the
  // server took it. The run view, when it shows that pipeline, is polled again.
  async uploadFileForRun(pipelineId, runId, file) {
    const sent = await this.parent.actions.run(`upload:${runId}`, null, async () => {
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
      const answer = await this.parent.answers.fetch(`action:upload:${runId}`, async () => {
        const form = new FormData();
        form.append("file", file);
        const path = `/api/pipelines/${VykUtils.pathSegment(pipelineId)}/upload?run_id=${encodeURIComponent(String(runId))}`;
        return this.api.requestRaw(path, { method: "POST", body: form });
      });
      if (answer.stale) return false;
      if (answer.error) {
        alert(`File upload failed: ${answer.error?.message ?? answer.error}`);
        busy(false);
        return false;
      }
      return true;
    });
    if (sent && this.parent.runs.isShowing(pipelineId)) this.parent.runs.startPolling(pipelineId);
    return sent === true;
  }

  _fileRow(file, compact) {
    const esc = VykUtils.escapeHtml;
    const f = file && typeof file === "object" ? file : {};
    const meta = [];
    if (!compact && f.file_type) meta.push(esc(String(f.file_type).toUpperCase()));
    meta.push(esc(VykUtils.formatFileSize(f.file_size_bytes)));
    if (compact) meta.push(esc(VykUtils.formatTimestamp(f.created_at)));
    if (!compact && f.step_name) meta.push(`Step: <bdi>${esc(f.step_name)}</bdi>`);
    return `<div class="pipeline-file-row">
        ${VykUtils.fileIcon(f.file_type)}
        <div class="pipeline-file-info">
          <div class="pipeline-file-name"><bdi>${esc(f.file_name)}</bdi></div>
          <div class="pipeline-file-meta">${meta.filter(Boolean).join(" · ")} ${PipelineFilesManager.directionChip(f.direction)}</div>
        </div>
        <button type="button" class="btn ${compact ? "btn-secondary" : "btn-primary"} btn-small download-file-btn" data-action="downloadFile" data-file-id="${esc(f.file_id)}" aria-label="Download ${esc(f.file_name)}">Download</button>
      </div>`;
  }

  // Fills `box` (the list's container as drawn when the load began) with the answer for `slot`;
  // a container that was drawn over meanwhile belongs to another run or pipeline and is left.
  async _loadInto(box, slot, pathOf, what, draw) {
    if (!box) return;
    const answer = await this.parent.answers.fetch(slot, () => this.api.request(pathOf()));
    if (answer.stale || !box.isConnected) return;
    if (answer.error) {
      console.warn(`Could not load ${what}:`, answer.error?.message ?? answer.error);
      box.innerHTML = `<p class="error-message">Failed to load ${what}: ${VykUtils.escapeHtml(answer.error?.message ?? answer.error)}</p>`;
      return;
    }
    const files = VykUtils.listFrom(answer.value, "files");
    box.innerHTML = files.length === 0 ? "" : draw(files);
  }

  loadRunFiles(pipelineId, runId) {
    const path = () => `/api/pipelines/${VykUtils.pathSegment(pipelineId)}/runs/${VykUtils.pathSegment(runId)}/files`;
    return this._loadInto(document.getElementById("pipeline-run-files"), "run-files", path, "run files",
      (files) => `<h4 class="pipeline-files-heading">📄 Files (${files.length})</h4>${files.map((f) => this._fileRow(f, false)).join("")}`);
  }

  loadPipelineFiles(pipelineId) {
    const path = () => `/api/pipelines/${VykUtils.pathSegment(pipelineId)}/files`;
    return this._loadInto(document.getElementById("pipeline-all-files"), "pipeline-files", path, "pipeline files",
      (files) => `<h4 class="pipeline-files-heading">Pipeline Files (${files.length})</h4>
        <div class="pipeline-files-box">${files.map((f) => this._fileRow(f, true)).join("")}</div>`);
  }
}

window.PipelineFilesManager = PipelineFilesManager;
