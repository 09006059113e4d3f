// What a user expects of the Pipelines and Files views as a window: an action runs once however
// often it is clicked, the start dialog behaves as a dialog, what opens is brought into view,
// and long or right-to-left server names wrap and stay isolated.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { resizeWindow, useHarness } from "./harness.mjs";
import { closePageAfterEach, openView, sent, waitForCount, waitForDialogs } from "./pipelines_support.mjs";
import { answerQuestions, held } from "./view_support.mjs";

const AUDIT = "/api/pipelines/p/audit";

function auditEntry(overrides = {}) {
  return { audit_id: 1, operation: "insert", step_name: "load", affected_row_count: 1, reverted: false,
    pipeline_id: "p", pipeline_name: "P", run_id: "run-1", ...overrides };
}

describe("pipelines: as a window", () => {
  const h = useHarness();
  let page;
  closePageAfterEach(() => page);

  test("a double click runs an action once", async () => {
    const cases = [
      { name: "Start on a row", pipelines: [{ pipeline_id: "p" }], request: ["POST", "/api/pipelines/p/start"],
        async act() { await page.dblclick('#pipelines-list .start-pipeline-btn'); } },
      { name: "Start in the start dialog", pipelines: [{ pipeline_id: "p", parameters: [{ name: "region" }] }],
        request: ["POST", "/api/pipelines/p/start"],
        async act() {
          await page.click('#pipelines-list .start-pipeline-btn');
          await page.dblclick(".pipeline-start-go");
        } },
      { name: "Revert This Operation", admin: true, request: ["POST", `${AUDIT}/1/revert`], asks: 1,
        async act() {
          await page.evaluate(() => window.pipelinesManager.audit.showAuditDetail("p", 1));
          await page.dblclick(".revert-audit-btn");
        } },
      { name: "Rollback Run", admin: true, request: ["POST", "/api/pipelines/audit/revert-run/run-1"], asks: 1,
        async act() {
          await page.locator("#write-ops-dashboard-btn").evaluate((b) => b.click());
          await page.dblclick(".dashboard-rollback-run-btn");
        } },
      { name: "Download of a pipeline's file", request: ["GET", "/api/pipelines/files/f1/download"],
        async act() {
          await page.locator('.view-pipeline-btn[data-pipeline-id="p"]').evaluate((b) => b.click());
          await page.dblclick("#pipeline-all-files .download-file-btn");
        } },
    ];
    for (const c of cases) {
      h.reset();
      // The actions' answers are held until both clicks have landed, however slow the machine.
      const answers = held();
      for (const [method, path] of [["POST", "/api/pipelines/p/start"], ["POST", `${AUDIT}/1/revert`],
        ["POST", "/api/pipelines/audit/revert-run/run-1"], ["POST", `${AUDIT}/1/check-staleness`]]) {
        h.korva.on(method, path, answers.replyWith({ body: { stale: false } }));
      }
      h.korva.on("GET", "/api/pipelines/p/status", { body: { run_id: "r", status: "completed" } });
      h.korva.on("GET", `${AUDIT}/1`, { body: auditEntry() });
      h.korva.on("GET", "/api/pipelines/audit/dashboard", { body: { entries: [auditEntry()], summary: {} } });
      h.korva.on("GET", "/api/pipelines/p", { body: { pipeline_id: "p" } });
      h.korva.on("GET", "/api/pipelines/p/runs", { body: [] });
      h.korva.on("GET", "/api/pipelines/p/files", { body: [{ file_id: "f1", file_name: "out.csv" }] });
      h.korva.on("GET", "/api/pipelines/files/f1/download", answers.replyWith({ body: "a,b\n" }));
      page = await openView(h, { admin: c.admin, pipelines: c.pipelines ?? [{ pipeline_id: "p" }] });
      if (c.asks) {
        // The page's question, confirmed.
        await answerQuestions(page);
        page.dialogAnswers.push(true);
      }
      await c.act();
      answers.release();
      await waitForCount(h, ...c.request, 1);
      // Both clicks have long arrived when the request's answer has been drawn.
      await page.waitForTimeout(700);
      assert.equal(sent(h, ...c.request).length, 1, c.name);
      if (c.asks) assert.equal(page.dialogs.filter((d) => d.type === "question").length, c.asks, c.name);
      await page.context().close();
      page = null;
    }
  });

  test("the start dialog takes the focus, keeps Tab inside, and Escape cancels it", async () => {
    h.korva.on("POST", "/api/pipelines/p/start", { body: {} });
    page = await openView(h, { pipelines: [{ pipeline_id: "p", parameters: [{ name: "region" }, { name: "limit" }] }] });
    await page.click("#pipelines-list .start-pipeline-btn");
    await page.waitForSelector("#pipeline-start-modal");
    const focused = () => page.evaluate(() => ({ id: document.activeElement?.id || document.activeElement?.className,
      inside: Boolean(document.activeElement?.closest("#pipeline-start-modal")) }));
    assert.deepEqual(await focused(), { id: "pipeline-start-param-0", inside: true });
    for (const key of ["Tab", "Tab", "Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      assert.equal((await focused()).inside, true, key);
    }
    await page.keyboard.press("Escape");
    await page.waitForSelector("#pipeline-start-modal", { state: "detached" });
    assert.equal(sent(h, "POST", "/api/pipelines/p/start").length, 0);
    await page.waitForFunction(() => document.activeElement?.classList.contains("start-pipeline-btn"));
  });

  test("what opens below the approval cards is brought into view", async () => {
    const approvals = Array.from({ length: 14 }, (_, i) => ({ run_id: `r${i}`, pipeline_id: "p", pipeline_name: `Waiting ${i}` }));
    h.korva.on("GET", "/api/pipelines/pending-approvals", { body: approvals });
    h.korva.on("GET", "/api/pipelines/p", { body: { pipeline_id: "p", yaml_definition: "steps: []" } });
    h.korva.on("GET", "/api/pipelines/p/runs", { body: [] });
    h.korva.on("GET", "/api/pipelines/p/status", { body: { run_id: "r", status: "completed" } });
    page = await openView(h, { admin: true, pipelines: [{ pipeline_id: "p", last_run: { run_id: "r" } }] });
    await resizeWindow(page, { width: 1000, height: 500 });
    await page.waitForFunction(() => document.querySelectorAll(".pending-approval-card").length === 14);
    const cases = [
      { name: "a pipeline's detail", button: ".view-pipeline-btn", section: "#pipeline-detail-section", ready: "#pipeline-detail .pipeline-code" },
      { name: "the last run", button: ".view-run-btn", section: "#pipeline-run-section", ready: "#pipeline-run-status .pipeline-run-title" },
      { name: "the create form", button: "#create-pipeline-btn", section: "#create-pipeline-section", ready: "#create-pipeline-form-element" },
    ];
    for (const c of cases) {
      await page.evaluate(() => window.pipelinesManager._backToList());
      await page.evaluate(() => { document.querySelector(".main-content").scrollTop = 0; });
      await page.locator(c.button).first().evaluate((b) => b.click());
      await page.waitForSelector(c.ready);
      const box = await page.evaluate((s) => {
        const rect = document.querySelector(s).getBoundingClientRect();
        return { top: rect.top, bottom: rect.bottom, height: window.innerHeight };
      }, c.section);
      assert.ok(box.top < box.height && box.bottom > 0, `${c.name}: ${JSON.stringify(box)}`);
    }
  });

  test("a long right-to-left name wraps inside the window and stays isolated", async () => {
    const long = `${"x".repeat(3000)}\u202E`;
    h.korva.on("GET", "/api/pipelines/pending-approvals", { body: [{ run_id: "r", pipeline_id: "p", pipeline_name: long }] });
    h.korva.on("GET", "/api/pipelines/files", { body: { files: [{ file_id: "f", file_name: long, pipeline_id: "p", pipeline_name: long }], total: 1 } });
    page = await openView(h, { admin: true, pipelines: [{ pipeline_id: "p", pipeline_name: long, description: long }] });
    await resizeWindow(page, { width: 1000, height: 700 });
    await page.waitForSelector(".pending-approval-card");
    const layout = await page.evaluate(() => ({
      buttonsRight: Math.max(...[...document.querySelectorAll("#pipelines-list .pipeline-row button")].map((b) => b.getBoundingClientRect().right)),
      cardRight: document.querySelector(".pending-approval-toggle").getBoundingClientRect().right,
      isolated: [".pipeline-name", ".pipeline-row-desc", ".pending-approval-name"]
        .map((s) => document.querySelector(`${s} bdi`)?.textContent.length ?? 0),
      width: window.innerWidth,
    }));
    assert.ok(layout.buttonsRight <= layout.width, `row buttons end at ${layout.buttonsRight}`);
    assert.ok(layout.cardRight <= layout.width, `the card's button ends at ${layout.cardRight}`);
    assert.deepEqual(layout.isolated, [3001, 3001, 3001]);

    await page.click("#pipelines-list .delete-pipeline-btn");
    await page.waitForSelector("#delete-confirm-modal:not(.hidden)");
    const message = await page.textContent("#delete-confirm-message");
    assert.equal(message, `Delete pipeline "\u2068${long}\u2069"? This cannot be undone.`);
    await page.click("#delete-confirm-cancel");

    await page.click('.nav-item[data-view="files"]');
    await page.waitForSelector(".files-row");
    const files = await page.evaluate(() => ({
      right: document.querySelector(".download-global-file-btn").getBoundingClientRect().right,
      isolated: [".files-row-name bdi", ".files-group-header bdi"].map((s) => document.querySelector(s)?.textContent.length ?? 0),
      width: window.innerWidth,
    }));
    assert.ok(files.right <= files.width, `the download button ends at ${files.right}`);
    assert.deepEqual(files.isolated, [3001, 3001]);
  });
});
