// The focus stays with the user in the real window, with real X key events as WebKitGTK delivers
// them: a control that starts an action keeps it while the action runs and after, a select or a
// field whose change draws its own container anew keeps it across the redraw (and its keys keep
// working), and in a narrow window the control Tab reaches is never hidden under the navigation
// bar. One session signed in as an administrator walks all cases; answers the cases look at while
// they are on their way are held by the fake server until the case lets them go.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import http from "node:http";
import { after, before, describe, test } from "../support/bounded.mjs";

import { Companion } from "../web/connected_apps_support.mjs";
import { acceptAlert as acceptAlertOf, keepPointer, runPastNotices, signIn, startWindow, until } from "./signed_in_window.mjs";


const REPORTS = [{ report_id: "rep1", report_name: "Report 1", queries: [{ collection: "t" }], parameters: [] }];
const PIPELINES = [1, 2, 3].map((i) => ({ pipeline_id: `p${i}`, pipeline_name: `Pipeline ${i}`, parameters: [],
  trigger_type: "manual" }));
const USERS = [1, 2].map((i) => ({ assignment_id: `u${i}`, display_name: `User ${i}`, email: `u${i}@example.com`,
  role: "Reader", principal_type: "User" }));
// Its Disable answered, the tool is listed disabled.
const TOOLS = [{ id: "t1", name: "weather", display_name: "Weather", auth_type: "api_key", enabled: true, endpoint_names: [] }];
const MSSQL = { template_id: "MSSQL/auth", category: "auth", requires: { secrets: [{ key: "mssql.host" }] } };

// An answer the fake server gives only once the test lets it go.
function held() {
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  return { gate, release };
}

// The dashboard as filtered: one run, whose write is of the operation asked for.
function dashboard(request) {
  const operation = request.searchParams.get("operation") || "insert";
  return { body: { summary: { total_creates: 1 }, entries: [{ audit_id: 1, run_id: "run1", pipeline_id: "p1",
    pipeline_name: "Pipeline 1", operation, step_name: "write", target_collection: "t", affected_row_count: 1, reverted: false }] } };
}

// ---- real key events on the X screen ----
const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();

// The pointer this file moves is put back for the files after it.
keepPointer();

describe("the focus stays with the user in the real window", () => {
  let win;
  let driver;
  let korva;

  before(async () => {
    win = await startWindow();
    driver = win.driver;
    korva = win.korva;
    korva.roles = ["Admin"];
    korva.on("GET", "/api/reports", { body: { reports: REPORTS } });
    korva.on("GET", "/api/pipelines", { body: { pipelines: PIPELINES } });
    korva.on("GET", /^\/api\/pipelines\/p\d\/status$/, { body: { run_id: "r1", status: "running", steps: [] } });
    korva.on("GET", "/api/pipelines/audit/dashboard", dashboard);
    korva.on("DELETE", "/api/pipelines/audit/bulk-delete", { body: { deleted_count: 1 } });
    korva.on("GET", "/api/tools", () => ({ body: TOOLS }));
    korva.on("GET", "/api/admin/users", { body: { users: USERS } });
    korva.on("PATCH", /^\/api\/admin\/users\/u\d\/role$/, { body: { ok: true } });
    korva.on("GET", "/api/admin/telemetry", { body: { enabled: false, env_enabled: true } });
    korva.on("GET", "/api/admin/signing-secret", { body: { signing_secret: "s3cr3t" } });
    korva.on("GET", "/api/templates", { body: { templates: [MSSQL] } });
    korva.on("GET", "/api/secrets/list", { body: { secrets: [] } });
    korva.on("GET", "/api/bridges/status", { body: { bridges: [] } });
    korva.on("POST", "/api/secrets/add", { status: 500, body: { detail: "store unavailable" } });
    await signIn(win);
    await resize(1280, 800);
  });
  after(async () => win?.stop());

  async function resize(width, height) {
    // At the screen's corner, so the window's place is known; the X pointer over the window gives
    // it the keyboard (Xvfb has no window manager).
    await driver.resize({ x: 0, y: 0, width, height });
    const rect = await driver.command("GET", "/window/rect");
    xdotool("mousemove", "--sync", String(rect.x + Math.round(width / 2)), String(rect.y + 10));
  }
  // A real key event; the page has handled it once it answers the next script.
  const press = (...keys) => {
    for (const name of keys) xdotool("key", name);
  };

  const acceptAlert = () => acceptAlertOf(driver);
  const alertText = async () => {
    try {
      return await driver.command("GET", "/alert/text");
    } catch {
      return null;
    }
  };
  const check = (script, args) => runPastNotices(driver, script, args);
  const shown = (selector) => check(`const e = document.querySelector(arguments[0]);
    return !!e && e.getClientRects().length > 0`, [selector]);
  const focus = async (selector) => {
    await until(selector, () => shown(selector));
    await check("document.querySelector(arguments[0]).focus()", [selector]);
  };
  // Where the focus is: the focused element's id (or class), "body" when it fell there.
  const active = () => check(`const e = document.activeElement;
    return !e || e === document.body ? "body" : e.id ? "#" + e.id : "." + String(e.className).split(" ").join(".")`);
  const activeMatches = (selector) => check("return document.activeElement?.matches(arguments[0]) ?? false", [selector]);
  const show = async (view) => {
    await check("window.App.switchView(arguments[0]);", [view]);
    await until(`the ${view} view`, () => check(`return document.getElementById("view-" + arguments[0]).classList.contains("active")`, [view]));
  };
  // Once the page has drawn a frame after what it was handed: what a key did is on screen.
  const drawn = () => driver.executeAsync("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
  // Tab, once the page has moved the focus (the X event and the driver's scripts reach the page
  // apart, so the move itself is waited for).
  const tab = async () => {
    await check("window.__from = document.activeElement;");
    press("Tab");
    await until("the focus moved by Tab", () => check("return document.activeElement !== window.__from"));
    await drawn();
  };

  // Each action's control is reached, started by its key, looked at while its answer is held (when
  // it waits for one) and after it ended. `busy` is where the focus is while it runs, `after` where
  // it is once it ended.
  const ACTIONS = [
    { name: "Run Report", view: "reports", key: "Return", control: "#run-report-btn",
      open: async () => {
        await until("the report", () => shown('.execute-report-btn[data-report-id="rep1"]'));
        await check(`document.querySelector('.execute-report-btn[data-report-id="rep1"]').click();`);
      },
      hold: ["POST", "/api/reports/rep1/execute", { body: { result_type: "table", data: [{ a: 1 }] } }],
      ended: () => shown("#report-results table") },
    { name: "Start", view: "pipelines", key: "Return", control: '.start-pipeline-btn[data-pipeline-id="p2"]',
      hold: ["POST", "/api/pipelines/p2/start", { body: { run_id: "r1" } }],
      // The run's view opens, its status drawn, and holds the focus.
      ended: () => shown("#pipeline-run-status .back-to-list-btn"), afterInside: "#pipeline-run-section" },
    { name: "telemetry switch", view: "settings", key: "space", control: "#telemetry-toggle",
      // The view reads the setting on each visit: the switch is pressed once it shows it.
      open: () => until("the telemetry setting", () => check(`return document.getElementById("telemetry-status-text").textContent === "Disabled"`)),
      hold: ["POST", "/api/admin/telemetry/toggle", { body: { enabled: true } }],
      ended: () => check(`return document.getElementById("telemetry-toggle").checked
        && !document.getElementById("telemetry-toggle").hasAttribute("aria-busy")`) },
    // The list is drawn again with Enable where Disable was, and that has the focus.
    { name: "a tool's Disable", view: "tools", key: "Return", control: '.tool-toggle-btn[data-tool-id="t1"]',
      hold: ["POST", "/api/tools/t1/disable", { body: {} }],
      open: () => until("the tool", () => shown('.tool-toggle-btn[data-tool-id="t1"]')),
      answering: () => {
        TOOLS[0].enabled = false;
      },
      ended: () => shown('.tool-toggle-btn[data-tool-id="t1"][data-action="enable"]') },
    { name: "Discover Columns", view: "data-syncs", key: "Return", control: "#discover-columns-btn",
      open: async () => {
        await check(`document.getElementById("create-sync-btn").click();`);
        await until("the sync form", () => shown("#sync-id-input"));
        await check(`const set = (id, value) => { document.getElementById(id).value = value; };
          set("sync-id-input", "s1"); set("sync-name-input", "Sync 1");
          for (const [id, value] of [["sync-bridge-select", "b1"], ["sync-collection-select", "t"]]) {
            const select = document.getElementById(id);
            select.add(new Option(value, value));
            select.value = value;
          }`);
      },
      hold: ["POST", "/api/data-syncs/discover-target", { body: { columns: ["a"], fields: [{ name: "a", writable: true }] } }],
      ended: () => check(`return document.getElementById("discover-columns-status")?.textContent === "Found 1 column(s)."`) },
    // The form as Discover Columns left it.
    { name: "Create Sync", view: "data-syncs", key: "Return", control: "#save-sync-btn",
      // The server refuses it: the notice says so, which the user closes, and the form stays.
      hold: ["POST", "/api/data-syncs", { status: 500, body: { detail: "no such bridge" } }],
      ended: async () => (await alertText())?.startsWith("Failed to save sync") && acceptAlert() },
    { name: "Save Bridge", view: "secrets", key: "Return", control: "#bridge-save-btn",
      open: async () => {
        await focus("#add-bridge-btn");
        press("Return");
        await until("the bridge form", () => shown("#bridge-name-input"));
        await check(`for (const [id, value] of [["bridge-name-input", "prod"], ["field-host", "db.example"]]) {
          const field = document.getElementById(id);
          field.value = value;
          field.dispatchEvent(new Event("input", { bubbles: true }));
        }`);
      },
      // Every credential refused: the notice says so and the form stays.
      ended: async () => (await alertText())?.startsWith("Failed to save bridge") && acceptAlert() },
  ];

  test("a control that starts an action keeps the focus while the action runs and after it ended", async () => {
    const seen = [];
    for (const c of ACTIONS) {
      const row = { name: c.name };
      seen.push(row);
      await show(c.view);
      const hold = held();
      if (c.hold) {
        const [method, path, reply] = c.hold;
        korva.on(method, path, async () => {
          await hold.gate;
          return reply;
        });
      }
      await c.open?.();
      await focus(c.control);
      const mark = korva.mark();
      press(c.key);
      if (c.hold) {
        await until(`${c.name}: its request`, () => korva.receivedSince(mark, c.hold[1]).length === 1);
        await drawn();
        row.busy = (await activeMatches(c.control)) && (await check("return document.activeElement.getAttribute('aria-busy')")) === "true"
          ? "on the busy control" : await active();
        c.answering?.();
        hold.release();
      }
      await until(`${c.name}: its end`, c.ended);
      await drawn();
      const where = c.afterInside ?? c.control;
      row.after = (await check("return document.activeElement?.closest(arguments[0]) !== null", [where])) ? "kept" : await active();
    }
    // A question opened from the form it failed in (Escape over changed fields) gives the focus
    // back to the control it was asked from; discarding, the form's opener has it.
    press("Escape");
    await until("the discard question", () => shown("#delete-confirm-ok"));
    await focus("#delete-confirm-cancel");
    press("Return");
    await until("the question closed", async () => !(await shown("#delete-confirm-ok")));
    await drawn();
    seen.push({ name: "the question cancelled", after: (await activeMatches("#bridge-save-btn")) ? "kept" : await active() });
    press("Escape");
    await until("the discard question again", () => shown("#delete-confirm-ok"));
    await focus("#delete-confirm-ok");
    press("Return");
    await until("the bridge form closed", async () => !(await shown("#bridge-name-input")));
    await drawn();
    seen.push({ name: "the changes discarded", after: (await activeMatches("#add-bridge-btn")) ? "kept" : await active() });

    assert.deepEqual(seen, [
      ...ACTIONS.map((c) => (c.hold ? { name: c.name, busy: "on the busy control", after: "kept" } : { name: c.name, after: "kept" })),
      { name: "the question cancelled", after: "kept" },
      { name: "the changes discarded", after: "kept" },
    ]);
  });

  test("a select whose change draws its own container anew keeps the focus, and its keys step on", async () => {
    await show("pipelines");
    // Back to the list, should a run's view be open.
    await check(`document.querySelector("#pipeline-run-section:not(.hidden) .back-to-list-btn")?.click();`);
    await focus("#write-ops-dashboard-btn");
    press("Return");
    await until("the dashboard", () => shown("#dashboard-filter-operation"));
    const seen = [];
    // One key on the select focused now; the dashboard drawn anew for the value it chose.
    const step = async (name, select, key, query) => {
      // A focus already lost leaves the key nowhere to go.
      if (!(await activeMatches(select))) {
        seen.push({ name, focus: await active() });
        return;
      }
      await check("window.__before = document.querySelector('#pipeline-write-dashboard .toolbar');");
      const mark = korva.mark();
      press(key);
      await until(`${name}: the dashboard asked for`, () => korva.receivedSince(mark,
        (r) => r.path === "/api/pipelines/audit/dashboard" && r.query.includes(query)).length === 1);
      await until(`${name}: the dashboard drawn anew`, () => check(`const now = document.querySelector('#pipeline-write-dashboard .toolbar');
        return !!now && now !== window.__before`));
      await drawn();
      seen.push({ name, focus: await active() });
    };
    await focus("#dashboard-filter-operation");
    await step("operation: Create", "#dashboard-filter-operation", "Down", "operation=create");
    await step("operation: Update", "#dashboard-filter-operation", "Down", "operation=update");
    await tab();
    seen.push({ name: "Tab to the status filter", focus: await active() });
    await step("status: Active", "#dashboard-filter-reverted", "Down", "reverted=false");
    // The next stop after the filters is the run, not the dashboard's first button.
    await tab();
    seen.push({ name: "Tab after the filters", focus: (await check(`const filter = document.getElementById("dashboard-filter-reverted");
      return !!(filter.compareDocumentPosition(document.activeElement) & Node.DOCUMENT_POSITION_FOLLOWING)`)) ? "onwards" : await active() });

    // Deleting records draws the dashboard anew as well: Delete Records keeps the focus.
    await focus("#dashboard-bulk-delete-btn");
    await check("window.__before = document.querySelector('#pipeline-write-dashboard .toolbar');");
    press("Return");
    const answer = async (what, text) => {
      await until(what, async () => (await alertText()) !== null);
      if (text !== undefined) await driver.command("POST", "/alert/text", { text });
      await driver.command("POST", "/alert/accept", {});
    };
    await answer("the bulk deletion's menu", "2");
    await until("the bulk deletion's question", () => shown("#delete-confirm-ok"));
    await focus("#delete-confirm-ok");
    press("Return");
    await answer("the records deleted");
    await until("the dashboard drawn after the deletion", () => check(`const now = document.querySelector('#pipeline-write-dashboard .toolbar');
      return !!now && now !== window.__before`));
    await drawn();
    seen.push({ name: "after the bulk deletion", focus: await active() });

    // A user's role: the list is drawn anew with the changed role, its select has the focus again.
    await show("users");
    const role = '.user-role-select[data-assignment-id="u1"]';
    await focus(role);
    await check("window.__before = document.querySelector(arguments[0]);", [role]);
    const mark = korva.mark();
    press("Down");
    // A right changes once the user agrees.
    await until("the role question", () => shown("#delete-confirm-ok"));
    await focus("#delete-confirm-ok");
    press("Return");
    await until("the role changed", () => korva.receivedSince(mark, "/api/admin/users/u1/role").length === 1);
    await until("the users drawn anew", () => check(`const now = document.querySelector(arguments[0]);
      return !!now && now !== window.__before`, [role]));
    await drawn();
    seen.push({ name: "a user's role", focus: (await activeMatches(role)) ? "the role" : await active() });

    assert.deepEqual(seen, [
      { name: "operation: Create", focus: "#dashboard-filter-operation" },
      { name: "operation: Update", focus: "#dashboard-filter-operation" },
      { name: "Tab to the status filter", focus: "#dashboard-filter-reverted" },
      { name: "status: Active", focus: "#dashboard-filter-reverted" },
      { name: "Tab after the filters", focus: "onwards" },
      { name: "after the bulk deletion", focus: "#dashboard-bulk-delete-btn" },
      { name: "a user's role", focus: "the role" },
    ]);
  });

  test("at 500x700 every control Tab reaches is fully in view, clear of the navigation bar", async () => {
    await resize(500, 700);
    // A connected app, so that its Revoke is among the stops: a companion's pairing approved.
    await show("connected-apps");
    const companion = new Companion("127.0.0.1:8443", "Focus Add-in");
    const { pairing_code: code } = await companion.startPairing();
    const approve = `[data-action="quickApprove"][data-pairing-code="${code}"]`;
    await until("the pairing request", () => shown(approve));
    await check("document.querySelector(arguments[0]).click();", [approve]);
    await until("the connected app", () => shown('#connected-apps-list [data-action="revokeApp"]'));
    // The companion's kept-alive connection to the program's proxy ends with it.
    http.globalAgent.destroy();
    const faults = [];
    const reached = {};
    for (const view of ["settings", "connected-apps", "pipelines", "users"]) {
      await show(view);
      // From the view's title, every stop of its content in turn.
      await check(`const title = document.querySelector("#view-" + arguments[0] + " h2");
        title.setAttribute("tabindex", "-1"); title.focus();`, [view]);
      reached[view] = [];
      for (let i = 0; i < 40; i += 1) {
        await tab();
        const place = await check(`const e = document.activeElement;
          const content = document.getElementById("main-content");
          if (!e || !content.contains(e)) return null;
          const r = e.getBoundingClientRect();
          const box = content.getBoundingClientRect();
          const bar = document.getElementById("main-nav").getBoundingClientRect();
          return { name: e.id || e.textContent.trim().slice(0, 30) || e.className, top: r.top, bottom: r.bottom,
            from: box.top, to: Math.min(box.bottom, bar.top) };`);
        // The focus left the content (the bar's own items): the view is walked.
        if (place === null) break;
        reached[view].push(place.name);
        if (place.top < place.from || place.bottom > place.to) faults.push(`${view}: ${JSON.stringify(place)}`);
      }
    }
    assert.ok(reached.settings.includes("reveal-signing-secret-btn"), JSON.stringify(reached.settings));
    assert.ok(reached["connected-apps"].includes("Revoke"), JSON.stringify(reached["connected-apps"]));
    assert.deepEqual(faults, []);
  });
});
