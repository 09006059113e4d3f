// The audit trail and the write-operations dashboard of the Pipelines view against the fake
// Korva server: what is shown, what each revert and rollback asks and sends, and deletion.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import { answerQuestions, waitUntil } from "./view_support.mjs";

const TRAIL = "/api/pipelines/p1/audit";
const DASHBOARD = "/api/pipelines/audit/dashboard";

function entry(overrides = {}) {
  return { audit_id: 1, created_at: "2031-03-01T10:00:00Z", operation: "insert", step_name: "load", target_collection: "orders",
    target_bridge: "sql.default", affected_row_count: 3, reverted: false, pipeline_id: "p1", pipeline_name: "Orders",
    run_id: "run-1", run_status: "completed", run_started_at: "2031-03-01T09:59:00Z", ...overrides };
}

describe("pipeline audit trail and write-operations dashboard", () => {
  const h = useHarness();

  const sent = (path, method) => h.korva.received(path).filter((r) => !method || r.method === method);

  async function dialogs(page, count) {
    await waitUntil(() => page.dialogs.length >= count, `${count} dialogs, seen ${JSON.stringify(page.dialogs)}`);
    return page.dialogs.slice(0, count);
  }

  async function openPipelines({ admin = true, pipelines = [{ pipeline_id: "p1", pipeline_name: "Orders" }] } = {}) {
    if (admin) h.korva.roles = ["Admin"];
    h.korva.on("GET", "/api/pipelines", { body: { pipelines } });
    for (const p of pipelines) {
      h.korva.on("GET", `/api/pipelines/${encodeURIComponent(p.pipeline_id)}`, { body: { ...p, yaml_definition: "steps: []" } });
      h.korva.on("GET", `/api/pipelines/${encodeURIComponent(p.pipeline_id)}/runs`, { body: [] });
    }
    const page = await h.open({ signedIn: true });
    await answerQuestions(page);
    await page.locator('.nav-item[data-view="pipelines"]').click();
    await page.locator(".view-pipeline-btn").first().waitFor();
    return page;
  }

  async function openTrail(page, { entries = [entry()], stats = { entry_count: 1, total_rows_stored: 3 } } = {}) {
    h.korva.on("GET", TRAIL, { body: { entries } });
    h.korva.on("GET", `${TRAIL}/stats`, { body: stats });
    // The list's buttons are hidden while a section shows: clicked as the router sees them.
    await page.locator('.view-pipeline-btn[data-pipeline-id="p1"]').evaluate((b) => b.click());
    await page.locator(".view-audit-trail-btn").click();
    await page.waitForFunction(() => !document.getElementById("pipeline-audit").textContent.includes("Loading audit trail..."));
  }

  async function openDashboard(page, answer) {
    h.korva.on("GET", DASHBOARD, typeof answer === "function" ? answer : { body: answer });
    await page.locator("#write-ops-dashboard-btn").evaluate((b) => b.click());
    await page.waitForFunction(() => !document.getElementById("pipeline-write-dashboard").textContent.includes("Loading write operations"));
  }

  test("the trail: chips, rows, empty and failed loads, entry detail, Back to Pipeline", async () => {
    const page = await openPipelines();
    await openTrail(page, { entries: [entry(), entry({ audit_id: 2, operation: "delete", target_collection: null, reverted: true })],
      stats: { entry_count: 2, total_rows_stored: 40, oldest_entry: "2031-01-01T00:00:00Z" } });
    const box = page.locator("#pipeline-audit");
    const text = await box.innerText();
    for (const part of ["Audit Trail", "Entries: 2", "Total Rows Stored: 40", "Oldest: ", "Delete Old Entries"]) assert.ok(text.includes(part), part);
    assert.deepEqual(await box.locator("th").allInnerTexts(), ["Date", "Operation", "Step", "Collection", "Rows", "Status", "Actions"]);
    const cells = async (n) => (await box.locator("tbody tr").nth(n).locator("td").allInnerTexts()).slice(1).map((t) => t.trim());
    assert.deepEqual(await cells(0), ["insert", "load", "orders", "3", "active", "View"]);
    assert.deepEqual(await cells(1), ["delete", "load", "-", "3", "reverted", "View"]);
    assert.equal(await page.locator("#pipeline-audit-section").isVisible(), true);

    // An entry's before and after.
    h.korva.on("GET", `${TRAIL}/2`, { body: entry({ audit_id: 2, operation: "update", target_collection: null, target_bridge: null,
      reverted: true, reverted_by: "ada@example.com", reverted_at: "2031-03-02T08:00:00Z",
      rows_before: [{ id: 1, qty: 5 }, { id: 2, qty: 7 }], rows_after: [] }) });
    await box.locator(".view-audit-detail-btn").nth(1).click();
    await box.getByText("Audit Entry #2").waitFor();
    const detail = await box.innerText();
    for (const part of ["Operation: update", "Step: load", "Collection: -", "Bridge: -", "Rows Affected: 3", "Reverted by: ada@example.com at",
      "Before (2 rows)", "Rows before write", "After (0 rows)", "No data (deleted records or unavailable)"]) {
      assert.ok(detail.includes(part), part);
    }
    assert.deepEqual(await box.locator("table th").allInnerTexts(), ["id", "qty"]);
    assert.deepEqual(await box.locator(".audit-footer button").allInnerTexts(), ["Delete Entry"]);
    await box.locator(".back-to-audit-btn").click();
    await box.getByText("Entries: 2").waitFor();

    // Back to Pipeline shows the pipeline's detail, not the list.
    await box.locator(".back-to-pipeline-btn").click();
    await page.locator("#pipeline-detail-section").waitFor();
    assert.equal(await page.locator("#pipelines-list-card").isVisible(), false);

    await openTrail(page, { entries: [], stats: {} });
    const empty = await box.innerText();
    assert.ok(empty.includes("Entries: 0") && empty.includes("Total Rows Stored: 0") && !empty.includes("Oldest:"));
    assert.ok(empty.includes("No audit trail entries yet. Entries are created when pipeline write operations execute."));

    h.korva.on("GET", `${TRAIL}/stats`, { status: 500, body: { detail: "audit store down" } });
    await box.locator(".back-to-pipeline-btn").click();
    await page.locator(".view-audit-trail-btn").click();
    await box.getByText("Failed to load audit trail: audit store down").waitFor();
    await page.context().close();
  });

  test("reverting from the trail and from the dashboard: the force flag and the question asked", async () => {
    const page = await openPipelines();
    const stale = { already_reverted: false, stale: true, warnings: ["Row 7 changed", "Row 9 deleted"],
      summary: { unchanged: 1, modified: 1 } };
    const intro = "Are you sure you want to revert this operation? This will modify the database to undo the original write.\n\n"
      + "Note: Rollback may not fully restore all affected data to its original state.";
    const warning = "--- WARNING: Data has been modified since this pipeline ran! ---\n\nRow 7 changed\nRow 9 deleted\n\n"
      + "Status: 1 unchanged, 1 modified, 0 missing\n\nRolling back may overwrite changes made after the pipeline ran.";
    const cases = [
      { name: "not stale", check: { stale: false }, answers: [true, true], revert: { message: "Reverted 3 rows" },
        dialogs: [intro, "Reverted 3 rows"], query: null },
      { name: "stale", check: stale, answers: [true, true], revert: {},
        dialogs: [`${intro}\n\n${warning}`, "Operation reverted successfully"], query: "force=true" },
      { name: "already reverted", check: { already_reverted: true }, answers: [true],
        dialogs: ["This operation has already been reverted."] },
      { name: "declined", check: { stale: true }, answers: [false], dialogs: [`${intro}\n\n--- WARNING: Data has been modified `
        + "since this pipeline ran! ---\n\nRolling back may overwrite changes made after the pipeline ran."] },
      { name: "check fails", check: { status: 500, body: { detail: "lock timeout" } }, answers: [true],
        dialogs: ["Revert failed: lock timeout"] },
    ];
    await openTrail(page);
    h.korva.on("GET", `${TRAIL}/1`, { body: entry() });
    for (const c of cases) {
      h.reset();
      h.korva.on("GET", `${TRAIL}/1`, { body: entry() });
      h.korva.on("POST", `${TRAIL}/1/check-staleness`, c.check.status ? c.check : { body: c.check });
      h.korva.on("POST", `${TRAIL}/1/revert`, { body: c.revert ?? {} });
      await page.locator("#pipeline-audit").evaluate((box) => { box.innerHTML = ""; });
      await page.evaluate(() => window.pipelinesManager.audit.showAuditDetail("p1", 1));
      await page.locator(".revert-audit-btn").waitFor();
      page.dialogs.length = 0;
      page.dialogAnswers.push(...c.answers);
      await page.locator(".revert-audit-btn").click();
      assert.deepEqual((await dialogs(page, c.dialogs.length)).map((d) => d.message), c.dialogs, c.name);
      const reverts = sent(`${TRAIL}/1/revert`, "POST");
      if (c.query === undefined) {
        await page.waitForFunction(() => true);
        assert.equal(reverts.length, 0, c.name);
      } else {
        assert.equal(reverts.length, 1, c.name);
        assert.equal(reverts[0].query, c.query, c.name);
        // The entry is drawn again after the answer.
        await h.korva.waitFor(() => sent(`${TRAIL}/1`, "GET").length === 2);
      }
    }

    // The dashboard's rollback is always forced, and asks its own question.
    h.reset();
    h.korva.on("POST", `${TRAIL}/1/check-staleness`, { body: { stale: false } });
    h.korva.on("POST", `${TRAIL}/1/revert`, { body: {} });
    await openDashboard(page, { entries: [entry()], summary: {} });
    page.dialogs.length = 0;
    page.dialogAnswers.push(false);
    const button = page.locator(".dashboard-revert-btn");
    await button.click();
    assert.deepEqual((await dialogs(page, 1)).map((d) => d.message), ["Are you sure you want to rollback this operation?\n\n"
      + "Note: Rollback may not fully restore all affected data to its original state, especially if data was updated after the pipeline ran."]);
    await page.waitForFunction(() => document.querySelector(".dashboard-revert-btn").textContent === "Rollback");
    assert.equal(await button.isEnabled(), true);
    assert.equal(sent(`${TRAIL}/1/revert`).length, 0);

    h.korva.on("POST", `${TRAIL}/1/check-staleness`, { body: stale });
    page.dialogAnswers.push(true, true);
    await button.click();
    const [, question, done] = await dialogs(page, 3);
    assert.equal(question.message, "Are you sure you want to rollback this operation?\n\nNote: Rollback may not fully restore all affected data "
      + `to its original state, especially if data was updated after the pipeline ran.\n\n${warning}\nDo you want to proceed with the rollback anyway?`);
    assert.equal(done.message, "Operation reverted successfully");
    assert.equal(sent(`${TRAIL}/1/revert`)[0].query, "force=true");
    await h.korva.waitFor(() => sent(DASHBOARD).length === 2);

    h.korva.on("POST", `${TRAIL}/1/check-staleness`, { body: { stale: false } });
    h.korva.on("POST", `${TRAIL}/1/revert`, { status: 409, body: { detail: "entry locked" } });
    page.dialogAnswers.push(true, true);
    await page.locator(".dashboard-revert-btn").click();
    assert.equal((await dialogs(page, 5))[4].message, "Rollback failed: entry locked");
    await page.waitForFunction(() => document.querySelector(".dashboard-revert-btn").textContent === "Rollback");
    await page.context().close();
  });

  test("the dashboard: totals, grouping by run, the open card, toggles and filters", async () => {
    const page = await openPipelines();
    const entries = [
      entry({ audit_id: 1, run_id: "run-a", pipeline_name: "Orders", operation: "insert", affected_row_count: 2 }),
      entry({ audit_id: 2, run_id: "run-b", pipeline_name: null, pipeline_id: "p2", run_status: "failed", operation: "update", affected_row_count: 4, reverted: true }),
      entry({ audit_id: 3, run_id: "run-a", operation: "create", affected_row_count: 5, step_name: null, target_collection: null }),
      entry({ audit_id: 4, run_id: "run-a", operation: "delete", affected_row_count: 1, reverted: true }),
      entry({ audit_id: 5, run_id: null, run_status: null, pipeline_name: "Loose", operation: "update", affected_row_count: 6 }),
      entry({ audit_id: 6, run_id: "run-c", pipeline_name: "Stock", operation: "delete", affected_row_count: 2 }),
    ];
    await openDashboard(page, { entries, summary: { total_creates: 7, total_updates: 10, total_reverted: 2 } });
    const box = page.locator("#pipeline-write-dashboard");
    assert.deepEqual((await box.locator(".audit-tile").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim()),
      ["7 Created", "10 Updated", "0 Deleted", "2 Reverted"]);
    const cards = box.locator(".audit-run-card");
    assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => e.dataset.runId)), ["run-a", "run-b", "", "run-c"]);
    const header = async (n) => (await cards.nth(n).locator(".dashboard-run-toggle").innerText()).replace(/\s+/g, " ").trim();
    assert.match(await header(0), /^▼ Orders completed \+7 -1 .+ Rollback Run$/);
    assert.match(await header(1), /^▶ p2 failed ~4 \(all reverted\) /);
    assert.equal(await cards.nth(1).locator(".dashboard-rollback-run-btn").count(), 0);
    assert.match(await header(2), /^▶ Loose ~6 /);
    assert.equal(await cards.nth(2).locator(".dashboard-rollback-run-btn").count(), 0, "no run, no run rollback");
    assert.equal(await cards.nth(3).locator(".dashboard-rollback-run-btn").count(), 1);
    // Only the first run is open.
    assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => e.querySelectorAll("tbody tr").length)), [3, 0, 0, 0]);
    const row = async (n) => (await cards.nth(0).locator("tbody tr").nth(n).locator("td").allInnerTexts()).map((t) => t.trim());
    assert.deepEqual(await row(0), ["insert", "load", "orders", "2", "active", "View Rollback"]);
    assert.deepEqual(await row(1), ["create", "-", "-", "5", "active", "View Rollback"]);
    assert.deepEqual(await row(2), ["delete", "load", "orders", "1", "reverted", "View"]);

    // Closing the only open card: the next drawing opens the first again. Opening another keeps both.
    // The old drawing stays until the new one comes, with the same rows: its cards are marked so
    // the wait is for the new drawing.
    await cards.evaluateAll((els) => els.forEach((e) => { e.dataset.old = "1"; }));
    await cards.nth(0).locator(".audit-chevron").click();
    await h.korva.waitFor(() => sent(DASHBOARD).length === 2);
    await page.waitForFunction(() => {
      const first = document.querySelectorAll("#pipeline-write-dashboard .audit-run-card")[0];
      return first && first.dataset.old === undefined && first.querySelectorAll("tbody tr").length === 3;
    });
    await cards.nth(2).locator("strong").click();
    await page.waitForFunction(() => document.querySelectorAll("#pipeline-write-dashboard .audit-run-card")[2]?.querySelectorAll("tbody tr").length === 1);
    assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => e.querySelectorAll("tbody tr").length)), [3, 0, 1, 0]);

    // Filters go into the query and stay selected; a toggle keeps them; Write Operations resets them.
    await box.locator("#dashboard-filter-operation").selectOption("update");
    await h.korva.waitFor(() => sent(DASHBOARD).length === 4);
    await page.locator("#dashboard-filter-reverted").waitFor();
    await box.locator("#dashboard-filter-reverted").selectOption("true");
    await h.korva.waitFor(() => sent(DASHBOARD).length === 5);
    assert.deepEqual(sent(DASHBOARD).map((r) => r.query), ["limit=200", "limit=200", "limit=200", "limit=200&operation=update",
      "limit=200&operation=update&reverted=true"]);
    await page.waitForFunction(() => document.getElementById("dashboard-filter-reverted")?.value === "true");
    assert.equal(await box.locator("#dashboard-filter-operation").inputValue(), "update");
    await cards.nth(3).locator("strong").click();
    await h.korva.waitFor(() => sent(DASHBOARD).length === 6);
    assert.equal(sent(DASHBOARD)[5].query, "limit=200&operation=update&reverted=true");
    await page.locator("#write-ops-dashboard-btn").evaluate((b) => b.click());
    await h.korva.waitFor(() => sent(DASHBOARD).length === 7);
    assert.equal(sent(DASHBOARD)[6].query, "limit=200");

    // Viewing an entry from the dashboard and going back.
    h.korva.on("GET", `${TRAIL}/1`, { body: entry({ rows_after: [{ id: 1 }] }) });
    await page.waitForFunction(() => !document.getElementById("pipeline-write-dashboard").textContent.includes("Loading"));
    await box.locator('.dashboard-view-audit-btn[data-audit-id="1"]').click();
    await box.getByText("Audit Entry #1").waitFor();
    assert.deepEqual(await box.locator(".audit-footer button").allInnerTexts(), ["Rollback This Operation"]);
    await box.locator(".back-to-dashboard-btn").click();
    await box.getByText("Write Operations Dashboard").waitFor();
    await box.locator(".back-to-list-btn").click();
    await page.locator("#pipelines-list-card").waitFor();

    h.korva.on("GET", DASHBOARD, { body: { entries: [], summary: {} } });
    await page.locator("#write-ops-dashboard-btn").click();
    await box.getByText("No write operations recorded yet.").waitFor();
    h.korva.on("GET", DASHBOARD, { status: 502, body: "gateway down" });
    await box.locator(".back-to-list-btn").click();
    await page.locator("#write-ops-dashboard-btn").click();
    await box.getByText("Failed to load dashboard: gateway down").waitFor();
    await page.context().close();
  });

  test("a run rollback asks first, then follows the server: success, 409 with the changed steps, other failures", async () => {
    const page = await openPipelines();
    const runPath = "/api/pipelines/audit/revert-run/run%2F1";
    await openDashboard(page, { entries: [entry({ run_id: "run/1" })], summary: {} });
    const button = () => page.locator(".dashboard-rollback-run-btn");
    const ask = "Are you sure you want to rollback all operations of this run?\n\n"
      + "Note: Rollback may not fully restore all affected data to its original state.";
    const conflict = { status: 409, body: { detail: { entries: [
      { step_name: "load", operation: "insert", staleness: { summary: { modified: 2, missing: 0 } } },
      { step_name: "clean", operation: "delete", staleness: { summary: { modified: 0, missing: 0 } } },
      { operation: "update", staleness: { summary: { missing: 1 } } },
    ] } } };
    const forceQuestion = "Some data has been modified since the pipeline ran.\n\n"
      + "Note: Rollback may not fully restore all affected data to its original state.\n\n"
      + "- load (insert): 2 modified, 0 missing\n- step (update): 0 modified, 1 missing\n\n"
      + "Do you want to force rollback all operations anyway?";
    const cases = [
      { name: "declined first", answers: [false], replies: [], dialogs: [ask], queries: [] },
      { name: "success", answers: [true, true], replies: [{ body: {} }], dialogs: [ask, "All operations reverted successfully"],
        queries: [null], redrawn: true },
      { name: "409 forced", answers: [true, true, true], replies: [conflict, { body: { message: "Forced: 3 rows" } }],
        dialogs: [ask, forceQuestion, "Forced: 3 rows"], queries: [null, "force=true"], redrawn: true },
      { name: "409 declined", answers: [true, false], replies: [conflict], dialogs: [ask, forceQuestion], queries: [null] },
      { name: "409 not JSON", answers: [true, false], replies: [{ status: 409, body: "conflict" }],
        dialogs: [ask, "Some data has been modified since the pipeline ran.\n\nNote: Rollback may not fully restore all affected data "
          + "to its original state.\n\nDo you want to force rollback all operations anyway?"], queries: [null] },
      { name: "force fails", answers: [true, true, true], replies: [conflict, { status: 500, body: { detail: "deadlock" } }],
        dialogs: [ask, forceQuestion, "Force rollback failed: deadlock"], queries: [null, "force=true"] },
      { name: "other failure", answers: [true, true], replies: [{ status: 403, body: { detail: "admins only" } }],
        dialogs: [ask, "Rollback failed: admins only"], queries: [null] },
    ];
    for (const c of cases) {
      h.reset();
      h.korva.on("GET", DASHBOARD, { body: { entries: [entry({ run_id: "run/1" })], summary: {} } });
      let n = 0;
      h.korva.on("POST", runPath, () => c.replies[n++]);
      page.dialogs.length = 0;
      page.dialogAnswers.push(...c.answers);
      await button().click();
      assert.deepEqual((await dialogs(page, c.dialogs.length)).map((d) => d.message), c.dialogs, c.name);
      if (c.redrawn) {
        await h.korva.waitFor(() => sent(DASHBOARD).length === 1);
        await button().waitFor();
      } else {
        await page.waitForFunction(() => document.querySelector(".dashboard-rollback-run-btn")?.textContent === "Rollback Run"
          && !document.querySelector(".dashboard-rollback-run-btn").matches(":disabled, [aria-disabled=true]"));
      }
      assert.deepEqual(sent(runPath, "POST").map((r) => r.query), c.queries, c.name);
    }
    await page.context().close();
  });

  test("days prompts: the table of answers, the cut-off sent, and the bulk choices", async () => {
    const page = await openPipelines();
    await openTrail(page);
    h.korva.on("DELETE", TRAIL, { body: { deleted_count: 4 } });
    const cutoffOf = (record) => Date.parse(record.searchParams.get("before_date"));
    const invalid = "Please enter a valid number of days";
    const cases = [
      [null, []],
      ["", []],
      ["0", [[invalid, true]]],
      ["-5", [[invalid, true]]],
      ["abc", [[invalid, true]]],
      ["99999999999", [[invalid, true]]],
      ["30 days", [["Delete all audit entries older than 30 days?", false]]],
      ["30", [["Delete all audit entries older than 30 days?", true], ["Deleted 4 audit entries", true]], 30],
    ];
    for (const [answer, follow, days] of cases) {
      page.dialogs.length = 0;
      page.dialogAnswers.push(answer, ...follow.map(([, reply]) => reply));
      await page.locator(".delete-old-audit-btn").click();
      const seen = await dialogs(page, 1 + follow.length);
      assert.deepEqual([seen[0].type, seen[0].message, seen[0].defaultValue], ["prompt", "Delete audit entries older than how many days?", "90"]);
      assert.deepEqual(seen.slice(1).map((d) => d.message), follow.map(([message]) => message), String(answer));
      if (days) {
        const record = sent(TRAIL, "DELETE").at(-1);
        assert.match(record.query, /^before_date=\d{4}-\d\d-\d\dT\d\d%3A\d\d%3A\d\d\.\d{3}Z$/);
        const back = (Date.now() - cutoffOf(record)) / 86400000;
        // Calendar days: a change of daylight-saving time may add or take an hour.
        assert.ok(Math.abs(back - days) < 0.05, `${back} days back`);
        await h.korva.waitFor(() => sent(`${TRAIL}/stats`).length >= 2);
      } else {
        assert.equal(sent(TRAIL, "DELETE").length, 0, String(answer));
      }
    }

    // Bulk deletion from the dashboard.
    await openDashboard(page, { entries: [entry()], summary: {} });
    h.korva.on("DELETE", "/api/pipelines/audit/bulk-delete", { body: { deleted_count: 9 } });
    const menu = "Delete audit records:\n\n1 = Delete ALL records\n2 = Delete reverted records only\n3 = Delete records older than N days\n\nEnter 1, 2, or 3:";
    const bulk = [
      { answers: [null], dialogs: [menu], query: undefined },
      { answers: ["4", true], dialogs: [menu, "Invalid choice"], query: undefined },
      { answers: ["1", false], dialogs: [menu, "Delete ALL audit trail records? This cannot be undone."], query: undefined },
      { answers: ["1", true, true], dialogs: [menu, "Delete ALL audit trail records? This cannot be undone.", "Deleted 9 audit records"], query: null },
      { answers: ["2", true, true], dialogs: [menu, "Delete all reverted audit records? This cannot be undone.", "Deleted 9 audit records"],
        query: "reverted_only=true" },
      { answers: ["3", "0", true], dialogs: [menu, "Delete records older than how many days?", "Please enter a valid number of days"], query: undefined },
      { answers: ["3", "7", true, true], dialogs: [menu, "Delete records older than how many days?", "Delete all audit records older than 7 days?",
        "Deleted 9 audit records"], query: "before_date", days: 7 },
    ];
    for (const c of bulk) {
      h.reset();
      h.korva.on("GET", DASHBOARD, { body: { entries: [entry()], summary: {} } });
      h.korva.on("DELETE", "/api/pipelines/audit/bulk-delete", { body: { deleted_count: 9 } });
      page.dialogs.length = 0;
      page.dialogAnswers.push(...c.answers);
      await page.locator("#dashboard-bulk-delete-btn").click();
      const seen = await dialogs(page, c.dialogs.length);
      assert.deepEqual(seen.map((d) => d.message), c.dialogs, JSON.stringify(c.answers));
      assert.equal(seen[0].defaultValue, "2");
      const records = sent("/api/pipelines/audit/bulk-delete", "DELETE");
      if (c.query === undefined) {
        assert.equal(records.length, 0);
      } else {
        assert.equal(records.length, 1);
        if (c.days) {
          assert.equal(seen[1].defaultValue, "90");
          const back = (Date.now() - cutoffOf(records[0])) / 86400000;
          assert.ok(Math.abs(back - c.days) < 0.05);
        } else {
          assert.equal(records[0].query, c.query);
        }
        await h.korva.waitFor(() => sent(DASHBOARD).length === 1);
        assert.equal(sent(DASHBOARD)[0].query, "limit=200");
        await page.locator("#dashboard-bulk-delete-btn").waitFor();
      }
    }
    await page.context().close();
  });

  test("every undo and deletion asks in the page's question, named for its action and on Cancel: Enter sends nothing", async () => {
    const page = await openPipelines();
    const trailEntry = async () => {
      await page.evaluate(() => window.pipelinesManager.audit.showAuditDetail("p1", 1));
      await page.locator(".delete-audit-entry-btn").waitFor();
    };
    const cases = [
      { name: "Revert This Operation", open: trailEntry, button: ".revert-audit-btn", action: "revert:1", answers: [],
        asked: ["Revert Operation", "Revert"], request: ["POST", `${TRAIL}/1/revert`] },
      { name: "Delete Entry", open: trailEntry, button: ".delete-audit-entry-btn", action: "delete-audit:1", answers: [],
        asked: ["Delete Audit Entry", "Delete"], request: ["DELETE", `${TRAIL}/1`] },
      { name: "Delete Old Entries", open: () => openTrail(page), button: ".delete-old-audit-btn", action: "delete-old-audit:p1",
        answers: ["30"], asked: ["Delete Old Audit Entries", "Delete"], request: ["DELETE", TRAIL] },
      { name: "Rollback", dashboard: true, button: ".dashboard-revert-btn", action: "rollback:1", answers: [],
        asked: ["Roll Back Operation", "Roll Back"], request: ["POST", `${TRAIL}/1/revert`] },
      { name: "Rollback Run", dashboard: true, button: ".dashboard-rollback-run-btn", action: "rollback-run:run-1", answers: [],
        asked: ["Roll Back Run", "Roll Back"], request: ["POST", "/api/pipelines/audit/revert-run/run-1"] },
      { name: "Delete Records", dashboard: true, button: "#dashboard-bulk-delete-btn", action: "bulk-delete", answers: ["1"],
        asked: ["Delete Audit Records", "Delete"], request: ["DELETE", "/api/pipelines/audit/bulk-delete"] },
    ];
    const seen = [];
    for (const c of cases) {
      h.reset();
      h.korva.on("GET", `${TRAIL}/1`, { body: entry() });
      h.korva.on("POST", `${TRAIL}/1/check-staleness`, { body: { stale: false } });
      for (const [method, path] of cases.map((other) => other.request)) h.korva.on(method, path, { body: { deleted_count: 1 } });
      if (c.dashboard) await openDashboard(page, { entries: [entry()], summary: {} });
      else await c.open();
      page.dialogs.length = 0;
      page.dialogAnswers.push(...c.answers, "Enter");
      await page.locator(c.button).click();
      // Over once the action has ended: a request it sent would have been answered by then.
      await page.waitForFunction((key) => !window.pipelinesManager.actions.isRunning(key), c.action);
      const question = page.dialogs.find((d) => d.type === "question");
      seen.push({ name: c.name, asked: [question?.title, question?.confirmText, question?.focus],
        sent: sent(c.request[1], c.request[0]).length });
    }
    assert.deepEqual(seen, cases.map((c) => ({ name: c.name, asked: [...c.asked, "delete-confirm-cancel"], sent: 0 })));
    await page.context().close();
  });

  test("deleting one entry asks first and redraws the trail", async () => {
    const page = await openPipelines();
    await openTrail(page);
    h.korva.on("GET", `${TRAIL}/1`, { body: entry() });
    h.korva.on("DELETE", `${TRAIL}/1`, { body: {} });
    const open = async () => {
      await page.locator(".view-audit-detail-btn").click();
      await page.locator(".delete-audit-entry-btn").waitFor();
    };
    await open();
    page.dialogAnswers.push(false);
    await page.locator(".delete-audit-entry-btn").click();
    assert.equal((await dialogs(page, 1))[0].message, "Delete this audit trail entry? This cannot be undone.");
    assert.equal(sent(`${TRAIL}/1`, "DELETE").length, 0);
    page.dialogAnswers.push(true);
    await page.locator(".delete-audit-entry-btn").click();
    await page.locator("#pipeline-audit").getByText("Entries: 1").waitFor();
    assert.equal(sent(`${TRAIL}/1`, "DELETE").length, 1);
    await open();
    h.korva.on("DELETE", `${TRAIL}/1`, { status: 404, body: { detail: "already gone" } });
    page.dialogAnswers.push(true, true);
    await page.locator(".delete-audit-entry-btn").click();
    assert.equal((await dialogs(page, 4))[3].message, "Delete failed: already gone");
    await page.context().close();
  });

  test("hostile server strings stay text in the trail, the detail and the dashboard; non-admins get no write buttons", async () => {
    const evil = `<img src=x onerror="window.__pwned=1">"'`;
    const pipelines = [{ pipeline_id: `p${evil}`, pipeline_name: `P${evil}` }];
    const page = await openPipelines({ admin: false, pipelines });
    const bad = entry({ pipeline_id: `p${evil}`, pipeline_name: `P${evil}`, step_name: `s${evil}`, target_collection: `c${evil}`,
      target_bridge: `b${evil}`, operation: `o${evil}`, affected_row_count: `n${evil}`, run_id: `r${evil}`, run_status: `st${evil}`,
      reverted_by: `u${evil}`, rows_before: [{ [`k${evil}`]: `v${evil}` }] });
    const trail = `/api/pipelines/${encodeURIComponent(`p${evil}`)}/audit`;
    h.korva.on("GET", trail, { body: { entries: [bad] } });
    h.korva.on("GET", `${trail}/stats`, { body: { entry_count: `e${evil}`, total_rows_stored: `t${evil}` } });
    h.korva.on("GET", `${trail}/1`, { body: { ...bad, reverted: true } });
    await page.locator(".view-pipeline-btn").click();
    await page.locator(".view-audit-trail-btn").click();
    const box = page.locator("#pipeline-audit");
    await box.getByText(`Entries: e${evil}`).waitFor();
    const text = await box.innerText();
    for (const part of [`s${evil}`, `c${evil}`, `o${evil}`, `n${evil}`, `Total Rows Stored: t${evil}`]) assert.ok(text.includes(part), part);
    assert.equal(await box.locator(".delete-old-audit-btn").count(), 0);
    assert.equal(await box.locator(".back-to-pipeline-btn").getAttribute("data-pipeline-id"), `p${evil}`);
    await box.locator(".view-audit-detail-btn").click();
    await box.getByText("Audit Entry #1").waitFor();
    const detail = await box.innerText();
    for (const part of [`Bridge: b${evil}`, `Reverted by: u${evil}`, `k${evil}`, `v${evil}`]) assert.ok(detail.includes(part), part);
    assert.equal(await box.locator(".audit-footer").count(), 0);

    await openDashboard(page, { entries: [bad], summary: { total_creates: `x${evil}` } });
    const dash = page.locator("#pipeline-write-dashboard");
    const dashText = await dash.innerText();
    for (const part of [`P${evil}`, `st${evil}`, `x${evil}`, `s${evil}`]) assert.ok(dashText.includes(part), part);
    assert.equal(await dash.locator(".dashboard-run-toggle").getAttribute("data-run-id"), `r${evil}`);
    assert.equal(await dash.locator(".dashboard-view-audit-btn").getAttribute("data-pipeline-id"), `p${evil}`);
    assert.equal(await dash.locator(".dashboard-rollback-run-btn, .dashboard-revert-btn, #dashboard-bulk-delete-btn").count(), 0);
    assert.equal(await page.locator("#view-pipelines img").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.context().close();
  });
});
