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
  };

  // The events of a drop zone (the catcher's change among them, below); the Pipelines view routes
  // them, for each of its zones, to that zone's row of `rows`.
  static dropEvents(rows) {
    return Object.fromEntries(["dragenter", "dragover", "dragleave", "drop", "change"].map((type) => [type, rows]));
  }

  constructor(parent) {
    this.parent = parent;
    this.api = parent.api;
  }

  static directionChip(direction) {
    return direction === "upload"
      ? '<span class="file-direction-chip file-direction-upload">uploaded</span>'
      : '<span class="file-direction-chip file-direction-output">output</span>';
  }

  // ---------- files chosen and dropped ----------

  // The chooser's file, taken: the chooser is emptied, so that choosing the same file again (after
  // a refused upload, say) is a change too.
  static chosenFile(input) {
    const file = input.files?.[0] ?? null;
    input.value = "";
    return file;
  }

  // What every drop zone takes from a drop. A file dragged over the zone lights it (class
  // drop-active); once files are dropped it answers { file, others }: the first, which the zone
  // takes, and the names of the rest, which it does not (an upload takes one file). Every other
  // event answers null.
  //
  // WebKitGTK hands a file dragged from the desktop to the page as a URI list, with no file the page
  // may read, but gives it to a file input it is dropped on. So while such a drag is over a zone, a
  // transparent file input of the zone's own, the catcher, lies over it and takes the drop, and the
  // catcher's change is the drop. The engine gives a dropped file to the catcher only when the page
  // leaves the drag over it alone.
  //
  // WebKitGTK's drag events carry no relatedTarget, and the element entered gets its dragenter
  // before the element left its dragleave: the zone stays lit while the entries into it and its
  // children outnumber the exits.
  static takeDrop(zone, event) {
    const catcher = zone.querySelector(":scope > .drop-catcher");
    const onCatcher = catcher !== null && event.target === catcher;
    const depth = PipelineFilesManager._dragDepth;
    switch (event.type) {
      case "dragenter":
      case "dragover":
        if (!onCatcher) event.preventDefault();
        if (event.type === "dragenter") depth.set(zone, (depth.get(zone) ?? 0) + 1);
        if (PipelineFilesManager._filesAsLinks(event.dataTransfer)) PipelineFilesManager._showCatcher(zone, catcher);
        zone.classList.add("drop-active");
        return null;
      case "dragleave":
        depth.set(zone, Math.max(0, (depth.get(zone) ?? 0) - 1));
        if (depth.get(zone) > 0) return null;
        PipelineFilesManager._dragEnded(zone, catcher);
        return null;
      case "drop":
        depth.delete(zone);
        if (onCatcher) {
          // The engine hands the catcher its files (and fires its change) right after this event;
          // a drop that brought none leaves it in place until the next task.
          zone.classList.remove("drop-active");
          setTimeout(() => catcher.classList.add("hidden"), 0);
          return null;
        }
        event.preventDefault();
        PipelineFilesManager._dragEnded(zone, catcher);
        return PipelineFilesManager._firstOf(event.dataTransfer?.files);
      case "change": {
        if (!onCatcher) return null;
        const taken = PipelineFilesManager._firstOf(catcher.files);
        catcher.value = "";
        PipelineFilesManager._dragEnded(zone, catcher);
        return taken;
      }
      default:
        return null;
    }
  }

  static _dragDepth = new WeakMap();

  // A drag of files whose data the page cannot read: the engine's URI list without files.
  static _filesAsLinks(transfer) {
    const types = [...(transfer?.types ?? [])];
    return types.includes("text/uri-list") && !types.includes("Files");
  }

  static _showCatcher(zone, catcher) {
    if (catcher) {
      catcher.classList.remove("hidden");
      return;
    }
    zone.insertAdjacentHTML("beforeend", '<input type="file" multiple class="drop-catcher" tabindex="-1" aria-hidden="true">');
  }

  static _dragEnded(zone, catcher) {
    zone.classList.remove("drop-active");
    catcher?.classList.add("hidden");
  }

  static _firstOf(list) {
    const files = [...(list ?? [])];
    if (files.length === 0) return null;
    return { file: files[0], others: files.slice(1).map((file) => file.name) };
  }

  // What became of the files a zone was given, said below it; an empty text takes the note away.
  static noteAtZone(zone, html) {
    let note = zone.nextElementSibling?.classList.contains("upload-zone-note") ? zone.nextElementSibling : null;
    if (!html) {
      note?.remove();
      return;
    }
    if (!note) {
      zone.insertAdjacentHTML("afterend", '<p class="upload-zone-note" data-announce="status"></p>');
      note = zone.nextElementSibling;
    }
    note.innerHTML = html;
  }

  // The note on the files of a drop that the zone did not take: their names (the first few).
  static notTakenNote(others) {
    if (others.length === 0) return "";
    const esc = VykUtils.escapeHtml;
    const named = others.slice(0, 3).map((name) => `<bdi>${esc(name)}</bdi>`);
    if (others.length > 3) named.push(`${others.length - 3} more`);
    const list = named.length === 1 ? named[0] : `${named.slice(0, -1).join(", ")} and ${named.at(-1)}`;
    return `One file at a time: ${list} ${others.length === 1 ? "was" : "were"} not taken.`;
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
    const zone = document.getElementById("file-upload-dropzone");
    const file = PipelineFilesManager.chosenFile(input);
    if (zone) this._uploadFromRunZone(zone, { file, others: [] });
  }

  _dropOnRunZone(zone, event) {
    const taken = PipelineFilesManager.takeDrop(zone, event);
    if (taken) this._uploadFromRunZone(zone, taken);
  }

  _uploadFromRunZone(zone, { file, others }) {
    PipelineFilesManager.noteAtZone(zone, PipelineFilesManager.notTakenNote(others));
    if (file && zone.dataset.pipelineId && zone.dataset.runId) this.uploadFileForRun(zone.dataset.pipelineId, zone.dataset.runId, file, zone);
  }

  static _uploadKey(runId) {
    return `upload:${runId}`;
  }

  // Whether a file is on its way to that run.
  isUploading(runId) {
    return this.parent.actions.isRunning(PipelineFilesManager._uploadKey(runId));
  }

  // Every zone of the run on screen shows its upload: the run view's, dimmed and closed to the
  // pointer, and a waiting run's card, dimmed but still open to a drop, which it then refuses
  // with a word.
  static _showUploading(runId, on) {
    const zone = document.getElementById("file-upload-dropzone");
    if (zone?.dataset.runId === String(runId)) {
      document.getElementById("file-upload-status")?.classList.toggle("hidden", !on);
      zone.style.opacity = on ? "0.5" : "1";
      zone.style.pointerEvents = on ? "none" : "auto";
    }
    for (const card of document.querySelectorAll(".pending-file-dropzone")) {
      if (card.dataset.runId !== String(runId)) continue;
      card.classList.toggle("uploading", on);
      if (on) card.setAttribute("aria-busy", "true");
      else card.removeAttribute("aria-busy");
      card.parentElement?.querySelector(":scope > .pending-file-status")?.classList.toggle("hidden", !on);
    }
  }

  // Sends the file to the run waiting for it, once at a time per run; answers true when the
  // server took it. A file given to a run's zone (`zone`) while an upload to that run is on its
  // way is not sent, and the zone says so. The run view, when it shows that pipeline, is polled
  // again.
  async uploadFileForRun(pipelineId, runId, file, zone = null) {
    if (this.isUploading(runId)) {
      if (zone) {
        PipelineFilesManager.noteAtZone(zone,
          `<bdi>${VykUtils.escapeHtml(file.name)}</bdi> was not sent: another file is still uploading to this run.`);
      }
      return false;
    }
    const sent = await this.parent.actions.run(PipelineFilesManager._uploadKey(runId), null, async () => {
      const busy = (on) => PipelineFilesManager._showUploading(runId, on);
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
