// The Pipelines view against the fake Korva server: the list, a pipeline's detail and run log,
// creating and deleting pipelines, the approval cards and the shell's pending-approvals banner.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import { HOSTILE, assertNothingInjected, closePageAfterEach, openView, sent, waitForCount, waitForDialogs } from "./pipelines_support.mjs";
import { held } from "./view_support.mjs";

const START = new Date("2030-03-04T05:06:07Z");

describe("pipelines view", () => {
  const h = useHarness();
  let page;
  closePageAfterEach(() => page);

  const rows = () => page.$$eval("#pipelines-list .pipeline-row", (list) => list.map((row) => ({
    name: row.querySelector(".pipeline-name").textContent,
    badges: [...row.querySelectorAll(".badge")].map((b) => b.textContent),
    desc: row.querySelector(".pipeline-row-desc").textContent,
    meta: row.querySelector(".pipeline-row-meta")?.textContent ?? null,
    buttons: [...row.querySelectorAll("button")].map((b) => b.textContent),
    dim: getComputedStyle(row).opacity,
    ground: getComputedStyle(row).backgroundColor,
    disabledWord: row.querySelector(".pipeline-row-title em")?.textContent ?? null,
  })));

  test("list rows and their fall-backs; Delete and Create for admins only", async () => {
    const pipelines = [
      { pipeline_id: "full", pipeline_name: "Full", description: "Does it all", trigger_type: "scheduled", trigger: "webhook",
        enabled: true, step_count: 3, steps: [{}], last_run: { status: "completed", started_at: 1700000000, duration_seconds: 65, run_id: "r1" } },
      { pipeline_id: "bare" },
      { pipeline_id: "off", trigger: "webhook", steps: [{}, {}], enabled: false, last_run: { status: "failed", duration_seconds: 0 } },
      { pipeline_id: "zero", step_count: 0, enabled: null },
    ];
    page = await openView(h, { admin: true, pipelines });
    const when = await page.evaluate(() => new Date(1700000000 * 1000).toLocaleString());
    assert.deepEqual(await rows(), [
      { name: "Full", badges: ["scheduled", "completed"], desc: "Does it all", meta: `Steps: 3 | Last run: ${when} | Duration: 1m 5s`,
        buttons: ["Start", "Details", "Last Run", "Delete"], dim: "1", ground: "rgba(0, 0, 0, 0)", disabledWord: null },
      { name: "bare", badges: ["manual"], desc: "No description", meta: null, buttons: ["Start", "Details", "Delete"], dim: "1", ground: "rgba(0, 0, 0, 0)", disabledWord: null },
      { name: "off", badges: ["webhook", "failed"], desc: "No description", meta: "Steps: 2", buttons: ["Details", "Delete"],
        dim: "1", ground: "rgb(30, 30, 30)", disabledWord: "disabled" },
      { name: "zero", badges: ["manual"], desc: "No description", meta: "Steps: 0", buttons: ["Start", "Details", "Delete"], dim: "1", ground: "rgba(0, 0, 0, 0)", disabledWord: null },
    ]);
    assert.equal(await page.locator("#create-pipeline-btn").count(), 1);
    await page.context().close();

    page = await openView(h, { admin: false, pipelines: pipelines.slice(0, 1) });
    assert.deepEqual((await rows())[0].buttons, ["Start", "Details", "Last Run"]);
    assert.equal(await page.locator("#create-pipeline-btn").count(), 0);
    await page.evaluate(() => window.pipelinesManager.showCreateForm());
    assert.deepEqual(await waitForDialogs(page, 1), ["Only admins can create pipelines"]);
  });

  test("an empty list, a failed load that keeps its message, and Refresh that reloads at once", async () => {
    let answer = { status: 500, body: { detail: "database down" } };
    h.korva.on("GET", "/api/pipelines", () => answer);
    h.korva.roles = ["User"];
    page = await h.open({ signedIn: true });
    await page.waitForSelector("#app-shell.active");
    await page.click('.nav-item[data-view="pipelines"]');
    await page.waitForSelector("#pipelines-list .error-message");
    assert.equal(await page.textContent("#pipelines-list"), "Failed to load pipelines: database down");
    // the list rendering after a failed load leaves the failure in place
    await page.evaluate(() => window.pipelinesManager.renderPipelinesList());
    assert.equal(await page.textContent("#pipelines-list"), "Failed to load pipelines: database down");

    answer = { body: [] };
    await page.click("#refresh-pipelines-btn");
    await page.waitForSelector("#pipelines-list .pipelines-empty");
    assert.equal(await page.textContent("#pipelines-list"), "No pipelines available. Create one to get started.");
    answer = { body: [{ pipeline_id: "new-one" }] };
    await page.click("#refresh-pipelines-btn");
    await page.waitForSelector("#pipelines-list .pipeline-row");
    assert.equal(sent(h, "GET", "/api/pipelines").length, 3);
  });

  test("detail: definition, constraints (0 shown), parameters, run history, files and the run log", async () => {
    const id = "sales/daily";
    page = await openView(h, { admin: true, pipelines: [{ pipeline_id: id, pipeline_name: "Sales" }, { pipeline_id: "plain" }] });
    h.korva.on("GET", "/api/pipelines/sales%2Fdaily", { body: {
      pipeline_id: id, pipeline_name: "Sales", description: "Daily sales", trigger_type: "file_upload",
      yaml_definition: { steps: [{ name: "read" }] },
      constraints: { max_rows_read: 0, max_rows_deleted: 5, max_diff_rows: null, enable_audit_trail: false },
      parameters: [{ name: "region", required: true, default_value: "EU" }, { name: "limit", type: "int" }],
    } });
    h.korva.on("GET", "/api/pipelines/sales%2Fdaily/runs", { body: { runs: [
      { run_id: "abcdef123456", status: "completed", created_at: 1700000000, duration_seconds: 5 },
      { run_id: "r2", status: "failed", started_at: 1700000100 },
    ] } });
    h.korva.on("GET", "/api/pipelines/sales%2Fdaily/files", { body: [{ file_id: "f1", file_name: "in.csv", file_type: "csv",
      file_size_bytes: 2048, direction: "upload" }] });
    await page.click('.view-pipeline-btn[data-pipeline-id="sales/daily"]');
    await page.waitForSelector("#pipeline-all-files .pipeline-file-row");
    const detail = await page.evaluate(() => {
      const box = document.getElementById("pipeline-detail");
      const table = (cls) => [...box.querySelectorAll(`table.${cls} tbody tr`)].map((tr) => [...tr.children].map((td) => td.textContent.trim()));
      return {
        shown: !document.getElementById("pipeline-detail-section").classList.contains("hidden"),
        listHidden: document.getElementById("pipelines-list-card").classList.contains("hidden"),
        title: box.querySelector("h3").textContent,
        badges: [...box.querySelector(".pipeline-badges").querySelectorAll(".badge")].map((b) => b.textContent),
        yaml: box.querySelector(".pipeline-code").textContent,
        chips: [...box.querySelectorAll(".pipeline-chip")].map((c) => c.textContent),
        parameters: table("pipeline-parameters"),
        history: table("pipeline-run-history"),
        files: box.querySelector("#pipeline-all-files").textContent.replace(/\s+/g, " ").trim(),
        footer: [...box.querySelectorAll(".pipeline-footer button")].map((b) => b.textContent),
      };
    });
    const started = await page.evaluate(() => [new Date(1700000000 * 1000).toLocaleString(), new Date(1700000100 * 1000).toLocaleString()]);
    assert.deepEqual(detail, {
      shown: true, listHidden: true, title: "Sales", badges: ["file_upload", "never run"],
      yaml: JSON.stringify({ steps: [{ name: "read" }] }, null, 2),
      chips: ["Max Rows Read: 0", "Max Rows Deleted: 5", "Audit Trail: Disabled"],
      parameters: [["region", "string", "Yes", "EU"], ["limit", "int", "No", "-"]],
      history: [["abcdef12", "completed", started[0], "5s", "Logs"], ["r2", "failed", started[1], "-", "Logs"]],
      files: "Pipeline Files (1) csv in.csv 2.0 KB · - uploaded Download",
      footer: ["📎 Upload & Run", "Audit Trail", "Cancel Active Run"],
    });

    h.korva.on("GET", "/api/pipelines/sales%2Fdaily/runs/abcdef123456/logs", { body: { logs: [
      { step_name: "load", level: "info", message: "m1" }, { level: "warn", message: "p1" },
      { step_name: "write", message: "w1" }, { step_name: "load", message: "m2" },
    ] } });
    await page.click(".view-run-logs-btn >> nth=0");
    await page.waitForSelector("#pipeline-run-status .pipeline-log-group");
    const log = await page.$$eval("#pipeline-run-status .pipeline-log-group", (groups) => groups.map((g) =>
      [g.querySelector(".pipeline-log-label").textContent, [...g.querySelectorAll(".log-message")].map((m) => m.textContent)]));
    assert.deepEqual(log, [["Pipeline", ["p1"]], ["load", ["m1", "m2"]], ["write", ["w1"]]]);
    assert.match(await page.textContent("#pipeline-run-status h3"), /Full Run Log\s+abcdef12/);

    // A second pipeline: the history refused (said so, not read as no runs), no definition, no
    // constraints, no parameters.
    h.korva.on("GET", "/api/pipelines/plain", { body: { pipeline_id: "plain", last_run: { status: "running" } } });
    h.korva.on("GET", "/api/pipelines/plain/runs", { status: 500, body: { detail: "no history" } });
    h.korva.on("GET", "/api/pipelines/plain/runs/x/logs", { body: [] });
    await page.click("#pipeline-run-status .back-to-list-btn");
    await page.click('.view-pipeline-btn[data-pipeline-id="plain"]');
    await page.waitForSelector("#pipeline-detail .pipeline-footer");
    const plain = await page.evaluate(() => {
      const box = document.getElementById("pipeline-detail");
      return { text: box.textContent.replace(/\s+/g, " "), headings: [...box.querySelectorAll("h4")].map((x) => x.textContent),
        start: box.querySelector(".start-pipeline-btn").textContent };
    });
    assert.deepEqual(plain.headings, ["Pipeline Definition", "Run History"]);
    assert.match(plain.text, /No YAML definition available/);
    assert.match(plain.text, /Failed to load run history: no history/);
    assert.doesNotMatch(plain.text, /No runs yet/);
    assert.match(plain.text, /running/);
    assert.equal(plain.start, "Start Pipeline");

    // Failures: the detail itself, and an empty log.
    h.korva.on("GET", "/api/pipelines/plain", { status: 404, body: { detail: "gone" } });
    await page.click("#pipeline-detail .back-to-list-btn");
    await page.click('.view-pipeline-btn[data-pipeline-id="plain"]');
    await page.waitForSelector("#pipeline-detail .error-message");
    assert.equal(await page.textContent("#pipeline-detail"), "Failed to load pipeline details: gone");
    await page.evaluate(() => window.pipelinesManager.showRunLogs("plain", "x"));
    await page.waitForFunction(() => document.getElementById("pipeline-run-status").textContent.includes("No log entries"));
  });

  test("create: the body for each way of filling the form", async () => {
    page = await openView(h, { admin: true });
    let bodies = [];
    h.korva.on("POST", "/api/pipelines", (record) => {
      bodies.push(record.json());
      return { body: { ok: true } };
    });
    const cases = [
      { name: "constraint 0 is sent, empty ones are not, no parameters", fields: { max_rows_read: "0" }, parameters: "",
        expect: { constraints: { max_rows_read: 0 }, parameters: null } },
      { name: "all constraints empty and [] parameters", fields: {}, parameters: " [] ",
        expect: { constraints: null, parameters: null } },
      { name: "an object for parameters", fields: { max_rows_created: "5", max_diff_rows: "10" }, parameters: '{"name": "x"}',
        expect: { constraints: { max_rows_created: 5, max_diff_rows: 10 }, parameters: null } },
      { name: "a parameter list", fields: { max_rows_deleted: "7" }, parameters: '[{"name": "region", "required": true}]', description: "About",
        trigger: "file_upload", expect: { constraints: { max_rows_deleted: 7 }, parameters: [{ name: "region", required: true }] } },
    ];
    for (const c of cases) {
      bodies = [];
      page.dialogs.length = 0;
      await page.click("#create-pipeline-btn");
      await page.fill('[name="pipeline_id"]', "daily_sales-2");
      await page.fill('[name="pipeline_name"]', "Daily sales");
      await page.fill('[name="description"]', c.description ?? "");
      await page.selectOption('[name="trigger_type"]', c.trigger ?? "manual");
      await page.fill('[name="yaml_definition"]', "steps: []");
      for (const name of ["max_rows_read", "max_rows_created", "max_rows_updated", "max_rows_deleted", "max_diff_rows"]) {
        await page.fill(`[name="${name}"]`, c.fields[name] ?? "");
      }
      await page.fill('[name="parameters"]', c.parameters);
      await page.click('#create-pipeline-form-element button[type="submit"]');
      assert.deepEqual(await waitForDialogs(page, 1), ["Pipeline created successfully!"], c.name);
      assert.deepEqual(bodies, [{ pipeline_id: "daily_sales-2", pipeline_name: "Daily sales", description: c.description ?? null,
        trigger_type: c.trigger ?? "manual", yaml_definition: "steps: []", ...c.expect }], c.name);
      assert.ok(await page.isHidden("#create-pipeline-section"), c.name);
      assert.ok(await page.isVisible("#pipelines-list-card"), c.name);
    }

    // Invalid parameters JSON: an alert, nothing sent, the button back.
    bodies = [];
    page.dialogs.length = 0;
    await page.click("#create-pipeline-btn");
    await page.fill('[name="pipeline_id"]', "x");
    await page.fill('[name="pipeline_name"]', "X");
    await page.fill('[name="yaml_definition"]', "steps: []");
    await page.fill('[name="parameters"]', "[oops");
    await page.click('#create-pipeline-form-element button[type="submit"]');
    const [invalid] = await waitForDialogs(page, 1);
    assert.match(invalid, /^Invalid parameters JSON: /);
    assert.equal(bodies.length, 0);
    assert.equal(await page.textContent('#create-pipeline-form-element button[type="submit"]'), "Create Pipeline");
    assert.equal(await page.isDisabled('#create-pipeline-form-element button[type="submit"]'), false);

    // A refusal of the server.
    h.korva.on("POST", "/api/pipelines", { status: 409, body: { detail: "Pipeline already exists" } });
    page.dialogs.length = 0;
    await page.fill('[name="parameters"]', "");
    await page.click('#create-pipeline-form-element button[type="submit"]');
    assert.deepEqual(await waitForDialogs(page, 1), ["Failed to create pipeline: Pipeline already exists"]);
    assert.equal(await page.textContent('#create-pipeline-form-element button[type="submit"]'), "Create Pipeline");
    assert.ok(await page.isVisible("#create-pipeline-section"));
  });

  test("create: the identifier rule holds in the browser and in the script", async () => {
    page = await openView(h, { admin: true });
    await page.click("#create-pipeline-btn");
    const input = page.locator('[name="pipeline_id"]');
    assert.equal(await input.getAttribute("pattern"), "[a-z0-9_\\-]+");
    // The browser compiles the pattern (with the v flag in current Chromium) and applies it.
    const validity = await input.evaluate((el) => ["Bad ID", "ok_id-1", "a.b"].map((value) => {
      el.value = value;
      return el.validity.patternMismatch;
    }));
    assert.deepEqual(validity, [true, false, true]);

    // Where the browser would not enforce it, the script refuses the id itself.
    await page.fill('[name="pipeline_name"]', "Name");
    await page.fill('[name="yaml_definition"]', "steps: []");
    for (const bad of ["Bad ID", "a/b", ""]) {
      page.dialogs.length = 0;
      await input.evaluate((el, value) => {
        el.removeAttribute("pattern");
        el.removeAttribute("required");
        el.value = value;
      }, bad);
      await page.click('#create-pipeline-form-element button[type="submit"]');
      assert.deepEqual(await waitForDialogs(page, 1), ["Unique identifier (lowercase, hyphens, underscores)"], bad);
    }
    assert.equal(sent(h, "POST", "/api/pipelines").length, 0);
  });

  test("delete asks through the shared dialog, then deletes and reloads", async () => {
    page = await openView(h, { admin: true, pipelines: [{ pipeline_id: "sales/daily", pipeline_name: "Sales <b>" }] });
    h.korva.on("DELETE", "/api/pipelines/sales%2Fdaily", { body: { ok: true } });
    await page.click(".delete-pipeline-btn");
    await page.waitForSelector("#delete-confirm-modal:not(.hidden)");
    assert.equal(await page.textContent("#delete-confirm-title"), "Delete Pipeline");
    assert.equal(await page.textContent("#delete-confirm-message"), 'Delete pipeline "\u2068Sales <b>\u2069"? This cannot be undone.');
    await page.click("#delete-confirm-cancel");
    assert.ok(await page.isHidden("#delete-confirm-modal"));
    assert.equal(sent(h, "DELETE", /^\/api\/pipelines\//).length, 0);

    await page.click(".delete-pipeline-btn");
    await page.click("#delete-confirm-ok");
    assert.deepEqual(await waitForDialogs(page, 1), ["Pipeline deleted successfully"]);
    assert.equal(sent(h, "DELETE", "/api/pipelines/sales%2Fdaily").length, 1);
    assert.equal(sent(h, "GET", "/api/pipelines").length, 2);
    assert.equal(await page.textContent("#delete-confirm-title"), "Delete Report");

    h.korva.on("DELETE", "/api/pipelines/sales%2Fdaily", { status: 403, body: { detail: "Admins only" } });
    await page.click(".delete-pipeline-btn");
    await page.click("#delete-confirm-ok");
    assert.deepEqual((await waitForDialogs(page, 2))[1], "Failed to delete pipeline: Admins only");
  });

  test("the banner polls every 10 s: four approvals name three and 'and 1 more'; Review opens Pipelines", async () => {
    let approvals = [];
    h.korva.on("GET", "/api/pipelines/pending-approvals", () => ({ body: approvals }));
    page = await h.open({ signedIn: true, clock: START });
    await page.waitForSelector("#app-shell.active");
    await waitForCount(h, "GET", "/api/pipelines/pending-approvals", 1);
    assert.ok(await page.isHidden("#global-pending-approvals"));

    approvals = ["A", "B", "C", "D"].map((name, i) => ({ run_id: `r${i}`, pipeline_id: `p${i}`, pipeline_name: name }));
    await page.clock.runFor(10000);
    await page.waitForSelector("#global-pending-approvals:not(.hidden)");
    assert.equal((await page.textContent("#global-pending-approvals")).replace(/\s+/g, " ").trim(),
      "⚠ 4 pipelines awaiting approval: A, B, C and 1 more Review in Pipelines");

    approvals = [{ run_id: "r9", pipeline_id: "only-id" }];
    await page.clock.runFor(10000);
    await page.waitForFunction(() => document.getElementById("global-pending-approvals").textContent.includes("1 pipeline awaiting"));
    assert.match(await page.textContent("#global-pending-approvals"), /1 pipeline awaiting approval:\s+only-id/);

    await page.click(".pending-banner-review");
    await page.waitForSelector("#view-pipelines.active");
    // the view shows the cards the poll already has, without waiting for its next tick
    await page.waitForSelector("#pending-approvals-container .pending-approval-card");
    assert.equal(await page.locator("#pending-approvals-container .pending-approval-card").count(), 1);

    approvals = [];
    await page.clock.runFor(10000);
    await page.waitForSelector("#global-pending-approvals.hidden", { state: "attached" });
    await page.waitForSelector("#pending-approvals-container.hidden", { state: "attached" });
  });

  test("approval cards: the diff, an expanded card surviving redraws, one request per double click", async () => {
    const manual = { run_id: "run-1", pipeline_id: "sync", pipeline_name: "Sync", approval_step: "write", started_by: "ana@example.com",
      started_at: 1700000000, approval_diff: { operation: "insert", affected_rows: 2, step_name: "write", exceeds_max: true,
        max_diff_rows: 1, preview: [{ id: 1, name: "x" }, { id: 2 }], current_state: { collection: "dbo.t", sample_rows: [{ id: 0 }] } } };
    const bare = { run_id: "run-2", pipeline_id: "bare", approval_diff: { current_state: { sample_rows: [] } } };
    let approvals = [manual];
    h.korva.on("GET", "/api/pipelines/pending-approvals", () => ({ body: { pending_approvals: approvals } }));
    // The approval's answer is held until the second click and the call beside it have landed.
    const approval = held({ body: { ok: true } });
    h.korva.on("POST", "/api/pipelines/sync/runs/run-1/approve", approval.reply);
    page = await openView(h, { clock: START, pipelines: [{ pipeline_id: "sync" }] });
    await page.waitForSelector(".pending-approval-card");
    const header = (await page.textContent(".pending-approval-header")).replace(/\s+/g, " ").trim();
    const when = await page.evaluate(() => new Date(1700000000 * 1000).toLocaleString());
    assert.equal(header, `⚠ Sync awaiting approval Step: write | Type: manual by ana ${when} Review`);

    await page.click(".pending-approval-toggle");
    await page.waitForSelector(".pending-approve-btn");
    const body = await page.evaluate(() => {
      const card = document.querySelector(".pending-approval-body");
      return { chips: [...card.querySelectorAll(".pipeline-chip")].map((c) => c.textContent),
        warning: card.querySelector(".pipeline-warning").textContent,
        tables: [...card.querySelectorAll(".diff-table-title")].map((t) => t.textContent),
        rows: [...card.querySelectorAll(".diff-table")].map((t) => t.querySelectorAll("tbody tr").length) };
    });
    assert.deepEqual(body, { chips: ["Step: write", "Operation: INSERT", "Affected rows: 2"],
      warning: "Warning: Row count exceeds maximum (1). Preview is truncated.",
      tables: ["Existing data in dbo.t (sample)", "Data to insert (2 rows)"], rows: [1, 2] });

    // A poll with a changed list redraws; the expanded card stays expanded, the other is closed.
    approvals = [manual, bare];
    await page.clock.runFor(10000);
    await page.waitForFunction(() => document.querySelectorAll(".pending-approval-card").length === 2);
    assert.deepEqual(await page.$$eval(".pending-approval-toggle", (b) => b.map((x) => x.textContent)), ["Collapse", "Review"]);
    await page.click('.pending-approval-toggle[data-run-id="run-2"]');
    await page.waitForFunction(() => document.querySelector('.pending-approval-card[data-run-id="run-2"] .pending-approval-body'));
    assert.match(await page.textContent('.pending-approval-card[data-run-id="run-2"]'), /Existing data: Table is empty/);
    await page.click('.pending-approval-toggle[data-run-id="run-2"]');
    await page.waitForFunction(() => !document.querySelector('.pending-approval-card[data-run-id="run-2"] .pending-approval-body'));

    // Approve, clicked twice while the request is pending: one request; the card closes.
    const listLoads = sent(h, "GET", "/api/pipelines").length;
    await page.dblclick(".pending-approve-btn");
    assert.ok(await page.isDisabled(".pending-reject-btn"));
    // Also a call that does not come through the (disabled) buttons posts nothing more.
    await page.evaluate(() => window.pipelinesManager._handlePendingApproval("sync", "run-1", "reject"));
    approvals = [bare];
    approval.release();
    await waitForCount(h, "POST", "/api/pipelines/sync/runs/run-1/approve", 1);
    await page.waitForFunction(() => document.querySelectorAll(".pending-approval-card").length === 1);
    await waitForCount(h, "GET", "/api/pipelines", listLoads + 1);
    const posts = sent(h, "POST", /\/approve$/);
    assert.equal(posts.length, 1);
    assert.deepEqual(posts[0].json(), { action: "approve" });
    assert.equal(await page.evaluate(() => window.pipelinesManager._expandedApprovals.has("run-1")), false);

    // A refused approval alerts and leaves the buttons usable.
    h.korva.on("POST", "/api/pipelines/bare/runs/run-2/approve", { status: 409, body: { detail: "Run is not paused" } });
    await page.click('.pending-approval-toggle[data-run-id="run-2"]');
    await page.waitForSelector('.pending-reject-btn[data-run-id="run-2"]');
    page.dialogs.length = 0;
    await page.click('.pending-reject-btn[data-run-id="run-2"]');
    assert.deepEqual(await waitForDialogs(page, 1), ["Failed to reject: Run is not paused"]);
    assert.equal(await page.isDisabled('.pending-reject-btn[data-run-id="run-2"]'), false);
  });

  test("a card's upload, by chooser and by drop; a poll while the chooser is open keeps the choice", async () => {
    const waiting = { run_id: "run-f", pipeline_id: "imp", pipeline_name: "Import", approval_type: "file_upload", approval_step: "upload",
      approval_diff: { allowed_types: ["csv", "xlsx"], message: "Send the price list" } };
    const other = { run_id: "run-o", pipeline_id: "other" };
    let approvals = [waiting];
    h.korva.on("GET", "/api/pipelines/pending-approvals", () => ({ body: approvals }));
    h.korva.on("POST", "/api/pipelines/imp/upload", { body: { ok: true } });
    h.korva.on("GET", "/api/pipelines/imp/status", { body: { run_id: "run-f", status: "running" } });
    page = await openView(h, { clock: START, pipelines: [{ pipeline_id: "imp" }] });
    await page.waitForSelector(".pending-approval-card");
    await page.click(".pending-approval-toggle");
    await page.waitForSelector(".pending-file-dropzone");
    assert.match(await page.textContent(".pending-approval-body"), /Send the price list\s+Click to upload a file or drag & drop/);
    assert.equal(await page.getAttribute(".pending-file-input", "accept"), ".csv,.xlsx");
    await page.evaluate(() => { document.querySelector(".pending-file-input").__marked = true; });

    // The chooser opens; a poll with a changed list arrives while it is open.
    const chooserOpened = page.waitForEvent("filechooser");
    await page.click(".pending-file-dropzone");
    const chooser = await chooserOpened;
    approvals = [waiting, other];
    const polls = sent(h, "GET", "/api/pipelines/pending-approvals").length;
    await page.clock.runFor(10000);
    await waitForCount(h, "GET", "/api/pipelines/pending-approvals", polls + 1);
    // The poll's answer has arrived once the banner counts both runs.
    await page.waitForFunction(() => document.getElementById("global-pending-approvals").textContent.includes("2 pipelines"));
    assert.equal(await page.evaluate(() => document.querySelector(".pending-file-input")?.__marked === true), true);
    assert.equal(await page.locator(".pending-approval-card").count(), 1);

    await chooser.setFiles({ name: "prices.csv", mimeType: "text/csv", buffer: Buffer.from("sku,price\n1,2\n") });
    const [upload] = await waitForCount(h, "POST", "/api/pipelines/imp/upload", 1);
    assert.equal(upload.searchParams.get("run_id"), "run-f");
    assert.deepEqual(upload.parts.map((p) => [p.name, p.filename, p.body.toString()]), [["file", "prices.csv", "sku,price\n1,2\n"]]);
    // Once the upload is through, the cards catch up with the server.
    await page.waitForFunction(() => document.querySelectorAll(".pending-approval-card").length === 2);

    // By drop: dragging over lights the zone, the drop uploads the first file.
    await page.click('.pending-approval-toggle[data-run-id="run-f"]');
    await page.waitForSelector(".pending-file-dropzone");
    const colours = await page.evaluate(() => {
      const zone = document.querySelector(".pending-file-dropzone");
      const transfer = new DataTransfer();
      transfer.items.add(new File(["a,b\n"], "dropped.csv", { type: "text/csv" }));
      const shown = () => [getComputedStyle(zone).backgroundColor, getComputedStyle(zone).borderTopColor];
      zone.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: transfer }));
      const over = shown();
      zone.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: transfer }));
      return { over, after: shown()[0] };
    });
    // The colours come from the style sheet: lit while a file is over the zone, plain after the drop.
    assert.deepEqual(colours, { over: ["rgba(32, 201, 151, 0.15)", "rgb(32, 201, 151)"], after: "rgba(0, 0, 0, 0)" });
    const uploads = await waitForCount(h, "POST", "/api/pipelines/imp/upload", 2);
    assert.equal(uploads[1].parts[0].filename, "dropped.csv");
  });

  test("markup and quotes from the server stay text in the list, detail, cards and banner", async () => {
    const evil = HOSTILE;
    h.korva.on("GET", "/api/pipelines/pending-approvals", { body: [
      { run_id: evil, pipeline_id: evil, pipeline_name: evil, approval_type: evil, approval_step: evil, started_by: evil,
        approval_diff: { operation: evil, affected_rows: evil, step_name: evil, exceeds_max: true, max_diff_rows: evil,
          preview: [{ [evil]: evil }], current_state: { collection: evil, sample_rows: [{ [evil]: evil }] } } },
      { run_id: "f", pipeline_id: evil, pipeline_name: evil, approval_type: "file_upload",
        approval_diff: { allowed_types: [evil], message: evil } },
    ] });
    const pipeline = { pipeline_id: evil, pipeline_name: evil, description: evil, trigger_type: evil, step_count: evil,
      last_run: { status: evil, run_id: evil } };
    page = await openView(h, { admin: true, pipelines: [pipeline] });
    await page.waitForSelector(".pending-approval-card");
    await page.$$eval(".pending-approval-toggle", (buttons) => buttons.forEach((b) => b.click()));
    await page.waitForFunction(() => document.querySelectorAll(".pending-approval-body").length === 2);
    await page.waitForSelector("#global-pending-approvals:not(.hidden)");
    await assertNothingInjected(assert, page, "#pipelines-list, #pending-approvals-container, #global-pending-approvals", evil);
    assert.equal(await page.getAttribute(".pending-file-input", "accept"), `.${evil}`);
    assert.equal(await page.getAttribute(".view-run-btn", "data-run-id"), evil);

    const path = `/api/pipelines/${encodeURIComponent(evil)}`;
    h.korva.on("GET", path, { body: { ...pipeline, yaml_definition: evil, constraints: { max_rows_read: evil },
      parameters: [{ name: evil, type: evil, default_value: evil }] } });
    h.korva.on("GET", `${path}/runs`, { body: [{ run_id: evil, status: evil, duration_seconds: 3 }] });
    h.korva.on("GET", `${path}/files`, { body: [{ file_id: evil, file_name: evil, file_type: evil, step_name: evil, direction: evil }] });
    await page.click(".view-pipeline-btn");
    await page.waitForSelector("#pipeline-all-files .pipeline-file-row");
    await assertNothingInjected(assert, page, "#pipeline-detail", evil);
    assert.equal(await page.getAttribute("#pipeline-all-files .download-file-btn", "data-file-id"), evil);
    assert.equal(await page.textContent("#pipeline-detail .pipeline-code"), evil);
  });

  test("after the shell's refresh, one click on Start starts one run", async () => {
    page = await openView(h, { pipelines: [{ pipeline_id: "quick" }] });
    h.korva.on("POST", "/api/pipelines/quick/start", { body: { ok: true } });
    h.korva.on("GET", "/api/pipelines/quick/status", { body: { run_id: "r", status: "completed" } });
    await page.click("#refresh-cache-btn");
    await waitForCount(h, "GET", "/api/pipelines", 2);
    await page.waitForSelector("#pipelines-list .start-pipeline-btn");
    await page.click(".start-pipeline-btn");
    await waitForCount(h, "GET", "/api/pipelines/quick/status", 1);
    await page.waitForTimeout(200);
    assert.equal(sent(h, "POST", "/api/pipelines/quick/start").length, 1);
    assert.deepEqual(sent(h, "POST", "/api/pipelines/quick/start")[0].json(), {});
  });
});
