// The Files view against the fake Korva server (pages, search, direction filter, groups,
// upload) and downloads through the real download_file command into the test host's Downloads
// folder, with the notice whose link asks reveal_file to show the saved file.
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { describe, test } from "../support/bounded.mjs";

import { pauseClock, useHarness } from "./harness.mjs";
import { HOSTILE, closePageAfterEach, openView, sent, waitForCount, waitForDialogs } from "./pipelines_support.mjs";
import { allAnswered, held, trackAnswers } from "./view_support.mjs";

const START = new Date("2030-03-04T05:06:07Z");

function file(n, extra = {}) {
  return { file_id: `f${n}`, file_name: `file-${n}.csv`, file_type: "csv", file_size_bytes: 1536, created_at: 1700000000,
    direction: n % 2 ? "upload" : "output", pipeline_id: n < 3 ? "alpha" : "beta", pipeline_name: n < 3 ? "Alpha" : null, ...extra };
}

// Answers the file list from a table of 250 files, filtered like the server would.
function scriptFiles(h, { all = Array.from({ length: 250 }, (_, i) => file(i)), delays = {} } = {}) {
  h.korva.on("GET", "/api/pipelines/files", (record) => {
    const q = record.searchParams;
    let matching = all;
    if (q.get("direction")) matching = matching.filter((f) => (f.direction === "upload" ? "upload" : "output") === q.get("direction"));
    if (q.get("search")) matching = matching.filter((f) => f.file_name.includes(q.get("search")));
    const offset = Number(q.get("offset"));
    return { delay: delays[q.get("search") ?? ""] ?? 0,
      body: { files: matching.slice(offset, offset + Number(q.get("limit"))), total: matching.length } };
  });
}

const loads = (h) => sent(h, "GET", "/api/pipelines/files");

describe("files view and downloads", () => {
  const h = useHarness();
  let page;
  closePageAfterEach(() => page);

  const bar = () => page.evaluate(() => document.getElementById("files-count")?.textContent);

  test("pages of 100 with Previous and Next, groups that fold without a request, the direction filter", async () => {
    scriptFiles(h);
    page = await openView(h, { view: "files" });
    await page.waitForSelector("#files-results .files-group");
    assert.equal(await bar(), "250 files · Page 1 of 3");
    assert.deepEqual(Object.fromEntries(loads(h)[0].searchParams), { limit: "100", offset: "0" });
    assert.ok(await page.isDisabled("#files-prev-page"));
    const groups = await page.$$eval(".files-group-header", (hs) => hs.map((x) => x.textContent.replace(/\s+/g, " ").trim()));
    assert.deepEqual(groups, ["▾ 📁 Alpha 3 files", "▾ 📁 beta 97 files"]);
    const when = await page.evaluate(() => new Date(1700000000 * 1000).toLocaleString());
    assert.equal((await page.textContent(".files-row")).replace(/\s+/g, " ").trim(), `csv file-0.csv output CSV · 1.5 KB · ${when} Download`);

    await page.click('.files-group-header[data-pipeline-id="alpha"]');
    assert.ok(await page.isHidden('.files-group-header[data-pipeline-id="alpha"] + .files-group-body'));
    assert.match(await page.textContent('.files-group-header[data-pipeline-id="alpha"]'), /▸/);
    assert.equal(loads(h).length, 1);

    for (const [offset, label] of [["100", "Page 2 of 3"], ["200", "Page 3 of 3"]]) {
      const before = loads(h).length;
      await page.click("#files-next-page");
      await waitForCount(h, "GET", "/api/pipelines/files", before + 1);
      await page.waitForFunction((text) => document.getElementById("files-count").textContent.endsWith(text), label);
      assert.equal(loads(h).at(-1).searchParams.get("offset"), offset);
    }
    assert.ok(await page.isDisabled("#files-next-page"));
    assert.equal(await page.isDisabled("#files-prev-page"), false);
    await page.click("#files-prev-page");
    await page.waitForFunction(() => document.getElementById("files-count").textContent.endsWith("Page 2 of 3"));

    await page.selectOption("#files-direction-filter", "upload");
    await page.waitForFunction(() => document.getElementById("files-count").textContent === "125 files · Page 1 of 2");
    assert.deepEqual(Object.fromEntries(loads(h).at(-1).searchParams), { limit: "100", offset: "0", direction: "upload" });
    const beforeRefresh = loads(h).length;
    await page.click("#refresh-files-btn");
    await waitForCount(h, "GET", "/api/pipelines/files", beforeRefresh + 1);
    assert.equal(loads(h).at(-1).searchParams.get("direction"), "upload");

    scriptFiles(h, { all: [file(1)] });
    await page.selectOption("#files-direction-filter", "");
    await page.waitForFunction(() => document.getElementById("files-count").textContent === "1 file");
    assert.equal(await page.locator("#files-prev-page").count(), 0);
    scriptFiles(h, { all: [] });
    await page.click("#refresh-files-btn");
    await page.waitForSelector("#files-results .empty-state");
    assert.equal(await page.textContent("#files-results"), "No files found.");
    h.korva.on("GET", "/api/pipelines/files", { status: 500, body: { detail: "storage offline" } });
    await page.click("#refresh-files-btn");
    await page.waitForSelector("#files-results .error-message");
    assert.equal(await page.textContent("#files-results"), "Failed to load files: storage offline");
    assert.equal(await page.locator("#files-search-input").count(), 1);
  });

  test("search: one request 400 ms after the last key, the bar and its focus kept, a late answer ignored", async () => {
    scriptFiles(h, { all: [file(1), file(12), file(3)], delays: { "file-1": 1500 } });
    page = await openView(h, { view: "files", clock: START });
    await page.waitForSelector("#files-results .files-group");
    await pauseClock(page, { at: START.getTime() + 60000 });
    await page.evaluate(() => { document.getElementById("files-search-input").__original = true; });
    await trackAnswers(page);
    const before = loads(h).length;

    await page.click("#files-search-input");
    await page.keyboard.type("file-1", { delay: 5 });
    await page.clock.runFor(399);
    await page.waitForTimeout(150);
    assert.equal(loads(h).length, before, "nothing is sent before 400 ms have passed");
    await page.clock.runFor(1);
    await waitForCount(h, "GET", "/api/pipelines/files", before + 1);
    assert.equal(loads(h).at(-1).searchParams.get("search"), "file-1");
    assert.equal(loads(h).at(-1).searchParams.get("offset"), "0");

    // A second search while the first is still on its way: the newer answer wins.
    await page.keyboard.type("2");
    await page.clock.runFor(400);
    await waitForCount(h, "GET", "/api/pipelines/files", before + 2);
    await page.waitForFunction(() => document.getElementById("files-count").textContent === "1 file");
    // The first search's late answer has been answered and taken in.
    await allAnswered(page, "/api/pipelines/files");
    assert.equal(await bar(), "1 file");
    assert.deepEqual(await page.$$eval(".files-row-name", (n) => n.map((x) => x.textContent.trim())), ["file-12.csv output"]);
    assert.deepEqual(await page.evaluate(() => ({ same: document.getElementById("files-search-input").__original === true,
      focused: document.activeElement?.id, value: document.activeElement?.value })), { same: true, focused: "files-search-input", value: "file-12" });
  });

  test("upload: a pipeline first; the choice counts even after two minutes; the button while it runs; a refusal", async () => {
    scriptFiles(h, { all: [] });
    // The upload's answer is held until the busy button has been read.
    const uploaded = held({ body: { ok: true } });
    h.korva.on("POST", "/api/pipelines/imp%201/upload", uploaded.reply);
    page = await openView(h, { view: "files", clock: START, pipelines: [
      { pipeline_id: "imp 1", pipeline_name: "Import", trigger_type: "file_upload" },
      { pipeline_id: "takes", accepts_file_upload: true },
      { pipeline_id: "manual-only", trigger_type: "manual" }] });
    await page.waitForSelector('#files-pipeline-select option[value="takes"]', { state: "attached" });
    assert.deepEqual(await page.$$eval("#files-pipeline-select option", (o) => o.map((x) => [x.value, x.textContent])),
      [["", "-- Select pipeline --"], ["imp 1", "Import"], ["takes", "takes"]]);

    await page.click("#files-upload-btn");
    assert.deepEqual(await waitForDialogs(page, 1), ["Please select a pipeline first."]);

    await page.selectOption("#files-pipeline-select", "imp 1");
    const opened = page.waitForEvent("filechooser");
    await page.click("#files-upload-btn");
    const chooser = await opened;
    assert.equal(await chooser.element().getAttribute("accept"), ".csv,.json,.xlsx,.xls,.txt,.pdf");
    await page.clock.runFor(130000);
    const listed = loads(h).length;
    await chooser.setFiles({ name: "late.csv", mimeType: "text/csv", buffer: Buffer.from("x,y\n") });
    await page.waitForFunction(() => document.getElementById("files-upload-btn").textContent === "Uploading...");
    assert.ok(await page.isDisabled("#files-upload-btn"));
    uploaded.release();
    const [upload] = await waitForCount(h, "POST", "/api/pipelines/imp%201/upload", 1);
    assert.deepEqual(upload.parts.map((p) => [p.name, p.filename, p.body.toString()]), [["file", "late.csv", "x,y\n"]]);
    await waitForCount(h, "GET", "/api/pipelines/files", listed + 1);
    await page.waitForFunction(() => document.getElementById("files-upload-btn").textContent === "Upload File");
    assert.equal(await page.isDisabled("#files-upload-btn"), false);
    assert.equal(await page.locator('body > input[type="file"]').count(), 0);

    h.korva.on("POST", "/api/pipelines/imp%201/upload", { status: 400, body: { detail: "Unsupported type" } });
    page.chooseFiles({ name: "bad.exe", mimeType: "application/octet-stream", buffer: Buffer.from("MZ") });
    await page.click("#files-upload-btn");
    assert.deepEqual((await waitForDialogs(page, 2))[1], "Upload failed: Unsupported type");
    await page.waitForFunction(() => document.getElementById("files-upload-btn").textContent === "Upload File");
  });

  test("a real download: saved into Downloads, the notice names it, its link reveals it; a refused download alerts", async () => {
    const body = "id,total\n1,42\n";
    const saved = path.join(h.host.downloads, "report.csv");
    rmSync(saved, { force: true });
    scriptFiles(h, { all: [file(0, { file_id: "f 1", file_name: "report.csv" }), file(2, { file_id: "gone" })] });
    h.korva.on("GET", "/api/pipelines/files/f%201/download", { headers: { "Content-Disposition": 'attachment; filename="report.csv"',
      "Content-Type": "text/csv" }, body });
    h.korva.on("GET", "/api/pipelines/files/gone/download", { status: 404, body: { detail: "missing" } });
    page = await openView(h, { view: "files", clock: START });
    await page.waitForSelector(".download-global-file-btn");
    // The notice closes on a timer: the clock stands still until the test moves it, so the notice
    // is read while it is shown, however long a busy machine takes.
    await pauseClock(page);
    // The bridge's own call events show which commands the page invoked, with their arguments.
    await page.evaluate(() => {
      window.__invoked = [];
      document.addEventListener("__vyk_bridge_call", (event) => {
        const call = JSON.parse(event.detail);
        window.__invoked.push([call.cmd, JSON.parse(call.args)]);
      });
    });

    // The notice is the page's global function, which whatever saves a download calls.
    await page.evaluate(() => {
      window.__toasts = [];
      const show = window.showDownloadToast;
      window.showDownloadToast = (fullPath) => {
        window.__toasts.push(fullPath);
        return show(fullPath);
      };
    });

    await page.click('.download-global-file-btn[data-file-id="f 1"]');
    await page.waitForSelector(".download-toast");
    assert.deepEqual(await page.evaluate(() => window.__toasts), [saved]);
    assert.equal(readFileSync(saved, "utf8"), body);
    const request = h.korva.received("/api/pipelines/files/f%201/download").at(-1);
    assert.equal(request.headers.authorization, `Bearer ${h.lastTokens.access_token}`);
    assert.equal((await page.textContent(".download-toast")).replace(/\s+/g, " ").trim(), "✓ Downloaded report.csv ×");
    const downloadCall = await page.evaluate(() => window.__invoked.find(([name]) => name === "download_file"));
    assert.deepEqual(downloadCall, ["download_file", { url: `${h.korva.origin}/api/pipelines/files/f%201/download`,
      token: h.lastTokens.access_token }]);

    await page.click(".download-toast-link");
    await page.waitForFunction(() => window.__invoked.some(([name]) => name === "reveal_file"));
    assert.deepEqual(await page.evaluate(() => window.__invoked.find(([name]) => name === "reveal_file")), ["reveal_file", { path: saved }]);
    assert.equal(await page.locator(".download-toast").count(), 1);
    await page.clock.runFor(6000);
    await page.waitForSelector(".download-toast", { state: "detached" });
    assert.equal(await page.locator("#toast-keyframes").count(), 1);

    await page.click('.download-global-file-btn[data-file-id="gone"]');
    assert.deepEqual(await waitForDialogs(page, 1), ["Download failed: HTTP 404 Not Found"]);
    assert.equal(existsSync(path.join(h.host.downloads, "download")), false);
  });

  test("the notice takes the last part of a Windows path, shows it as text and closes on its ×", async () => {
    // The clock stands still: the notice's timer does not close it before the test does.
    page = await openView(h, { view: "files", clock: START });
    await pauseClock(page);
    await page.evaluate((name) => window.showDownloadToast(`C:\\Users\\ana\\Downloads\\${name}`), HOSTILE);
    await page.waitForSelector(".download-toast");
    assert.equal(await page.textContent(".download-toast-link"), HOSTILE);
    assert.equal(await page.locator(".download-toast img").count(), 0);
    await page.click(".download-toast-close");
    assert.equal(await page.locator(".download-toast").count(), 0);
  });

  test("markup and quotes from the server stay text in the Files view", async () => {
    scriptFiles(h, { all: [{ file_id: HOSTILE, file_name: HOSTILE, file_type: HOSTILE, step_name: HOSTILE, direction: HOSTILE,
      pipeline_id: HOSTILE, pipeline_name: HOSTILE, file_size_bytes: 10 }] });
    page = await openView(h, { view: "files", pipelines: [{ pipeline_id: HOSTILE, pipeline_name: HOSTILE, trigger_type: "file_upload" }] });
    await page.waitForSelector(".files-row");
    await page.waitForSelector("#files-pipeline-select option:nth-child(2)", { state: "attached" });
    const seen = await page.evaluate((evil) => ({
      imgs: document.querySelectorAll("#view-files img").length,
      injected: window.__injected === 1,
      header: document.querySelector(".files-group-header").getAttribute("data-pipeline-id"),
      button: document.querySelector(".download-global-file-btn").getAttribute("data-file-id"),
      option: document.querySelector("#files-pipeline-select option:nth-child(2)").value,
      shown: document.querySelector(".files-row").textContent.includes(evil),
    }), HOSTILE);
    assert.deepEqual(seen, { imgs: 0, injected: false, header: HOSTILE, button: HOSTILE, option: HOSTILE, shown: true });
  });
});
