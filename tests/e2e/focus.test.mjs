// Where the focus goes in the real window, with the keys as WebKitGTK delivers them: closing a
// section gives it back to the control that opened it and opening one moves it inside, a deletion
// leaves it on the neighbouring item, the polls leave it (and a selection) where it is, and every
// control that acts on a click is reached by Tab and acts on Enter and Space. One session signed
// in as an administrator walks all cases; the shell's polls are run by calling them.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, test } from "../support/bounded.mjs";

import { Companion } from "../web/connected_apps_support.mjs";
import { acceptAlert as acceptAlertOf, runPastNotices, signIn, startWindow, until } from "./signed_in_window.mjs";

const ENTER = "\uE007";
const TAB = "\uE004";
const key = (value) => [{ type: "keyDown", value }, { type: "keyUp", value }];

// Three items per list: the middle one is deleted, and the focus goes to the last one's control.
const three = (make) => [1, 2, 3].map(make);
const REPORTS = three((i) => ({ report_id: `rep${i}`, report_name: `Report ${i}`, queries: [], parameters: [] }));
const PIPELINES = three((i) => ({ pipeline_id: `p${i}`, pipeline_name: `Pipeline ${i}`, parameters: [],
  trigger_type: i === 1 ? "file_upload" : "manual" }));
const TOOLS = three((i) => ({ id: `t${i}`, name: `tool_${i}`, display_name: `Tool ${i}`, auth_type: "none", enabled: true,
  endpoint_names: [] }));
const REFS = three((i) => ({ id: `f${i}`, name: `ref_${i}`, display_name: `Reference ${i}`, file_type: "txt", content_size: 1 }));
const SYNCS = three((i) => ({ sync_id: `s${i}`, sync_name: `Sync ${i}`, bridge_name: "", containers: [], collection: "t" }));
const APPS = three((i) => ({ id: `a${i}`, name: `App ${i}`, auth_type: "api_key", enabled: true, revoked_at: null, permissions: {} }));
const USERS = three((i) => ({ assignment_id: `u${i}`, display_name: `User ${i}`, email: `u${i}@example.com`, role: "Reader",
  principal_type: "User" }));
const BRIDGES = three((i) => ({ name: `b${i}`, system: "MSSQL", display_name: `Bridge ${i}`, configured_fields: ["host"] }));
// Two runs on the dashboard: the first drawn open, the second collapsed.
const DASHBOARD = { summary: {}, entries: [1, 2].map((i) => ({ audit_id: `au${i}`, run_id: `run${i}`, pipeline_id: "p1",
  pipeline_name: `Pipeline ${i}`, operation: "insert", step_name: "write", target_collection: "t", affected_row_count: 1,
  reverted: false })) };
const FILES = { total: 1, files: [{ file_id: "file1", pipeline_id: "p1", pipeline_name: "Pipeline 1", filename: "a.csv",
  file_type: "csv", size: 3 }] };
const APPROVAL = { run_id: "run9", pipeline_id: "p9", pipeline_name: "Pipeline 2", approval_step: "write" };

// The lists the fake server holds; a DELETE takes the item out, so the list is drawn without it.
function serveLists(korva) {
  const lists = [
    { path: "/api/reports", key: "reports", items: REPORTS, id: "report_id", del: /^\/api\/reports\/([^/]+)$/ },
    { path: "/api/pipelines", key: "pipelines", items: PIPELINES, id: "pipeline_id", del: /^\/api\/pipelines\/([^/]+)$/ },
    { path: "/api/tools", items: TOOLS, id: "id", del: /^\/api\/tools\/([^/]+)$/ },
    { path: "/api/file-references", items: REFS, id: "id", del: /^\/api\/file-references\/([^/]+)$/ },
    { path: "/api/data-syncs", items: SYNCS, id: "sync_id", del: /^\/api\/data-syncs\/([^/]+)$/ },
    { path: "/api/admin/applications", key: "applications", items: APPS, id: "id", del: /^\/api\/admin\/applications\/([^/]+)$/ },
    { path: "/api/admin/users", key: "users", items: USERS, id: "assignment_id", del: /^\/api\/admin\/users\/([^/]+)$/ },
  ];
  for (const list of lists) {
    let items = list.items;
    korva.on("GET", list.path, () => ({ body: list.key ? { [list.key]: items } : items }));
    korva.on("DELETE", list.del, (request) => {
      const id = decodeURIComponent(list.del.exec(request.path)[1]);
      items = items.filter((item) => item[list.id] !== id);
      return { body: { ok: true } };
    });
  }
  let bridges = BRIDGES;
  korva.on("GET", "/api/bridges/status", () => ({ body: { bridges } }));
  korva.on("GET", "/api/secrets/list", () => ({ body: { secrets: bridges.map((b) => `mssql.${b.name}.host`) } }));
  korva.on("DELETE", /^\/api\/secrets\//, (request) => {
    bridges = bridges.filter((b) => !request.path.endsWith(`/mssql.${b.name}.host`));
    return { body: { ok: true } };
  });
  korva.on("GET", "/api/templates", { body: { templates: [] } });
  korva.on("GET", /^\/api\/pipelines\/p\d$/, (request) => ({ body: PIPELINES.find((p) => request.path.endsWith(`/${p.pipeline_id}`)) }));
  korva.on("GET", /^\/api\/pipelines\/p\d\/runs$/, { body: { runs: [] } });
  korva.on("GET", "/api/pipelines/audit/dashboard", { body: DASHBOARD });
  korva.on("GET", "/api/pipelines/files", { body: FILES });
  korva.on("GET", /^\/api\/tools\/t\d$/, { body: { ...TOOLS[0], definition: { endpoints: [] } } });
  korva.on("GET", "/api/admin/signing-secret", { body: { signing_secret: "s3cr3t" } });
  korva.on("GET", "/api/pipelines/pending-approvals", { body: { pending_approvals: [APPROVAL] } });
}

// How each section opens and closes, by its buttons; the section that shows between.
const SECTIONS = [
  { name: "Reports Create", view: "reports", open: "#create-report-btn", section: "#create-report-section", close: "#cancel-create-btn" },
  { name: "Reports Execute", view: "reports", open: '.execute-report-btn[data-report-id="rep1"]', section: "#execute-report-section",
    close: "#cancel-execute-btn" },
  { name: "Pipelines Create", view: "pipelines", open: "#create-pipeline-btn", section: "#create-pipeline-section",
    close: ".cancel-create-pipeline-btn" },
  { name: "Pipelines Details", view: "pipelines", open: '.view-pipeline-btn[data-pipeline-id="p2"]', section: "#pipeline-detail-section",
    close: "#pipeline-detail-section .back-to-list-btn" },
  { name: "Pipelines Write Operations", view: "pipelines", open: "#write-ops-dashboard-btn", section: "#pipeline-write-dashboard-section",
    close: "#pipeline-write-dashboard-section .back-to-list-btn" },
  { name: "App Registrations Register", view: "applications", open: "#register-app-btn", section: "#register-app-section",
    close: "#cancel-register-btn" },
  { name: "App Registrations Edit", view: "applications", open: '.app-edit-btn[data-app-id="a1"]', section: "#register-app-section",
    close: "#cancel-register-btn" },
  { name: "Tools Create", view: "tools", open: "#create-tool-btn", section: "#create-tool-section", close: "#tool-form-cancel-btn" },
  { name: "Tools View", view: "tools", open: '.tool-view-btn[data-tool-id="t1"]', section: "#tool-detail-section",
    close: "#close-tool-detail-btn" },
  { name: "File Refs Create", view: "file-refs", open: "#create-file-ref-btn", section: "#create-file-ref-section",
    close: '#create-file-ref-section [data-action="cancel-form"]' },
  { name: "Data Syncs Create", view: "data-syncs", open: "#create-sync-btn", section: "#sync-form-section", close: "#cancel-sync-form-btn" },
  { name: "Data Syncs Edit", view: "data-syncs", open: '.sync-edit-btn[data-sync-id="s1"]', section: "#sync-form-section",
    close: "#cancel-sync-form-btn" },
  { name: "Users Invite", view: "users", open: "#invite-user-btn", section: "#invite-user-section", close: "#cancel-invite-btn" },
];

// Each deletion asks in the shared dialog or inline; the focus then belongs on the third item.
const DELETIONS = [
  { view: "secrets", gone: '[data-bridge="b2"]', remove: '[data-action="delete-bridge"][data-bridge="b2"]', next: '[data-action="delete-bridge"][data-bridge="b3"]' },
  { view: "reports", gone: '[data-report-id="rep2"]', remove: '.delete-report-btn[data-report-id="rep2"]', next: '.delete-report-btn[data-report-id="rep3"]' },
  { view: "pipelines", gone: '.pipeline-row[data-pipeline-id="p2"]', remove: '.delete-pipeline-btn[data-pipeline-id="p2"]', next: '.delete-pipeline-btn[data-pipeline-id="p3"]' },
  { view: "tools", gone: '[data-tool-id="t2"]', remove: '.tool-delete-btn[data-tool-id="t2"]', next: '.tool-delete-btn[data-tool-id="t3"]' },
  { view: "file-refs", gone: '[data-id="f2"]', remove: '.file-ref-delete-btn[data-id="f2"]', next: '.file-ref-delete-btn[data-id="f3"]' },
  { view: "data-syncs", gone: '[data-sync-id="s2"]', remove: '.sync-delete-btn[data-sync-id="s2"]', next: '.sync-delete-btn[data-sync-id="s3"]' },
  { view: "applications", gone: '[data-app-id="a2"]', remove: '.app-delete-btn[data-app-id="a2"]', yes: ".confirm-delete-yes", no: ".confirm-delete-no", next: '.app-delete-btn[data-app-id="a3"]' },
  { view: "users", gone: '[data-assignment-id="u2"]', remove: '.user-remove-btn[data-assignment-id="u2"]', yes: ".user-remove-yes",
    no: ".user-remove-cancel", next: '.user-remove-btn[data-assignment-id="u3"]' },
];

describe("the focus in the real window", () => {
  let win;
  let driver;

  before(async () => {
    win = await startWindow();
    driver = win.driver;
    win.korva.roles = ["Admin"];
    serveLists(win.korva);
    await signIn(win);
    await driver.resize({ width: 1280, height: 800 });
  });
  after(async () => win?.stop());

  const press = (...values) => driver.command("POST", "/actions",
    { actions: [{ type: "key", id: "keyboard", actions: values.flatMap(key) }] });
  const acceptAlert = () => acceptAlertOf(driver);
  const check = (script, args) => runPastNotices(driver, script, args);
  const shown = (selector) => check(`const e = document.querySelector(arguments[0]);
    return !!e && e.getClientRects().length > 0 && !e.disabled`, [selector]);
  const focus = async (selector) => {
    await until(selector, () => shown(selector));
    await check("document.querySelector(arguments[0]).focus()", [selector]);
  };
  const activeMatches = (selector) => check("return document.activeElement?.matches(arguments[0]) ?? false", [selector]);
  const active = () => check(`const e = document.activeElement;
    return e === document.body ? "body" : (e?.id ? "#" + e.id : e?.className || e?.tagName) ?? null`);
  const show = async (view) => {
    await check(`window.App.switchView(arguments[0])`, [view]);
    await until(`the ${view} view`, () => check(`return document.getElementById("view-" + arguments[0]).classList.contains("active")`, [view]));
  };

  test("closing a section gives the focus back to its opener; opening one moves it inside", async () => {
    const seen = [];
    for (const c of SECTIONS) {
      await show(c.view);
      await focus(c.open);
      await press(ENTER);
      await until(`${c.name} shown`, () => shown(c.section));
      await until(`${c.name} closable`, () => shown(c.close));
      const inside = await check("return document.querySelector(arguments[0]).contains(document.activeElement)", [c.section]);
      await focus(c.close);
      await press(ENTER);
      await until(`${c.name} closed`, async () => !(await shown(c.section)));
      seen.push({ name: c.name, inside, back: (await activeMatches(c.open)) || await active() });
    }
    assert.deepEqual(seen, SECTIONS.map((c) => ({ name: c.name, inside: true, back: true })));
  });

  test("after a deletion confirmed by keys the focus is on the neighbouring item", async () => {
    const seen = [];
    for (const c of DELETIONS) {
      await show(c.view);
      await focus(c.remove);
      await press(ENTER);
      if (c.yes) {
        await until(`${c.view}: the question`, () => shown(c.yes));
        // It starts on its safe answer; the test then chooses Yes.
        const asked = await activeMatches(c.no);
        await focus(c.yes);
        seen.push({ view: c.view, step: "the question's Cancel has the focus", ok: asked });
      } else {
        await until(`${c.view}: the dialog`, () => shown("#delete-confirm-ok"));
        await focus("#delete-confirm-ok");
      }
      await press(ENTER);
      await until(`${c.view}: the item deleted`, async () => !(await check("return !!document.querySelector(arguments[0])", [c.gone])));
      await until(`${c.view}: the list drawn`, () => shown(c.next));
      await acceptAlert();
      const landed = await until(`${c.view}: the focus on the next item`, () => activeMatches(c.next)).catch(() => false);
      seen.push({ view: c.view, step: "after the deletion", ok: landed || await active() });
    }
    assert.deepEqual(seen, DELETIONS.flatMap((c) => [
      ...(c.yes ? [{ view: c.view, step: "the question's Cancel has the focus", ok: true }] : []),
      { view: c.view, step: "after the deletion", ok: true }]));
  });

  test("Reveal Signing Secret hands the focus to the secret's Copy", async () => {
    await show("settings");
    await focus("#reveal-signing-secret-btn");
    await press(ENTER);
    await until("the secret", () => shown("#copy-signing-secret-btn"));
    assert.equal(await active(), "#copy-signing-secret-btn");
  });

  // Tab until the focus is on an element matching `selector` (at most `limit` presses).
  const tabTo = async (selector, limit = 60) => {
    for (let i = 0; i < limit; i += 1) {
      await press(TAB);
      if (await activeMatches(selector)) return true;
    }
    return false;
  };
  const ring = () => check("return getComputedStyle(document.activeElement).outlineStyle !== 'none'");

  // Each part reaches its control by Tab and acts on it by keys; a step that fails ends its part
  // and is recorded, so every part is tried and the table says which step failed.
  const PARTS = [
    { name: "chat history", steps: async (seen) => {
      await show("chat");
      const older = await check(`const chat = window.Chat;
        chat.createNewThread(); const first = chat.activeThreadId; chat.createNewThread(); return first;`);
      const item = `.chat-thread-item[data-thread-id="${older}"]`;
      await focus("#new-chat-btn");
      seen.open = await tabTo(`${item} *`, 6);
      seen.ring = await ring();
      await press(ENTER);
      seen.opened = await check("return window.Chat.activeThreadId === arguments[0]", [older]);
      seen.deleteReached = await tabTo(`${item} .chat-thread-delete`, 3);
      seen.deleteShown = await check("return getComputedStyle(document.activeElement).visibility === 'visible'");
      await press(ENTER);
      seen.deleted = await check("return !window.Chat.threads.some((t) => t.id === arguments[0])", [older]);
      seen.focusKept = await check("return document.getElementById('view-chat').contains(document.activeElement)");
    } },
    { name: "files group", steps: async (seen) => {
      await show("files");
      await until("the files", () => shown(".files-group-header"));
      await focus("#refresh-cache-btn");
      seen.reached = await tabTo(".files-group-header");
      seen.ring = await ring();
      await press(ENTER);
      seen.collapsed = await check("return document.querySelector('.files-group-body').classList.contains('hidden')");
      await press(" ");
      seen.opened = await check("return !document.querySelector('.files-group-body').classList.contains('hidden')");
      seen.focusKept = await activeMatches(".files-group-header");
    } },
    { name: "write operations run", steps: async (seen) => {
      await show("pipelines");
      await focus("#write-ops-dashboard-btn");
      await press(ENTER);
      const run = '.audit-run-card[data-run-id="run2"]';
      await until("the dashboard", () => shown(run));
      seen.reached = await tabTo(`${run} .dashboard-run-toggle *, ${run} .dashboard-run-toggle`, 30);
      seen.ring = await ring();
      await press(ENTER);
      seen.opened = await until("the run's operations", () => shown(`${run} .dashboard-view-audit-btn`));
      seen.focusKept = await check("return !!document.activeElement.closest(arguments[0])", [run]);
    } },
    { name: "start dialog drop zone", steps: async (seen) => {
      await show("pipelines");
      const back = "#pipeline-write-dashboard-section .back-to-list-btn";
      if (await shown(back)) {
        await focus(back);
        await press(ENTER);
      }
      await focus('.start-pipeline-btn[data-pipeline-id="p1"]');
      await press(ENTER);
      await until("the start dialog", () => shown("#start-modal-dropzone"));
      // The chooser itself is not opened: the input's click is counted instead.
      await check(`window.__chooser = 0;
        document.querySelector(".start-modal-file-input").click = () => { window.__chooser += 1; };`);
      seen.reached = await tabTo("#start-modal-dropzone", 6);
      seen.ring = await ring();
      if (!seen.reached) return;
      await press(ENTER);
      await press(" ");
      seen.chooser = await check("return window.__chooser");
      await press("\uE00C");
    } },
  ];
  const WANTED = {
    "chat history": { open: true, ring: true, opened: true, deleteReached: true, deleteShown: true, deleted: true, focusKept: true },
    "files group": { reached: true, ring: true, collapsed: true, opened: true, focusKept: true },
    "write operations run": { reached: true, ring: true, opened: true, focusKept: true },
    "start dialog drop zone": { reached: true, ring: true, chooser: 2 },
  };

  test("what acts on a click is reached by Tab, shows its focus and acts on Enter and Space", async () => {
    const seen = {};
    for (const part of PARTS) {
      seen[part.name] = {};
      try {
        await part.steps(seen[part.name]);
      } catch (error) {
        seen[part.name].failed = String(error.message ?? error).slice(0, 120);
      }
    }
    assert.deepEqual(seen, WANTED);
  });

  test("a poll that brings nothing new leaves the focus and the selection where they are", async () => {
    // The banner: its Review keeps the focus through the shell's poll.
    await show("secrets");
    await until("the banner", () => shown(".pending-banner-review"));
    await focus(".pending-banner-review");
    const poll = "const app = window.App; await (app.refreshPendingApprovals ?? app._fetchGlobalPendingApprovals).call(app);";
    await driver.executeAsync(poll);
    await driver.executeAsync(poll);
    const review = await activeMatches(".pending-banner-review");

    // Connected Apps: a pending request's Approve keeps the focus, its code the selection.
    await show("connected-apps");
    const companion = new Companion("127.0.0.1:8443", "Focus Add-in");
    const { pairing_code: code } = await companion.startPairing();
    await until("the request", () => shown(`[data-action="quickApprove"][data-pairing-code="${code}"]`));
    const pendingPoll = "await window.ConnectedApps.loadPendingPairings();";
    await focus(`[data-action="quickApprove"][data-pairing-code="${code}"]`);
    await driver.executeAsync(pendingPoll);
    await driver.executeAsync(pendingPoll);
    const approve = await activeMatches(`[data-action="quickApprove"][data-pairing-code="${code}"]`);
    await check(`const range = document.createRange();
      range.selectNodeContents(document.querySelector("#pending-pairings-list .pairing-code"));
      getSelection().removeAllRanges(); getSelection().addRange(range);`);
    await driver.executeAsync(pendingPoll);
    const selected = await check("return getSelection().toString()");
    // The companion's kept-alive connection to the program's proxy ends with it.
    http.globalAgent.destroy();
    assert.deepEqual({ review, approve, selected }, { review: true, approve: true, selected: code });
  });
});
