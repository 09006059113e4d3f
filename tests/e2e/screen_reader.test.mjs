// What a screen-reader user is told in the real window, read from the window's AT-SPI events as
// Orca receives them: the focus after sign-in and after a view is opened from the navigation, the
// outcomes of a report run (its result and its failure), a companion's approval, a data sync saved
// and deleted, and the chat's answer, each told once, and nothing of the polls; and the names of
// the controls in every view, from the accessibility tree. One session signed in as an
// administrator, driven by real keys.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { after, before, describe, test } from "../support/bounded.mjs";

import { Companion } from "../web/connected_apps_support.mjs";
import { runPastNotices, signIn, startWindow, until } from "./signed_in_window.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const APP = "com.vyk.app";

const ENTER = "\uE007";
const TAB = "\uE004";
const key = (value) => [{ type: "keyDown", value }, { type: "keyUp", value }];

// Direction isolates around a name inside a sentence are not spoken.
const plain = (text) => text.replace(/[\u2068\u2069]/g, "");

// The window's AT-SPI events as they come (atspi_events.py), kept in order.
class ScreenReader {
  static async start() {
    const reader = new ScreenReader();
    reader.child = spawn("/usr/bin/python3", [path.join(here, "atspi_events.py"), APP], { stdio: ["pipe", "pipe", "inherit"] });
    reader.events = [];
    createInterface({ input: reader.child.stdout }).on("line", (line) => reader.events.push(JSON.parse(line)));
    await until("the screen reader's listener", () => reader.events.some((event) => event.ready));
    return reader;
  }

  // What live regions said: [politeness, text], in order.
  said() {
    return this.events.filter((event) => event.event === "live" && ["status bar", "notification"].includes(event.role)).map((event) => [event.politeness, plain(event.text)]);
  }

  // Waits until a live region has said `text` (as politeness) `times` times in all.
  async heard(politeness, text, times = 1) {
    await until(`"${text}" (${politeness}) said ${times} time(s)`,
      () => this.said().filter(([p, t]) => p === politeness && t === text).length >= times);
  }

  async focused(role, name) {
    await until(`the focus on the ${role} "${name}"`,
      () => this.events.some((event) => event.event === "focus" && event.role === role && event.name === name));
  }

  stop() {
    this.child?.stdin.end();
    this.child?.kill();
  }
}

async function pushButtons() {
  const { stdout } = await promisify(execFile)("/usr/bin/python3", [path.join(here, "atspi_tree.py"), APP]);
  return JSON.parse(stdout).found.filter((node) => node.role === "push button").map((node) => node.name);
}

const REPORT = { report_id: "sales", report_name: "Sales", queries: [{ collection: "sales" }], parameters: [] };
const ROWS = [{ region: "north", total: 1 }, { region: "south", total: 2 }];
const FAILURE = "Bridge prod is unreachable: connection refused";
const SYNC = { sync_id: "bare", sync_name: "Bare", description: null, bridge_name: "prod", containers: [], collection: "items" };
const ANSWER = ["Here are the runs. ", "Nightly import finished at six."];

// One item of every list, named, so each row's actions can be read with their item's name.
function serve(korva) {
  let syncs = [SYNC];
  let reportRuns = 0;
  korva.on("GET", "/api/reports", { body: { reports: [REPORT] } });
  korva.on("POST", "/api/reports/sales/execute", () => {
    reportRuns += 1;
    return reportRuns === 1 ? { body: { result_type: "table", data: ROWS } } : { status: 502, body: { detail: FAILURE } };
  });
  korva.on("GET", "/api/data-syncs", () => ({ body: syncs }));
  korva.on("PUT", "/api/data-syncs/bare", { body: {} });
  korva.on("DELETE", "/api/data-syncs/bare", () => {
    syncs = [];
    return { body: { ok: true } };
  });
  korva.on("GET", "/api/bridges/status", { body: { bridges: [{ name: "prod", system: "MSSQL", display_name: "Production",
    configured_fields: ["host"] }] } });
  korva.on("GET", "/api/secrets/list", { body: { secrets: ["mssql.prod.host"] } });
  korva.on("POST", "/api/execute", { status: 500, body: { detail: "no driver" } });
  korva.on("GET", "/api/pipelines", { body: { pipelines: [{ pipeline_id: "nightly", pipeline_name: "Nightly", trigger_type: "manual",
    parameters: [] }] } });
  korva.on("GET", "/api/tools", { body: [{ id: "t1", name: "weather", display_name: "Weather", auth_type: "none", enabled: true,
    endpoint_names: [] }] });
  korva.on("GET", "/api/file-references", { body: [{ id: "f1", name: "header", display_name: "Header", file_type: "txt",
    content_size: 1 }] });
  korva.on("GET", "/api/admin/applications", { body: { applications: [{ id: "a1", name: "Ledger", auth_type: "api_key",
    enabled: true, revoked_at: null, permissions: {} }] } });
  korva.on("GET", "/api/admin/users", { body: { users: [{ assignment_id: "u1", display_name: "Ada Lovelace",
    email: "ada@example.com", role: "Reader", principal_type: "User" }] } });
  korva.on("GET", "/api/templates", { body: { templates: [{ template_id: "mssql", version: "1", category: "db" }] } });
  korva.on("GET", "/api/pipelines/files", { body: { total: 1, files: [{ file_id: "file1", pipeline_id: "nightly",
    pipeline_name: "Nightly", file_name: "orders.csv", file_type: "csv", size: 3 }] } });
  korva.on("POST", "/api/ai/chat", { events: [
    ...ANSWER.map((content) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`), "data: [DONE]\n\n"] });
}

describe("what a screen reader is told in the window", () => {
  let win;
  let driver;
  let reader;

  before(async () => {
    win = await startWindow();
    driver = win.driver;
    win.korva.roles = ["Admin"];
    serve(win.korva);
    await driver.resize({ width: 1280, height: 800 });
    reader = await ScreenReader.start();
    await signIn(win);
  });
  after(async () => {
    reader?.stop();
    await win?.stop();
  });

  const press = (...values) => driver.command("POST", "/actions",
    { actions: [{ type: "key", id: "keyboard", actions: values.flatMap(key) }] });
  const check = (script, args) => runPastNotices(driver, script, args);
  const shown = (selector) => check(`const e = document.querySelector(arguments[0]);
    return !!e && e.getClientRects().length > 0`, [selector]);
  // The control found by `selector` takes the focus as Tab would give it, and Enter presses it.
  const enterOn = async (selector) => {
    await until(selector, () => shown(selector));
    await check("document.querySelector(arguments[0]).focus()", [selector]);
    await press(ENTER);
  };
  const openView = async (view) => {
    await enterOn(`.nav-item[data-view="${view}"]`);
    await until(`the ${view} view`, () => check(`return document.getElementById("view-" + arguments[0]).classList.contains("active")`, [view]));
  };

  test("after sign-in the focus is on the start view's heading, which is read", async () => {
    await reader.focused("heading", "Bridges");
    assert.equal(await check("return document.activeElement.matches('#view-secrets h2')"), true);
  });

  test("a view opened from the navigation is its current item, and its heading takes the focus", async () => {
    await openView("reports");
    await reader.focused("heading", "Reports");
    assert.deepEqual(await check(`return [...document.querySelectorAll("[aria-current]")]
      .filter((item) => !item.closest(".chat-thread-list")).map((item) => [item.dataset.view, item.getAttribute("aria-current")])`),
    [["reports", "page"]]);
  });

  // Each view with its list drawn: every button is named in words, and a row's actions name
  // their item.
  const VIEWS = [
    { view: "secrets", ready: ".bridge-card", names: ["Edit Production", "Delete Production"] },
    { view: "collections", ready: "#collections-bridge-selector *", names: [] },
    { view: "templates", ready: ".template-group-header", open: ".template-group-header", names: ["Edit mssql"] },
    { view: "reports", ready: ".execute-report-btn", names: ["Execute Sales", "Edit Sales", "Delete Sales"] },
    { view: "pipelines", ready: ".pipeline-row", names: ["Start Nightly", "Details Nightly", "Delete Nightly"] },
    { view: "applications", ready: ".app-edit-btn", names: ["Edit Ledger", "Rotate Secret Ledger", "Revoke Ledger", "Delete Ledger"] },
    { view: "tools", ready: ".tool-view-btn", names: ["View Weather", "Test Weather", "Disable Weather", "Delete Weather"] },
    { view: "files", ready: ".download-global-file-btn", names: ["Download orders.csv"] },
    { view: "file-refs", ready: ".file-ref-edit-btn", names: ["Edit Header", "Delete Header"] },
    { view: "data-syncs", ready: "#data-syncs-list p, .sync-item", names: [] },
    { view: "users", ready: ".user-remove-btn", names: ["Remove Ada Lovelace"] },
    { view: "connected-apps", ready: "#pending-pairings-list > *", names: [] },
    { view: "updates", ready: "#check-updates-btn", names: [] },
    { view: "chat", ready: "#chat-input", names: ["Send"] },
  ];
  const SHELL = ["Refresh data", "Settings", "Toggle sidebar", "Sign out", "AI Chat", "Bridges", "Tables", "Templates", "Reports",
    "Pipelines", "App Registrations", "Tools", "Files", "File Refs", "Data Syncs", "Users", "Connected Apps", "Updates"];

  test("in every view the buttons are named in words, and a row's actions name their item", async () => {
    for (const { view, ready, open, names } of VIEWS) {
      await openView(view);
      await until(`the ${view} view drawn`, () => shown(ready));
      if (open) await enterOn(open);
      const found = await until(`the ${view} view's buttons in the tree`, async () => {
        const now = await pushButtons();
        return names.every((name) => now.includes(name)) && now;
      });
      const wordless = found.filter((name) => !/\p{L}{2}/u.test(name));
      assert.deepEqual(wordless, [], `${view}: buttons without a name in words`);
      for (const name of SHELL) assert.ok(found.includes(name), `${view}: the shell's "${name}"`);
    }
  });

  test("a report's result and its failure are told, each once for each run", async () => {
    await openView("reports");
    await enterOn('.execute-report-btn[data-report-id="sales"]');
    await enterOn("#run-report-btn");
    await reader.heard("polite", "Results, 2 rows");
    await enterOn("#run-report-btn");
    await reader.heard("assertive", `Failed to execute report: ${FAILURE}`);
    // The same failure again is a new outcome, told again.
    await enterOn("#run-report-btn");
    await reader.heard("assertive", `Failed to execute report: ${FAILURE}`, 2);
    assert.equal(reader.said().filter(([, text]) => text === "Results, 2 rows").length, 1);
  });

  test("a companion's approval is told; its Approve names the app and the code, and the polls say nothing", async () => {
    await openView("connected-apps");
    const companion = new Companion("127.0.0.1:8443", "Budget Add-in");
    const { pairing_code: code } = await companion.startPairing();
    const approve = `[data-action="quickApprove"][data-pairing-code="${code}"]`;
    await until("the request", () => shown(approve));
    // Polls that find the request again redraw its countdown, which nobody is told.
    const before = reader.said().length;
    await until("a countdown redrawn", async () => {
      const first = await check("return document.querySelector('.pairing-expiry').textContent");
      await until("the next poll", async () => (await check("return document.querySelector('.pairing-expiry').textContent")) !== first);
      return true;
    });
    assert.deepEqual(reader.said().slice(before), []);
    await until("the Approve named in the tree", async () => (await pushButtons()).includes(`Approve Budget Add-in, code ${code}`));
    await enterOn(approve);
    await until("the approval told", () => reader.said().some(([p, t]) => p === "polite" && /^Pairing approved! App ID: [0-9a-f]{8}\.\.\.$/.test(t)));
  });

  test("a data sync saved and deleted are told", async () => {
    await openView("data-syncs");
    await enterOn('.sync-edit-btn[data-sync-id="bare"]');
    await until("the edit form", () => check(`return document.getElementById("save-sync-btn")?.textContent === "Save Changes"`));
    // Its target is known once the bridge's discovery has answered (here: failed, so it is custom).
    await until("the discovery's answer", () => check(`return document.getElementById("sync-container-select")?.value === "__custom__"`));
    await enterOn("#save-sync-btn");
    await reader.heard("polite", "Saved sync Bare");
    await enterOn('.sync-delete-btn[data-sync-id="bare"]');
    await until("the question", () => shown("#delete-confirm-modal:not(.hidden)"));
    // The question starts on Cancel; the user goes to Delete.
    await press(TAB, ENTER);
    await reader.heard("polite", "Deleted sync Bare");
  });

  test("the chat's messages are a log, and its answer is read once, complete", async () => {
    await openView("chat");
    assert.equal(await driver.command("GET", `/element/${Object.values(await driver.command("POST", "/element",
      { using: "css selector", value: "#chat-messages" }))[0]}/computedrole`), "log");
    await check(`document.getElementById("chat-input").focus()`);
    await driver.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard",
      actions: [..."Show the runs"].flatMap(key) }] });
    await press(ENTER);
    await reader.heard("polite", ANSWER.join(""));
    assert.deepEqual(reader.said().filter(([, text]) => ANSWER.join("").startsWith(text) && text !== ANSWER.join("")), []);
  });

  test("nothing else was told: every message is one of the outcomes above", () => {
    const told = new Set(reader.said().map(([politeness, text]) => `${politeness}: ${text.replace(/[0-9a-f]{8}\.\.\.$/, "…")}`));
    assert.deepEqual([...told].sort(), [`assertive: Failed to execute report: ${FAILURE}`, `polite: ${ANSWER.join("")}`,
      "polite: Deleted sync Bare", "polite: Pairing approved! App ID: …", "polite: Results, 2 rows", "polite: Saved sync Bare",
      // The Updates view checks for an update as it opens, and tells its verdict.
      "polite: Running the latest version."].sort());
  });

});
