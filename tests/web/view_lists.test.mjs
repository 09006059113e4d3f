// What every list view shares, as tables over the views: its own buttons work while its first
// list is on its way (or never comes), Refresh meanwhile asks again and only the newest answer is
// drawn, and entries of a list answer that are not items are left out while the good ones are
// drawn (the shell's pending-approvals banner too).
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import { answered, held, openShell, sent, trackAnswers, waitForDialogs, waitForRequests, waitUntil } from "./view_support.mjs";

// Entries no list holds: beside a good entry they must neither take the list down nor show.
const JUNK = [null, 7, "text", ["a"]];

// Per view: its list's path, an answer holding the given entries, a good entry named `name`, the
// element the list is drawn into, its Refresh button, and the buttons of its own that open a
// section (with the button that closes it again, so the list's buttons are in reach).
const VIEWS = [
  { view: "reports", path: "/api/reports", list: "#reports-list", refresh: "#refresh-reports-btn",
    answer: (entries) => ({ reports: entries }), entry: (name) => ({ report_id: name, report_name: name }),
    opens: [["#create-report-btn", "#create-report-section", "#cancel-create-btn"]] },
  { view: "pipelines", path: "/api/pipelines", list: "#pipelines-list", refresh: "#refresh-pipelines-btn",
    answer: (entries) => ({ pipelines: entries }), entry: (name) => ({ pipeline_id: name, pipeline_name: name }),
    opens: [["#create-pipeline-btn", "#create-pipeline-section", ".cancel-create-pipeline-btn"],
      ["#write-ops-dashboard-btn", "#pipeline-write-dashboard-section", "#pipeline-write-dashboard-section .back-to-list-btn"]] },
  { view: "file-refs", path: "/api/file-references", list: "#file-refs-list", refresh: "#refresh-file-refs-btn",
    answer: (entries) => entries, entry: (name) => ({ id: name, name, display_name: name }),
    opens: [["#create-file-ref-btn", "#create-file-ref-section", "#cancel-file-ref-btn"]] },
  { view: "data-syncs", path: "/api/data-syncs", list: "#data-syncs-list", refresh: "#refresh-syncs-btn",
    answer: (entries) => ({ syncs: entries }), entry: (name) => ({ sync_id: name, sync_name: name }),
    opens: [["#create-sync-btn", "#sync-form-section", "#cancel-sync-form-btn"]] },
  { view: "applications", path: "/api/admin/applications", list: "#applications-list", refresh: "#refresh-apps-btn",
    answer: (entries) => ({ applications: entries }), entry: (name) => ({ id: name, name, auth_type: "api_key", enabled: true }),
    opens: [["#register-app-btn", "#register-app-section", "#cancel-register-btn"]] },
  { view: "tools", path: "/api/tools", list: "#tools-list", refresh: "#refresh-tools-btn",
    answer: (entries) => entries, entry: (name) => ({ id: name, name, display_name: name }),
    opens: [["#create-tool-btn", "#create-tool-section", "#cancel-tool-btn"]] },
  { view: "users", path: "/api/admin/users", list: "#users-list", refresh: "#refresh-users-btn",
    answer: (entries) => ({ users: entries }), entry: (name) => ({ assignment_id: name, display_name: name, role: "Reader" }),
    opens: [["#invite-user-btn", "#invite-user-section", "#cancel-invite-btn"]] },
  { view: "files", path: "/api/pipelines/files", list: "#files-list", refresh: "#refresh-files-btn",
    answer: (entries) => ({ files: entries, total: entries.length }),
    entry: (name) => ({ file_id: name, file_name: name, pipeline_id: "p", pipeline_name: "P" }), opens: [] },
];

// The views whose first load is not their list: Bridges loads its templates and secret names
// before it draws its bridges, Templates its one list.
const OTHER_LISTS = [
  { view: "secrets", path: "/api/bridges/status", list: "#bridges-list",
    answer: (entries) => ({ bridges: entries }), entry: (name) => ({ name: "prod", system: "sql", display_name: name }) },
  { view: "templates", path: "/api/templates", list: "#templates-list",
    answer: (entries) => ({ templates: entries }), entry: (name) => ({ template_id: name, system: "sql", version: "1" }) },
];

const listText = (page, selector) => page.locator(selector).textContent();

// A signed-in administrator's page switched to `view`, with the page's answers counted from
// before the view's first request.
async function openCounted(h, view) {
  const page = await openShell(h, { roles: ["Admin"] });
  await trackAnswers(page);
  if (view !== "secrets") await page.click(`.nav-item[data-view="${view}"]`);
  return page;
}

describe("the list views", () => {
  const h = useHarness();

  for (const row of VIEWS) {
    test(`${row.view}: its buttons work while its first list is held back; Refresh asks again and only the newest answer is drawn`, async () => {
      const first = held({ body: row.answer([row.entry("Older answer")]) });
      let calls = 0;
      h.korva.on("GET", row.path, (record) => {
        calls += 1;
        return calls === 1 ? first.reply(record) : { body: row.answer([row.entry("Newer answer")]) };
      });
      const page = await openCounted(h, row.view);
      try {
        await waitForRequests(h, "GET", row.path, 1);
        for (const [button, section, close] of row.opens) {
          await page.click(button);
          await page.locator(`${section}:not(.hidden)`).waitFor();
          await page.click(close);
          await page.locator(section).waitFor({ state: "hidden" });
        }

        const before = sent(h, "GET", row.path).length;
        await page.click(row.refresh);
        await waitForRequests(h, "GET", row.path, before + 1);
        await waitUntil(async () => (await listText(page, row.list)).includes("Newer answer"), "the newer answer drawn");

        // The first answer arrives last: it is dropped, neither drawn nor kept.
        first.release();
        await answered(page, row.path, 2);
        const shown = await listText(page, row.list);
        assert.ok(shown.includes("Newer answer"), shown);
        assert.ok(!shown.includes("Older answer"), shown);
      } finally {
        first.release();
        await page.context().close();
      }
    });
  }

  test("secrets: Add Bridge works while the first templates are held back", async () => {
    const first = held({ body: [] });
    h.korva.on("GET", "/api/templates", first.reply);
    const page = await openShell(h);
    try {
      await waitForRequests(h, "GET", "/api/templates", 1);
      await page.click("#add-bridge-btn");
      assert.deepEqual(await waitForDialogs(page, 1),
        ["No integration templates available. Please refresh templates from the Templates tab."]);
    } finally {
      first.release();
      await page.context().close();
    }
  });

  for (const row of [...VIEWS, ...OTHER_LISTS]) {
    test(`${row.view}: entries that are not records are left out and the good one is drawn`, async () => {
      h.korva.on("GET", row.path, { body: row.answer([...JUNK, row.entry("Good entry")]) });
      const page = await openCounted(h, row.view);
      try {
        await waitUntil(async () => (await listText(page, row.list)).includes("Good entry"), "the good entry drawn");
        assert.equal(await page.locator(`${row.list} .error-message`).count(), 0, await listText(page, row.list));
        assert.doesNotMatch(await listText(page, row.list), /Failed to load|Cannot read/);
      } finally {
        await page.context().close();
      }
    });
  }

  test("the pending-approvals banner counts and names only the records of its list", async () => {
    h.korva.on("GET", "/api/pipelines/pending-approvals", {
      body: { pending_approvals: [...JUNK, { pipeline_id: "nightly", pipeline_name: "Nightly load", run_id: "r1" }] },
    });
    const page = await openShell(h);
    try {
      await page.locator("#global-pending-approvals:not(.hidden)").waitFor();
      const banner = (await page.locator("#global-pending-approvals .pending-banner-text").innerText()).replace(/\s+/g, " ").trim();
      assert.equal(banner, "1 pipeline awaiting approval: Nightly load");
    } finally {
      await page.context().close();
    }
  });
});
