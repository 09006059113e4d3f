// Work started under one sign-in that ends in the next one: the first account's answers are held
// by the fake server until the next account is in, then let go. Nothing of the first sign-in
// may reach the next account's screen, and nothing may be sent with the next account's token.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { askFor, textAnswer, toolAnswer, turnOver } from "./chat_support.mjs";
import { useHarness } from "./harness.mjs";
import {
  ACCOUNT_B, answered, held, openShell, sent, signInAgain, signInFromLoginView, trackAnswers, waitUntil,
} from "./view_support.mjs";

const ACCOUNT_A = { name: "Ada Admin", preferred_username: "ada.admin@example.com", oid: "a0000000-0000-4000-8000-0000000000aa" };

const whoamiOf = (account, roles) => ({ body: { email: account.preferred_username, name: account.name, oid: account.oid, roles } });

// The first account's roles, whose answer begins at once and whose body is held until
// `release()`: a request whose answer has not begun when its sign-in ends is cancelled then, so
// an answer of that sign-in that comes late is one whose body comes late.
function heldRolesOf(account, roles) {
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  const body = gate.then(() => JSON.stringify(whoamiOf(account, roles).body));
  // The blank before the JSON sends the head.
  return { release, reply: () => ({ headers: { "Content-Type": "application/json" }, events: [" ", body] }) };
}

// From now on the page records the native side's calls ("plugin:http|fetch" is each request the
// bridge's HTTP client sends) and which of them have been answered, by call id.
async function recordBridgeCalls(page) {
  await page.evaluate(() => {
    window.__calls = [];
    window.__settled = [];
    document.addEventListener("__vyk_bridge_call", (event) => {
      const call = JSON.parse(event.detail);
      window.__calls.push({ id: call.id, cmd: call.cmd, args: JSON.parse(call.args) });
    });
    document.addEventListener("__vyk_bridge_answer", (event) => window.__settled.push(JSON.parse(event.detail).id));
  });
}

const signOut = async (page) => {
  await page.click("#logout-btn");
  await page.waitForSelector("#login-view.active");
};

const whoamiAnswers = (page) => page.evaluate(() => window.__answered.filter((key) => key === "GET /api/whoami").length);

describe("a sign-in that ended finishes nothing in the next one", () => {
  const h = useHarness();

  test("the first account's roles, answered once the next account is in, reach neither its shell nor its Settings", async () => {
    const page = await openShell(h);
    try {
      await trackAnswers(page);
      await signOut(page);
      // A's roles are held; every later whoami is B's.
      const first = heldRolesOf(ACCOUNT_A, ["Admin"]);
      let asked = 0;
      h.korva.on("GET", "/api/whoami", (record) => (++asked === 1 ? first.reply(record) : whoamiOf(ACCOUNT_B, ["Reader"])));
      try {
        await signInFromLoginView(h, page, { as: ACCOUNT_A, untilShown: true });
        await waitUntil(() => asked >= 1, "the first account's start to ask for its roles");
        await signOut(page);
        await signInFromLoginView(h, page, { as: ACCOUNT_B });
        await page.click('.nav-item[data-view="reports"]');
        await answered(page, "GET /api/reports");
        const taken = await whoamiAnswers(page);
        first.release();
        await answered(page, "GET /api/whoami", taken + 1);
      } finally {
        first.release();
      }
      assert.deepEqual(await page.evaluate(() => ({
        adminItems: ["nav-applications", "nav-tools", "nav-users"].filter((id) => !document.getElementById(id).classList.contains("hidden")),
        view: window.App.currentView,
        shown: document.querySelector(".main-view.active")?.id,
        user: document.getElementById("header-user").textContent,
      })), { adminItems: [], view: "reports", shown: "view-reports", user: ACCOUNT_B.preferred_username });
      await page.click("#header-settings-btn");
      await page.waitForFunction(() => document.getElementById("user-info").textContent.includes("Email:"));
      const settings = await page.textContent("#user-info");
      assert.ok(settings.includes(ACCOUNT_B.preferred_username) && !settings.includes(ACCOUNT_A.preferred_username), settings);
      assert.deepEqual(page.pageErrors, []);
    } finally {
      await page.context().close();
    }
  });

  test("the first account's start, ending while the next account's chat answer is on its way, leaves that answer shown and stored", async () => {
    const page = await openShell(h);
    const first = heldRolesOf(ACCOUNT_A, ["Admin"]);
    const answer = held(textAnswer("Bea's answer"));
    try {
      await trackAnswers(page);
      await signOut(page);
      let asked = 0;
      h.korva.on("GET", "/api/whoami", (record) => (++asked === 1 ? first.reply(record) : whoamiOf(ACCOUNT_B, ["Reader"])));
      h.korva.on("POST", "/api/ai/chat", answer.reply);
      await signInFromLoginView(h, page, { as: ACCOUNT_A, untilShown: true });
      await waitUntil(() => asked >= 1, "the first account's start to ask for its roles");
      await signOut(page);
      await signInFromLoginView(h, page, { as: ACCOUNT_B });
      await page.click('.nav-item[data-view="chat"]');
      await page.fill("#chat-input", "Bea's question");
      await page.press("#chat-input", "Enter");
      await waitUntil(() => sent(h, "POST", "/api/ai/chat").length === 1, "the next account's question to be sent");
      const taken = await whoamiAnswers(page);
      first.release();
      await answered(page, "GET /api/whoami", taken + 1);
      answer.release();
      await turnOver(page);
      const stored = await page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("chat_threads"))
        .map((key) => localStorage.getItem(key)).join("\n"));
      assert.deepEqual({ view: await page.evaluate(() => window.App.currentView),
        shown: (await page.textContent("#chat-messages")).includes("Bea's answer"), stored: stored.includes("Bea's answer") },
      { view: "chat", shown: true, stored: true });
      assert.deepEqual(page.pageErrors, []);
    } finally {
      first.release();
      answer.release();
      await page.context().close();
    }
  });

  test("a chat tool call of the first account sends nothing more once the next account is in", async () => {
    h.korva.on("POST", "/api/ai/chat", toolAnswer(askFor("c1", "vyk_invoke_tool", { tool_name: "crm", endpoint_name: "ping" })));
    const tools = held({ body: [{ id: "t1", name: "crm" }] });
    h.korva.on("GET", "/api/tools", tools.reply);
    h.korva.on("POST", "/api/tools/t1/invoke", { body: { ok: true } });
    const page = await openShell(h);
    try {
      await trackAnswers(page);
      await recordBridgeCalls(page);
      await page.click('.nav-item[data-view="chat"]');
      await page.fill("#chat-input", "ping the crm");
      await page.press("#chat-input", "Enter");
      await waitUntil(() => sent(h, "GET", "/api/tools").length === 1, "the tool call's first request");
      h.korva.on("POST", "/api/ai/chat", textAnswer("B's answer"));
      await signInAgain(h, page, { as: ACCOUNT_B });
      tools.release();
      await answered(page, "GET /api/tools");
      // A request of B's own after the tool's answer: whatever the tool call sent, it sent before.
      await page.evaluate(() => window.App.api.request("/api/status").catch(() => null));
      await answered(page, "GET /api/status");
      const invokes = await page.evaluate(() => window.__calls
        .filter((call) => call.cmd === "plugin:http|fetch" && call.args.url.endsWith("/invoke")).map((call) => call.args.url));
      assert.deepEqual({ invokes, received: sent(h, "POST", "/api/tools/t1/invoke").length }, { invokes: [], received: 0 });
    } finally {
      tools.release();
      await page.context().close();
    }
  });

  const DOWNLOADS = [
    { why: "saved", answer: { body: "ALICE,1\n", headers: { "Content-Disposition": 'attachment; filename="ALICE-salaries-2026.csv"' } } },
    { why: "refused", answer: { status: 500, body: "boom" } },
  ];
  for (const { why, answer } of DOWNLOADS) {
    test(`a download of the first account that ends ${why} under the next account shows it nothing`, async () => {
      const download = held(answer);
      h.korva.on("GET", "/api/pipelines/files", { body: { files: [{ file_id: "f1", file_name: "ALICE-salaries-2026.csv",
        pipeline_id: "p1", pipeline_name: "Payroll" }], total: 1 } });
      h.korva.on("GET", "/api/pipelines/files/f1/download", download.reply);
      const page = await openShell(h);
      try {
        await recordBridgeCalls(page);
        await page.click('.nav-item[data-view="files"]');
        await page.click('.download-global-file-btn[data-file-id="f1"]');
        await waitUntil(() => sent(h, "GET", "/api/pipelines/files/f1/download").length === 1, "the download to be asked for");
        await signInAgain(h, page, { as: ACCOUNT_B });
        download.release();
        await page.waitForFunction(() => {
          const call = window.__calls.find((entry) => entry.cmd === "download_file");
          return call && window.__settled.includes(call.id);
        });
        assert.deepEqual({ toasts: await page.locator(".download-toast").count(), dialogs: page.dialogs.map((d) => d.message) },
          { toasts: 0, dialogs: [] });
      } finally {
        download.release();
        await page.context().close();
      }
    });
  }
});
