// Starting and following pipeline runs against the fake Korva server: the start dialog, the
// multipart "Upload & Run", the 2-s status poll on a moved clock, the run view with its
// approval panel, approve/reject/cancel, and the upload that resumes a run waiting for a file.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, test } from "../support/bounded.mjs";

import { pauseClock, useHarness } from "./harness.mjs";
import { HOSTILE, assertNothingInjected, closePageAfterEach, openView, sent, waitForCount, waitForDialogs } from "./pipelines_support.mjs";
import { held } from "./view_support.mjs";

const START = new Date("2030-03-04T05:06:07Z");

describe("pipeline runs", () => {
  const h = useHarness();
  let page;
  closePageAfterEach(() => page);

  test("polling every 2 s stops on each final status and on a failed status request", async () => {
    let status = { status: 500, body: { detail: "x" } };
    h.korva.on("GET", "/api/pipelines/go/status", () => status);
    h.korva.on("POST", "/api/pipelines/go/start", { body: { ok: true } });
    page = await openView(h, { clock: START, pipelines: [{ pipeline_id: "go", pipeline_name: "Go", parameters: [] }] });
    // Time moves only when the test moves it.
    await pauseClock(page, { at: START.getTime() + 60000 });
    const statuses = () => sent(h, "GET", "/api/pipelines/go/status").length;
    const lists = () => sent(h, "GET", "/api/pipelines").length;

    const cases = [
      { final: "completed", reloads: true },
      { final: "failed", reloads: true },
      { final: "cancelled", reloads: true },
      { final: "paused_approval", reloads: false },
    ];
    for (const c of cases) {
      status = { body: { run: { run_id: "run-1", status: "running" } } };
      const before = statuses();
      await page.click("#pipelines-list .start-pipeline-btn");
      await waitForCount(h, "GET", "/api/pipelines/go/status", before + 1);
      await page.waitForSelector("#pipeline-run-section:not(.hidden) .pipeline-run-title");
      await page.clock.runFor(2000);
      await waitForCount(h, "GET", "/api/pipelines/go/status", before + 2);
      status = { body: { run_id: "run-1", status: c.final } };
      const listsBefore = lists();
      await page.clock.runFor(2000);
      await waitForCount(h, "GET", "/api/pipelines/go/status", before + 3);
      if (c.reloads) await waitForCount(h, "GET", "/api/pipelines", listsBefore + 1);
      await page.waitForFunction(() => window.pipelinesManager.runs.pollInterval === null);
      await page.clock.runFor(6000);
      await page.waitForTimeout(100);
      assert.equal(statuses(), before + 3, `${c.final}: no request after the final status`);
      assert.equal(lists(), listsBefore + (c.reloads ? 1 : 0), `${c.final}: list reloads`);
      assert.deepEqual(sent(h, "POST", "/api/pipelines/go/start").at(-1).json(), {});
      await page.click("#pipeline-run-status .back-to-list-btn");
      assert.ok(await page.isVisible("#pipelines-list-card"));
    }

    // A failed status request shows its message and ends the poll.
    status = { body: { status: "running" } };
    const before = statuses();
    await page.click("#pipelines-list .start-pipeline-btn");
    await waitForCount(h, "GET", "/api/pipelines/go/status", before + 1);
    status = { status: 503, body: { detail: "Status unavailable" } };
    await page.clock.runFor(2000);
    await page.waitForSelector("#pipeline-run-status .error-message");
    assert.equal(await page.textContent("#pipeline-run-status .error-message"), "Failed to load run status: Status unavailable");
    await page.clock.runFor(6000);
    await page.waitForTimeout(100);
    assert.equal(statuses(), before + 2);

    // "Back" stops a running poll too.
    status = { body: { status: "running" } };
    await page.click("#pipeline-run-status .back-to-list-btn");
    await page.click("#pipelines-list .start-pipeline-btn");
    await waitForCount(h, "GET", "/api/pipelines/go/status", before + 3);
    await page.click("#pipeline-run-status .back-to-list-btn");
    await page.clock.runFor(6000);
    await page.waitForTimeout(100);
    assert.equal(statuses(), before + 3);
  });

  test("the start dialog: parameters with defaults, empty ones left out; Cancel and the backdrop start nothing", async () => {
    const pipeline = { pipeline_id: "params", pipeline_name: "With params", parameters: [
      { name: "region", required: true }, { name: "limit", default_value: "100" }, { name: "note" }, { name: "zero", default_value: 0 }] };
    h.korva.on("POST", "/api/pipelines/params/start", { body: { ok: true } });
    h.korva.on("GET", "/api/pipelines/params/status", { body: { status: "pending", run_id: "r" } });
    page = await openView(h, { pipelines: [pipeline] });

    await page.click(".start-pipeline-btn");
    await page.waitForSelector("#pipeline-start-modal");
    const dialog = await page.evaluate(() => {
      const modal = document.getElementById("pipeline-start-modal");
      return { heading: modal.querySelector("h3").textContent,
        labels: [...modal.querySelectorAll(".pipeline-start-label")].map((l) => l.textContent),
        values: [...modal.querySelectorAll(".pipeline-start-param")].map((i) => [i.value, i.placeholder]),
        buttons: [...modal.querySelectorAll("button")].map((b) => b.textContent) };
    });
    assert.deepEqual(dialog, { heading: "Start: With params", labels: ["region *", "limit", "note", "zero"],
      values: [["", ""], ["100", "100"], ["", ""], ["0", "0"]], buttons: ["Cancel", "Start"] });
    await page.click(".pipeline-start-cancel");
    assert.equal(await page.locator("#pipeline-start-modal").count(), 0);
    await page.click(".start-pipeline-btn");
    await page.mouse.click(5, 5);
    assert.equal(await page.locator("#pipeline-start-modal").count(), 0);
    assert.equal(sent(h, "POST", "/api/pipelines/params/start").length, 0);

    await page.click(".start-pipeline-btn");
    await page.fill("#pipeline-start-param-0", "  EU ");
    await page.fill("#pipeline-start-param-2", "   ");
    await page.click(".pipeline-start-go");
    const [start] = await waitForCount(h, "POST", "/api/pipelines/params/start", 1);
    assert.deepEqual(start.json(), { input_data: { region: "EU", limit: "100", zero: "0" } });
    await page.waitForFunction(() => document.getElementById("pipeline-run-status").textContent.includes("Waiting to start..."));
    assert.equal(await page.locator("#pipeline-start-modal").count(), 0);

    h.korva.on("POST", "/api/pipelines/params/start", { status: 400, body: { detail: "Missing region" } });
    await page.click("#pipeline-run-status .back-to-list-btn");
    await page.click(".start-pipeline-btn");
    await page.click(".pipeline-start-go");
    assert.deepEqual(await waitForDialogs(page, 1), ["Failed to start pipeline: Missing region"]);
  });

  test("Enter in a parameter field of the start dialog starts the run once, as Start does", async () => {
    const cases = [
      { id: "plain", pipeline: { pipeline_id: "plain", parameters: [{ name: "region" }, { name: "limit" }] },
        path: "/api/pipelines/plain/start", body: (r) => r.json(), expected: { input_data: { region: "EU", limit: "5" } } },
      { id: "imp", pipeline: { pipeline_id: "imp", trigger_type: "file_upload", parameters: [{ name: "region" }, { name: "limit" }] },
        path: "/api/pipelines/imp/upload-and-start", file: true,
        body: (r) => JSON.parse(r.parts.find((p) => p.name === "parameters").body.toString()), expected: { region: "EU", limit: "5" } },
    ];
    const gates = Object.fromEntries(cases.map((c) => [c.id, held({ body: { ok: true } })]));
    for (const c of cases) {
      h.korva.on("POST", c.path, gates[c.id].reply);
      h.korva.on("GET", `/api/pipelines/${c.id}/status`, { body: { run_id: "r", status: "running", steps: [] } });
    }
    page = await openView(h, { pipelines: cases.map((c) => c.pipeline) });
    for (const c of cases) {
      await page.click(`.start-pipeline-btn[data-pipeline-id="${c.id}"]`);
      await page.waitForSelector("#pipeline-start-modal");
      if (c.file) {
        // Without the file, Enter refuses as the button does and the dialog stays.
        await page.fill("#pipeline-start-param-0", "EU");
        await page.press("#pipeline-start-param-0", "Enter");
        assert.deepEqual(await waitForDialogs(page, 1), ["This pipeline requires a file to start."]);
        assert.equal(await page.locator("#pipeline-start-modal").count(), 1, c.id);
        page.chooseFiles({ name: "prices.csv", mimeType: "text/csv", buffer: Buffer.from("a,b") });
        await page.click("#start-modal-dropzone");
        await page.waitForFunction(() => document.getElementById("start-modal-dropzone").textContent.includes("prices.csv"));
      }
      await page.fill("#pipeline-start-param-0", "EU");
      await page.fill("#pipeline-start-param-1", "5");
      const before = sent(h, "POST", c.path).length;
      await page.press("#pipeline-start-param-1", "Enter");
      // The start is held: a second Enter while it runs starts nothing more.
      await page.keyboard.press("Enter");
      const [start] = await waitForCount(h, "POST", c.path, before + 1);
      assert.deepEqual(c.body(start), c.expected, c.id);
      assert.equal(await page.locator("#pipeline-start-modal").count(), 0, c.id);
      gates[c.id].release();
      await page.waitForSelector("#pipeline-run-section:not(.hidden) .pipeline-run-title");
      await page.keyboard.press("Enter");
      assert.equal(sent(h, "POST", c.path).length, before + 1, c.id);
      await page.click("#pipeline-run-status .back-to-list-btn");
    }
  });

  test("Upload & Run: a file is required; the multipart start carries the file and the parameters", async () => {
    const pipeline = { pipeline_id: "imp", pipeline_name: "Import", trigger_type: "file_upload", parameters: [{ name: "sheet" }] };
    h.korva.on("POST", "/api/pipelines/imp/upload-and-start", { body: { ok: true } });
    h.korva.on("GET", "/api/pipelines/imp/status", { body: { run_id: "r", status: "running", steps: [] } });
    page = await openView(h, { pipelines: [pipeline, { pipeline_id: "plain", trigger_type: "file_upload" }] });

    await page.click('.start-pipeline-btn[data-pipeline-id="imp"]');
    await page.waitForSelector("#start-modal-dropzone");
    assert.equal(await page.textContent(".pipeline-start-go"), "Upload & Run");
    await page.click(".pipeline-start-go");
    assert.deepEqual(await waitForDialogs(page, 1), ["This pipeline requires a file to start."]);
    assert.equal(await page.locator("#pipeline-start-modal").count(), 1);

    page.chooseFiles({ name: "prices.csv", mimeType: "text/csv", buffer: Buffer.alloc(2048, "a") });
    await page.click("#start-modal-dropzone");
    await page.waitForFunction(() => document.getElementById("start-modal-dropzone").textContent.includes("prices.csv"));
    assert.equal((await page.innerText("#start-modal-dropzone")).replace(/\s+/g, " ").trim(), "prices.csv (2.0 KB) Click to change");
    await page.fill("#pipeline-start-param-0", "Q1");
    await page.click(".pipeline-start-go");
    const [upload] = await waitForCount(h, "POST", "/api/pipelines/imp/upload-and-start", 1);
    assert.match(upload.headers["content-type"], /^multipart\/form-data; boundary=/);
    assert.deepEqual(upload.parts.map((p) => [p.name, p.filename]), [["file", "prices.csv"], ["parameters", null]]);
    assert.equal(upload.parts[0].body.length, 2048);
    assert.deepEqual(JSON.parse(upload.parts[1].body.toString()), { sheet: "Q1" });
    await page.waitForFunction(() => document.getElementById("pipeline-run-status").textContent.includes("No step information available."));

    // Without parameters there is no parameters part; a drop chooses the file; a refusal shows inline.
    h.korva.on("POST", "/api/pipelines/plain/upload-and-start", { status: 413, body: { detail: "File too large" } });
    await page.click("#pipeline-run-status .back-to-list-btn");
    await page.click('.start-pipeline-btn[data-pipeline-id="plain"]');
    await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(["x"], "dropped.json", { type: "application/json" }));
      document.getElementById("start-modal-dropzone").dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: transfer }));
    });
    await page.click(".pipeline-start-go");
    const [second] = await waitForCount(h, "POST", "/api/pipelines/plain/upload-and-start", 1);
    assert.deepEqual(second.parts.map((p) => [p.name, p.filename]), [["file", "dropped.json"]]);
    await page.waitForSelector("#pipeline-run-status .error-message");
    assert.equal(await page.textContent("#pipeline-run-status .error-message"), "Failed to start pipeline: File too large");
    await page.click("#pipeline-run-status .back-to-list-btn");
    assert.ok(await page.isVisible("#pipelines-list-card"));
  });

  test("the run view: steps and their logs, counters, error, the approval panel; approve once, a failed approve, reject", async () => {
    const run = {
      run_id: "abcdef987654", pipeline_name: "Sync", status: "paused_approval", started_by: "ana@example.com",
      started_at: "2030-03-04T05:00:00Z", rows_read: 12, rows_created: 0, rows_deleted: 3,
      error: "boom\nline 2", error_step: "write",
      approval_step: "write", approval_diff: { operation: "insert", affected_rows: 1, preview: [{ id: 1 }], warning: "Check twice",
        current_state: { collection: "dbo.t", error: "table locked" } },
      steps: [{ name: "read", status: "completed", duration_seconds: 4 }, { name: "write", status: "running", description: "to dbo.t" }, {}],
    };
    let status = { body: { run } };
    h.korva.on("GET", "/api/pipelines/sync/status", () => status);
    h.korva.on("GET", "/api/pipelines/sync/runs/abcdef987654/logs", { body: [
      { step_name: "read", level: "info", message: "read 12" }, { level: "info", message: "pipeline line" }] });
    h.korva.on("GET", "/api/pipelines/sync/runs/abcdef987654/files", { body: { files: [
      { file_id: "f1", file_name: "out.csv", file_type: "csv", file_size_bytes: 10, step_name: "write", direction: "output" }] } });
    // The approval's answer is held until the second click and the call beside it have landed.
    const approval = held({ body: { ok: true } });
    h.korva.on("POST", "/api/pipelines/sync/runs/abcdef987654/approve", approval.reply);
    page = await openView(h, { clock: START, pipelines: [{ pipeline_id: "sync", last_run: { run_id: "abcdef987654" } }] });
    await pauseClock(page, { at: START.getTime() + 60000 });

    await page.click(".view-run-btn");
    await page.waitForSelector("#pipeline-run-files .pipeline-file-row");
    const view = await page.evaluate(() => {
      const box = document.getElementById("pipeline-run-status");
      const text = (sel) => [...box.querySelectorAll(sel)].map((x) => x.textContent.replace(/\s+/g, " ").trim());
      return { sub: text(".pipeline-run-sub")[0], actions: text(".pipeline-run-actions button"),
        steps: text(".pipeline-step-row"), error: text(".pipeline-error-box")[0], chips: text(".pipeline-chip"),
        tables: text(".diff-table-title"), panel: text(".pipeline-approval-manual p"), files: text("#pipeline-run-files")[0] };
    });
    assert.deepEqual(view, {
      sub: "awaiting approval abcdef98 by ana 7m 7s",
      actions: ["Cancel", "Full Log", "Back"],
      steps: ["✓ read 4s ›", "● write to dbo.t Running... ›", "○ Step 3 ›"],
      error: "✗ Error in step \"write\" boom line 2",
      chips: ["manual", "Step: write", "Operation: INSERT", "Affected rows: 1", "Target: dbo.t", "Rows Read: 12", "Rows Deleted: 3"],
      tables: ["Data to be inserted (1 row)"],
      panel: ["This pipeline has paused and requires manual approval to continue.", "⚠ Warning: table locked", "Check twice"],
      files: "📄 Files (1) csv out.csv CSV · 10 B · Step: write output Download",
    });
    // Opening a step loads its own lines from the run log.
    await page.click(".pipeline-step-row >> nth=0");
    await page.waitForFunction(() => document.querySelector(".pipeline-step-detail")?.textContent.includes("read 12"));
    assert.doesNotMatch(await page.textContent(".pipeline-step-detail"), /pipeline line/);
    await page.click(".pipeline-step-row >> nth=2");
    await page.waitForFunction(() => document.querySelectorAll(".pipeline-step-detail").length === 2
      && document.querySelectorAll(".pipeline-step-detail")[1].textContent.includes("No log entries for this step."));

    // Approve twice while the first request is pending: one request; polling starts again.
    const statuses = sent(h, "GET", "/api/pipelines/sync/status").length;
    await page.dblclick(".approve-pipeline-btn");
    assert.equal(await page.textContent(".approve-pipeline-btn"), "Approving...");
    assert.ok(await page.isDisabled(".reject-pipeline-btn"));
    await page.evaluate(() => window.pipelinesManager.runs.approvePipeline("sync", "abcdef987654", "reject"));
    approval.release();
    await waitForCount(h, "POST", /\/approve$/, 1);
    await page.waitForFunction(() => window.pipelinesManager.runs.pollInterval !== null);
    assert.equal(sent(h, "POST", /\/approve$/).length, 1);
    assert.deepEqual(sent(h, "POST", /\/approve$/)[0].json(), { action: "approve" });
    status = { body: { run: { ...run, status: "running", approval_diff: null } } };
    await page.clock.runFor(2000);
    await waitForCount(h, "GET", "/api/pipelines/sync/status", statuses + 1);
    await page.waitForFunction(() => !document.querySelector(".approve-pipeline-btn"));
    await page.click("#pipeline-run-status .back-to-list-btn");

    // A refused approval: the alert, then the buttons work again.
    status = { body: { run } };
    h.korva.on("POST", "/api/pipelines/sync/runs/abcdef987654/approve", { status: 409, body: { detail: "Already decided" } });
    await page.click(".view-run-btn");
    await page.waitForSelector(".approve-pipeline-btn");
    await page.click(".approve-pipeline-btn");
    assert.deepEqual(await waitForDialogs(page, 1), ["Failed to approve pipeline: Already decided"]);
    await page.waitForFunction(() => !document.querySelector(".approve-pipeline-btn").hasAttribute("aria-disabled"));
    assert.equal(await page.textContent(".approve-pipeline-btn"), "Approve");
    assert.equal(await page.isDisabled(".reject-pipeline-btn"), false);

    // Reject: the status is drawn once and the list reloaded; no polling.
    h.korva.on("POST", "/api/pipelines/sync/runs/abcdef987654/approve", { body: { ok: true } });
    const lists = sent(h, "GET", "/api/pipelines").length;
    status = { body: { run: { ...run, status: "cancelled", approval_diff: null, error: null } } };
    await page.click(".reject-pipeline-btn");
    await waitForCount(h, "GET", "/api/pipelines", lists + 1);
    assert.deepEqual(sent(h, "POST", /\/approve$/).at(-1).json(), { action: "reject" });
    assert.equal(await page.evaluate(() => window.pipelinesManager.runs.pollInterval), null);
    assert.match(await page.textContent(".pipeline-run-sub"), /cancelled/);
  });

  test("cancel asks first; a confirmed cancel stops polling, redraws and reloads the list", async () => {
    h.korva.on("GET", "/api/pipelines/long/status", { body: { run_id: "r", status: "running" } });
    h.korva.on("POST", "/api/pipelines/long/start", { body: {} });
    h.korva.on("POST", "/api/pipelines/long/cancel", { body: {} });
    page = await openView(h, { clock: START, pipelines: [{ pipeline_id: "long", pipeline_name: "Long job" }] });
    await page.click(".start-pipeline-btn");
    await page.waitForSelector("#pipeline-run-status .cancel-pipeline-btn");
    await page.click("#pipeline-run-status .cancel-pipeline-btn");
    await page.waitForSelector("#delete-confirm-modal:not(.hidden)");
    assert.equal(await page.textContent("#delete-confirm-title"), "Cancel Run");
    assert.equal(await page.textContent("#delete-confirm-message"), 'Cancel the active run of pipeline "\u2068Long job\u2069"?');
    assert.equal(await page.textContent("#delete-confirm-ok"), "Cancel Run");
    await page.click("#delete-confirm-cancel");
    assert.equal(sent(h, "POST", "/api/pipelines/long/cancel").length, 0);
    assert.notEqual(await page.evaluate(() => window.pipelinesManager.runs.pollInterval), null);

    const lists = sent(h, "GET", "/api/pipelines").length;
    await page.click("#pipeline-run-status .cancel-pipeline-btn");
    await page.click("#delete-confirm-ok");
    await waitForCount(h, "POST", "/api/pipelines/long/cancel", 1);
    await waitForCount(h, "GET", "/api/pipelines", lists + 1);
    assert.equal(await page.evaluate(() => window.pipelinesManager.runs.pollInterval), null);
    assert.equal(sent(h, "POST", "/api/pipelines/long/cancel")[0].text, "");

    h.korva.on("POST", "/api/pipelines/long/cancel", { status: 404, body: { detail: "No active run" } });
    await page.click("#pipeline-run-status .cancel-pipeline-btn");
    await page.click("#delete-confirm-ok");
    assert.deepEqual(await waitForDialogs(page, 1), ["Failed to cancel pipeline: No active run"]);
  });

  test("a run waiting for a file: the upload zone, a failed upload restores it, a good one resumes polling", async () => {
    const run = { run_id: "run 7", status: "paused_approval", approval_type: "file_upload", approval_step: "upload",
      approval_diff: { allowed_types: ["csv", "xlsx"] } };
    h.korva.on("GET", "/api/pipelines/imp/status", { body: run });
    h.korva.on("POST", "/api/pipelines/imp/upload", { status: 400, body: { detail: "Wrong type" } });
    page = await openView(h, { pipelines: [{ pipeline_id: "imp", last_run: { run_id: "run 7" } }] });
    await page.click(".view-run-btn");
    await page.waitForSelector("#file-upload-dropzone");
    assert.match((await page.textContent(".pipeline-approval-file")).replace(/\s+/g, " "),
      /File Upload Required Step: upload This pipeline is waiting for a file upload to continue\. Allowed file types: \.csv, \.xlsx/);
    assert.equal(await page.getAttribute("#file-upload-input", "accept"), ".csv,.xlsx");

    page.chooseFiles({ name: "a.csv", mimeType: "text/csv", buffer: Buffer.from("a") });
    await page.click("#file-upload-dropzone");
    assert.deepEqual(await waitForDialogs(page, 1), ["File upload failed: Wrong type"]);
    assert.deepEqual(await page.evaluate(() => {
      const zone = document.getElementById("file-upload-dropzone");
      return [zone.style.opacity, zone.style.pointerEvents, document.getElementById("file-upload-status").classList.contains("hidden")];
    }), ["1", "auto", true]);

    h.korva.on("POST", "/api/pipelines/imp/upload", { body: { ok: true } });
    page.chooseFiles({ name: "b.csv", mimeType: "text/csv", buffer: Buffer.from("b") });
    await page.click("#file-upload-dropzone");
    const uploads = await waitForCount(h, "POST", "/api/pipelines/imp/upload", 2);
    assert.equal(uploads[1].rawPath, "/api/pipelines/imp/upload?run_id=run%207");
    assert.equal(uploads[1].parts[0].filename, "b.csv");
    await page.waitForFunction(() => window.pipelinesManager.runs.pollInterval !== null);
  });

  test("a waiting run's zones, the run view's and its card's: a file chosen again after a refusal goes again, a file given "
    + "while one uploads is refused with a word, and of several dropped files the others are named", async () => {
    const run = { run_id: "run 7", status: "paused_approval", approval_type: "file_upload", approval_step: "upload",
      approval_diff: { allowed_types: ["csv"] } };
    h.korva.on("GET", "/api/pipelines/imp/status", { body: run });
    h.korva.on("GET", "/api/pipelines/pending-approvals", { body: [{ run_id: "run 7", pipeline_id: "imp", pipeline_name: "Import",
      approval_type: "file_upload", approval_step: "upload", approval_diff: { allowed_types: ["csv"] } }] });
    const refused = { status: 400, body: { detail: "Wrong type" } };
    let reply = refused;
    h.korva.on("POST", "/api/pipelines/imp/upload", (record) => (typeof reply === "function" ? reply(record) : reply));
    page = await openView(h, { pipelines: [{ pipeline_id: "imp", last_run: { run_id: "run 7" } }] });
    await page.click(".view-run-btn");
    await page.click(".pending-approval-toggle");
    await page.waitForSelector("#file-upload-dropzone");
    await page.waitForSelector(".pending-file-dropzone");
    const scratch = mkdtempSync(path.join(tmpdir(), "vyk-zones-"));
    const same = path.join(scratch, "same.csv");
    writeFileSync(same, "a,b\n");
    const uploads = () => sent(h, "POST", "/api/pipelines/imp/upload");
    const drop = (zone, names) => page.evaluate(({ zone, names }) => {
      const transfer = new DataTransfer();
      for (const name of names) transfer.items.add(new File([name], name, { type: "text/csv" }));
      document.querySelector(zone).dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: transfer }));
    }, { zone, names });
    // The alert of a refused upload is answered, and that upload has ended: a frame of the page
    // after the alert, which ends it in the task that showed the alert.
    const refusedAt = async (n) => {
      const alerts = await waitForDialogs(page, n);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      return alerts;
    };
    const shown = (zone) => page.evaluate((zone) => {
      const element = document.querySelector(zone);
      const status = element.parentElement.querySelector("#file-upload-status, .pending-file-status");
      return { dim: getComputedStyle(element).opacity, busy: element.hasAttribute("aria-busy") || element.style.pointerEvents === "none",
        uploading: !status.classList.contains("hidden"), note: element.parentElement.querySelector(".upload-zone-note")?.textContent ?? null };
    }, zone);

    try {
      for (const { zone, second } of [{ zone: "#file-upload-dropzone", second: "key" }, { zone: ".pending-file-dropzone", second: "drop" }]) {
        // The same file chosen twice, the first upload refused: it goes twice.
        page.dialogs.length = 0;
        const before = uploads().length;
        for (let time = 1; time <= 2; time++) {
          page.chooseFiles(same);
          await page.click(zone);
          assert.deepEqual(await refusedAt(time), Array(time).fill("File upload failed: Wrong type"), zone);
        }
        assert.deepEqual(uploads().slice(before).map((u) => u.parts[0].filename), ["same.csv", "same.csv"], zone);

        // While an upload runs, the zone shows it; a second file is not sent, and the zone says so.
        const gate = held(refused);
        reply = gate.reply;
        await drop(zone, ["first.csv"]);
        await waitForCount(h, "POST", "/api/pipelines/imp/upload", before + 3);
        await page.waitForFunction((zone) => getComputedStyle(document.querySelector(zone)).opacity === "0.5", zone);
        assert.deepEqual(await shown(zone), { dim: "0.5", busy: true, uploading: true, note: null }, zone);
        if (second === "drop") {
          await drop(zone, ["second.csv"]);
        } else {
          page.chooseFiles({ name: "second.csv", mimeType: "text/csv", buffer: Buffer.from("x") });
          await page.focus(zone);
          await page.keyboard.press("Enter");
        }
        await page.waitForFunction((zone) => document.querySelector(zone).parentElement.querySelector(".upload-zone-note"), zone);
        assert.equal((await shown(zone)).note, "second.csv was not sent: another file is still uploading to this run.", zone);
        gate.release();
        await refusedAt(3);
        reply = refused;
        assert.deepEqual(await shown(zone), { dim: "1", busy: false, uploading: false,
          note: "second.csv was not sent: another file is still uploading to this run." }, zone);
        assert.equal(uploads().length, before + 3, `${zone}: the second file was not sent`);

        // Three files dropped at once: the first goes, the others are named as not taken.
        await drop(zone, ["one.csv", "two.csv", "three.csv"]);
        await refusedAt(4);
        assert.deepEqual(uploads().slice(before + 3).map((u) => u.parts[0].filename), ["one.csv"], zone);
        assert.equal((await shown(zone)).note, "One file at a time: two.csv and three.csv were not taken.", zone);
      }
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
  });

  test("every zone takes a file dragged from the desktop as WebKitGTK hands it over: a URI list, the file given to a file input "
    + "dropped on", async () => {
    h.korva.on("GET", "/api/pipelines/imp/status", { body: { run_id: "run 7", status: "paused_approval", approval_type: "file_upload" } });
    h.korva.on("GET", "/api/pipelines/pending-approvals", { body: [{ run_id: "run 7", pipeline_id: "imp", approval_type: "file_upload" }] });
    h.korva.on("POST", "/api/pipelines/imp/upload", { status: 400, body: { detail: "Wrong type" } });
    page = await openView(h, { pipelines: [{ pipeline_id: "imp", trigger_type: "file_upload", last_run: { run_id: "run 7" } }] });
    await page.click(".view-run-btn");
    await page.click(".pending-approval-toggle");
    const zones = [
      { zone: "#file-upload-dropzone", sent: true },
      { zone: ".pending-file-dropzone", sent: true },
      { zone: "#start-modal-dropzone", open: ["#pipeline-run-status .back-to-list-btn", ".start-pipeline-btn"], text: "one.csv (0.0 KB) Click to change" },
    ];
    for (const [index, { zone, open, sent: sends, text }] of zones.entries()) {
      for (const control of open ?? []) await page.click(control);
      await page.waitForSelector(zone);
      // The engine's drag: a URI list and no file. The zone lays its catcher over itself, and
      // leaves the drag over the catcher to the engine.
      const over = await page.evaluate((zone) => {
        const element = document.querySelector(zone);
        const transfer = new DataTransfer();
        transfer.setData("text/uri-list", "file:///home/user/one.csv");
        const fire = (target, type) => {
          const event = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer });
          target.dispatchEvent(event);
          return event.defaultPrevented;
        };
        const onZone = fire(element, "dragenter");
        const catcher = element.querySelector(".drop-catcher");
        const [box, covered] = [element.getBoundingClientRect(), catcher.getBoundingClientRect()];
        return { onZone, onCatcher: [fire(catcher, "dragenter"), fire(catcher, "dragover")], lit: element.classList.contains("drop-active"),
          covers: covered.width === box.width && covered.height === box.height && getComputedStyle(catcher).opacity === "0" };
      }, zone);
      assert.deepEqual(over, { onZone: true, onCatcher: [false, false], lit: true, covers: true }, zone);
      // The engine gives the dropped files to the catcher: the zone takes the first.
      await page.setInputFiles(`${zone} .drop-catcher`, ["one.csv", "two.csv"].map((name) => ({ name, mimeType: "text/csv", buffer: Buffer.alloc(0) })));
      if (sends) {
        assert.deepEqual(await waitForDialogs(page, index + 1), Array(index + 1).fill("File upload failed: Wrong type"), zone);
        assert.equal(sent(h, "POST", "/api/pipelines/imp/upload")[index].parts[0].filename, "one.csv", zone);
      } else {
        assert.equal((await page.innerText(zone)).replace(/\s+/g, " ").trim(), text);
      }
      const after = await page.evaluate((zone) => {
        const element = document.querySelector(zone);
        return { lit: element.classList.contains("drop-active"), catcherShown: element.querySelector(".drop-catcher").checkVisibility(),
          note: element.parentElement.querySelector(".upload-zone-note")?.textContent };
      }, zone);
      assert.deepEqual(after, { lit: false, catcherShown: false, note: "One file at a time: two.csv was not taken." }, zone);
    }
    assert.equal(sent(h, "POST", "/api/pipelines/imp/upload").length, 2);
  });

  test("markup and quotes from the server stay text in the run view", async () => {
    const evil = HOSTILE;
    h.korva.on("GET", /^\/api\/pipelines\/.+\/status$/, { body: { run: { run_id: evil, pipeline_name: evil, status: "paused_approval",
      started_by: evil, error: evil, error_step: evil, rows_read: evil, approval_type: evil, approval_step: evil,
      approval_diff: { operation: evil, affected_rows: evil, step_name: evil, warning: evil, exceeds_max: true, max_diff_rows: evil,
        preview: [{ [evil]: evil }], current_state: { collection: evil, sample_rows: [{ [evil]: evil }] } },
      steps: [{ name: evil, description: evil, status: evil, duration_seconds: evil }] } } });
    h.korva.on("GET", /^\/api\/pipelines\/.+\/files$/, { body: [{ file_id: evil, file_name: evil, file_type: evil, step_name: evil }] });
    page = await openView(h, { pipelines: [{ pipeline_id: evil, pipeline_name: evil, parameters: [{ name: evil, default_value: evil }],
      trigger_type: "file_upload", last_run: { run_id: evil } }] });
    await page.click(".start-pipeline-btn");
    await page.waitForSelector("#pipeline-start-modal");
    assert.equal(await page.locator("#pipeline-start-modal img").count(), 0);
    assert.equal(await page.getAttribute(".pipeline-start-param", "value"), evil);
    assert.match(await page.textContent("#pipeline-start-modal h3"), /Start: <img/);
    await page.click(".pipeline-start-cancel");
    await page.click(".view-run-btn");
    await page.waitForSelector("#pipeline-run-files .pipeline-file-row");
    await assertNothingInjected(assert, page, "#pipeline-run-status", evil);
    assert.equal(await page.getAttribute(".approve-pipeline-btn", "data-run-id"), evil);
    assert.equal(await page.getAttribute(".pipeline-step-row", "data-run-id"), evil);
  });
});
