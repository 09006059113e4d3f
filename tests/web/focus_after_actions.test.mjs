// An item's control that starts an action, pressed by Enter: while the action runs and after the
// redraw it causes, the focus stays with the user. It stays on the control (or the one drawn in its
// place: Enable becomes Disable), and where the item leaves the list it goes to a neighbour that
// does not act at once (another approval's Review, the run's Back) or to the list's heading, never
// to the body and never to another item's Approve.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { Companion, connectedItem, openConnectedApps } from "./connected_apps_support.mjs";
import { useHarness } from "./harness.mjs";
import { openView as openPipelines } from "./pipelines_support.mjs";
import { answerQuestions, answered, openShell, trackAnswers } from "./view_support.mjs";

const START = new Date("2030-03-04T05:06:07Z");
const APPROVALS = "/api/pipelines/pending-approvals";

const pendingRun = (runId, pipelineId) => ({ run_id: runId, pipeline_id: pipelineId, pipeline_name: pipelineId, approval_step: "write",
  approval_diff: { operation: "insert", affected_rows: 1, preview: [{ id: 1 }] } });

// Where the focus is: "body", or the focused element's tag, text and the item it acts on.
const focusOf = (page) => page.evaluate(() => {
  const e = document.activeElement;
  if (!e || e === document.body) return "body";
  const item = e.dataset.runId ?? e.dataset.toolId ?? e.closest(".pairing-item")?.querySelector("bdi")?.textContent ?? "";
  return `${e.tagName.toLowerCase()} "${e.textContent.trim()}"${item ? ` ${item}` : ""}`;
});

describe("the focus after an item's action", () => {
  const h = useHarness();

  // Each action's answer waits until the test has judged where the focus is while it runs: let
  // go at once, the redraw that follows could come first on a busy machine.
  let actionGate = Promise.resolve();
  let releaseAction = () => {};
  const holdAction = () => {
    actionGate = new Promise((resolve) => { releaseAction = resolve; });
  };

  // The pipelines view with these runs waiting; the first one's card opened.
  async function openApprovals(runs) {
    let approvals = runs;
    h.korva.on("GET", APPROVALS, () => ({ body: { pending_approvals: approvals } }));
    h.korva.on("POST", /^\/api\/pipelines\/[^/]+\/runs\/[^/]+\/approve$/, async (record) => {
      await actionGate;
      approvals = approvals.filter((run) => run.run_id !== record.path.split("/")[5]);
      return { body: { ok: true } };
    });
    const page = await openPipelines(h, { clock: START, pipelines: runs.map((run) => ({ pipeline_id: run.pipeline_id })) });
    await page.click(`.pending-approval-toggle[data-run-id="${runs[0].run_id}"]`);
    await page.waitForSelector(".pending-approve-btn");
    return page;
  }

  async function openTools() {
    const tools = [{ id: "t1", name: "weather", display_name: "Weather", auth_type: "api_key", enabled: true, endpoint_names: [] },
      { id: "t2", name: "crm", display_name: "CRM", auth_type: "api_key", enabled: false, endpoint_names: [] }];
    h.korva.on("GET", "/api/tools", () => ({ body: tools }));
    h.korva.on("POST", /^\/api\/tools\/[^/]+\/(enable|disable)$/, async (record) => {
      await actionGate;
      const [, , , id, verb] = record.path.split("/");
      tools.find((tool) => tool.id === id).enabled = verb === "enable";
      return { body: {} };
    });
    const page = await openShell(h, { roles: ["Admin"] });
    await page.click("#nav-tools");
    await page.waitForSelector(".tool-toggle-btn");
    return page;
  }

  // A run waiting for approval, its view open; approved, it runs on.
  async function openRun() {
    const run = { run_id: "r1", pipeline_name: "Sync", status: "paused_approval", steps: [],
      approval_step: "write", approval_diff: { operation: "insert", affected_rows: 1, preview: [{ id: 1 }] } };
    let status = run;
    h.korva.on("GET", "/api/pipelines/sync/status", () => ({ body: { run: status } }));
    h.korva.on("GET", "/api/pipelines/sync/runs/r1/files", { body: { files: [] } });
    h.korva.on("POST", "/api/pipelines/sync/runs/r1/approve", async () => {
      await actionGate;
      status = { ...run, status: "running", approval_diff: null };
      return { body: { ok: true } };
    });
    const page = await openPipelines(h, { clock: START, pipelines: [{ pipeline_id: "sync", last_run: { run_id: "r1" } }] });
    await page.click(".view-run-btn");
    await page.waitForSelector(".approve-pipeline-btn");
    return page;
  }

  // An audited write of pipeline p1, shown in its entry (`where` "entry") or on the dashboard; its
  // revert asked and confirmed, it is drawn reverted.
  async function openAudited(where) {
    const trail = "/api/pipelines/p1/audit";
    const entry = { audit_id: 1, operation: "insert", step_name: "load", target_collection: "orders", affected_row_count: 3,
      reverted: false, pipeline_id: "p1", pipeline_name: "Orders", run_id: "run-1", run_status: "completed" };
    h.korva.roles = ["Admin"];
    h.korva.on("GET", "/api/pipelines", { body: { pipelines: [{ pipeline_id: "p1", pipeline_name: "Orders" }] } });
    h.korva.on("GET", `${trail}/1`, () => ({ body: entry }));
    h.korva.on("GET", "/api/pipelines/audit/dashboard", () => ({ body: { entries: [entry], summary: {} } }));
    h.korva.on("POST", `${trail}/1/check-staleness`, { body: { stale: false } });
    h.korva.on("POST", `${trail}/1/revert`, async () => {
      await actionGate;
      entry.reverted = true;
      return { body: { message: "Reverted" } };
    });
    const page = await h.open({ signedIn: true });
    await answerQuestions(page);
    page.dialogAnswers.push(true);
    await page.click('.nav-item[data-view="pipelines"]');
    await page.waitForSelector(".view-pipeline-btn");
    if (where === "entry") await page.evaluate(() => window.pipelinesManager.audit.showAuditDetail("p1", 1));
    else await page.locator("#write-ops-dashboard-btn").evaluate((button) => button.click());
    await page.waitForSelector(where === "entry" ? ".revert-audit-btn" : ".dashboard-revert-btn");
    return page;
  }

  // The program carries out `command` at once, and its answer reaches the page only once
  // window.__releaseHeld() is called: the action runs until then, however quick the program is.
  async function holdAnswerOf(page, command) {
    await page.evaluate((held) => {
      const real = window.__NATIVE__.core.invoke;
      const gate = new Promise((resolve) => { window.__releaseHeld = resolve; });
      const later = (promise) => promise.then((value) => gate.then(() => value), (error) => gate.then(() => { throw error; }));
      window.__NATIVE__.core = { ...window.__NATIVE__.core, invoke: (name, args) => (name === held ? later(real(name, args)) : real(name, args)) };
    }, command);
  }

  // Two companions paired and connected.
  async function openPaired() {
    const { page } = await openConnectedApps(h);
    const companions = [new Companion(h.host.proxy, "Alpha Add-in"), new Companion(h.host.proxy, "Beta Add-in")];
    for (const companion of companions) {
      await companion.startPairing();
      await page.evaluate((pairingCode) => window.__NATIVE__.core.invoke("approve_pairing", { pairingCode }), companion.code);
      await companion.poll();
    }
    await page.click("#refresh-pending-btn");
    await connectedItem(page, "Beta Add-in").waitFor();
    page.companions = companions;
    await holdAnswerOf(page, "revoke_app");
    return page;
  }

  // Each control, what it sends, the last request of the redraw that follows (once its answer is
  // drawn the action is over) and where the focus is then.
  const CASES = [
    { name: "an approval card's Approve, another run waiting", open: () => openApprovals([pendingRun("run-1", "sync"), pendingRun("run-2", "load")]),
      control: '.pending-approve-btn[data-run-id="run-1"]', sends: ["POST", "/api/pipelines/sync/runs/run-1/approve"],
      last: "GET /api/pipelines", drawn: '.pending-approval-card:not([data-run-id="run-1"])', focus: 'button "Review" run-2' },
    { name: "the last approval card's Reject", open: () => openApprovals([pendingRun("run-1", "sync")]),
      control: '.pending-reject-btn[data-run-id="run-1"]', sends: ["POST", "/api/pipelines/sync/runs/run-1/approve"],
      last: "GET /api/pipelines", drawn: "#pending-approvals-container.hidden", focus: 'h3 "Available Pipelines"' },
    { name: "a tool's Disable", open: openTools, control: '.tool-toggle-btn[data-tool-id="t1"]', sends: ["POST", "/api/tools/t1/disable"],
      last: "GET /api/tools", drawn: '.tool-toggle-btn[data-tool-id="t1"][data-action="enable"]', focus: 'button "Enable" t1' },
    { name: "a tool's Enable", open: openTools, control: '.tool-toggle-btn[data-tool-id="t2"]', sends: ["POST", "/api/tools/t2/enable"],
      last: "GET /api/tools", drawn: '.tool-toggle-btn[data-tool-id="t2"][data-action="disable"]', focus: 'button "Disable" t2' },
    // Approved, the run is polled again: the poll that draws it running ends the action.
    { name: "the run view's Approve", open: openRun, control: ".approve-pipeline-btn", sends: ["POST", "/api/pipelines/sync/runs/r1/approve"],
      poll: 2000, last: "GET /api/pipelines/sync/status", drawn: "#pipeline-run-status:not(:has(.approve-pipeline-btn))", focus: 'button "Back"' },
    // Reverted, the entry and the dashboard no longer offer it.
    { name: "an audit entry's Revert", open: () => openAudited("entry"), control: ".revert-audit-btn",
      sends: ["POST", "/api/pipelines/p1/audit/1/revert"], last: "GET /api/pipelines/p1/audit/1",
      drawn: "#pipeline-audit:not(:has(.revert-audit-btn)) h3", focus: 'h3 "Audit Entry #1"' },
    // The dashboard's user has seen the staleness: its rollback is always forced.
    { name: "the dashboard's Rollback", open: () => openAudited("dashboard"), control: ".dashboard-revert-btn",
      sends: ["POST", "/api/pipelines/p1/audit/1/revert?force=true"], last: "GET /api/pipelines/audit/dashboard?limit=200",
      drawn: "#pipeline-write-dashboard:not(:has(.dashboard-revert-btn)) h3", focus: 'h3 "Write Operations Dashboard"' },
    // It asks first (answered by Enter on its Revoke), then the app leaves the list: the next app's
    // Revoke, which asks too, has the focus. Its commands go to the program, not to the server.
    { name: "a connected app's Revoke, another app connected", open: openPaired, confirm: "#delete-confirm-ok",
      control: '#connected-apps-list .pairing-item:has-text("Alpha Add-in") button',
      sent: (page) => page.waitForFunction(() => window.__commands.includes("revoke_app")),
      ended: (page) => page.waitForFunction(() => !document.getElementById("connected-apps-list").textContent.includes("Alpha")
        && !window.ConnectedApps._actions.busy()),
      focus: 'button "Revoke" Beta Add-in' },
  ];

  test("Enter on an item's action: the focus is kept while it runs and placed after its redraw", async () => {
    const seen = [];
    for (const c of CASES) {
      h.reset();
      const page = await c.open();
      await trackAnswers(page);
      await page.focus(c.control);
      const [method, path] = c.sends ?? [];
      const lastKey = `${method} ${path}`;
      const before = await page.evaluate((key) => window.__answered.filter((entry) => entry === key).length, c.last);
      holdAction();
      await page.keyboard.press("Enter");
      if (c.confirm) {
        await page.waitForSelector(c.confirm);
        await page.focus(c.confirm);
        await page.keyboard.press("Enter");
      }
      if (c.sent) await c.sent(page);
      else await page.waitForFunction((key) => window.__asked.includes(key), lastKey);
      const busy = await focusOf(page);
      releaseAction();
      await page.evaluate(() => window.__releaseHeld?.());
      if (c.ended) {
        await c.ended(page);
      } else {
        await answered(page, lastKey);
        if (c.poll) await page.clock.runFor(c.poll);
        await answered(page, c.last, before + 1);
        await page.waitForSelector(c.drawn, { state: "attached" });
      }
      seen.push({ name: c.name, busy: busy !== "body", after: await focusOf(page) });
      for (const companion of page.companions ?? []) {
        await page.evaluate((appId) => window.__NATIVE__.core.invoke("revoke_app", { appId }).catch(() => null), companion.credentials.app_id);
      }
      const errors = page.pageErrors;
      await page.context().close();
      assert.deepEqual(errors, [], `${c.name}: no script error`);
    }
    assert.deepEqual(seen, CASES.map((c) => ({ name: c.name, busy: true, after: c.focus })));
  });
});
