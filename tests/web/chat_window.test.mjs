// The chat as a window's user expects it: the composer on screen at every window size, the
// Context dialog behaving as a dialog, and long or right-to-left texts kept in their place.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { useHarness } from "./harness.mjs";
import { send, textAnswer, turnOver } from "./chat_support.mjs";
import { openView } from "./view_support.mjs";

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
        await page.setViewportSize({ width, height });
        const seen = await page.evaluate(() => ["chat-input", "send-chat-btn"].map((id) => {
          const element = document.getElementById(id);
          const r = element.getBoundingClientRect();
          const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return { id, top: Math.round(r.top), bottom: Math.round(r.bottom), reachable: top === element };
        }));
        for (const s of seen) {
          if (s.top < 0 || s.bottom > height || !s.reachable) off.push(`${width}x${height} ${s.id}: ${JSON.stringify(s)}`);
        }
      }
      assert.deepEqual(off, []);
      await page.context().close();
    });
  }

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
    await page.setViewportSize({ width: 1000, height: 700 });
    h.korva.on("POST", "/api/ai/chat", textAnswer(`${long}\n\n| a | b |\n|---|---|\n| ${long} | \`${long}\` |\n\n**${long}**`));
    await send(page, `Payroll\u202E ${long}`);
    await turnOver(page);
    const seen = await page.evaluate(() => {
      const area = document.getElementById("chat-messages");
      const box = area.getBoundingClientRect();
      const wide = [...area.querySelectorAll(".chat-bubble, .chat-bubble *")]
        .filter((e) => e.getBoundingClientRect().right > box.right + 1 && getComputedStyle(e).overflowX === "visible"
          && !e.closest("pre"))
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
