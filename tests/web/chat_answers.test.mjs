// What an assistant answer may do to the page it is drawn in: markup that copies the page's ids
// and classes, links of every kind, and a long answer streamed in many pieces.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import { say, send, sleep, sse, textAnswer, turnOver } from "./chat_support.mjs";
import { openShell, openView } from "./view_support.mjs";

const REPORT = { report_id: "r1", report_name: "Monthly totals", queries: [], parameters: [] };

// Reloads a signed-in page whose account has one stored thread answered with `html`: the
// active thread is drawn at sign-in, before anyone opens the chat.
async function openWithStoredAnswer(h, html, roles) {
  const page = await openShell(h, { roles });
  await page.evaluate(({ key, html }) => {
    localStorage.setItem(key, JSON.stringify([{ id: "7", title: "Stored", createdAt: 7, messages: [
      { role: "user", content: "show me" }, { role: "assistant", content: html, tool_calls: null }] }]));
  }, { key: `chat_threads_${h.idp.user.oid}`, html });
  await page.reload();
  await page.locator("#korva-status.online").waitFor();
  return page;
}

const openChatView = async (page) => {
  await page.click('.nav-item[data-view="chat"]');
  await page.waitForSelector("#view-chat.active .chat-bubble.assistant");
};

// The answer's box carries none of the page's ids, names or classes, and nothing of it is drawn
// outside the box (checked while the chat shows).
async function answerStaysInItsBox(page) {
  const seen = await page.evaluate(() => {
    const bubble = [...document.querySelectorAll("#chat-messages .chat-bubble.assistant")].at(-1);
    const box = bubble.getBoundingClientRect();
    const inBox = ([x, y]) => x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
    // An element shows outside the box where one of its corners lies outside it and is drawn there.
    const showsOutside = (e) => {
      const r = e.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) return false;
      return [[r.left + 1, r.top + 1], [r.right - 1, r.top + 1], [r.left + 1, r.bottom - 1], [r.right - 1, r.bottom - 1]]
        .some((corner) => !inBox(corner) && bubble.contains(document.elementFromPoint(...corner)));
    };
    const elements = [...bubble.querySelectorAll("*")];
    return {
      marked: elements.filter((e) => e.hasAttribute("id") || e.hasAttribute("name") || e.hasAttribute("class"))
        .map((e) => e.outerHTML.slice(0, 80)),
      clipped: getComputedStyle(bubble).overflow === "hidden",
      outside: elements.filter(showsOutside).map((e) => e.outerHTML.slice(0, 80)),
    };
  });
  assert.deepEqual(seen.marked, []);
  assert.equal(seen.clipped, true);
  assert.deepEqual(seen.outside, []);
}

// The header's Sign out and the navigation are the topmost elements where they are, and Sign out works.
async function shellStaysUsable(page) {
  const covered = await page.evaluate(() => ["logout-btn", "new-chat-btn", "clear-chat-btn"]
    .concat([".nav-item[data-view=\"reports\"]"])
    .map((which) => (which.startsWith(".") ? document.querySelector(which) : document.getElementById(which)))
    .filter((element) => {
      const r = element.getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !element.contains(top);
    }).map((element) => element.id || element.dataset.view));
  assert.deepEqual(covered, []);
  await page.click("#logout-btn");
  await page.waitForSelector("#login-view.active");
}

describe("answers drawn in the page", () => {
  const h = useHarness();

  const PAYLOADS = [
    { name: "a copy of the shared confirmation", html: '<div id="delete-confirm-modal"></div>', roles: ["Admin"],
      async check(page) {
        h.korva.on("GET", "/api/reports", { body: { reports: [REPORT] } });
        await page.click('.nav-item[data-view="reports"]');
        await page.click('.delete-report-btn[data-report-id="r1"]');
        assert.equal(await page.evaluate(() => document.querySelectorAll('[id="delete-confirm-modal"]').length), 1);
        await page.locator("body > #delete-confirm-modal").waitFor({ state: "visible" });
        assert.match(await page.textContent("#delete-confirm-message"), /Monthly totals/);
        await page.click("#delete-confirm-cancel");
      } },
    { name: "a copy of the Reports list", html: '<div id="reports-list"></div>',
      async check(page) {
        h.korva.on("GET", "/api/reports", { body: { reports: [REPORT] } });
        await page.click('.nav-item[data-view="reports"]');
        await page.locator("#view-reports #reports-list .report-item").waitFor();
        assert.equal(await page.evaluate(() => document.querySelectorAll('[id="reports-list"]').length), 1);
      } },
    { name: "a loading overlay", html: '<div class="loading-overlay">', chat: true, check: shellStaysUsable },
    { name: "a window-wide dialog", html: '<div class="modal"><div class="modal-content">Session expired…</div></div>',
      chat: true, check: shellStaysUsable },
  ];

  for (const payload of PAYLOADS) {
    test(`a stored answer holding ${payload.name} leaves the page working`, async () => {
      const page = await openWithStoredAnswer(h, `Here:\n\n${payload.html}\n\nDone.`, payload.roles);
      if (payload.chat) {
        await openChatView(page);
        await answerStaysInItsBox(page);
      }
      await payload.check(page);
      assert.deepEqual(page.pageErrors, []);
      await page.context().close();
    });
  }

  test("a streamed answer holding all of them stays in its box, and the shell stays usable", async () => {
    const page = await openView(h, "chat");
    h.korva.on("POST", "/api/ai/chat", textAnswer(...PAYLOADS.map((p) => `${p.html}\n\n`), "end"));
    await send(page, "go");
    await turnOver(page);
    await answerStaysInItsBox(page);
    await shellStaysUsable(page);
    await page.context().close();
  });

  test("no link of an answer navigates the window; https ones open outside", async () => {
    const page = await openView(h, "chat");
    const answer = [
      "<svg width=\"200\" height=\"30\"><a xlink:href=\"https://example.com/svg-xlink\"><text x=\"5\" y=\"20\">svg xlink</text></a></svg>",
      "<svg width=\"200\" height=\"30\"><a href=\"https://example.com/svg-href\"><text x=\"5\" y=\"20\">svg href</text></a></svg>",
      "<svg width=\"200\" height=\"30\"><a xlink:href=\"/index.html?left\"><text x=\"5\" y=\"20\">svg relative</text></a></svg>",
      "<math href=\"https://example.com/math\"><mi>mathlink</mi></math>",
      "<img usemap=\"#m\" width=\"60\" height=\"30\" src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\">"
        + "<map name=\"m\"><area shape=\"rect\" coords=\"0,0,60,30\" href=\"https://example.com/area\"></map>",
      "[relative](index.html?gone)",
    ].join("\n\n");
    h.korva.on("POST", "/api/ai/chat", textAnswer(answer));
    await send(page, "links");
    await turnOver(page);
    const url = page.url();
    const bubble = "#chat-messages .chat-bubble.assistant";
    // Only HTML links keep an address; an area can no longer be reached through a map.
    const addresses = await page.$eval(bubble, (b) => [...b.querySelectorAll("*")]
      .filter((e) => [...e.attributes].some((a) => a.localName === "href"))
      .map((e) => `${e.namespaceURI.split("/").at(-1)}:${e.localName}`));
    assert.deepEqual(addresses, ["xhtml:a"]);

    const opened = h.host.openedUrls().length;
    for (let i = 0; i < 3; i += 1) await page.locator(`${bubble} svg text`).nth(i).click();
    await page.click(`${bubble} mi`);
    await page.click(`${bubble} img`);
    await page.click(`${bubble} a >> text=relative`);
    await page.keyboard.press("Enter");
    // The desktop's handler records each URL in its own time: the third after the mark first.
    await h.host.waitForOpenedUrl(opened + 2);
    await sleep(300);
    assert.equal(page.url(), url);
    assert.equal(await page.isVisible("#view-chat.active"), true);
    const urls = h.host.openedUrls().slice(opened);
    assert.deepEqual(urls.sort(), ["https://example.com/math", "https://example.com/svg-href", "https://example.com/svg-xlink"]);
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });
});

describe("a long streamed answer", () => {
  const h = useHarness();
  const PIECES = 2000;
  // About 29 KB of Markdown in all, paragraphs with some bold, as a long answer of the model comes.
  const piece = (i) => {
    if (i % 50 === 49) return " end of part.\n\n";
    return i % 25 === 0 ? `**point ${i}** ` : `and words ${i} `;
  };

  const cases = [
    { name: "one piece every 5 ms", eventDelay: 5 },
    { name: "all pieces at once", eventDelay: 0 },
  ];
  for (const c of cases) {
    test(`${PIECES} pieces, ${c.name}: the answer is drawn at most once a frame, never more than half the time, and ends with its stream`, async () => {
      const page = await openView(h, "chat");
      // A short answer first, as in any session, so the page's code is not drawing for the first time.
      h.korva.on("POST", "/api/ai/chat", textAnswer("A **short** answer with `code`.\n\n- one\n- two"));
      await send(page, "hello");
      await turnOver(page);
      // Each drawing of the streamed answer: the frame it ran in, and when it started and ended on
      // the page's clock. What is held is the work, not its wall time (a busy machine stretches
      // that): one drawing per frame at most, whatever the pieces' pace, and after each one at
      // least as long again without drawing.
      await page.evaluate(() => {
        window.__drawings = [];
        const paint = window.Chat._paintStreaming;
        window.Chat._paintStreaming = function recorded(...args) {
          const drawing = { frame: document.timeline.currentTime, start: performance.now() };
          const result = paint.apply(this, args);
          drawing.end = performance.now();
          window.__drawings.push(drawing);
          return result;
        };
      });
      const texts = Array.from({ length: PIECES }, (_, i) => piece(i));
      h.korva.on("POST", "/api/ai/chat", () => ({ events: [...sse(...texts.map(say)), "data: [DONE]\n\n"],
        eventDelay: c.eventDelay }));
      await send(page, "tell me everything");
      await turnOver(page);
      const drawings = await page.evaluate(() => window.__drawings);
      // Pieces that come all at once can all be read before the page's next frame; the answer's
      // end then draws it whole, and no drawing while it streamed is owed.
      if (c.eventDelay > 0) assert.ok(drawings.length >= 1, "the answer was drawn while it streamed");
      const frames = drawings.map((d) => d.frame);
      assert.equal(new Set(frames).size, frames.length, `two drawings in one frame: ${JSON.stringify(frames)}`);
      // The margin allows for the clock's resolution, coarsened to a tenth of a millisecond, and
      // for the page's timer, which counts whole milliseconds and so may end the wait up to one
      // early: neither grows with the machine's load.
      const early = drawings.slice(1).map((d, i) => ({ pause: d.start - drawings[i].end, took: drawings[i].end - drawings[i].start }))
        .filter(({ pause, took }) => pause < took - 1.5);
      assert.deepEqual(early, [], "a drawing that took long is followed by as long again without one");
      const stored = await page.evaluate(() => window.Chat.threads[0].messages.at(-1).content);
      assert.equal(stored, texts.join(""));
      assert.equal(await page.$$eval("#chat-messages .chat-bubble.assistant", (els) => els.at(-1).querySelectorAll("strong").length),
        PIECES / 25);
      assert.equal(await page.$("#streaming-msg"), null);
      await page.context().close();
    });
  }
});
