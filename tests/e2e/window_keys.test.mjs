// The window's keys as a GNOME program's, sent as real X key events (xdotool) to the program's
// own window: a destructive question never takes a stray or held Enter as its answer, and Ctrl+W
// and Ctrl+Q close the window, also from a text field. Xvfb has no window manager: the pointer
// decides which window has the keyboard, so it is put on the window before each key.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import http from "node:http";
import { after, before, describe, test } from "../support/bounded.mjs";

import { Companion } from "../web/connected_apps_support.mjs";
import { Driver } from "./webdriver.mjs";
import { keepPointer, runReport, showView, signIn, startWindow, until } from "./signed_in_window.mjs";

const x = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const visibleWindows = (name) => {
  try {
    return x("search", "--onlyvisible", "--name", name).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
};
// The program's dialogs are its transient windows.
const dialogs = () => visibleWindows(".").filter((id) => {
  try {
    return execFileSync("xprop", ["-id", id, "WM_TRANSIENT_FOR"], { encoding: "utf8", stdio: "pipe" }).includes("window id");
  } catch {
    return false; // gone meanwhile
  }
});
const shell = (output) => Object.fromEntries(output.split("\n").map((line) => line.split("=")));
const pointerOn = (id) => {
  const geometry = shell(x("getwindowgeometry", "--shell", id));
  const [left, top] = [Number(geometry.X) + 20, Number(geometry.Y) + 20];
  const at = shell(x("getmouselocation", "--shell"));
  // --sync waits for a motion, and there is none when the pointer is there already.
  if (Number(at.X) !== left || Number(at.Y) !== top) x("mousemove", "--sync", String(left), String(top));
};
// A process that has ended (gone, or a zombie its parent has not reaped yet).
const ended = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].startsWith("Z");
  } catch {
    return !existsSync(`/proc/${pid}`);
  }
};

const DASHBOARD = { summary: { total_creates: 1 }, entries: [{ audit_id: 1, run_id: "run1", pipeline_id: "p1",
  pipeline_name: "Orders", operation: "insert", step_name: "load", target_collection: "orders", affected_row_count: 1,
  reverted: false }] };
// A result long enough that its box scrolls far: its last row is thousands of rows down.
const LONG_RESULT = { result_type: "table",
  data: Array.from({ length: 5000 }, (_, i) => ({ row: `row ${i + 1}`, region: "EMEA", amount: String(i * 7) })) };
const USERS = [{ assignment_id: "u1", display_name: "Una User", email: "una@example.com", role: "Reader", principal_type: "User" }];

// The pointer this file moves is put back for the files after it.
keepPointer();

describe("the window's keys", () => {
  let win;
  let driver;
  let main;

  before(async () => {
    // The program's own dialogs, read and answered on the X screen as the user meets them.
    win = await startWindow({ args: ["--automation", "--own-script-dialogs"] });
    driver = win.driver;
    win.korva.roles = ["Admin"];
    win.korva.on("GET", "/api/pipelines", { body: { pipelines: [{ pipeline_id: "p1", pipeline_name: "Orders" }] } });
    win.korva.on("GET", "/api/pipelines/audit/dashboard", { body: DASHBOARD });
    win.korva.on("DELETE", /^\/api\/pipelines\/audit\/bulk-delete/, { body: { deleted_count: 1 } });
    win.korva.on("GET", "/api/admin/users", { body: { users: USERS } });
    win.korva.on("GET", "/api/reports", { body: { reports: [{ report_id: "long", report_name: "Long", queries: [{ collection: "runs" }],
      parameters: [] }] } });
    win.korva.on("POST", "/api/reports/long/execute", { body: LONG_RESULT });
    win.korva.on("DELETE", /^\/api\/admin\/users\//, { body: {} });
    await signIn(win);
    await driver.resize({ x: 0, y: 0, width: 1280, height: 800 });
    [main] = visibleWindows("^Vyk$");
  });
  after(async () => win?.stop());

  const sent = (method, path) => win.korva.received(path).filter((r) => r.method === method).length;
  // The page's shared question as it stands, or null while it is hidden.
  const question = () => driver.execute(`const modal = document.getElementById("delete-confirm-modal");
    if (modal.classList.contains("hidden")) return null;
    return { message: document.getElementById("delete-confirm-message").textContent,
      confirm: document.getElementById("delete-confirm-ok").textContent, focus: document.activeElement?.id ?? null };`);

  test("Delete Records: the choice is typed in the program's prompt, and one Enter on the question deletes nothing", async () => {
    await showView(driver, "pipelines");
    await driver.execute(`document.getElementById("write-ops-dashboard-btn").click();`);
    await until("the dashboard", () => driver.execute(`return !!document.getElementById("dashboard-bulk-delete-btn")`));
    // Clicked after the script returns: the prompt holds the page until it is answered.
    await driver.execute(`setTimeout(() => document.getElementById("dashboard-bulk-delete-btn").click(), 0);`);
    const prompt = await until("the prompt", () => dialogs()[0]);
    pointerOn(prompt);
    x("key", "ctrl+a");
    x("type", "1");
    x("key", "Return");
    await until("the prompt answered", () => !dialogs().includes(prompt));
    // The question is the page's own: no dialog of the program's asks it.
    const asked = await until("the question", async () => (dialogs().length > 0 ? { native: dialogs() } : await question()));
    pointerOn(main);
    x("key", "Return");
    await until("the question answered", async () => (await question()) === null);
    assert.deepEqual({ asked, deletions: sent("DELETE", /bulk-delete/) }, {
      asked: { message: "Delete ALL audit trail records? This cannot be undone.", confirm: "Delete", focus: "delete-confirm-cancel" },
      deletions: 0 });
  });

  // The Enter keydowns the page has been given, and of them the auto-repeated ones, counted on
  // the window before the page's own listeners; and the commands the page sent to the program.
  const countKeys = () => driver.execute(`if (window.__keys) return;
    window.__keys = { all: 0, repeats: 0 };
    window.addEventListener("keydown", (event) => {
      if (event.key !== "Enter") return;
      window.__keys.all += 1;
      if (event.repeat) window.__keys.repeats += 1;
    }, true);
    window.__commands = [];
    document.addEventListener("__vyk_bridge_call", (event) => window.__commands.push(JSON.parse(String(event.detail)).cmd));`);
  const keys = () => driver.execute("return { ...window.__keys }");
  // Enter held until the window has repeated it a few times, as the X server repeats a held key.
  const holdEnter = async () => {
    const before = await keys();
    x("keydown", "Return");
    try {
      await until("the key's auto-repeat", async () => (await keys()).repeats >= before.repeats + 3);
    } finally {
      x("keyup", "Return");
    }
  };
  // One press of Enter, once the page has been given it.
  const pressEnter = async () => {
    const before = await keys();
    x("key", "Return");
    await until("the key given to the page", async () => (await keys()).all > before.all);
  };

  test("Enter on one app's Approve, then held and pressed again, approves that app alone", async () => {
    await showView(driver, "connected-apps");
    await countKeys();
    const approve = (companion) => `[data-action="quickApprove"][data-pairing-code="${companion.code}"]`;
    // Two requests named alike, as a second app asking at the same time may be.
    const wanted = new Companion("127.0.0.1:8443", "Budget Add-in");
    const other = new Companion("127.0.0.1:8443", "Budget Add-in (2)");
    await wanted.startPairing();
    await other.startPairing();
    await until("both requests", () => driver.execute(`return !!document.querySelector(arguments[0])
      && !!document.querySelector(arguments[1])`, [approve(wanted), approve(other)]));
    await driver.execute("document.querySelector(arguments[0]).focus();", [approve(wanted)]);
    pointerOn(main);
    await pressEnter();
    // The approval is over once its request has left the list and the focus has been placed.
    await until("the approval", () => driver.execute(`return !document.querySelector(arguments[0])
      && document.activeElement !== document.body`, [approve(wanted)]));
    const landed = await driver.execute(`const active = document.activeElement;
      return active.matches('[data-action="quickApprove"]') ? "another request's Approve" : active.textContent;`);
    await holdEnter();
    await pressEnter();
    const approvals = await driver.execute(`return window.__commands.filter((c) => c === "approve_pairing").length`);
    const status = { wanted: (await wanted.poll()).body.status, other: (await other.poll()).body.status };
    await driver.execute(`window.__NATIVE__.core.invoke("revoke_app", { appId: arguments[0] })`, [wanted.credentials.app_id]);
    // The companions' kept-alive connections to the program's proxy end with them.
    http.globalAgent.destroy();
    assert.deepEqual({ landed, approvals, status },
      { landed: "Pending Pairing Requests", approvals: 1, status: { wanted: "approved", other: "pending" } });
  });

  test("Ctrl+End and Ctrl+Home take a focused long table to its last row and back to its first", async () => {
    await showView(driver, "reports");
    await runReport(driver, "long");
    const box = "#report-results .report-table-wrap";
    await until("the table's box taking the focus", () => driver.execute(`const box = document.querySelector(arguments[0]);
      if (!box.hasAttribute("data-scroll-box")) return false;
      box.focus(); return document.activeElement === box;`, [box]));
    // Which of the first and last rows lie inside the box's view.
    const shown = () => driver.execute(`const box = document.querySelector(arguments[0]); const view = box.getBoundingClientRect();
      const rows = box.querySelectorAll("tbody tr");
      const inside = (row) => { const r = row.getBoundingClientRect(); return r.top >= view.top - 1 && r.bottom <= view.bottom + 1; };
      return { first: inside(rows[0]), last: inside(rows[rows.length - 1]), focused: document.activeElement === box };`, [box]);
    pointerOn(main);
    const seen = [];
    for (const [chord, wanted] of [["ctrl+End", "last"], ["ctrl+Home", "first"]]) {
      x("key", chord);
      seen.push([chord, await until(`${chord} in the table`, async () => {
        const now = await shown();
        return now[wanted] && now;
      }).catch(async () => shown())]);
    }
    assert.deepEqual(seen, [["ctrl+End", { first: false, last: true, focused: true }],
      ["ctrl+Home", { first: true, last: false, focused: true }]]);
  });

  test("a held Enter on Users' Remove asks once, on Cancel, and removes no one", async () => {
    await showView(driver, "users");
    await countKeys();
    await until("the user", () => driver.execute(`return !!document.querySelector(".user-remove-btn")`));
    await driver.execute(`document.querySelector(".user-remove-btn").focus();`);
    pointerOn(main);
    await holdEnter();
    const asked = await driver.execute(`const question = document.querySelector(".user-remove-confirm");
      return question ? document.activeElement?.className : null;`);
    // A second press answers it: Cancel.
    await pressEnter();

    await until("the question answered", () => driver.execute(`return !document.querySelector(".user-remove-confirm")
      && document.activeElement?.classList.contains("user-remove-btn")`));
    assert.deepEqual({ asked: asked?.split(" ").includes("user-remove-cancel") ?? asked, removals: sent("DELETE", /^\/api\/admin\/users\//) },
      { asked: true, removals: 0 });
  });
});

describe("Ctrl+W and Ctrl+Q", () => {
  // Each key on a window of its own, with the focus in the server address field.
  for (const chord of ["ctrl+w", "ctrl+q"]) {
    let driver;
    after(async () => driver?.stop());

    test(`${chord} closes the window, from a text field, and the program ends`, async () => {
      driver = await Driver.start();
      await driver.ready();
      assert.equal(await driver.execute("return document.activeElement?.id"), "server-url");
      const [window] = await until("the window", () => visibleWindows("^Vyk$"));
      const pid = Number(x("getwindowpid", window));
      pointerOn(window);
      x("type", "korva");
      await until("the typed text", () => driver.execute(`return document.getElementById("server-url").value === "korva"`));
      x("key", chord);
      await until("the program's end", () => ended(pid));
      assert.deepEqual(visibleWindows("^Vyk$"), []);
    });
  }
});
