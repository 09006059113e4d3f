// The chat as a window's user expects it: the composer on screen at every window size, the
// conversation taking the width of a narrow window, tables in answers keeping their words, the
// Context dialog behaving as a dialog, and long or right-to-left texts kept in their place.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { resizeWindow, useHarness } from "./harness.mjs";
import { send, textAnswer, turnOver } from "./chat_support.mjs";
import { WINDOW_SIZES, openView, tableFaultsAtEverySize } from "./view_support.mjs";

describe("the chat in the window", () => {
  const h = useHarness();

  // The window's smallest size, its first size, both sides of the narrow layout, and larger ones.
  const SIZES = [[400, 300], [480, 400], [699, 500], [701, 500], [1024, 700], [1280, 800], [1920, 1080]];
  const APPROVALS = [
    { run_id: "r1", pipeline_id: "nightly", pipeline_name: "Nightly load" },
    { run_id: "r2", pipeline_id: "payroll", pipeline_name: "Payroll export" },
  ];

  for (const banner of [false, true]) {
    test(`the composer is on screen at every window size, ${banner ? "with" : "without"} the approvals banner`, async () => {
      h.korva.on("GET", "/api/pipelines/pending-approvals", { body: banner ? APPROVALS : [] });
      const page = await openView(h, "chat");
      if (banner) await page.locator("#global-pending-approvals:not(.hidden)").waitFor();
      const off = [];
      for (const [width, height] of SIZES) {
        await resizeWindow(page, { width, height });
        // Fully visible: its middle and each of its corners (just inside the rounding) are on
        // top, under nothing else.
        const seen = await page.evaluate(() => ["chat-input", "send-chat-btn"].map((id) => {
          const element = document.getElementById(id);
          const r = element.getBoundingClientRect();
          const points = [[r.left + r.width / 2, r.top + r.height / 2], [r.left + 2, r.top + 2], [r.right - 2, r.top + 2],
            [r.left + 2, r.bottom - 2], [r.right - 2, r.bottom - 2]];
          const reachable = points.every(([x, y]) => element.contains(document.elementFromPoint(x, y)));
          return { id, top: Math.round(r.top), bottom: Math.round(r.bottom), reachable };
        }));
        for (const s of seen) {
          if (s.top < 0 || s.bottom > height || !s.reachable) off.push(`${width}x${height} ${s.id}: ${JSON.stringify(s)}`);
        }
      }
      assert.deepEqual(off, []);
      await page.context().close();
    });
  }

  // The history column takes 220 px; below 700 px the conversation needs them more.
  test("below 700 px the history column is hidden and the conversation takes the whole width", async () => {
    const page = await openView(h, "chat");
    const seen = [];
    for (const [width, height] of [...WINDOW_SIZES, [701, 500], [699, 500]]) {
      await resizeWindow(page, { width, height });
      seen.push(await page.evaluate(([w, hh]) => {
        const box = (id) => document.querySelector(id).getBoundingClientRect();
        const view = box("#view-chat");
        const newButton = document.getElementById("new-chat-btn");
        return { size: `${w}x${hh}`, history: newButton.checkVisibility() && box(".chat-threads").width > 0,
          conversation: Math.round(box(".chat-card").width) === Math.round(view.width) ? "whole width" : "beside the history" };
      }, [width, height]));
    }
    const expected = (w) => (w > 700 ? { history: true, conversation: "beside the history" } : { history: false, conversation: "whole width" });
    assert.deepEqual(seen, seen.map((s) => ({ size: s.size, ...expected(Number(s.size.split("x")[0])) })));
    await page.context().close();
  });

  // Run data as an answer lays it out: hyphenated keys, times, numbers with separators,
  // snake_case names, a note of several words; and a value wider than any message.
  const RUNS_TABLE = `Here are the last runs:

| Run | Pipeline | Status | Started | Duration | Rows | Order | Step | Note |
|---|---|---|---|---|---|---|---|---|
| run-8812 | nightly-sales-load | Succeeded | 2026-12-16T07:05 | 00:04:12 | 12,840 | SO-104220 | rows_written | Held for review by the finance team |
| run-8813 | payroll-export | Failed | 2026-12-16T07:09 | 00:00:41 | 0 | SO-104221 | validate_input | Bridge timed out |

| Batch token |
|---|
| ${"W".repeat(150)} |
`;

  test("tables in answers keep their words whole and scroll sideways inside their message", async () => {
    const page = await openView(h, "chat");
    h.korva.on("POST", "/api/ai/chat", textAnswer(RUNS_TABLE));
    await send(page, "show the last runs");
    await turnOver(page);
    await page.waitForSelector("#chat-messages .chat-bubble table");
    assert.deepEqual(await tableFaultsAtEverySize(page, "#chat-messages .chat-bubble table", ".chat-bubble"), []);
    await page.context().close();
  });

  test("the Context dialog takes the focus, keeps Tab inside, and closes by Escape", async () => {
    h.korva.on("GET", "/api/ai/context", { body: { system_prompt: "p", total_bridges: 1,
      bridges: [{ display_name: "Sales DB", system: "MSSQL", name: "sales" }] } });
    const page = await openView(h, "chat");
    await page.click("#show-context-btn");
    await page.waitForSelector("#context-content pre");
    const focusInside = () => page.evaluate(() => document.getElementById("context-modal").contains(document.activeElement));
    assert.equal(await focusInside(), true);
    for (const key of ["Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      assert.equal(await focusInside(), true, key);
    }
    await page.keyboard.press("Escape");
    assert.equal(await page.isVisible("#context-modal"), false);
    assert.equal(await page.evaluate(() => document.activeElement?.id), "show-context-btn");
    await page.context().close();
  });

  test("long texts wrap inside their messages; titles and server names are isolated for bidirectional text", async () => {
    const long = "W".repeat(3000);
    const page = await openView(h, "chat");
    await resizeWindow(page, { width: 1000, height: 700 });
    h.korva.on("POST", "/api/ai/chat", textAnswer(`${long}\n\n| a | b |\n|---|---|\n| ${long} | \`${long}\` |\n\n**${long}**`));
    await send(page, `Payroll\u202E ${long}`);
    await turnOver(page);
    const seen = await page.evaluate(() => {
      const area = document.getElementById("chat-messages");
      const box = area.getBoundingClientRect();
      // What lies in a box that scrolls sideways (a code block, a wide table) is reached by scrolling.
      const scrolled = (e) => {
        for (let up = e.parentElement; up && up !== area; up = up.parentElement) {
          if (/auto|scroll/.test(getComputedStyle(up).overflowX)) return true;
        }
        return false;
      };
      const wide = [...area.querySelectorAll(".chat-bubble, .chat-bubble *")]
        .filter((e) => e.getBoundingClientRect().right > box.right + 1 && getComputedStyle(e).overflowX === "visible"
          && !scrolled(e))
        .map((e) => e.tagName);
      const item = document.querySelector(".chat-thread-item.active");
      const list = document.getElementById("chat-thread-list").getBoundingClientRect();
      const mark = item.querySelector(".chat-thread-delete").getBoundingClientRect();
      return {
        wide,
        scrolls: area.scrollWidth > area.clientWidth,
        markInside: mark.right <= list.right + 1,
        isolated: ["chat-thread-title", "chat-thread-list"].map((id) => {
          const element = id === "chat-thread-list" ? document.querySelector(".chat-thread-name") : document.getElementById(id);
          return getComputedStyle(element).unicodeBidi;
        }),
      };
    });
    assert.deepEqual(seen, { wide: [], scrolls: false, markInside: true, isolated: ["isolate", "isolate"] });

    // A name ending in a right-to-left override does not turn the words after it around.
    h.korva.on("GET", "/api/ai/context", { body: { system_prompt: "p", total_bridges: 1,
      bridges: [{ display_name: "Payroll\u202E", system: "MSSQL", name: "pay" }] } });
    await page.click("#show-context-btn");
    await page.waitForSelector("#context-content li");
    const order = await page.$eval("#context-content li", (li) => {
      const text = [...li.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.includes("bridge_name"));
      const at = (i) => {
        const range = document.createRange();
        range.setStart(text, i);
        range.setEnd(text, i + 1);
        return range.getBoundingClientRect().left;
      };
      const start = text.textContent.indexOf("bridge_name");
      return [0, 1, 2].map((k) => at(start + k));
    });
    assert.ok(order[0] < order[1] && order[1] < order[2], `"bri" is drawn left to right: ${order}`);
    await page.context().close();
  });
});
