// Helpers of the chat tests: server-sent-event answers as the Korva server streams them, and a
// signed-in page on the AI Chat view.

import { PATIENCE_MS } from "../support/limits.mjs";

export { HOSTILE, sleep, waitUntil } from "./view_support.mjs";

// One event line per payload, as the server frames them.
export const sse = (...payloads) => payloads.map((p) => `data: ${typeof p === "string" ? p : JSON.stringify(p)}\n\n`);
export const say = (content) => ({ choices: [{ delta: { content } }] });
export const callPieces = (...pieces) => ({ choices: [{ delta: { tool_calls: pieces } }] });

// A whole tool call in one event, and the answer that asks for it.
export const askFor = (id, name, args = {}, index = 0) =>
  callPieces({ index, id, type: "function", function: { name, arguments: JSON.stringify(args) } });
export const toolAnswer = (...asks) => ({ events: [...sse(...asks), "data: [DONE]\n\n"] });
export const textAnswer = (...pieces) => ({ events: [...sse(...pieces.map(say)), "data: [DONE]\n\n"] });

// A signed-in page showing the chat with its input enabled.
export async function openChat(h, options = {}) {
  const page = await h.open({ signedIn: true, ...options });
  await page.waitForSelector("#app-shell.active");
  await page.click('.nav-item[data-view="chat"]');
  await page.waitForSelector("#view-chat.active #chat-input:not([disabled])");
  return page;
}

export async function send(page, text) {
  await page.fill("#chat-input", text);
  await page.press("#chat-input", "Enter");
}

// Resolves once the running turn is over and Send can be used again.
export async function turnOver(page, timeoutMs = PATIENCE_MS) {
  await page.waitForFunction(() => window.Chat && !window.Chat.isLoading
    && !document.getElementById("send-chat-btn").matches(":disabled, [aria-disabled=true]"), null, { timeout: timeoutMs });
}

export const chatRequests = (h) => h.korva.received("/api/ai/chat");

export const storedThreads = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) || "null"), key);

// What the signed-in shell asks for by itself (first loads, the approval banner, the health
// indicator); the chat's own requests are all the others.
const SHELL_PATHS = new Set(["/api/pconfig", "/api/whoami", "/api/health", "/api/pipelines/pending-approvals",
  "/api/secrets/list", "/api/templates", "/api/bridges/status"]);
export const ownRequests = (h) => h.korva.received().filter((r) => !SHELL_PATHS.has(r.path));
