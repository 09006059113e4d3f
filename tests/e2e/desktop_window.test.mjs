// The window as a desktop program, read where the user meets it: on the X screen (menus, the
// engine's and GTK's own drawing, the page's dialogs), with keys as WebKitGTK delivers them. One
// session, signed in as an administrator, started with the switch that keeps the program's own
// script dialogs under automation, so they can be read on the screen.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { after, before, describe, test } from "../support/bounded.mjs";

import { readScreen } from "../fixtures/xwd.mjs";
import { keepPointer, runReport, showView, signIn, startWindow, until } from "./signed_in_window.mjs";

const TENANT = `Contoso Holdings International ${"Logistics and Data Services ".repeat(7)}`.slice(0, 200);
const WIDE = Array.from({ length: 40 }, (_, i) => `column_${i}`);
const MARKDOWN = `Here:\n\n| ${WIDE.join(" | ")} |\n|${WIDE.map(() => "---").join("|")}|\n| ${WIDE.map((c) => `${c}_value`).join(" | ")} |\n\n`
  + "```\n" + "SELECT ".concat(WIDE.join(", "), " FROM runs;") + "\n```\n";
const chatAnswer = { events: [`data: ${JSON.stringify({ choices: [{ delta: { content: MARKDOWN } }] })}\n\n`, "data: [DONE]\n\n"] };
const REPORT = { report_id: "runs", report_name: "Runs", queries: [{ collection: "runs" }], parameters: [] };
const ROW = Object.fromEntries(WIDE.map((c) => [c, `${c}_value_wide_enough`]));
const PIPELINES = ["nightly-sales-load", "payroll-export"]
  .map((name) => ({ pipeline_id: name, pipeline_name: name, trigger_type: "file_upload" }));

const KEYS = { Tab: "\uE004", Shift: "\uE008", Control: "\uE009", Alt: "\uE00A", Backspace: "\uE003", F5: "\uE035",
  ArrowLeft: "\uE012", ArrowRight: "\uE014", Escape: "\uE00C" };

// ---- the X screen ----
const x = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const screen = readScreen;
const visibleWindows = (name) => {
  try {
    return x("search", "--onlyvisible", "--name", name).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
};
const windowName = (id) => x("getwindowname", id);
// The program's own dialogs in its accessibility tree, as Orca reads them.
const ATSPI_TREE = path.join(path.dirname(fileURLToPath(import.meta.url)), "atspi_tree.py");
const nativeDialogs = async () => JSON.parse((await promisify(execFile)("/usr/bin/python3",
  [ATSPI_TREE, "com.vyk.app", "--native-dialogs"])).stdout);
const transientFor = (id) => execFileSync("xprop", ["-id", id, "WM_TRANSIENT_FOR"], { encoding: "utf8" });

// ---- colours ----
const luminance = ([r, g, b]) => {
  const linear = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
};
// The background of a region (its most common colour) and the contrast of its text (the pixel
// farthest from it) against it.
function readability(image, { left, top, width, height }) {
  const counts = new Map();
  const pixels = [];
  for (let row = Math.max(0, top); row < Math.min(image.height, top + height); row++) {
    for (let column = Math.max(0, left); column < Math.min(image.width, left + width); column++) {
      const pixel = image.pixel(column, row);
      pixels.push(pixel);
      const key = pixel.join(",");
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
  }
  const background = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0].split(",").map(Number);
  const text = Math.max(...pixels.map((pixel) => contrast(pixel, background)));
  return { background, luminance: Number(luminance(background).toFixed(3)), contrast: Number(text.toFixed(2)) };
}
// The box of the pixels that differ between two screens, near a point of the screen (a menu or
// list opens there; the rest of the page may redraw its own texts meanwhile).
function changed(before, after, near) {
  let [left, top, right, bottom] = [Infinity, Infinity, -1, -1];
  for (let row = Math.max(0, near.y - 300); row < Math.min(after.height, near.y + 400); row++) {
    for (let column = Math.max(0, near.x - 300); column < Math.min(after.width, near.x + 400); column++) {
      const [a, b] = [before.pixel(column, row), after.pixel(column, row)];
      if (a[0] !== b[0] || a[1] !== b[1] || a[2] !== b[2]) {
        left = Math.min(left, column); right = Math.max(right, column);
        top = Math.min(top, row); bottom = Math.max(bottom, row);
      }
    }
  }
  return right < 0 ? null : { left, top, width: right - left + 1, height: bottom - top + 1 };
}

// The pointer this file moves is put back for the files after it.
keepPointer();

describe("the window as a desktop program", () => {
  let win;
  let driver;
  let origin;

  before(async () => {
    win = await startWindow({ args: ["--automation", "--own-script-dialogs"], tenant: TENANT });
    driver = win.driver;
    win.korva.roles = ["Admin"];
    win.korva.on("GET", "/api/reports", { body: { reports: [REPORT] } });
    win.korva.on("POST", "/api/reports/runs/execute", { body: { result_type: "table", data: [ROW, ROW] } });
    win.korva.on("POST", "/api/ai/chat", chatAnswer);
    win.korva.on("GET", "/api/pipelines", { body: { pipelines: PIPELINES } });
    await signIn(win);
    await resize(1280, 800);
    const rect = await driver.command("GET", "/window/rect");
    origin = { x: rect.x, y: rect.y };
  });
  after(async () => win?.stop());

  // At the screen's corner, so the page's points are the screen's.
  const resize = (width, height) => driver.resize({ x: 0, y: 0, width, height });
  const show = (view) => showView(driver, view);
  // The Reports view once its list is drawn: what it draws after its answer comes would change
  // the screen under a menu the test looks for.
  const showReports = async () => {
    await show("reports");
    await until("the report list", () => driver.execute(`return !!document.querySelector(".execute-report-btn[data-report-id='runs']")`));
  };
  // Keys through WebDriver's actions, as WebKitGTK hands them to the page (Shift+Tab arrives as
  // key "Unidentified", code "Tab"): each chord pressed and released in turn.
  const press = (...chords) => driver.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard",
    actions: chords.flatMap((chord) => {
      const keys = chord.split("+").map((name) => KEYS[name] ?? name);
      return [...keys.map((value) => ({ type: "keyDown", value })), ...keys.reverse().map((value) => ({ type: "keyUp", value }))];
    }) }] });
  const centre = (selector) => driver.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, [selector]);
  // A real X pointer on a point of the page; the point on the screen.
  const pointAt = async (selector) => {
    const at = await centre(selector);
    const onScreen = { x: origin.x + at.x, y: origin.y + at.y };
    x("mousemove", "--sync", String(onScreen.x), String(onScreen.y));
    return onScreen;
  };
  const frame = () => driver.executeAsync("await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100)));");
  // The screen once nothing near the point changes from one frame to the next but a text field's
  // blinking caret (a change a few pixels wide): the control's focus ring and any transition of
  // the view have been drawn, so that what opens is all that changes after.
  const stillScreen = async (near, what) => {
    let last = screen();
    return until(`the screen still before ${what}`, async () => {
      await frame();
      const now = screen();
      const box = changed(last, now, near);
      last = now;
      return (box === null || box.width <= 3) && now;
    });
  };
  // What opens on the screen near the pointer after a click of `button`, and closed by Escape.
  // With `opens`, a list or menu must open: it is waited for, as a busy machine may draw it late.
  const opened = async (button, near, what, { opens = false } = {}) => {
    const before = await stillScreen(near, what);
    x("click", button);
    // Anything that opens is up by the time the page has drawn and answered once more.
    await driver.executeAsync("await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 300)));");
    let after = screen();
    let box = changed(before, after, near);
    if (opens) {
      await until(`${what} open`, () => {
        after = screen();
        box = changed(before, after, near);
        return box && box.height > 40;
      });
    }
    if (box) {
      x("key", "Escape");
      // What stays changed is the clicked control's focus, not the list or menu.
      await until(`${what} closed`, () => (changed(before, screen(), near)?.height ?? 0) < box.height / 2);
    }
    return { box, after };
  };

  test("every select reads clearly, closed and with its list open, on the dark page", async () => {
    await show("files");
    const select = "#files-pipeline-select";
    // The view fills the select with the server's pipelines once they come (it writes the list
    // of options anew, so options added before would go).
    await until("the pipelines in the select", () => driver.execute(`return document.querySelector(arguments[0]).options.length === 3`, [select]));
    // Read on the screen: WebKitWebDriver's own shot of an element waits for the page's next
    // drawing, which on a page at rest comes with the shell's next poll, half a minute later.
    const box = await driver.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return { left: Math.round(r.left), top: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };`, [select]);
    const at = { left: origin.x + box.left, top: origin.y + box.top };
    const still = await stillScreen({ x: at.left + box.width / 2, y: at.top + box.height / 2 }, "the closed select");
    // Its text, inside the border and left of the arrow.
    const closed = readability(still, { left: at.left + 4, top: at.top + 4, width: Math.min(120, box.width - 40), height: box.height - 8 });
    await driver.execute(`document.querySelector(arguments[0]).focus();`, [select]);
    const list = await opened("1", await pointAt(select), "the list", { opens: true });
    assert.ok(list.box && list.box.height > 40, `the open list: ${JSON.stringify(list.box)}`);
    const open = readability(list.after, list.box);
    const faults = Object.entries({ closed, open })
      .filter(([, seen]) => seen.contrast < 4.5 || seen.luminance > 0.1)
      .map(([state, seen]) => `${state}: ${JSON.stringify(seen)}`);
    assert.deepEqual(faults, []);
  });

  test("a right-click opens no browser menu, and nothing reloads or leaves the page", async () => {
    await showReports();
    // The view's heading took the focus as the view opened; a right-click on text takes it away,
    // and its ring gone would read as something the click left open.
    await driver.execute("window.__samePage = true; document.activeElement.blur();");
    // A right-click on the page's text: no menu at all; in a text field its editing items.
    const menu = (await opened("3", await pointAt("#view-reports .view-subtitle"), "the menu")).box;
    await show("chat");
    await driver.execute(`document.getElementById("chat-input").focus();`);
    const fieldMenu = (await opened("3", await pointAt("#chat-input"), "the field's menu", { opens: true })).box;
    await show("reports");
    const ways = [];
    for (const chord of ["F5", "Control+r", "Control+Shift+r", "Alt+ArrowLeft", "Backspace"]) {
      await press(chord);
      ways.push(chord);
    }
    await driver.execute("history.pushState({}, '', '#step'); setTimeout(() => history.back(), 0); location.reload();");
    ways.push("location.reload, history.back");
    await driver.executeAsync("await new Promise((r) => setTimeout(r, 500));");
    const stayed = await driver.execute("return window.__samePage === true && document.getElementById('korva-status').classList.contains('online')");
    assert.deepEqual({ menu, fieldMenu: fieldMenu !== null, stayed }, { menu: null, fieldMenu: true, stayed: true }, ways.join(", "));
  });

  test("alert, confirm and prompt are the program's own dialogs: its name, over its window, dark", async () => {
    const main = visibleWindows("^Vyk$");
    const faults = [];
    for (const [call, keys, expected] of [["alert('Report deleted successfully')", ["Return"], null],
      // A question starts on Cancel: Enter alone never confirms it; Tab to OK does.
      ["confirm('Delete this report?')", ["Return"], false], ["confirm('Delete this report?')", ["Tab", "Return"], true],
      ["confirm('Delete this report?')", ["Escape"], false],
      ["prompt('Name', 'old')", ["ctrl+a", "type:new name", "Return"], "new name"],
      // Each button's underlined letter with Alt presses it, from the prompt's field too.
      ["alert('Report deleted successfully')", ["alt+o"], null], ["confirm('Delete this report?')", ["alt+o"], true],
      ["confirm('Delete this report?')", ["alt+c"], false], ["prompt('Name', 'old')", ["ctrl+a", "type:kept", "alt+o"], "kept"],
      ["prompt('Name', 'old')", ["alt+c"], null]]) {
      await driver.execute(`window.__answer = undefined; setTimeout(() => { window.__answer = ${call} ?? null; }, 0);`);
      const dialog = await until(`the dialog of ${call}`, () => visibleWindows(".").find((id) => transientFor(id).includes("window id")));
      const title = windowName(dialog);
      const scripted = visibleWindows("JavaScript");
      const geometry = Object.fromEntries(x("getwindowgeometry", "--shell", dialog).split("\n").map((line) => line.split("=")));
      const area = { left: Number(geometry.X), top: Number(geometry.Y), width: Number(geometry.WIDTH), height: Number(geometry.HEIGHT) };
      // Mapped before it is drawn: until then it is one colour.
      const look = await until(`the dialog of ${call} drawn`, () => {
        const seen = readability(screen(), area);
        return seen.contrast > 1.5 ? seen : null;
      });
      // Its buttons as a screen reader reads them: named in words, each with its Alt key.
      const buttons = await until(`the buttons of ${call} in the accessibility tree`, async () => {
        const found = (await nativeDialogs()).found.filter((node) => node.role === "push button");
        return found.length > 0 && found.map((node) => `${node.name} ${node.key}`);
      });
      x("mousemove", "--sync", String(Number(geometry.X) + 10), String(Number(geometry.Y) + 10));
      for (const key of keys) {
        if (key.startsWith("type:")) x("type", "--delay", "20", key.slice(5));
        else x("key", key);
      }
      // The driver is asked nothing while the page waits for the dialog.
      await until(`the dialog of ${call} closed`, () => !visibleWindows(".").includes(dialog));
      const answer = await until(`the answer of ${call}`, async () => {
        const value = await driver.execute("return window.__answer");
        return value === undefined ? undefined : { value };
      });
      const named = call.startsWith("alert") ? ["OK <Alt>o"] : ["Cancel <Alt>c", "OK <Alt>o"];
      if (title !== "Vyk" || scripted.length > 0 || look.luminance > 0.1 || look.contrast < 4.5 || answer.value !== expected
        || JSON.stringify(buttons) !== JSON.stringify(named)) {
        faults.push(`${call} ${keys.join(" ")}: ${JSON.stringify({ title, scripted, look, answer: answer.value, buttons })}`);
      }
    }
    assert.deepEqual(faults, []);
    assert.deepEqual(visibleWindows("^Vyk$"), main);
  });

  test("Shift+Tab, as WebKitGTK delivers it, moves backwards and wraps inside a dialog", async () => {
    await driver.execute(`window.App.confirmAction({ title: "Delete Report", message: "Delete?", confirmText: "Delete" });`);
    await until("the question's focus", () => driver.execute(`return document.activeElement?.id === "delete-confirm-cancel"`));
    const seen = [];
    for (const chord of ["Shift+Tab", "Shift+Tab", "Tab", "Tab"]) {
      await press(chord);
      seen.push(await driver.execute("return document.activeElement?.id"));
    }
    await driver.execute(`document.getElementById("delete-confirm-cancel").click();`);
    assert.deepEqual(seen, ["delete-confirm-ok", "delete-confirm-cancel", "delete-confirm-ok", "delete-confirm-cancel"]);
  });

  test("a box wider than its view takes the focus with a name, shows its ring and scrolls by the arrows", async () => {
    await show("chat");
    await driver.execute(`document.getElementById("chat-input").value = "the last runs";
      document.getElementById("send-chat-btn").click();`);
    await until("the answer", () => driver.execute(`return !!document.querySelector("#chat-messages .chat-bubble pre")`));
    const boxes = ["#chat-messages .chat-bubble table", "#chat-messages .chat-bubble pre"];
    const faults = [];
    const reach = async (selector) => {
      // From the control before it, by Tab as a user does.
      await driver.execute(`const boxes = [...document.querySelectorAll("button, input, select, textarea, a[href], [tabindex]")]
          .filter((e) => e.tabIndex >= 0 && e.getClientRects().length > 0);
        const box = document.querySelector(arguments[0]);
        const before = boxes.filter((e) => e !== box && !box.contains(e)
          && (e.compareDocumentPosition(box) & Node.DOCUMENT_POSITION_FOLLOWING)).at(-1);
        before.focus(); box.scrollLeft = 0;`, [selector]);
      await press("Tab");
      const focus = await driver.execute(`const box = document.querySelector(arguments[0]); const style = getComputedStyle(box);
        return { focused: document.activeElement === box, name: box.getAttribute("aria-label"), ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1 };`, [selector]);
      await press("ArrowRight", "ArrowRight", "ArrowRight");
      const scrolled = await until(`${selector} scrolled`, () => driver.execute(`return document.querySelector(arguments[0]).scrollLeft`, [selector])).catch(() => 0);
      if (!focus.focused || !focus.name || !focus.ring || !(scrolled > 0)) faults.push(`${selector}: ${JSON.stringify({ ...focus, scrolled })}`);
    };
    for (const selector of boxes) await reach(selector);
    await show("reports");
    await runReport(driver, "runs");
    await reach("#report-results .report-table-wrap");
    assert.deepEqual(faults, []);
  });

  test("the download notice clears the bottom bar, the server's name can be read in full, Refresh sits by Create", async () => {
    const faults = [];
    await resize(640, 480);
    const notice = await driver.execute(`const toast = window.showDownloadToast("/home/user/Downloads/report.csv");
      const placed = { bottom: toast.getBoundingClientRect().bottom, bar: document.getElementById("main-nav").getBoundingClientRect().top };
      toast.remove(); return placed;`);
    if (notice.bottom > notice.bar) faults.push(`the notice ends at ${notice.bottom}, the bar starts at ${notice.bar}`);
    await resize(1280, 800);
    const tenant = await driver.execute(`const badge = document.getElementById("header-tenant"); return { title: badge.title, cut: badge.scrollWidth > badge.clientWidth };`);
    if (tenant.title !== TENANT || !tenant.cut) faults.push(`the tenant badge: ${JSON.stringify(tenant)}`);
    await show("reports");
    await until("the create button", () => driver.execute(`return !!document.getElementById("create-report-btn")`));
    // One group of buttons at the header's end, as in the other views, not Refresh in the middle.
    const grouped = await driver.execute(`const create = document.getElementById("create-report-btn");
      const refresh = document.getElementById("refresh-reports-btn");
      const group = refresh.parentElement;
      const gap = create.getBoundingClientRect().right < refresh.getBoundingClientRect().left
        ? refresh.getBoundingClientRect().left - create.getBoundingClientRect().right
        : create.getBoundingClientRect().left - refresh.getBoundingClientRect().right;
      return { together: group === create.parentElement && !group.classList.contains("card-header"), gap: Math.round(gap) };`);
    if (!grouped.together || grouped.gap > 16) faults.push(`Refresh and + Create Report: ${JSON.stringify(grouped)}`);
    assert.deepEqual(faults, []);
  });
});
