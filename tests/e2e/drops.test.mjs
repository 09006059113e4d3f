// Files dragged from a desktop program onto the real window: a GTK program offering them as a
// file manager does (a URI list of file:// URIs), dragged by the X pointer onto each drop zone of
// the Pipelines view (the start dialog's, a waiting run's in the run view, a waiting run's card).
// Each file is taken as a chosen one and uploaded once; of two files dropped at once the first goes
// and the other is named; a drop outside the zones is refused and the page stays.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "../support/bounded.mjs";

import { keepPointer, showView, signIn, startWindow, until } from "./signed_in_window.mjs";

const DRAG_SOURCE = path.join(path.dirname(fileURLToPath(import.meta.url)), "drag_source.py");
const RUN = { run_id: "run 7", status: "paused_approval", approval_type: "file_upload", approval_step: "upload",
  approval_diff: { allowed_types: ["csv"] } };
const PIPELINE = { pipeline_id: "imp", pipeline_name: "Import", trigger_type: "file_upload", parameters: [], last_run: { run_id: "run 7" } };
const APPROVAL = { run_id: "run 7", pipeline_id: "imp", pipeline_name: "Import", approval_type: "file_upload", approval_step: "upload",
  approval_diff: { allowed_types: ["csv"] } };

const x = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" });

// The pointer this file moves is put back for the files after it.
keepPointer();

describe("files dragged from the desktop onto the window", () => {
  let win;
  let driver;
  let held = null;
  const files = {};
  // The drag source running, and whether the X pointer's button is held down.
  let source = null;
  let pressed = false;

  before(async () => {
    win = await startWindow();
    driver = win.driver;
    win.korva.on("GET", "/api/pipelines", { body: { pipelines: [PIPELINE] } });
    win.korva.on("GET", "/api/pipelines/imp/status", { body: RUN });
    win.korva.on("GET", "/api/pipelines/pending-approvals", { body: [APPROVAL] });
    win.korva.on("POST", "/api/pipelines/imp/upload-and-start", { body: { ok: true } });
    // An upload may be held until the test has seen what the page shows meanwhile.
    win.korva.on("POST", "/api/pipelines/imp/upload", async () => {
      await held;
      return { body: { ok: true } };
    });
    for (const [name, text] of [["start.csv", "sku,price\n1,2\n"], ["run.csv", "sku\n7\n"], ["card.csv", "a,b\n"], ["second.csv", "x\n"]]) {
      files[name] = path.join(win.scratch, name);
      writeFileSync(files[name], text);
    }
    await signIn(win);
    // At the screen's corner, so the page's points are the screen's; the drag source sits beside it.
    await driver.resize({ x: 0, y: 0, width: 900, height: 700 });
    await showView(driver, "pipelines");
    // Which element the engine's last dragover went to, and how many drops the page saw.
    await driver.execute(`window.__drag = { over: null, drops: 0 };
      document.addEventListener("dragover", (event) => { window.__drag.over = event.target.className; }, true);
      document.addEventListener("drop", () => { window.__drag.drops += 1; }, true);`);
  });
  after(async () => {
    await endDrag();
    await win?.stop();
  });

  const uploads = (route) => win.korva.received(route).filter((request) => request.method === "POST");
  const centre = (selector) => until(`${selector} on the page`, () => driver.execute(`const element = document.querySelector(arguments[0]);
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, [selector]));

  // The pointer moved about a point on the page, one pixel to and fro as a hand does, until
  // `predicate` holds: the engine asks the drag source for its data on the first position over the
  // window and tells the page of the drag only at a position after the data came.
  function moveUntil(what, at, predicate) {
    let step = 0;
    return until(what, () => {
      x("mousemove", "--sync", at.x + (step++ % 2), at.y);
      return predicate();
    });
  }

  // The files dragged from a desktop program and dropped on the element `selector` shows. Each step
  // waits for the one before to have reached the other side: the drag started, the zone lit, the
  // engine's dragover at the zone's own file input (which then takes the drop), the drag ended.
  async function drag(paths, selector, { zone = true } = {}) {
    source = spawn("/usr/bin/python3", [DRAG_SOURCE, 1000, 100, ...paths], { stdio: ["ignore", "pipe", "inherit"] });
    let said = "";
    source.stdout.on("data", (chunk) => { said += chunk; });
    try {
      await until("the drag source's window", () => said.includes("ready"));
      const at = await centre(selector);
      const drops = await driver.execute("return window.__drag.drops");
      await driver.execute("window.__drag.over = null");
      x("mousemove", "--sync", 1060, 130);
      x("mousedown", 1);
      pressed = true;
      for (const [px, py] of [[1050, 135], [1030, 140]]) x("mousemove", "--sync", px, py);
      await until("the drag to start", () => said.includes("begin"));
      if (zone) {
        // Over the zone, the engine's drag goes to the catcher the zone lays over itself.
        await moveUntil("the zone lit", at,
          () => driver.execute(`return document.querySelector(arguments[0]).classList.contains("drop-active")`, [selector]));
        await moveUntil("the drag at the zone's catcher", at, () => driver.execute(`return window.__drag.over === "drop-catcher"`));
      } else {
        await moveUntil("a drag over the page", at, () => driver.execute(`return window.__drag.over !== null`));
      }
      x("mouseup", 1);
      pressed = false;
      await until("the drag's end", () => said.includes("end"));
      // A drop the page did not accept (outside the zones) fires no drop event.
      if (zone) await until("the drop", () => driver.execute("return window.__drag.drops > arguments[0]", [drops]));
    } finally {
      await endDrag();
    }
  }

  // The button let go and the drag source ended, also after a test that ran out of time.
  async function endDrag() {
    if (pressed) x("mouseup", 1);
    pressed = false;
    if (!source) return;
    const ended = source.exitCode === null && source.signalCode === null ? new Promise((resolve) => source.once("exit", resolve)) : null;
    source.kill();
    await ended;
    source = null;
  }

  test("a file dropped on each zone is taken as a chosen one and uploaded once", async () => {
    // The start dialog: the dropped file is the dialog's file, and Upload & Run sends it.
    await until("the pipeline list", () => driver.execute(`return !!document.querySelector("#pipelines-list .start-pipeline-btn")`));
    await driver.execute(`document.querySelector("#pipelines-list .start-pipeline-btn").click();`);
    await drag([files["start.csv"]], "#start-modal-dropzone");
    await until("the dialog's file", () => driver.execute(`return document.getElementById("start-modal-dropzone").innerText.includes("start.csv")`));
    assert.equal((await driver.execute(`return document.getElementById("start-modal-dropzone").innerText`)).replace(/\s+/g, " ").trim(),
      "start.csv (0.0 KB) Click to change");
    await driver.execute(`document.querySelector(".pipeline-start-go").click();`);
    const [started] = await until("the start with its file", () => uploads("/api/pipelines/imp/upload-and-start").length && uploads("/api/pipelines/imp/upload-and-start"));
    assert.deepEqual(started.parts.map((p) => [p.name, p.filename, p.body.toString()]), [["file", "start.csv", readFileSync(files["start.csv"], "utf8")]]);

    // The run view of the run that now waits for a file.
    await drag([files["run.csv"]], "#file-upload-dropzone");
    const [toRun] = await until("the run's upload", () => uploads("/api/pipelines/imp/upload").length && uploads("/api/pipelines/imp/upload"));
    assert.equal(toRun.rawPath, "/api/pipelines/imp/upload?run_id=run%207");
    assert.deepEqual(toRun.parts.map((p) => [p.name, p.filename, p.body.toString()]), [["file", "run.csv", "sku\n7\n"]]);

    // The run's card, two files at once: the first goes, and until it is through the card shows
    // its upload and names the other as not taken.
    await driver.execute(`document.querySelector(".pending-approval-toggle").click();`);
    let release;
    held = new Promise((resolve) => { release = resolve; });
    await drag([files["card.csv"], files["second.csv"]], ".pending-file-dropzone");
    await until("the card's upload", () => uploads("/api/pipelines/imp/upload").length === 2);
    const toCard = uploads("/api/pipelines/imp/upload")[1];
    assert.deepEqual(toCard.parts.map((p) => [p.name, p.filename, p.body.toString()]), [["file", "card.csv", "a,b\n"]]);
    assert.deepEqual(await driver.execute(`const zone = document.querySelector(".pending-file-dropzone");
      return [zone.getAttribute("aria-busy"), zone.parentElement.querySelector(".upload-zone-note")?.textContent];`),
    ["true", "One file at a time: second.csv was not taken."]);
    release();
    held = null;
    await until("the card folded", () => driver.execute(`return !document.querySelector(".pending-file-dropzone")`));
    assert.equal(uploads("/api/pipelines/imp/upload-and-start").length + uploads("/api/pipelines/imp/upload").length, 3);
  });

  test("a drop outside the zones is refused, and the page stays signed in", async () => {
    const before = uploads(/^\/api\/pipelines\//).length;
    await drag([files["second.csv"]], "#pipelines-list-card", { zone: false });
    assert.ok(await driver.waitForOutput(`Refused navigation away from the application: file://${files["second.csv"]}`), driver.output);
    assert.equal(await driver.execute("return location.href"), "vyk://localhost/index.html");
    assert.equal(await driver.execute(`return document.getElementById("app-shell").classList.contains("active")`), true);
    assert.equal(uploads(/^\/api\/pipelines\//).length, before);
  });
});
