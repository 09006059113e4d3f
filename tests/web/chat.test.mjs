// The AI Chat view in the signed-in page against the fake Korva server through the real native
// side: the streamed exchange and its request, the tool rounds and their limit, failures, the
// threads per account, the drawing of tool groups and agent cards, Markdown under the page's
// policy, and the context dialog.
import assert from "node:assert/strict";
import { before, describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import {
  HOSTILE, askFor, callPieces, chatRequests, openChat, ownRequests, say, send, sleep, sse, storedThreads,
  textAnswer, toolAnswer, turnOver, waitUntil,
} from "./chat_support.mjs";
import { held } from "./view_support.mjs";

const LIMIT = "I've reached the maximum number of tool calls for this conversation turn. Please review what we have so far, and send a new message if you need me to continue.";

describe("the AI Chat view", () => {
  const h = useHarness();
  let threadsKey;
  before(() => {
    threadsKey = `chat_threads_${h.idp.user.oid}`;
  });

  // Answers the n-th chat request (1-based) with answers[n - 1], the last one from then on.
  const scriptChat = (...answers) => {
    let n = 0;
    h.korva.on("POST", "/api/ai/chat", () => answers[Math.min(n++, answers.length - 1)]);
  };
  const bubbles = (page, selector = ".chat-bubble") =>
    page.$$eval(`#chat-messages ${selector}`, (els) => els.map((e) => e.textContent.trim()));
  const active = (page) => page.evaluate(() => window.Chat.threads.find((t) => t.id === window.Chat.activeThreadId));

  test("one exchange: the exact request, the answer drawn live into one bubble, then stored", async () => {
    const page = await openChat(h);
    // The second piece is held until the page has drawn the first.
    let release;
    const second = new Promise((resolve) => { release = () => resolve(sse(say("lo **world**")).join("")); });
    h.korva.on("POST", "/api/ai/chat", { events: [...sse(say("Hel")), second, "data: [DONE]\n\n"] });
    await send(page, "  Hello there  ");
    await page.waitForFunction(() => document.getElementById("streaming-msg")?.textContent.trim() === "Hel");
    release();
    await turnOver(page);

    const [request] = chatRequests(h);
    const body = request.json();
    const tools = await page.evaluate(() => window.ChatTools);
    assert.deepEqual(Object.keys(body), ["model", "messages", "tools", "tool_choice", "max_tokens", "stream"]);
    assert.deepEqual(body, { model: "gpt-4.1", messages: [{ role: "user", content: "Hello there" }], tools,
      tool_choice: "auto", max_tokens: 4096, stream: true });
    assert.equal(request.headers.authorization, `Bearer ${h.lastTokens.access_token}`);
    assert.equal(request.headers["content-type"], "application/json");

    assert.deepEqual(await bubbles(page), ["Hello there", "Hello world"]);
    assert.equal(await page.$eval("#chat-messages .chat-bubble.assistant strong", (e) => e.textContent), "world");
    assert.equal(await page.$("#streaming-msg"), null);
    assert.equal(await page.inputValue("#chat-input"), "");
    assert.equal(await page.textContent("#chat-thread-title"), "Hello there");
    assert.equal(await page.textContent(".chat-thread-item.active .chat-thread-name"), "Hello there");
    const [stored] = await storedThreads(page, threadsKey);
    assert.deepEqual(stored.messages, [{ role: "user", content: "Hello there" },
      { role: "assistant", content: "Hello **world**", tool_calls: null }]);
    await page.context().close();
  });

  test("a tool round: interleaved calls run in index order, results go back, the group precedes the text", async () => {
    const page = await openChat(h);
    scriptChat({ events: [
      ...sse(say("Let me look."),
        callPieces({ index: 0, id: "c0", type: "function", function: { name: "vyk_list_", arguments: "" } }),
        callPieces({ index: 1, id: "c1", type: "function", function: { name: "vyk_read_file_reference", arguments: "{\"file_" } }),
        callPieces({ index: 0, function: { name: "pipelines", arguments: "{}" } }),
        callPieces({ index: 1, function: { arguments: "ref_id\":\"f 1\"}" } }),
        callPieces({ index: 2, id: "c2", type: "function", function: { name: "vyk_list_tools", arguments: "{bad" } })),
      "data: [DONE]\n\n"] }, textAnswer("Found **2**"));
    h.korva.on("GET", "/api/pipelines", { body: [{ pipeline_id: "p1" }] });
    h.korva.on("GET", "/api/file-references/f%201", { body: { content: "x" } });
    await send(page, "What is there?");
    await turnOver(page);

    const tools = ownRequests(h).filter((r) => r.path !== "/api/ai/chat").map((r) => `${r.method} ${r.rawPath}`);
    assert.deepEqual(tools, ["GET /api/pipelines", "GET /api/file-references/f%201"]);
    const second = chatRequests(h)[1].json().messages;
    const badArgs = JSON.parse(second[4].content);
    assert.deepEqual(second, [
      { role: "user", content: "What is there?" },
      { role: "assistant", content: "Let me look.", tool_calls: [
        { id: "c0", type: "function", function: { name: "vyk_list_pipelines", arguments: "{}" } },
        { id: "c1", type: "function", function: { name: "vyk_read_file_reference", arguments: "{\"file_ref_id\":\"f 1\"}" } },
        { id: "c2", type: "function", function: { name: "vyk_list_tools", arguments: "{bad" } }] },
      { role: "tool", content: JSON.stringify([{ pipeline_id: "p1" }], null, 2), tool_call_id: "c0" },
      { role: "tool", content: JSON.stringify({ content: "x" }, null, 2), tool_call_id: "c1" },
      { role: "tool", content: JSON.stringify({ error: badArgs.error }), tool_call_id: "c2" },
    ]);
    assert.ok(badArgs.error.length > 0);

    // One wrapper: the group, then the text; the final answer below.
    const layout = await page.$$eval("#chat-messages .chat-message", (els) => els.map((e) =>
      [...e.children].map((c) => c.className.split(" ")[0])));
    assert.deepEqual(layout, [["chat-bubble"], ["chat-tool-group", "chat-bubble"], ["chat-bubble"]]);
    assert.equal(await page.textContent(".chat-tool-toggle"), "▾Used 3 tools");
    assert.equal(await page.isVisible(".chat-tool-detail"), false);
    await page.click(".chat-tool-toggle");
    assert.equal(await page.isVisible(".chat-tool-detail"), true);
    assert.equal(await page.$eval(".chat-tool-toggle", (e) => e.classList.contains("expanded")), true);
    const detail = await page.$$eval(".chat-tool-call", (els) => els.map((e) => ({
      name: e.querySelector(".chat-tool-name").textContent,
      blocks: [...e.querySelectorAll("pre")].map((p) => p.textContent),
      result: e.querySelector(".chat-tool-result-label")?.textContent ?? null })));
    assert.deepEqual(detail.map((d) => d.name), ["vyk_list_pipelines", "vyk_read_file_reference", "vyk_list_tools"]);
    assert.deepEqual(detail[1].blocks, [JSON.stringify({ file_ref_id: "f 1" }, null, 2), JSON.stringify({ content: "x" }, null, 2)]);
    assert.equal(detail[2].blocks[0], "{bad");
    assert.equal(detail[0].result, "Result");
    await page.click(".chat-tool-toggle");
    assert.equal(await page.isVisible(".chat-tool-detail"), false);
    assert.equal((await bubbles(page)).at(-1), "Found 2");
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });

  test("the 25th round that still asks for tools runs them, then the limit message ends the turn", async () => {
    const page = await openChat(h);
    let n = 0;
    h.korva.on("POST", "/api/ai/chat", () => { n += 1; return toolAnswer(askFor(`call_${n}`, "vyk_list_pipelines")); });
    h.korva.on("GET", "/api/pipelines", { body: [] });
    await send(page, "loop forever");
    await turnOver(page);
    assert.equal(chatRequests(h).length, 25);
    assert.equal(h.korva.received("/api/pipelines").length, 25);
    const last = chatRequests(h)[24].json().messages;
    assert.equal(last.length, 1 + 24 * 2);
    assert.deepEqual(last[1], { role: "assistant", content: null,
      tool_calls: [{ id: "call_1", type: "function", function: { name: "vyk_list_pipelines", arguments: "{}" } }] });
    const thread = await active(page);
    assert.equal(thread.messages.length, 1 + 25 * 2 + 1);
    assert.deepEqual(thread.messages.at(-1), { role: "assistant", content: LIMIT, tool_calls: null });
    assert.equal((await bubbles(page)).at(-1), LIMIT);
    assert.deepEqual((await storedThreads(page, threadsKey))[0].messages.at(-1), thread.messages.at(-1));

    // The next message is a new turn with its own 25 rounds.
    scriptChat(textAnswer("ok"));
    await send(page, "stop");
    await turnOver(page);
    assert.equal(chatRequests(h).length, 26);
    await page.context().close();
  });

  test("failures show one error bubble, keep the user message and leave Send usable", async () => {
    const page = await openChat(h);
    const cases = [
      [{ status: 500, body: { detail: "Model <b>down</b>" } }, "Error: Model <b>down</b>"],
      [{ status: 429, body: { message: "Slow down" } }, "Error: Slow down"],
      [{ status: 503, body: "gateway says no" }, "Error: API Error: 503"],
      [{ status: 401, body: "" }, "Error: API Error: 401"],
      [{ destroy: true }, /^Error: .+/],
    ];
    for (const [answer, expected] of cases) {
      h.korva.on("POST", "/api/ai/chat", answer);
      await page.click("#new-chat-btn");
      await send(page, "question");
      await turnOver(page);
      const errors = await bubbles(page, ".chat-bubble.error");
      assert.equal(errors.length, 1, JSON.stringify(answer));
      if (expected instanceof RegExp) assert.match(errors[0], expected);
      else assert.equal(errors[0], expected);
      assert.deepEqual((await active(page)).messages, [{ role: "user", content: "question" }]);
      assert.equal(await page.isEnabled("#send-chat-btn"), true);
    }

    // An error event inside the stream becomes part of the answer and goes back to the server.
    await page.click("#new-chat-btn");
    scriptChat({ events: sse(say("Partial"), { error: "rate_limit", detail: "Quota exceeded" }) }, textAnswer("fine"));
    await send(page, "again");
    await turnOver(page);
    assert.deepEqual(await page.$$eval("#chat-messages .chat-bubble.assistant p", (els) => els.map((e) => e.textContent)),
      ["Partial", "Error: Quota exceeded"]);
    await send(page, "and now?");
    await turnOver(page);
    assert.equal(chatRequests(h).at(-1).json().messages[1].content, "Partial\n\nError: Quota exceeded");

    // Signed out: nothing is sent and nothing is stored.
    const before = chatRequests(h).length;
    await page.click("#new-chat-btn");
    await page.evaluate(() => { window.App.api = null; });
    await send(page, "anyone?");
    assert.deepEqual(await bubbles(page, ".chat-bubble.error"), ["Not connected to korva. Please sign in first."]);
    assert.deepEqual((await active(page)).messages, []);
    assert.equal(chatRequests(h).length, before);
    assert.equal(await page.isEnabled("#send-chat-btn"), true);
    await page.context().close();
  });

  test("the end of an answer brings the focus back to the composer only from the composer, Send or nowhere", async () => {
    const page = await openChat(h);
    // Where the focus is while the answer is on its way, and where it is once the turn is over.
    const cases = [
      { name: "the composer", move: () => undefined, then: "chat-input" },
      { name: "Send", move: () => page.focus("#send-chat-btn"), then: "chat-input" },
      { name: "nowhere", move: () => page.evaluate(() => document.activeElement.blur()), then: "chat-input" },
      { name: "Context", move: () => page.focus("#show-context-btn"), then: "show-context-btn" },
      { name: "the navigation", move: () => page.focus('.nav-item[data-view="secrets"]'), then: "nav secrets" },
    ];
    const seen = {};
    for (const c of cases) {
      const answer = held(textAnswer("done"));
      h.korva.on("POST", "/api/ai/chat", answer.reply);
      const asked = chatRequests(h).length;
      await send(page, `from ${c.name}`);
      await waitUntil(() => chatRequests(h).length > asked, "the chat request");
      await c.move();
      answer.release();
      await turnOver(page);
      seen[c.name] = await page.evaluate(() => {
        const focused = document.activeElement;
        return focused.id || (focused.matches(".nav-item") ? `nav ${focused.dataset.view}` : focused.tagName);
      });
    }
    assert.deepEqual(seen, Object.fromEntries(cases.map((c) => [c.name, c.then])));
    await page.context().close();
  });

  test("threads per account: the page-load list, the account's own key, a second sign-in, one click one thread", async () => {
    const page = await openChat(h);
    // Before sign-in the bare keys were used; the identity library's "<oid>.<tenant>" account and
    // a sign-in's plain oid share the account's key.
    const bare = await storedThreads(page, "chat_threads");
    assert.equal(bare.length, 1);
    assert.equal(bare[0].title, "New Chat");
    scriptChat(textAnswer("hi"));
    await send(page, "first account");
    await turnOver(page);
    const mine = await storedThreads(page, threadsKey);
    assert.deepEqual(mine.map((t) => t.title), ["first account"]);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), `chat_active_thread_${h.idp.user.oid}`), mine[0].id);

    await page.evaluate(async () => {
      localStorage.setItem("chat_threads_other-oid", JSON.stringify([
        { id: "111", title: "Other's chat", createdAt: 111, messages: [{ role: "user", content: "theirs" }] }]));
      window.Auth.account = { ...window.Auth.account, homeAccountId: "other-oid" };
      await window.App.showApp();
    });
    await page.click('.nav-item[data-view="chat"]');
    assert.deepEqual(await page.$$eval(".chat-thread-name", (els) => els.map((e) => e.textContent)), ["Other's chat"]);
    assert.deepEqual(await bubbles(page), ["theirs"]);
    assert.deepEqual(await storedThreads(page, threadsKey), mine);

    await page.click("#new-chat-btn");
    assert.equal((await storedThreads(page, "chat_threads_other-oid")).length, 2);
    await page.fill("#chat-input", "x");
    scriptChat(textAnswer("once"));
    await page.click("#send-chat-btn");
    await turnOver(page);
    assert.equal(chatRequests(h).length, 2);
    await page.context().close();
  });

  test("thread handling: titles, unique ids in one millisecond, delete, clear, stale or broken storage", async () => {
    const page = await openChat(h, { clock: new Date("2031-01-01T00:00:00Z") });
    scriptChat(textAnswer("ok"));
    await send(page, "abcdefghijklmnopqrstuvwxyz01234");
    await turnOver(page);
    assert.equal(await page.textContent("#chat-thread-title"), "abcdefghijklmnopqrstuvwxyz0123...");

    await page.clock.pauseAt(new Date("2031-01-01T01:00:00Z"));
    await page.click("#new-chat-btn");
    await page.click("#new-chat-btn");
    const ids = await page.evaluate(() => window.Chat.threads.map((t) => t.id));
    assert.equal(ids.length, 3);
    assert.equal(new Set(ids).size, 3);
    assert.equal(ids[1], String(Date.parse("2031-01-01T01:00:00Z")));
    // Deleting the newer of the two same-millisecond threads leaves the other.
    await page.hover(`.chat-thread-item[data-thread-id="${ids[0]}"]`);
    await page.click(`.chat-thread-item[data-thread-id="${ids[0]}"] .chat-thread-delete`);
    assert.deepEqual(await page.evaluate(() => window.Chat.threads.map((t) => t.id)), ids.slice(1));
    // The delete mark of another item does not select it.
    await page.click(`.chat-thread-item[data-thread-id="${ids[1]}"]`);
    await page.hover(`.chat-thread-item[data-thread-id="${ids[2]}"]`);
    await page.click(`.chat-thread-item[data-thread-id="${ids[2]}"] .chat-thread-delete`);
    assert.equal(await page.evaluate(() => window.Chat.activeThreadId), ids[1]);
    assert.equal((await storedThreads(page, threadsKey)).length, 1);
    // Deleting the only thread makes a fresh one.
    await page.click(".chat-thread-item.active .chat-thread-delete");
    const fresh = await page.evaluate(() => window.Chat.threads.map((t) => ({ id: t.id, title: t.title })));
    assert.equal(fresh.length, 1);
    assert.equal(fresh[0].title, "New Chat");

    // Shift+Enter is a new line, Enter sends; Clear empties the thread and its title.
    await page.click("#chat-input");
    await page.keyboard.type("line one");
    await page.keyboard.press("Shift+Enter");
    await page.keyboard.type("line two");
    assert.equal(await page.inputValue("#chat-input"), "line one\nline two");
    assert.ok(await page.$eval("#chat-input", (e) => e.offsetHeight > 40 && e.offsetHeight <= 120));
    await page.keyboard.press("Enter");
    await turnOver(page);
    assert.equal((await active(page)).messages[0].content, "line one\nline two");
    await page.click("#clear-chat-btn");
    assert.deepEqual((await active(page)).messages, []);
    assert.equal(await page.textContent("#chat-thread-title"), "New Chat");
    assert.equal(await page.textContent("#chat-messages"), "Start a new conversation. Try asking about your data!");

    // A stored active id that names no thread shows the first thread; unreadable JSON an empty list.
    const shown = await page.evaluate(({ key, oid }) => {
      localStorage.setItem(key, JSON.stringify([{ id: "1", title: "Kept", createdAt: 1, messages: [] }]));
      localStorage.setItem(`chat_active_thread_${oid}`, "gone");
      window.Chat.init();
      const first = window.Chat.activeThreadId;
      localStorage.setItem(key, "{not json");
      window.Chat.init();
      return { first, after: window.Chat.threads.map((t) => t.title) };
    }, { key: threadsKey, oid: h.idp.user.oid });
    assert.deepEqual(shown, { first: "1", after: ["New Chat"] });
    assert.ok(page.consoleLines.some((l) => l.type === "error" && l.text.startsWith("Failed to load chat threads:")));
    await page.context().close();
  });

  test("two stored threads of one id are two threads: each opens and is deleted alone; a new one never takes a former id", async () => {
    const page = await openChat(h, { clock: new Date("2031-01-01T00:00:00Z") });
    await page.evaluate((key) => {
      localStorage.setItem(key, JSON.stringify([
        { id: "1700000000000", title: "First", createdAt: 1, messages: [{ role: "user", content: "first question" }] },
        { id: "1700000000000", title: "Second", createdAt: 1, messages: [{ role: "user", content: "second question" }] },
        { id: "1700000000000-1", title: "Third", createdAt: 1, messages: [{ role: "user", content: "third question" }] },
      ]));
      window.Chat.init();
    }, threadsKey);
    const ids = await page.evaluate(() => window.Chat.threads.map((t) => t.id));
    assert.equal(ids.length, 3);
    assert.equal(new Set(ids).size, 3, `distinct ids: ${ids}`);
    assert.deepEqual([ids[0], ids[2]], ["1700000000000", "1700000000000-1"], "the first of an id and the other ids are kept");

    // Opening the second shows its own messages.
    await page.click(`.chat-thread-item[data-thread-id="${ids[1]}"]`);
    assert.equal(await page.textContent("#chat-thread-title"), "Second");
    assert.deepEqual(await bubbles(page), ["second question"]);
    await page.click(`.chat-thread-item[data-thread-id="${ids[0]}"]`);
    assert.deepEqual(await bubbles(page), ["first question"]);

    // Deleting the second deletes it alone, in memory and in storage.
    await page.hover(`.chat-thread-item[data-thread-id="${ids[1]}"]`);
    await page.click(`.chat-thread-item[data-thread-id="${ids[1]}"] .chat-thread-delete`);
    assert.deepEqual((await storedThreads(page, threadsKey)).map((t) => [t.id, t.title]), [[ids[0], "First"], [ids[2], "Third"]]);
    assert.deepEqual(await page.$$eval(".chat-thread-item", (els) => els.map((e) => e.dataset.threadId)), [ids[0], ids[2]]);

    // A thread made in the millisecond of one deleted before gets an id of its own.
    await page.clock.pauseAt(new Date("2031-01-01T01:00:00Z"));
    await page.click("#new-chat-btn");
    const made = await page.evaluate(() => window.Chat.activeThreadId);
    await page.click(".chat-thread-item.active .chat-thread-delete");
    await page.click("#new-chat-btn");
    const again = await page.evaluate(() => window.Chat.activeThreadId);
    assert.notEqual(again, made);
    assert.equal(made, String(Date.parse("2031-01-01T01:00:00Z")));
    await page.context().close();
  });

  test("a data sync the model executes is applied at once: no question is asked of the user", async () => {
    const page = await openChat(h);
    scriptChat(toolAnswer(askFor("c0", "vyk_execute_data_sync", { sync_id: "orders", data: [] })), textAnswer("Done"));
    h.korva.on("POST", "/api/data-syncs/orders/execute", { body: { inserts: 0, updates: 0, deletes: 12 } });
    await send(page, "sync the orders with nothing");
    await turnOver(page);
    assert.deepEqual(ownRequests(h).filter((r) => r.path !== "/api/ai/chat").map((r) => [r.method, r.rawPath, r.text]),
      [["POST", "/api/data-syncs/orders/execute", '{"data":[]}']]);
    assert.equal(await page.isVisible("#delete-confirm-modal"), false);
    assert.deepEqual(page.dialogs ?? [], []);
    await page.context().close();
  });

  test("a running turn draws only into its own thread", async () => {
    const page = await openChat(h);
    h.korva.on("POST", "/api/ai/chat", { events: [...sse(say("one "), say("two "), say("three")), "data: [DONE]\n\n"], eventDelay: 250 });
    await send(page, "slow question");
    const first = await page.evaluate(() => window.Chat.activeThreadId);
    await page.waitForSelector("#streaming-msg");
    await page.click("#new-chat-btn");
    await turnOver(page);
    assert.equal(await page.textContent("#chat-messages"), "Start a new conversation. Try asking about your data!");
    assert.equal(await page.$("#streaming-msg"), null);
    await page.click(`.chat-thread-item[data-thread-id="${first}"]`);
    assert.deepEqual(await bubbles(page), ["slow question", "one two three"]);
    await page.context().close();
  });

  test("calls stored without results get error results in the next request; stray results are left out", async () => {
    const page = await openChat(h);
    await page.evaluate((key) => {
      localStorage.setItem(key, JSON.stringify([{ id: "5", title: "Interrupted", createdAt: 5, messages: [
        { role: "tool", content: "{\"stray\":true}", tool_call_id: "gone" },
        { role: "user", content: "q" },
        { role: "assistant", content: "", tool_calls: [
          { id: "a", type: "function", function: { name: "vyk_list_pipelines", arguments: "{}" } },
          { id: "b", type: "function", function: { name: "vyk_list_tools", arguments: "{oops" } }] },
        { role: "tool", content: "[]", tool_call_id: "a" },
      ] }]));
      window.Chat.init();
    }, threadsKey);
    // The stored thread draws, the raw argument text in the detail.
    await page.click(".chat-tool-toggle");
    assert.deepEqual(await page.$$eval(".chat-tool-call pre", (els) => els.map((e) => e.textContent)), ["{}", "[]", "{oops"]);

    scriptChat(textAnswer("continuing"));
    await send(page, "go on");
    await turnOver(page);
    assert.deepEqual(chatRequests(h)[0].json().messages, [
      { role: "user", content: "q" },
      { role: "assistant", content: null, tool_calls: [
        { id: "a", type: "function", function: { name: "vyk_list_pipelines", arguments: "{}" } },
        { id: "b", type: "function", function: { name: "vyk_list_tools", arguments: "{oops" } }] },
      { role: "tool", content: "[]", tool_call_id: "a" },
      { role: "tool", content: JSON.stringify({ error: "The tool call was interrupted before it returned a result." }), tool_call_id: "b" },
      { role: "user", content: "go on" },
    ]);
    await page.context().close();
  });

  test("agent tools: the working line, the group label and the cards with their bodies", async () => {
    const page = await openChat(h);
    scriptChat(toolAnswer(
      askFor("r", "vyk_create_report", { prompt: "sales" }, 0),
      askFor("p", "vyk_create_pipeline", { prompt: "nightly" }, 1),
      askFor("t", "vyk_create_tool", { prompt: "crm" }, 2),
      askFor("e", "vyk_edit_template", { template_id: "MSSQL/READ", prompt: "x" }, 3),
    ), textAnswer("All done."));
    // The report agent's answer is held until its spinner has been read.
    const report = held({ body: { agent: "report", result: { valid: true,
      report: { report_id: "sales", report_name: "Sales", queries: [{}, {}], aggregation_type: "sum", aggregation_field: "amount" } } } });
    h.korva.on("POST", "/api/ai/agent/report", report.reply);
    h.korva.on("POST", "/api/ai/agent/pipeline", { body: { agent: "pipeline", result: { valid: false, yaml: "steps: []",
      validation_errors: ["no steps", "no trigger"] } } });
    h.korva.on("POST", "/api/ai/agent/tool", { body: { agent: "tool", result: { valid: true,
      tool: { name: "crm", base_url: "https://crm.example", endpoints: [{}, {}, {}] } } } });
    h.korva.on("POST", "/api/ai/agent/edit-template", { body: { agent: "edit-template", result: { valid: false,
      error: "Template not found", suggestions: ["Use MSSQL/READ_V2"] } } });
    await send(page, "build things");
    await page.waitForSelector("#chat-agent-spinner");
    assert.equal(await page.textContent("#chat-agent-spinner"), "report agent working...");
    report.release();
    await turnOver(page);
    assert.equal(await page.$("#chat-agent-spinner"), null);

    assert.equal(await page.textContent(".chat-tool-label"), "Agent working on create report");
    // Agent results show as cards, not as raw results in the detail.
    assert.equal(await page.$$eval(".chat-tool-result-label", (els) => els.length), 0);
    const cards = await page.$$eval(".chat-agent-card", (els) => els.map((card) => ({
      valid: card.classList.contains("valid"),
      head: [...card.querySelectorAll(".chat-agent-header span")].map((s) => s.textContent),
      rows: [...card.querySelectorAll(".chat-agent-row")].map((r) => r.textContent.replace(/\s+/g, " ").trim()),
      list: [...card.querySelectorAll(".chat-agent-list li")].map((li) => li.textContent),
      more: card.querySelector("summary")?.textContent ?? null,
      hidden: card.querySelector(".chat-agent-body").classList.contains("hidden") })));
    assert.deepEqual(cards, [
      { valid: true, head: ["✓", "Report Created", "Success", "▾"], hidden: true, more: "Full Definition", list: [],
        rows: ["ID: sales", "Name: Sales", "Queries: 2", "Aggregation: sum (amount)"] },
      { valid: false, head: ["✗", "Pipeline Created", "Failed", "▾"], hidden: true, more: "Pipeline YAML",
        rows: ["Validation: 2 error(s)"], list: ["no steps", "no trigger"] },
      { valid: true, head: ["✓", "Tool Created", "Success", "▾"], hidden: true, more: "Full Definition", list: [],
        rows: ["Name: crm", "Display: N/A", "Base URL: https://crm.example", "Auth: none", "Endpoints: 3"] },
      { valid: false, head: ["✗", "Template Edit", "Failed", "▾"], hidden: true, more: null,
        rows: ["Error: Template not found", "Suggestions:"], list: ["Use MSSQL/READ_V2"] },
    ]);
    await page.click(".chat-agent-card >> nth=0 >> .chat-agent-header");
    assert.equal(await page.isVisible(".chat-agent-card >> nth=0 >> .chat-agent-body"), true);
    await page.click(".chat-agent-card >> nth=0 >> .chat-agent-header");
    assert.equal(await page.isVisible(".chat-agent-card >> nth=0 >> .chat-agent-body"), false);
    await page.context().close();
  });

  test("Markdown is sanitised under the page's policy; https links open outside, nothing navigates", async () => {
    const page = await openChat(h);
    const answer = [
      "Look <img src=x onerror=\"window.__img=1\"> and <script>window.__script=1</script>",
      "",
      "[bad](javascript:window.__js=1) [docs](https://example.com/docs?a=1) [plain](http://example.com/)",
      "",
      "<form action=\"https://example.com/steal\"><button id=\"go\">go</button></form><style>body{display:none}</style>",
      "<div style=\"position:fixed;inset:0\">cover</div><a href=\"https://example.com/raw\" onclick=\"window.__click=1\">raw</a>",
    ].join("\n");
    scriptChat(textAnswer(answer));
    await send(page, "show me");
    await turnOver(page);
    await sleep(100);
    const bubble = "#chat-messages .chat-bubble.assistant";
    const seen = await page.$eval(bubble, (b) => ({
      onerror: b.querySelectorAll("[onerror], [onclick], [style]").length,
      scripts: b.querySelectorAll("script, form, button, style").length,
      hrefs: [...b.querySelectorAll("a")].map((a) => a.getAttribute("href")),
      ran: [window.__img, window.__script, window.__js, window.__click],
    }));
    assert.deepEqual(seen, { onerror: 0, scripts: 0, ran: [undefined, undefined, undefined, undefined],
      hrefs: [null, "https://example.com/docs?a=1", "http://example.com/", "https://example.com/raw"] });

    const url = page.url();
    const opened = h.host.openedUrls().length;
    await page.click(`${bubble} a >> text=bad`);
    await page.click(`${bubble} a >> text=plain`);
    await page.click(`${bubble} a >> text=docs`);
    assert.equal(await h.host.waitForOpenedUrl(opened), "https://example.com/docs?a=1");
    await page.click(`${bubble} a >> text=raw`, { button: "middle" });
    await sleep(200);
    assert.equal(h.host.openedUrls().length, opened + 1);
    assert.equal(page.url(), url);
    assert.equal(page.context().pages().length, 1);
    assert.equal(await page.evaluate(() => window.__js), undefined);
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });

  test("the context dialog: its content, an empty bridge list, a failure, and no client", async () => {
    const page = await openChat(h);
    // Held until the dialog's loading text has been read.
    const context = held({ body: { system_prompt: "You are Korva.\n  Be brief.", total_bridges: 2,
      bridges: [{ display_name: "Sales DB", system: "MSSQL", name: "sales" }, { display_name: "CRM", system: "NETSUITE", name: "crm" }] } });
    h.korva.on("GET", "/api/ai/context", context.reply);
    await page.click("#show-context-btn");
    assert.equal(await page.isVisible("#context-modal"), true);
    assert.equal(await page.textContent("#context-content"), "Loading context...");
    context.release();
    await page.waitForSelector("#context-content pre");
    assert.equal(await page.textContent("#context-content pre"), "You are Korva.\n  Be brief.");
    assert.deepEqual(await page.$$eval("#context-content h4", (els) => els.map((e) => e.textContent)),
      ["System Prompt", "Available Bridges (2)"]);
    assert.deepEqual(await page.$$eval("#context-content li", (els) => els.map((e) => e.textContent)),
      ["Sales DB (MSSQL, bridge_name: \"sales\")", "CRM (NETSUITE, bridge_name: \"crm\")"]);
    await page.click("#context-modal-close");
    assert.equal(await page.isVisible("#context-modal"), false);

    h.korva.on("GET", "/api/ai/context", { body: { system_prompt: "p", total_bridges: 0, bridges: [] } });
    await page.click("#show-context-btn");
    await page.waitForSelector("#context-content pre");
    assert.match(await page.textContent("#context-content"), /No bridges configured/);
    await page.click("#context-modal-close");

    h.korva.on("GET", "/api/ai/context", { status: 500, body: { detail: "no context" } });
    await page.click("#show-context-btn");
    await page.waitForSelector("#context-content .error-message");
    assert.equal(await page.textContent("#context-content"), "Failed to load context: no context");
    await page.click("#context-modal-close");

    await page.evaluate(() => { window.App.api = null; });
    await page.click("#show-context-btn");
    await waitUntil(() => page.dialogs.length === 1, "the alert");
    assert.deepEqual(page.dialogs[0], { type: "alert", message: "Not connected to korva.", defaultValue: "" });
    assert.equal(await page.isVisible("#context-modal"), false);
    await page.context().close();
  });

  test("hostile fixture: markup and quotes in every string the view shows stay text", async () => {
    const page = await openChat(h);
    scriptChat(toolAnswer(
      askFor("h1", `vyk_${HOSTILE}`, { q: HOSTILE }, 0),
      askFor("h2", "vyk_create_report", { prompt: HOSTILE }, 1),
      askFor("h3", "vyk_create_pipeline", { prompt: HOSTILE }, 2),
      askFor("h4", "vyk_create_tool", { prompt: HOSTILE }, 3),
      askFor("h5", "vyk_list_pipelines", {}, 4),
    ), { status: 500, body: { detail: HOSTILE } });
    h.korva.on("POST", "/api/ai/agent/report", { body: { agent: HOSTILE, result: { valid: true, report: {
      report_id: HOSTILE, report_name: HOSTILE, queries: [], aggregation_type: HOSTILE, aggregation_field: HOSTILE } } } });
    h.korva.on("POST", "/api/ai/agent/pipeline", { body: { agent: "pipeline", result: { yaml: HOSTILE, validation_errors: [HOSTILE] } } });
    h.korva.on("POST", "/api/ai/agent/tool", { body: { agent: "tool", result: { error: HOSTILE, suggestions: [HOSTILE] } } });
    h.korva.on("GET", "/api/pipelines", { body: [{ name: HOSTILE }] });
    h.korva.on("GET", "/api/ai/context", { body: { system_prompt: HOSTILE, total_bridges: HOSTILE,
      bridges: [{ display_name: HOSTILE, system: HOSTILE, name: HOSTILE }] } });
    await send(page, HOSTILE);
    await turnOver(page);
    await page.click(".chat-tool-toggle");
    await page.click("#show-context-btn");
    await page.waitForSelector("#context-content pre");
    await sleep(100);

    const seen = await page.evaluate(() => ({
      images: document.querySelectorAll("#view-chat img, #context-modal img").length,
      pwned: window.__pwned,
      title: document.getElementById("chat-thread-title").textContent,
      item: document.querySelector(".chat-thread-name").textContent,
      user: document.querySelector(".chat-bubble.user").textContent,
      error: document.querySelector(".chat-bubble.error").textContent,
      label: document.querySelector(".chat-tool-label").textContent,
      names: [...document.querySelectorAll(".chat-tool-name")].map((e) => e.textContent),
      pre: [...document.querySelectorAll(".chat-tool-json")].map((e) => e.textContent),
      cardTitles: [...document.querySelectorAll(".chat-agent-title")].map((e) => e.textContent),
      rows: [...document.querySelectorAll(".chat-agent-row span:last-child")].map((e) => e.textContent),
      items: [...document.querySelectorAll(".chat-agent-list li")].map((e) => e.textContent),
      context: document.getElementById("context-content").textContent,
      detailTargets: [...document.querySelectorAll(".chat-tool-toggle")].every((t) => document.getElementById(t.dataset.detailId)),
      threadIds: [...document.querySelectorAll(".chat-thread-item")].map((e) => e.dataset.threadId),
    }));
    const ids = await page.evaluate(() => window.Chat.threads.map((t) => t.id));
    assert.equal(seen.images, 0);
    assert.equal(seen.pwned, undefined);
    assert.equal(seen.title, HOSTILE.slice(0, 30) + "...");
    assert.equal(seen.item, seen.title);
    assert.equal(seen.user, HOSTILE);
    assert.equal(seen.error, `Error: ${HOSTILE}`);
    assert.equal(seen.label, `Agent working on ${HOSTILE.replace(/_/g, " ")}`);
    assert.deepEqual(seen.names.slice(0, 1), [`vyk_${HOSTILE}`]);
    assert.ok(seen.pre.includes(JSON.stringify({ q: HOSTILE }, null, 2)));
    assert.ok(seen.pre.includes(JSON.stringify([{ name: HOSTILE }], null, 2)));
    assert.ok(seen.pre.some((p) => p.includes(`Unknown tool: vyk_${HOSTILE}`.replace(/"/g, "\\\""))));
    // A kind without a title of its own is named after itself.
    assert.deepEqual(seen.cardTitles, [`<img Src=x Onerror="window. Pwned=1">"'& Created`, "Pipeline Created", "Tool Created"]);
    assert.deepEqual(seen.rows, [HOSTILE, HOSTILE, "0", `${HOSTILE} (${HOSTILE})`, "1 error(s)", HOSTILE, ""]);
    assert.deepEqual(seen.items, [HOSTILE, HOSTILE]);
    assert.ok(seen.context.includes(HOSTILE));
    assert.ok(seen.context.includes(`Available Bridges (${HOSTILE})`));
    assert.ok(seen.context.includes(`${HOSTILE} (${HOSTILE}, bridge_name: "${HOSTILE}")`));
    assert.equal(seen.detailTargets, true);
    assert.deepEqual(seen.threadIds, ids);
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });
});
