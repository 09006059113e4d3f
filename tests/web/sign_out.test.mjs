// Sign-out as a privacy boundary: an administrator leaves every view in the state that shows the
// most of their account and data, signs out, and a Reader signs in. Neither the page after the
// sign-out nor the Reader's shell at the moment it appears (its whoami held back, so nothing of
// the Reader's own start has run yet) holds any of the first account's texts, on screen or in
// the hidden views, dialogs and fields.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { textAnswer, turnOver } from "./chat_support.mjs";
import { useHarness } from "./harness.mjs";
import { ACCOUNT_B, answerConfirm, held, openShell, signInFromLoginView, waitUntil } from "./view_support.mjs";

// Every text of the first account's carries this mark.
const MARK = "zqa";

const ACCOUNT_A = { name: "zqa Admin", preferred_username: "zqa-admin@example.com", oid: "a0000000-0000-4000-8000-00000000zqa0" };

const NETSUITE_DISCOVER = { template_id: "corp.netsuite.discover", category: "discover", manual_collections: true,
  match: { system: "NETSUITE", job: "discover" } };

const NETSUITE_AUTH = { template_id: "corp.netsuite.auth", category: "auth", match: { system: "NETSUITE" },
  requires: { secrets: [{ key: "netsuite.account" }] } };

const tagged = (page, selector) => waitUntil(async () => (await page.locator(selector).first().textContent()).includes(MARK),
  `${selector} to show the first account's text`);

// Per view of the shell's table of views: the answers that carry the first account's texts, and
// how it is left at its most revealing (ending once that is drawn). The test walks the page's own
// table, so a view added there without a row here fails it.
const VIEWS = [
  { view: "secrets", why: "the bridges, one of them edited and closed again",
    routes: (h) => h.korva.on("GET", "/api/bridges/status", { body: { bridges: [{ name: "zqa-ns", system: "NETSUITE", display_name: "zqa NetSuite",
      configured_fields: ["account"] }] } }),
    leave: async (page) => {
      await tagged(page, "#bridges-list");
      await page.click('#bridges-list .bridge-edit-btn[data-bridge="zqa-ns"]');
      await page.waitForSelector("#bridge-modal:not(.hidden)");
      await page.click("#bridge-cancel-btn");
      await page.waitForSelector("#bridge-modal.hidden", { state: "attached" });
    } },
  { view: "collections", why: "a bridge's tables",
    routes: (h) => h.korva.on("GET", /^\/api\/collections\//, { body: { collections: [{ collection_id: "zqa-table", display_name: "zqa Table", container_id: "NETSUITE" }] } }),
    leave: async (page) => {
      await page.click('.collections-bridge-item[data-bridge="zqa-ns"]');
      await tagged(page, "#collections-list");
    } },
  { view: "templates", why: "the templates",
    routes: (h) => h.korva.on("GET", "/api/templates", { body: { templates: [NETSUITE_DISCOVER, NETSUITE_AUTH, { template_id: "zqa.sql.report", version: "1" }] } }),
    leave: (page) => tagged(page, "#templates-list") },
  { view: "reports", why: "a report's execute form",
    routes: (h) => h.korva.on("GET", "/api/reports", { body: { reports: [{ report_id: "r1", report_name: "zqa Report" }] } }),
    leave: async (page) => {
      await page.click('.execute-report-btn[data-report-id="r1"]');
      await tagged(page, "#execute-report-title");
    } },
  { view: "pipelines", why: "the pipelines and the approval banner",
    routes: (h) => {
      h.korva.on("GET", "/api/pipelines", { body: { pipelines: [{ pipeline_id: "p1", pipeline_name: "zqa Pipeline" }] } });
      h.korva.on("GET", "/api/pipelines/pending-approvals",
        { body: { pending_approvals: [{ pipeline_id: "p1", pipeline_name: "zqa Waiting", run_id: "run1" }] } });
    },
    leave: async (page) => {
      await tagged(page, "#pipelines-list");
      await tagged(page, "#global-pending-approvals");
    } },
  { view: "files", why: "the files",
    routes: (h) => h.korva.on("GET", "/api/pipelines/files",
      { body: { files: [{ file_id: "f1", file_name: "zqa-file.csv", pipeline_id: "p1", pipeline_name: "zqa Pipeline" }], total: 1 } }),
    leave: (page) => tagged(page, "#files-list") },
  { view: "file-refs", why: "the file references",
    routes: (h) => h.korva.on("GET", "/api/file-references", { body: [{ id: "fr1", name: "zqa_ref", display_name: "zqa Reference" }] }),
    leave: (page) => tagged(page, "#file-refs-list") },
  { view: "data-syncs", why: "the syncs",
    routes: (h) => h.korva.on("GET", "/api/data-syncs", { body: { syncs: [{ sync_id: "s1", sync_name: "zqa Sync" }] } }),
    leave: (page) => tagged(page, "#data-syncs-list") },
  { view: "users", why: "the users",
    routes: (h) => h.korva.on("GET", "/api/admin/users", { body: { users: [{ assignment_id: "u1", display_name: "zqa User", role: "Reader" }] } }),
    leave: (page) => tagged(page, "#users-list") },
  { view: "applications", why: "the application registrations",
    routes: (h) => h.korva.on("GET", "/api/admin/applications",
      { body: { applications: [{ id: "ap1", name: "zqa App", auth_type: "api_key", enabled: true }] } }),
    leave: (page) => tagged(page, "#applications-list") },
  { view: "tools", why: "the tools and a tool's detail",
    routes: (h) => {
      h.korva.on("GET", "/api/tools", { body: [{ id: "t1", name: "zqa_tool", display_name: "zqa Tool", endpoint_names: ["zqa_endpoint"], enabled: true }] });
      h.korva.on("GET", "/api/tools/t1", { body: { name: "zqa_tool", display_name: "zqa Tool", base_url: "https://zqa.example.com",
        auth_type: "none", timeout: 30, enabled: true, definition: { auth: { type: "none" }, endpoints: [] } } });
    },
    leave: async (page) => {
      await tagged(page, "#tools-list");
      await page.click('.tool-view-btn[data-tool-id="t1"]');
      await tagged(page, "#tool-detail-container");
    } },
  { view: "updates", why: "the server's update check",
    routes: (h) => h.korva.on("GET", "/api/updates/check", { body: { update_available: false, message: "zqa no update", current_version: "zqa-1" } }),
    leave: (page) => tagged(page, "#server-update-area") },
  { view: "chat", why: "a conversation",
    routes: (h) => h.korva.on("POST", "/api/ai/chat", textAnswer("zqa answer")),
    leave: async (page) => {
      await page.waitForSelector("#chat-input:not([disabled])");
      await page.fill("#chat-input", "zqa question");
      await page.press("#chat-input", "Enter");
      await turnOver(page);
      await tagged(page, "#chat-thread-title");
      await tagged(page, "#chat-messages");
    } },
  { view: "connected-apps", why: "the local proxy's pairings, which are the program's own and no account's",
    routes: () => {},
    leave: (page) => page.waitForSelector("#view-connected-apps.active") },
  { view: "settings", why: "Settings with the signing secret revealed",
    routes: (h) => h.korva.on("GET", "/api/admin/signing-secret", { body: { signing_secret: "zqa-signing-secret" } }),
    leave: async (page) => {
      await page.click("#reveal-signing-secret-btn");
      await tagged(page, "#signing-secret-content");
      await tagged(page, "#user-info");
    } },
];

// Where the page holds the mark: in a text, an attribute or a field's value, each named by the
// nearest element with an id.
function tracesOf(mark) {
  const found = new Set();
  const where = (element) => element.closest("[id]")?.id ?? element.tagName;
  const walker = document.createTreeWalker(document.documentElement, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  for (let node = walker.currentNode; node; node = walker.nextNode()) {
    if (node.nodeType === Node.TEXT_NODE) {
      if (node.data.includes(mark)) found.add(`${where(node.parentElement)}: ${node.data.trim().slice(0, 60)}`);
      continue;
    }
    for (const attribute of node.attributes) {
      if (attribute.value.includes(mark)) found.add(`${where(node)} [${attribute.name}]: ${attribute.value.slice(0, 60)}`);
    }
    if (typeof node.value === "string" && node.value.includes(mark)) found.add(`${where(node)} (value): ${node.value.slice(0, 60)}`);
  }
  return [...found];
}

describe("sign-out leaves nothing of the account for the next one", () => {
  const h = useHarness();

  test("every view left at its most revealing: nothing of it after sign-out, nor in the next account's shell as it appears", async () => {
    h.korva.roles = ["Admin"];
    h.korva.on("GET", "/api/whoami", { body: { email: ACCOUNT_A.preferred_username, name: ACCOUNT_A.name, oid: ACCOUNT_A.oid,
      roles: ["Admin"] } });
    h.korva.on("GET", "/api/bridges/status", { body: { bridges: [] } });
    for (const row of VIEWS) row.routes(h);
    const page = await openShell(h, { signedIn: ACCOUNT_A });
    const whoami = held({ body: { email: ACCOUNT_B.preferred_username, name: ACCOUNT_B.name, roles: ["Reader"] } });
    try {
      const table = await page.evaluate(() => Object.keys(VYK_VIEWS));
      const rows = new Map(VIEWS.map((row) => [row.view, row]));
      assert.deepEqual(table.filter((view) => !rows.has(view)), [], "every view of the shell's table has a row here");
      // The table's order; a view's tables need its bridges, which the Bridges view lists first.
      const order = ["secrets", ...table.filter((view) => view !== "secrets")];
      for (const row of order.map((view) => rows.get(view))) {
        if (row.view === "settings") await page.click("#header-settings-btn");
        else if (row.view !== "secrets") await page.click(`.nav-item[data-view="${row.view}"]`);
        await row.leave(page);
      }
      await page.click("#logout-btn");
      await page.waitForSelector("#login-view.active");
      const afterSignOut = await page.evaluate(tracesOf, MARK);

      // The Reader signs in; their roles are held back, so their shell stands as it first appears.
      h.korva.on("GET", "/api/whoami", whoami.reply);
      h.korva.roles = ["Reader"];
      const mark = h.korva.mark();
      await signInFromLoginView(h, page, { as: ACCOUNT_B, untilShown: true });
      await waitUntil(() => h.korva.receivedSince(mark, "/api/whoami").length > 0, "the Reader's start to ask for the roles");
      const asItAppears = await page.evaluate(tracesOf, MARK);
      assert.deepEqual({ afterSignOut, asItAppears }, { afterSignOut: [], asItAppears: [] });
      // Nor anything only the administrator was given.
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#main-nav .admin-only, #create-report-btn, "
        + "#create-pipeline-btn, #create-sync-btn, #settings-signing-secret-card, #settings-telemetry-card")]
        .filter((element) => !element.classList.contains("hidden")).map((element) => element.id)), []);
      assert.equal(await page.locator("#view-secrets").isVisible(), true, "it appears on its start view");
      assert.equal(await page.textContent("#header-user"), ACCOUNT_B.preferred_username);
      assert.deepEqual(page.pageErrors, []);
    } finally {
      whoami.release();
      await page.context().close();
    }
  });

  test("a question left open is answered no, closed and emptied by the sign-out", async () => {
    h.korva.on("GET", "/api/tools", { body: [{ id: "t1", name: "zqa_tool", display_name: "zqa Tool", enabled: true }] });
    const page = await openShell(h, { roles: ["Admin"] });
    try {
      await page.click('.nav-item[data-view="tools"]');
      await page.click('#tools-list .tool-delete-btn[data-tool-id="t1"]');
      await tagged(page, "#delete-confirm-message");
      // The question covers the header, so the sign-out comes from elsewhere (an expired session).
      await page.evaluate(() => window.App.logout());
      await page.waitForSelector("#login-view.active");
      assert.deepEqual({ shown: await page.isVisible("#delete-confirm-modal"), traces: await page.evaluate(tracesOf, MARK) },
        { shown: false, traces: [] });
      // Nothing was deleted: the question was answered no.
      assert.equal(h.korva.received("/api/tools/t1").filter((r) => r.method === "DELETE").length, 0);
      await page.click("#login-btn");
    } finally {
      await page.context().close();
    }
  });

  // Typed text not saved yet, and how the test gets to where it is typed.
  const TYPED = [
    { name: "an editor of a list view", field: "#file-ref-editor-text", text: "typed, not saved",
      open: async (page) => {
        h.korva.on("GET", "/api/file-references", { body: [{ id: "r1", name: "zqa_ref", display_name: "zqa Reference", file_type: "txt" }] });
        h.korva.on("GET", "/api/file-references/r1", { body: { name: "zqa_ref", display_name: "zqa Reference", file_type: "txt", content: "saved" } });
        await page.click('.nav-item[data-view="file-refs"]');
        await page.click('.file-ref-edit-btn[data-id="r1"]');
        await page.locator("#file-ref-editor-text").waitFor();
      } },
    { name: "a chat message not sent", field: "#chat-input", text: "zqa draft,\nthree lines\nnot sent",
      open: async (page) => {
        await page.click('.nav-item[data-view="chat"]');
        await page.waitForSelector("#chat-input:not([disabled])");
      } },
  ];
  for (const c of TYPED) {
    test(`sign-out over ${c.name} asks first: Cancel keeps the user signed in with the text, Discard empties it`, async () => {
      const page = await openShell(h);
      try {
        await c.open(page);
        await page.fill(c.field, c.text);
        await page.click("#logout-btn");
        assert.deepEqual(await answerConfirm(page, false),
          { title: "Discard Changes", message: "Discard the changes you made here? They have not been saved.", ok: "Discard" });
        assert.deepEqual({ shell: await page.isVisible("#app-shell.active"), text: await page.inputValue(c.field) },
          { shell: true, text: c.text });
        await page.click("#logout-btn");
        await answerConfirm(page, true);
        await page.waitForSelector("#login-view.active");
        assert.deepEqual(await page.evaluate(tracesOf, MARK), []);
      } finally {
        await page.context().close();
      }
    });
  }
});
