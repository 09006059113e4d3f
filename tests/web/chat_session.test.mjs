// The chat across sign-ins and storage: a turn that outlives its sign-in, a stored list that no
// longer parses, and a save the storage refuses.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import { askFor, chatRequests, send, storedThreads, textAnswer, toolAnswer, turnOver } from "./chat_support.mjs";
import { ACCOUNT_B, answered, held, openShell, openView, signInAgain, trackAnswers, waitUntil } from "./view_support.mjs";

describe("the chat across sign-ins", () => {
  const h = useHarness();

  // While A's turn waits for one of its steps, A signs out and B signs in; then the step
  // answers. B can send at once, and nothing of A's conversation goes out with B's client.
  const STEPS = [
    { name: "a tool call", path: "/api/pipelines", method: "GET",
      first: toolAnswer(askFor("c1", "vyk_list_pipelines")), held: () => ({ body: [] }) },
    { name: "the chat request itself", path: "/api/ai/chat", method: "POST", first: null,
      held: () => toolAnswer(askFor("c2", "vyk_list_pipelines")) },
  ];
  for (const step of STEPS) {
    test(`signing out while ${step.name} runs ends the turn`, async () => {
      const page = await openView(h, "chat");
      const tokenA = h.lastTokens.access_token;
      let release;
      const held = new Promise((resolve) => { release = resolve; });
      let chats = 0;
      h.korva.on("GET", "/api/pipelines", { body: [] });
      h.korva.on("POST", "/api/ai/chat", async (record) => {
        chats += 1;
        if (record.text.includes("A's secret")) {
          if (chats === 1 && step.first) return step.first;
          if (step.path === "/api/ai/chat") {
            await held;
            return step.held();
          }
          return textAnswer("for A");
        }
        return textAnswer("hello B");
      });
      if (step.path !== "/api/ai/chat") h.korva.on(step.method, step.path, async () => { await held; return step.held(); });
      await send(page, "A's secret question");
      await h.korva.waitFor((r) => r.path === step.path && r.method === step.method
        && (step.path !== "/api/ai/chat" || r.text.includes("A's secret")));

      await signInAgain(h, page, { as: ACCOUNT_B });
      release();
      await page.click('.nav-item[data-view="chat"]');
      await send(page, "B's question");
      await waitUntil(() => chatRequests(h).some((r) => r.text.includes("B's question")), "B's chat request");
      await turnOver(page);

      const afterSignOut = chatRequests(h).filter((r) => r.headers.authorization !== `Bearer ${tokenA}`);
      assert.ok(afterSignOut.length >= 1);
      assert.deepEqual(afterSignOut.filter((r) => r.text.includes("A's secret")).map((r) => r.text.slice(0, 120)), []);
      assert.equal(h.korva.received("/api/pipelines").filter((r) => r.headers.authorization !== `Bearer ${tokenA}`).length, 0);
      // B's thread list shows B's conversation only; A's stored threads kept nothing of B's.
      assert.deepEqual(await page.$$eval(".chat-thread-name", (els) => els.map((e) => e.textContent)), ["B's question"]);
      const storedA = await storedThreads(page, `chat_threads_${h.idp.user.oid}`);
      assert.ok(storedA.every((t) => t.messages.every((m) => !String(m.content).includes("B's"))));
      assert.deepEqual(page.pageErrors, []);
      await page.context().close();
    });
  }
});

describe("the thread a running turn writes to", () => {
  const h = useHarness();

  // The turn asks for two tools and waits on the first; then the user takes its thread away.
  const ACTIONS = [
    { name: "Clear", act: (page) => page.click("#clear-chat-btn") },
    { name: "deleting that thread", act: (page) => page.click(".chat-thread-item.active .chat-thread-delete") },
    { name: "deleting that thread while another one is shown", act: async (page) => {
      await page.click("#new-chat-btn");
      await page.hover(".chat-thread-item:not(.active)");
      await page.click(".chat-thread-item:not(.active) .chat-thread-delete");
    } },
  ];
  for (const action of ACTIONS) {
    test(`${action.name} while a tool call runs ends the turn: nothing more is sent, run or stored`, async () => {
      const page = await openView(h, "chat");
      await trackAnswers(page);
      const pipelines = held({ body: [] });
      h.korva.on("GET", "/api/pipelines", pipelines.reply);
      h.korva.on("GET", "/api/tools", { body: [] });
      h.korva.on("POST", "/api/ai/chat", (record) => {
        if (record.text.includes("next question")) return textAnswer("fresh answer");
        if (record.text.includes('"role":"tool"')) return textAnswer("Done: listed both");
        return toolAnswer(askFor("c1", "vyk_list_pipelines"), askFor("c2", "vyk_list_tools", {}, 1));
      });
      await send(page, "first question");
      await h.korva.waitFor((r) => r.path === "/api/pipelines" && r.method === "GET");
      const chatsBefore = chatRequests(h).length;
      const toolsBefore = h.korva.received("/api/tools").length;

      await action.act(page);
      pipelines.release();
      await answered(page, "GET /api/pipelines");
      await turnOver(page);
      await send(page, "next question");
      await page.waitForFunction(() => document.getElementById("chat-messages").textContent.includes("fresh answer"));
      await turnOver(page);

      const since = chatRequests(h).slice(chatsBefore);
      assert.equal(since.length, 1, since.map((r) => r.text.slice(0, 200)).join("\n"));
      assert.ok(since[0].text.includes("next question"));
      assert.equal(since[0].text.includes("first question") || since[0].text.includes('"role":"tool"'), false, since[0].text);
      assert.equal(h.korva.received("/api/tools").length - toolsBefore, 0, "the second tool is not started");
      const shown = await page.$$eval("#chat-messages .chat-bubble", (els) => els.map((e) => e.textContent.trim()));
      assert.deepEqual(shown, ["next question", "fresh answer"]);
      const stored = await storedThreads(page, `chat_threads_${h.idp.user.oid}`);
      assert.deepEqual(stored.flatMap((t) => t.messages.map((m) => m.role)), ["user", "assistant"], JSON.stringify(stored));
      assert.deepEqual(page.pageErrors, []);
      await page.context().close();
    });
  }
});

describe("the chat after sign-out", () => {
  const h = useHarness();

  test("none of A's threads shows for B while B's sign-in is still being entered", async () => {
    const page = await openView(h, "chat");
    h.korva.on("POST", "/api/ai/chat", textAnswer("for A"));
    await send(page, "A's private question");
    await turnOver(page);
    // B's shell shows before its roles are read; the chat is given B's threads only after that.
    // B's roles are held until the chat has been looked at, however long that takes.
    const roles = held({ body: { email: ACCOUNT_B.preferred_username, roles: ["User"] } });
    h.korva.on("GET", "/api/whoami", roles.reply);
    await signInAgain(h, page, { as: ACCOUNT_B, untilShown: true });
    await page.click('.nav-item[data-view="chat"]');
    const shown = await page.evaluate(() => ({ threads: [...document.querySelectorAll(".chat-thread-name")].map((e) => e.textContent),
      messages: document.getElementById("chat-messages").textContent }));
    assert.equal(shown.threads.includes("A's private question"), false, JSON.stringify(shown));
    assert.equal(shown.messages.includes("A's private question"), false, JSON.stringify(shown));
    roles.release();
    await page.context().close();
  });
});

describe("the chat's storage", () => {
  const h = useHarness();
  const threadsKey = () => `chat_threads_${h.idp.user.oid}`;

  test("a stored list that no longer parses is kept under a key of its own, not overwritten", async () => {
    const page = await openShell(h);
    const unreadable = '[{"id":"1","title":"Quarterly plan","messages":[{"role":"user","content":"keep me"}]'; // cut short
    await page.evaluate(({ key, text }) => localStorage.setItem(key, text), { key: threadsKey(), text: unreadable });
    await page.reload();
    await page.locator("#korva-status.online").waitFor();
    const kept = await page.evaluate((key) => Object.keys(localStorage).filter((k) => k.startsWith(`${key}_unreadable`))
      .map((k) => localStorage.getItem(k)), threadsKey());
    assert.deepEqual(kept, [unreadable]);
    assert.deepEqual((await storedThreads(page, threadsKey())).map((t) => t.title), ["New Chat"]);
    await page.context().close();
  });

  test("a save the storage refuses is told in the chat, and stays told until a save succeeds", async () => {
    const page = await openView(h, "chat");
    h.korva.on("POST", "/api/ai/chat", textAnswer("Noted."));
    // One 5.2 MB message: more than the storage holds.
    await page.evaluate(() => {
      const input = document.getElementById("chat-input");
      input.value = "x".repeat(5.2 * 1024 * 1024);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await page.press("#chat-input", "Enter");
    await turnOver(page);
    const told = await page.$$eval("#chat-messages .chat-bubble.error", (els) => els.map((e) => e.textContent));
    assert.equal(told.length, 1);
    assert.match(told[0], /^This conversation could not be saved, so it will be gone after a restart: .+/);
    assert.equal(await page.isVisible("#chat-messages .chat-bubble.error"), true);
    assert.ok(page.consoleLines.some((l) => l.type === "error" && l.text.startsWith("Failed to save chat threads:")));

    // Once the big thread is gone, the next save works and the notice goes.
    await page.click(".chat-thread-item.active .chat-thread-delete");
    assert.deepEqual(await page.$$eval("#chat-messages .chat-bubble.error", (els) => els.length), 0);
    assert.deepEqual((await storedThreads(page, threadsKey())).map((t) => t.title), ["New Chat"]);
    await page.context().close();
  });
});
