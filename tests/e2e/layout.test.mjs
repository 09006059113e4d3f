// The page's layout as the real window draws it, where WebKitGTK differs from Chromium: its scroll
// bars take no room and lie over what is under them, it does not count a focus the page moves after
// a key press as :focus-visible, and it draws placeholders at nearly the text's colour. One session
// signed in as an administrator walks the views at the window's largest and first sizes.
import assert from "node:assert/strict";
import { after, before, describe, test } from "../support/bounded.mjs";

import { placeNavBar } from "../fixtures/nav_bar_probe.mjs";
import { brightestGrey, decodePng } from "../fixtures/png.mjs";
import { runReport, showView, signIn, startWindow, until } from "./signed_in_window.mjs";

const SIZES = [[1280, 800], [480, 400]];

// Wider than any message or card at these sizes, so that it scrolls sideways.
const ROWS = [
  { run: "run-8812", pipeline: "nightly-sales-load", status: "Succeeded", started: "2026-12-16T07:05", duration: "00:04:12",
    rows: "12,840", order: "SO-104220", step: "rows_written", target: "dbo.sales_order_lines_staging",
    note: "Held for review by the finance team" },
  { run: "run-8813", pipeline: "payroll-export", status: "Failed", started: "2026-12-16T07:09", duration: "00:00:41",
    rows: "0", order: "SO-104221", step: "validate_input", target: "dbo.payroll_export_batches", note: "Bridge timed out" },
];
const columns = Object.keys(ROWS[0]);
const MARKDOWN = `Runs:\n\n| ${columns.join(" | ")} |\n|${columns.map(() => "---").join("|")}|\n`
  + ROWS.map((row) => `| ${Object.values(row).join(" | ")} |\n`).join("");
const chatAnswer = { events: [`data: ${JSON.stringify({ choices: [{ delta: { content: MARKDOWN } }] })}\n\n`, "data: [DONE]\n\n"] };
const REPORT = { report_id: "runs", report_name: "Runs", queries: [{ collection: "runs" }], parameters: [] };

const key = (value) => [{ type: "keyDown", value }, { type: "keyUp", value }];
const ESCAPE = "\uE00C";
const TAB = "\uE004";

describe("the page in the real window", () => {
  let win;
  let driver;

  before(async () => {
    win = await startWindow();
    driver = win.driver;
  });
  after(async () => win?.stop());

  const resize = ([width, height]) => driver.resize({ width, height });
  const press = (...values) => driver.command("POST", "/actions",
    { actions: [{ type: "key", id: "keyboard", actions: values.flatMap(key) }] });
  const element = async (selector) => Object.values(await driver.command("POST", "/element", { using: "css selector", value: selector }))[0];
  const shot = async (selector) => decodePng(await driver.command("GET", `/element/${await element(selector)}/screenshot`));

  test("a placeholder is drawn clearly dimmer than typed text", async () => {
    // Inside the border, which the focus colours.
    const inner = (image) => brightestGrey(image, { x: 3, y: 3, width: image.width - 6, height: image.height - 6 });
    // The field has the focus, and its caret, in the text's colour, blinks: it is hidden while
    // the two are drawn, or a shot taken while it shows would give the placeholder that colour.
    await driver.execute(`const field = document.getElementById("server-url"); field.style.caretColor = "transparent"; field.value = "";`);
    const placeholder = inner(await shot("#server-url"));
    await driver.execute(`document.getElementById("server-url").value = "korva.example.azurecontainerapps.io";`);
    const typed = inner(await shot("#server-url"));
    await driver.execute(`const field = document.getElementById("server-url"); field.value = ""; field.style.caretColor = "";`);
    assert.ok(placeholder <= 0.7 * typed, `placeholder ${placeholder}, typed text ${typed}`);
  });

  describe("signed in", () => {
    before(async () => {
      win.korva.roles = ["Admin"];
      win.korva.on("GET", "/api/reports", { body: { reports: [REPORT] } });
      win.korva.on("POST", "/api/reports/runs/execute", { body: { result_type: "table", data: ROWS } });
      win.korva.on("POST", "/api/ai/chat", chatAnswer);
      await signIn(win);
    });

    const show = (view) => showView(driver, view);

    // Drawn as a user sees it: the bar's edge over a label that follows, and its last label.
    test("at 480x400 the navigation bar shows that more items follow to its right", async () => {
      // First, at the window's first size: a screenshot after the window was resized can take
      // WebKitWebDriver half a minute.
      await resize(SIZES[1]);
      // The bar's own screenshot: its box starts at the window's left edge, 52 px above its bottom.
      const judge = async (atEnd) => {
        const placed = await driver.execute(`return (${placeNavBar})(arguments[0]);`, [atEnd]);
        const bar = decodePng(await driver.command("GET", `/element/${await element("#main-nav")}/screenshot`));
        const clip = { ...placed.clip, y: placed.clip.y - (SIZES[1][1] - bar.height) };
        return { ...placed, brightest: brightestGrey(bar, clip) };
      };
      const cut = await judge(false);
      const end = await judge(true);
      assert.deepEqual({ scrolls: cut.scrolls, clickable: cut.clickable, cutEdgeFaded: cut.brightest < 90, lastClear: end.brightest > 150 },
        { scrolls: true, clickable: true, cutEdgeFaded: true, lastClear: true }, JSON.stringify([cut.brightest, end.brightest]));
    });

    test("no view's content area has anything to scroll sideways", async () => {
      const views = await driver.execute(`return [...document.querySelectorAll(".nav-item")]
        .filter((item) => item.getClientRects().length > 0).map((item) => item.dataset.view)`);
      assert.ok(views.length >= 10, JSON.stringify(views));
      const wide = [];
      for (const size of SIZES) {
        await resize(size);
        for (const view of views) {
          await show(view);
          const { scrollWidth, clientWidth } = await driver.execute(
            `const area = document.getElementById("main-content"); return { scrollWidth: area.scrollWidth, clientWidth: area.clientWidth };`);
          if (scrollWidth > clientWidth) wide.push(`${size.join("x")} ${view}: ${scrollWidth} > ${clientWidth}`);
        }
      }
      assert.deepEqual(wide, []);
    });

    // The points of each part of the composer a click may land on: its middle and just inside
    // each corner; each must reach that part.
    test("every part of the composer takes a click, its corners included", async () => {
      await show("chat");
      const missed = [];
      for (const size of SIZES) {
        await resize(size);
        missed.push(...await driver.execute(`return ["chat-input", "send-chat-btn"].flatMap((id) => {
          const part = document.getElementById(id);
          const r = part.getBoundingClientRect();
          const points = [[r.left + r.width / 2, r.top + r.height / 2], [r.left + 2, r.top + 2], [r.right - 2, r.top + 2],
            [r.left + 2, r.bottom - 2], [r.right - 2, r.bottom - 2]];
          return points.filter(([x, y]) => !part.contains(document.elementFromPoint(x, y)))
            .map(([x, y]) => arguments[0] + " " + id + " at " + Math.round(x) + "," + Math.round(y) + ": "
              + (document.elementFromPoint(x, y)?.className ?? "nothing"));
        });`, [size.join("x")]));
      }
      assert.deepEqual(missed, []);
    });

    test("the discard question's focused button shows its ring after a click, typing and Escape", async () => {
      await resize(SIZES[0]);
      await show("reports");
      await until("the report list", () => driver.execute(`return !!document.querySelector('.edit-report-btn[data-report-id="runs"]')`));
      // Clicked as a user does: a mouse click first, then keys.
      await driver.command("POST", `/element/${await element('.edit-report-btn[data-report-id="runs"]')}/click`, {});
      await until("the editor's focus", () => driver.execute(`return document.activeElement?.matches("#edit-report-modal textarea")`));
      await press(" ", ESCAPE);
      await until("the discard question", () => driver.execute(
        `return !document.getElementById("delete-confirm-modal").classList.contains("hidden")`));
      const focus = await driver.execute(`const focused = document.activeElement;
        const style = getComputedStyle(focused);
        return { id: focused.id, title: document.getElementById("delete-confirm-title").textContent,
          outline: style.outlineStyle, width: parseFloat(style.outlineWidth) };`);
      assert.equal(focus.title, "Discard Changes");
      assert.equal(focus.id, "delete-confirm-cancel");
      assert.ok(focus.outline !== "none" && focus.width >= 1, JSON.stringify(focus));
      await driver.execute(`document.getElementById("delete-confirm-ok").click();`);
      await until("the editor closed", () => driver.execute(`return !document.getElementById("edit-report-modal")`));
    });

    // Where the focused control lies in the part of the window the header and the bar leave
    // clear: null when it lies wholly inside.
    const focusOutside = () => driver.execute(`const focused = document.activeElement;
      const r = focused.getBoundingClientRect();
      const header = document.querySelector("#app-shell .header").getBoundingClientRect();
      const nav = document.getElementById("main-nav");
      const fixedNav = getComputedStyle(nav).position === "fixed";
      const [top, bottom] = [header.bottom, fixedNav ? nav.getBoundingClientRect().top : innerHeight];
      return r.top >= top && r.bottom <= bottom ? null
        : (focused.id || focused.className) + " at " + Math.round(r.top) + "-" + Math.round(r.bottom) + ", clear " + top + "-" + bottom;`);

    test("a focused control stays in view when the window shrinks to its least size, in every view", async () => {
      const views = await driver.execute(`return [...document.querySelectorAll(".nav-item")]
        .filter((item) => item.getClientRects().length > 0).map((item) => item.dataset.view)`);
      // In each view its last control, and in Connected Apps its pairing code field, each reached
      // by Tab from the control before it in the largest window, which then shrinks.
      const targets = [["connected-apps", "#pairing-code-input"], ...views.map((view) => [view, null])];
      const faults = [];
      for (const [view, selector] of targets) {
        await resize(SIZES[0]);
        await show(view);
        // Its lists drawn (they take the place of their placeholders), so that what has the focus stays.
        await until(`the ${view} view drawn`, () => driver.execute(`return !document.querySelector("#view-" + arguments[0] + " .skeleton")`, [view]));
        const reached = await driver.execute(`const controls = VykUtils.focusables(document.getElementById("view-" + arguments[0]));
          const target = arguments[1] ? document.querySelector(arguments[1]) : controls.at(-1);
          const before = controls[controls.indexOf(target) - 1];
          if (!target || !before) return null;
          before.focus();
          return target.id || target.className;`, [view, selector]);
        if (reached === null) continue;
        await press(TAB);
        await until(`the focus on ${reached}`, () => driver.execute(`return (document.activeElement.id || document.activeElement.className) === arguments[0]`, [reached]));
        await resize([400, 300]);
        // The page is told of a new size in the frame that draws it, and has its turn in the next.
        await driver.executeAsync("for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));");
        const outside = await focusOutside();
        if (outside) faults.push(`${view}: ${outside}`);
      }
      await resize(SIZES[0]);
      assert.deepEqual(faults, []);
    });

    // The last row of each table that scrolls sideways, read and clicked where the bar would lie:
    // at its middle and 2 px above its bottom edge, along its width.
    const lastRowCovered = (selector, size) => driver.execute(`
      const faults = [];
      document.querySelectorAll(arguments[0]).forEach((table, t) => {
        let scroller = table;
        while (!/auto|scroll/.test(getComputedStyle(scroller).overflowX)) scroller = scroller.parentElement;
        if (scroller.scrollWidth <= scroller.clientWidth) faults.push(arguments[1] + " table " + t + " does not scroll sideways");
        const row = [...table.rows].at(-1);
        row.scrollIntoView({ block: "center" });
        const r = row.getBoundingClientRect();
        const seen = scroller.getBoundingClientRect();
        for (const y of [r.top + r.height / 2, r.bottom - 2]) {
          for (const x of [seen.left + 10, (seen.left + seen.right) / 2, seen.right - 10]) {
            const hit = document.elementFromPoint(x, y);
            if (!row.contains(hit)) faults.push(arguments[1] + " table " + t + " at " + Math.round(x) + "," + Math.round(y - r.top)
              + " px into its last row: " + (hit?.tagName ?? "nothing"));
          }
        }
      });
      return faults;`, [selector, size.join("x")]);

    test("the last row of a table that scrolls sideways is not under its scroll bar", async () => {
      await show("chat");
      await driver.execute(`const input = document.getElementById("chat-input"); input.value = "the last runs";
        document.getElementById("send-chat-btn").click();`);
      await until("the answer's table", () => driver.execute(`return !!document.querySelector("#chat-messages .chat-bubble table")`));
      await show("reports");
      await runReport(driver, "runs");
      const faults = [];
      for (const size of SIZES) {
        await resize(size);
        faults.push(...await lastRowCovered("#report-results table", size));
      }
      await show("chat");
      for (const size of SIZES) {
        await resize(size);
        faults.push(...await lastRowCovered("#chat-messages .chat-bubble table", size));
      }
      assert.deepEqual(faults, []);
    });
  });
});
