// Which answers the Pipelines and Files views draw: nothing of an account that signed out, no
// late answer of a manager the shell dropped, only the answer for the item shown, and never a
// failure that reads as an empty list.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import { closePageAfterEach, openView, sent, waitForCount } from "./pipelines_support.mjs";
import { ACCOUNT_B, signInAgain } from "./view_support.mjs";

// An answer held back until the test lets it go.
function held(reply) {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  return { reply: () => released.then(() => reply), release };
}

// Lets the held answer go, then waits until the page has had an answer sent after it.
async function releaseAndSettle(page, gate) {
  gate.release();
  await page.evaluate(() => window.App.api.request("/api/whoami"));
}

const TWO = [{ pipeline_id: "a", pipeline_name: "A", last_run: { run_id: "ra" } },
  { pipeline_id: "b", pipeline_name: "B", last_run: { run_id: "rb" } }];

function scriptPipeline(h, id, { definition = `${id}-definition` } = {}) {
  h.korva.on("GET", `/api/pipelines/${id}`, { body: { pipeline_id: id, pipeline_name: id.toUpperCase(), yaml_definition: definition } });
  h.korva.on("GET", `/api/pipelines/${id}/runs`, { body: [] });
  h.korva.on("GET", `/api/pipelines/${id}/files`, { body: [{ file_id: `${id}-f`, file_name: `${id}-file.csv` }] });
  h.korva.on("GET", `/api/pipelines/${id}/status`, { body: { run_id: `r${id}`, pipeline_name: `${id}-run`, status: "completed" } });
  h.korva.on("GET", `/api/pipelines/${id}/runs/r${id}/logs`, { body: [{ message: `${id}-log` }] });
  h.korva.on("GET", `/api/pipelines/${id}/audit`, { body: { entries: [{ audit_id: 1, step_name: `${id}-step` }] } });
  h.korva.on("GET", `/api/pipelines/${id}/audit/stats`, { body: {} });
}

// Clicks a control of the view as its table sees it, also while its section is hidden.
const press = (page, selector) => page.locator(selector).first().evaluate((el) => el.click());

describe("pipelines: the answers drawn", () => {
  const h = useHarness();
  let page;
  closePageAfterEach(() => page);

  test("after sign-out and another account's sign-in nothing of the first shows in Pipelines or Files", async () => {
    h.korva.on("GET", "/api/pipelines/files", { body: { files: [{ file_id: "fa", file_name: "a-secret.csv", pipeline_id: "a" }], total: 1 } });
    scriptPipeline(h, "a", { definition: "steps: SECRET-OF-A" });
    page = await openView(h, { admin: true, pipelines: [{ pipeline_id: "a", pipeline_name: "A", trigger_type: "file_upload" }] });
    await press(page, '.view-pipeline-btn[data-pipeline-id="a"]');
    await page.waitForSelector("#pipeline-detail .pipeline-code");
    await page.click('.nav-item[data-view="files"]');
    await page.waitForSelector("#files-results .files-row");
    await page.waitForSelector('#files-pipeline-select option[value="a"]', { state: "attached" });

    h.korva.roles = ["User"];
    h.korva.on("GET", "/api/pipelines", { body: { pipelines: [] } });
    h.korva.on("GET", "/api/pipelines/files", { body: { files: [], total: 0 } });
    await signInAgain(h, page, { as: ACCOUNT_B });
    await page.click('.nav-item[data-view="pipelines"]');
    await page.waitForSelector("#pipelines-list .pipelines-empty");
    const pipelines = await page.evaluate(() => ({
      listShown: !document.getElementById("pipelines-list-card").classList.contains("hidden"),
      detailShown: !document.getElementById("pipeline-detail-section").classList.contains("hidden"),
      detail: document.getElementById("pipeline-detail").textContent,
      createButton: document.querySelectorAll("#create-pipeline-btn").length,
    }));
    assert.deepEqual(pipelines, { listShown: true, detailShown: false, detail: "", createButton: 0 });

    await page.click('.nav-item[data-view="files"]');
    await page.waitForSelector("#files-results .empty-state");
    assert.deepEqual(await page.$$eval("#files-pipeline-select option", (o) => o.map((x) => x.value)), [""]);
    assert.doesNotMatch(await page.textContent("#view-files"), /a-secret/);
  });

  test("a late answer of a dropped manager or an ended sign-in draws nothing", async () => {
    const cases = [
      { name: "the detail asked for before the shell's refresh",
        async run() {
          const gate = held({ body: { pipeline_id: "a", pipeline_name: "A", yaml_definition: "late-definition" } });
          h.korva.on("GET", "/api/pipelines/a", gate.reply);
          await press(page, '.view-pipeline-btn[data-pipeline-id="a"]');
          await waitForCount(h, "GET", "/api/pipelines/a", 1);
          const lists = sent(h, "GET", "/api/pipelines").length;
          await page.click("#refresh-cache-btn");
          await waitForCount(h, "GET", "/api/pipelines", lists + 1);
          await page.waitForSelector("#pipelines-list .pipeline-row");
          await releaseAndSettle(page, gate);
          return page.evaluate(() => ({ detail: document.getElementById("pipeline-detail").textContent,
            detailShown: !document.getElementById("pipeline-detail-section").classList.contains("hidden") }));
        },
        expect: { detail: "", detailShown: false } },
      { name: "the list asked for by the account that signed out",
        async run() {
          const gate = held({ body: { pipelines: [{ pipeline_id: "of-a", pipeline_name: "Pipeline of A" }] } });
          h.korva.on("GET", "/api/pipelines", gate.reply);
          await press(page, "#refresh-pipelines-btn");
          await waitForCount(h, "GET", "/api/pipelines", 2);
          h.korva.on("GET", "/api/pipelines", { body: { pipelines: [{ pipeline_id: "of-b", pipeline_name: "Pipeline of B" }] } });
          await signInAgain(h, page, { as: ACCOUNT_B });
          await page.click('.nav-item[data-view="pipelines"]');
          await page.waitForSelector('#pipelines-list .pipeline-row[data-pipeline-id="of-b"]');
          await releaseAndSettle(page, gate);
          return page.$$eval("#pipelines-list .pipeline-name", (names) => ({ names: names.map((n) => n.textContent) }));
        },
        expect: { names: ["Pipeline of B"] } },
    ];
    for (const c of cases) {
      h.reset();
      page = await openView(h, { pipelines: TWO });
      assert.deepEqual(await c.run(), c.expect, c.name);
      await page.context().close();
      page = null;
    }
  });

  test("with a slow answer for A, opening B shows B only", async () => {
    const detailOfB = () => page.evaluate(() => ({
      current: window.pipelinesManager.currentPipelineId,
      shown: window.VykUtils && ["pipeline-detail-section", "pipeline-run-section", "pipeline-audit-section"]
        .filter((id) => !document.getElementById(id).classList.contains("hidden")),
      text: document.getElementById("view-pipelines").textContent.replace(/\s+/g, " "),
    }));
    const openB = async () => {
      await press(page, '.view-pipeline-btn[data-pipeline-id="b"]');
      await page.waitForFunction(() => document.querySelector("#pipeline-all-files .pipeline-file-row"));
    };
    const cases = [
      { name: "detail", slow: "/api/pipelines/a", openA: () => press(page, '.view-pipeline-btn[data-pipeline-id="a"]'), openB },
      { name: "run status", slow: "/api/pipelines/a/status", openA: () => press(page, '.view-run-btn[data-pipeline-id="a"]'), openB },
      { name: "run log", slow: "/api/pipelines/a/runs/ra/logs",
        openA: () => page.evaluate(() => window.pipelinesManager.showRunLogs("a", "ra")), openB },
      { name: "audit trail", slow: "/api/pipelines/a/audit",
        openA: () => page.evaluate(() => window.pipelinesManager.audit.showAuditTrail("a")), openB },
      { name: "the pipeline's files", slow: "/api/pipelines/a/files",
        openA: async () => {
          await press(page, '.view-pipeline-btn[data-pipeline-id="a"]');
          await page.waitForSelector('#pipeline-all-files[data-pipeline-id="a"]');
        },
        openB },
    ];
    for (const c of cases) {
      h.reset();
      scriptPipeline(h, "a");
      scriptPipeline(h, "b");
      page = await openView(h, { pipelines: TWO });
      const slow = { body: { pipeline_id: "a", pipeline_name: "a-late", yaml_definition: "a-late", run_id: "ra", status: "running",
        logs: [{ message: "a-late" }], entries: [{ audit_id: 9, step_name: "a-late" }],
        files: [{ file_id: "x", file_name: "a-late" }] } };
      const gate = held(slow);
      h.korva.on("GET", c.slow, gate.reply);
      c.openA().catch(() => {});
      await waitForCount(h, "GET", c.slow, 1);
      await c.openB();
      await releaseAndSettle(page, gate);
      const seen = await detailOfB();
      assert.equal(seen.current, "b", c.name);
      assert.deepEqual(seen.shown, ["pipeline-detail-section"], c.name);
      assert.match(seen.text, /b-definition/, c.name);
      assert.doesNotMatch(seen.text, /a-late|a-definition|a-run|a-log|a-step/, c.name);
      await page.context().close();
      page = null;
    }
  });

  test("a failed load says so where an empty one would say nothing", async () => {
    const refused = { status: 500, body: { detail: "store offline" } };
    const cases = [
      { name: "run history", path: "/api/pipelines/a/runs", open: () => press(page, '.view-pipeline-btn[data-pipeline-id="a"]'),
        box: "#pipeline-detail", text: "Failed to load run history: store offline", empty: /No runs yet/ },
      { name: "pipeline files", path: "/api/pipelines/a/files", open: () => press(page, '.view-pipeline-btn[data-pipeline-id="a"]'),
        box: "#pipeline-all-files", text: "Failed to load pipeline files: store offline" },
      { name: "run files", path: "/api/pipelines/a/runs/ra/files", open: () => press(page, '.view-run-btn[data-pipeline-id="a"]'),
        box: "#pipeline-run-files", text: "Failed to load run files: store offline" },
    ];
    for (const c of cases) {
      h.reset();
      scriptPipeline(h, "a");
      h.korva.on("GET", c.path, refused);
      page = await openView(h, { pipelines: TWO });
      await c.open();
      await page.waitForFunction(({ box, text }) => document.querySelector(box)?.textContent.includes(text), { box: c.box, text: c.text });
      if (c.empty) assert.doesNotMatch(await page.textContent(c.box), c.empty, c.name);
      await page.context().close();
      page = null;
    }

    // The Files view's upload choice: a refused pipeline list is not a list without pipelines.
    h.reset();
    h.korva.on("GET", "/api/pipelines/files", { body: { files: [], total: 0 } });
    page = await openView(h, { view: "files" });
    h.korva.on("GET", "/api/pipelines", refused);
    await page.click("#refresh-cache-btn");
    await page.waitForSelector("#files-pipeline-select option[disabled]", { state: "attached" });
    assert.deepEqual(await page.$$eval("#files-pipeline-select option", (o) => o.map((x) => x.textContent)),
      ["-- Select pipeline --", "Failed to load pipelines: store offline"]);
  });
});
