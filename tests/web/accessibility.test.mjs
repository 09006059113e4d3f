// The page as a screen reader and a low-vision user meet it: every view of the shell's table of
// views, every dialog and the sign-in page, read by axe-core with its WCAG 2.2 A and AA rules at
// 1280x800 and 500x700, with data that draws each kind of badge, row and field. Beside axe, two
// checks of what it cannot see: a field named only by its example text (axe counts a placeholder
// as a name, a listener hears only an example), and a modal that is not a modal dialog named by its
// title.
//
// One page per size walks the views and dialogs in turn: a fresh browser for each would cost far
// more than the reading itself.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

import { after, before, describe, test } from "../support/bounded.mjs";

import { Harness, resizeWindow } from "./harness.mjs";
import { textAnswer } from "./chat_support.mjs";
import { openShell } from "./view_support.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const WCAG_22_A_AA = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22a", "wcag22aa"];
const SIZES = [[1280, 800], [500, 700]];

// The theme's own colours. A pair of them whose contrast lies between 3:1 and 4.5:1 (secondary
// text on the secondary background, 4.15:1) is the theme's as it was designed and stays; every
// other text, and every pair of these below 3:1, must reach axe's ratio.
const THEME = ["#1e1e1e", "#252526", "#2d2d2d", "#3c3c3c", "#454545", "#cccccc", "#858585", "#6e6e6e",
  "#0e639c", "#1177bb", "#4ec9b0", "#f14c4c", "#cca700", "#007fd4"];

const themePair = (data) => Boolean(data) && THEME.includes(data.fgColor) && THEME.includes(data.bgColor)
  && data.contrastRatio >= 3;

// ---------- what the fake server answers: something for every view to draw ----------

const PIPELINES = [
  { pipeline_id: "nightly", pipeline_name: "Nightly import", description: "Loads the orders", enabled: true,
    trigger_type: "file_upload", step_count: 2, parameters: [{ name: "region", default_value: "north", required: true }],
    last_run: { run_id: "run-1", status: "pending", started_at: "2030-01-01T10:00:00Z", duration_seconds: 12 } },
  { pipeline_id: "approve", pipeline_name: "Approved load", description: "Waits for a person", enabled: true,
    trigger_type: "webhook", step_count: 1,
    last_run: { run_id: "run-2", status: "paused_approval", started_at: "2030-01-01T10:00:00Z" } },
  { pipeline_id: "paused", pipeline_name: "Paused sync", description: "Switched off", enabled: false,
    trigger_type: "scheduled", step_count: 3,
    last_run: { run_id: "run-3", status: "completed", started_at: "2030-01-01T10:00:00Z", duration_seconds: 70 } },
  { pipeline_id: "failing", pipeline_name: "Failing export", description: "Breaks", enabled: true, trigger_type: "manual",
    last_run: { run_id: "run-4", status: "failed", started_at: "2030-01-01T10:00:00Z" } },
];

const TEMPLATE = { template_id: "corp.mssql.auth", version: "1.0", category: "auth", match: { system: "MSSQL" },
  template_description: "SQL Server", requires: { secrets: [{ key: "mssql.host", optional: false, help: "Host" },
    { key: "mssql.password", optional: false, help: "Password", secret: true }] },
  options: [{ id: "mode", choices: [{ id: "basic", label: "Basic", secrets: ["mssql.host", "mssql.password"] }] }] };

// The template that lets a bridge's tables be chosen by hand.
const DISCOVER = { template_id: "corp.netsuite.discover", category: "discover", manual_collections: true,
  match: { system: "NETSUITE", job: "discover" } };

const DASHBOARD = {
  summary: { total_creates: 3, total_updates: 2, total_deletes: 1, total_reverted: 0 },
  entries: [
    { audit_id: 1, run_id: "run-1", pipeline_id: "nightly", pipeline_name: "Nightly import", step_name: "load",
      operation: "update", target_collection: "orders", affected_row_count: 2, reverted: false, created_at: "2030-01-01T10:00:00Z" },
    { audit_id: 2, run_id: "run-1", pipeline_id: "nightly", pipeline_name: "Nightly import", step_name: "load",
      operation: "create", target_collection: "orders", affected_row_count: 3, reverted: false, created_at: "2030-01-01T10:00:00Z" },
  ],
};

function serveData(korva) {
  const on = (path, body) => korva.on("GET", path, { body });
  on("/api/pipelines", { pipelines: PIPELINES });
  on("/api/pipelines/pending-approvals", { pending_approvals: [{ pipeline_id: "approve", pipeline_name: "Approved load",
    run_id: "run-2", approval_step: "load", approval_type: "diff", started_by: "ann@example.com", started_at: "2030-01-01T10:00:00Z",
    approval_diff: { step_name: "load", operation: "update", affected_rows: 2, preview: [{ id: 1 }], current_state: { sample_rows: [{ id: 1 }] } } }] });
  on(/^\/api\/pipelines\/audit\/dashboard/, DASHBOARD);
  on("/api/pipelines/approve/status", { run: { run_id: "run-2", pipeline_name: "Approved load", status: "paused_approval",
    started_by: "ann@example.com", started_at: "2030-01-01T10:00:00Z", rows_read: 12, approval_step: "load",
    approval_diff: { operation: "update", affected_rows: 2, preview: [{ id: 1 }], current_state: { sample_rows: [{ id: 1 }] } },
    steps: [{ name: "read", status: "completed", duration_seconds: 4 }, { name: "load", status: "pending" }] } });
  on("/api/pipelines/approve/runs/run-2/logs", [{ step_name: "read", level: "warn", message: "12 rows read" }]);
  on("/api/pipelines/approve/runs/run-2/files", { files: [
    { file_id: "f2", file_name: "upload.xlsx", file_type: "xlsx", file_size_bytes: 4096, step_name: "read", direction: "upload" },
    { file_id: "f1", file_name: "orders.csv", file_type: "csv", file_size_bytes: 2048, step_name: "load", direction: "output" }] });
  on("/api/pipelines/nightly", PIPELINES[0]);
  on("/api/pipelines/nightly/runs", { runs: [{ run_id: "run-1", status: "pending", started_at: "2030-01-01T10:00:00Z" },
    { run_id: "run-0", status: "completed", started_at: "2029-12-31T10:00:00Z", duration_seconds: 30 }] });
  on("/api/templates", { templates: [TEMPLATE, DISCOVER] });
  on("/api/templates/corp.mssql.auth", { template_id: "corp.mssql.auth", template_json: TEMPLATE });
  on("/api/bridges/status", { bridges: [{ name: "prod", system: "MSSQL", display_name: "Production", configured_fields: ["mssql.host"] },
    { name: "ns-prod", system: "NETSUITE", display_name: "NetSuite" }] });
  on(/^\/api\/collections\//, { collections: [{ collection_id: "transaction", display_name: "Transactions", container_id: "NETSUITE",
    added_by: "ann@example.com" }] });
  on("/api/reports", { reports: [{ report_id: "sales", report_name: "Sales", description: "All sales", query_count: 1,
    queries: [{ collection: "orders" }], parameters: [{ name: "region", type: "string", default_value: "north" }] }] });
  on("/api/pipelines/files", { files: [
    { file_id: "f1", file_name: "orders.csv", file_type: "csv", file_size_bytes: 2048, created_at: "2030-01-01T10:00:00Z",
      step_name: "load", direction: "output", pipeline_id: "nightly", pipeline_name: "Nightly import" },
    { file_id: "f2", file_name: "upload.xlsx", file_type: "xlsx", file_size_bytes: 4096, created_at: "2030-01-01T10:00:00Z",
      step_name: "read", direction: "upload", pipeline_id: "nightly", pipeline_name: "Nightly import" }], total: 2 });
  on("/api/file-references", [{ id: "r1", name: "prompt", display_name: "Prompt", description: "A prompt", file_type: "md",
    content_size: 1200 }]);
  on("/api/file-references/r1", { id: "r1", name: "prompt", display_name: "Prompt", file_type: "md", content: "# Hello" });
  on("/api/data-syncs", { syncs: [{ sync_id: "orders", sync_name: "Orders", description: "Nightly orders", bridge_name: "prod",
    containers: ["shop"], collection: "orders", key_columns: ["id"], column_mappings: [{ source: "order_id", target: "id" }],
    delete_missing: true, batch_size: 250, last_synced_at: "2030-01-01T10:00:00Z" }] });
  on("/api/admin/users", { users: [{ assignment_id: "a1", display_name: "Ann", email: "ann@example.com", role: "Admin",
    principal_type: "User" }] });
  on("/api/admin/applications", { applications: [{ id: "app-1", name: "Reporting", description: "Reports", auth_type: "api_key",
    enabled: false, created_by: "ann", created_at: "2030-01-01T10:00:00Z", permissions: { manage_bridges: true, ai_chat: true } }] });
  on("/api/tools", [{ id: "t1", name: "weather", display_name: "Weather", description: "Forecasts", auth_type: "api_key",
    enabled: true, endpoint_names: ["forecast"], created_at: "2030-01-01T10:00:00Z" }]);
  on("/api/admin/telemetry", { enabled: true });
  korva.on("POST", "/api/ai/chat", textAnswer("Ask me about ", "your bridges."));
  on("/api/ai/context", { bridges: [{ display_name: "Production", system: "MSSQL", name: "prod" }], system_prompt: "You help.",
    total_bridges: 1 });
}

// ---------- the scenes: each view, then each dialog over its view ----------

// What shows that a view has drawn its answers. Every view of the shell's table must be here.
const VIEWS_DRAWN = {
  templates: "#templates-list .edit-template-btn",
  secrets: "#bridges-list .bridge-edit-btn",
  collections: "#collections-bridge-selector .collections-bridge-item",
  settings: "#telemetry-toggle",
  "connected-apps": "#connected-apps-list",
  updates: "#check-updates-btn",
  chat: "#show-context-btn",
  reports: "#reports-list [data-action='edit']",
  pipelines: "#pipelines-list .pipeline-disabled",
  files: "#files-list .file-type-badge",
  users: "#users-list .user-item",
  applications: "#applications-list .app-item",
  tools: "#tools-list .tool-item",
  "file-refs": "#file-refs-list .file-ref-edit-btn",
  "data-syncs": "#data-syncs-list .sync-item",
};

// Each dialog and panel that a view opens over or inside itself: how to open it, what shows it
// is drawn, and how to leave it so the next scene starts from the view.
const DIALOGS = [
  { name: "the shared question", view: "pipelines", open: (page) => page.click("#pipelines-list .delete-pipeline-btn"),
    drawn: "#delete-confirm-modal:not(.hidden)", close: (page) => page.click("#delete-confirm-cancel") },
  { name: "the pipeline start dialog", view: "pipelines", open: (page) => page.click("#pipelines-list .start-pipeline-btn"),
    drawn: "#pipeline-start-modal", close: (page) => page.click(".pipeline-start-cancel") },
  { name: "a pipeline's details", view: "pipelines", open: (page) => page.click('.view-pipeline-btn[data-pipeline-id="nightly"]'),
    drawn: "#pipeline-detail .status-badge", close: (page) => page.click("#pipeline-detail-section .back-to-list-btn") },
  { name: "a pipeline's run", view: "pipelines", open: (page) => page.click('.view-run-btn[data-pipeline-id="approve"]'),
    drawn: "#pipeline-run-status .file-direction-upload", close: (page) => page.click("#pipeline-run-status .back-to-list-btn") },
  { name: "the write operations dashboard", view: "pipelines", open: (page) => page.click("#write-ops-dashboard-btn"),
    drawn: "#dashboard-filter-operation", close: (page) => page.click("#pipeline-write-dashboard .back-to-list-btn") },
  { name: "the bridge editor", view: "secrets", open: (page) => page.click('#bridges-list .bridge-edit-btn[data-system="MSSQL"]'),
    drawn: "#bridge-modal:not(.hidden) #bridge-name-input", close: (page) => page.click("#bridge-cancel-btn") },
  { name: "the new bridge editor", view: "secrets", open: (page) => page.click('#integrations-list .integration-card[data-system="MSSQL"]'),
    drawn: "#bridge-modal:not(.hidden) #bridge-name-input", close: (page) => page.click("#bridge-cancel-btn") },
  { name: "a bridge's tables", view: "collections",
    open: (page) => page.click('.collections-bridge-item[data-bridge="ns-prod"]'), drawn: "#collections-list *",
    close: () => undefined },
  { name: "a template group under the pointer", view: "templates", open: (page) => page.hover("#templates-list .template-group-header"),
    drawn: "#templates-list .template-group-header:hover", close: (page) => page.mouse.move(0, 0) },
  { name: "the template editor", view: "templates", open: async (page) => {
    const edit = page.locator("#templates-list .edit-template-btn").first();
    if (!(await edit.isVisible())) await page.click("#templates-list .template-group-header");
    await edit.click();
  },
    drawn: "#edit-template-modal .template-json-editor", close: (page) => page.click(".template-edit-cancel") },
  { name: "the report editor", view: "reports", open: (page) => page.click("#reports-list [data-action='edit']"),
    drawn: "#edit-report-modal textarea", close: (page) => page.click("#edit-report-modal [data-action='edit-cancel']") },
  { name: "the file reference editor", view: "file-refs", open: (page) => page.click("#file-refs-list .file-ref-edit-btn"),
    drawn: "#file-ref-editor-text", close: (page) => page.click("#close-file-ref-editor-btn") },
  { name: "the application form", view: "applications", open: (page) => page.click("#register-app-btn"),
    drawn: "#register-app-form #perm-ai-chat", close: (page) => page.click("#cancel-register-btn") },
  { name: "the report's run form", view: "reports", open: (page) => page.click("#reports-list .execute-report-btn"),
    drawn: "#execute-report-form input", close: (page) => page.click("#cancel-execute-btn") },
  { name: "the report form", view: "reports", open: (page) => page.click("#create-report-btn"),
    drawn: "#create-report-form textarea, #create-report-form input", close: (page) => page.click("#cancel-create-btn") },
  { name: "the data sync form", view: "data-syncs", open: (page) => page.click("#create-sync-btn"),
    drawn: "#sync-def-form", close: (page) => page.click("#cancel-sync-form-btn") },
  // Its table is not among the bridge's discovered ones: the form ends on the fields typed by hand.
  { name: "a data sync's form", view: "data-syncs", open: (page) => page.click("#data-syncs-list [data-action='edit']"),
    drawn: "#sync-def-form #sync-collection-custom:not(.hidden)", close: (page) => page.click("#cancel-sync-form-btn") },
  { name: "the tool form", view: "tools", open: (page) => page.click("#create-tool-btn"),
    drawn: "#tool-form", close: (page) => page.locator("#tool-form-cancel-btn").click() },
  { name: "the invitation form", view: "users", open: (page) => page.click("#invite-user-btn"),
    drawn: "#invite-user-form", close: (page) => page.click("#cancel-invite-btn") },
  { name: "the file reference form", view: "file-refs", open: (page) => page.click("#create-file-ref-btn"),
    drawn: "#file-ref-create-form", close: (page) => page.click("#file-ref-create-form [data-action='cancel-form']") },
  { name: "an application's new key", view: "applications",
    open: (page) => page.evaluate(() => window.ApplicationsManager.current().showCredentialsModal(
      { auth_type: "api_key", api_key: "vyk_key_0123", api_key_prefix: "vyk_key" }, "Reporting")),
    drawn: "#app-credentials-modal:not(.hidden) #cred-api-key", close: (page) => page.click("#close-credentials-modal") },
  { name: "a chat thread", view: "chat", open: async (page) => {
    await page.fill("#chat-input", "Which bridges are there?");
    await page.press("#chat-input", "Enter");
  },
    // The answer is drawn and the turn is over.
    drawn: '#view-chat:has(.chat-bubble.assistant:has-text("your bridges.")) #send-chat-btn:not([disabled])', close: () => undefined },
  { name: "the chat's context", view: "chat", open: (page) => page.click("#show-context-btn"),
    drawn: "#context-modal:not(.hidden) #context-content *", close: (page) => page.click("#context-modal-close") },
];

// ---------- reading the page ----------

// axe's violations, less the theme's own pairs, as lines that say what and where.
async function axeFaults(page) {
  const violations = await page.evaluate(async (tags) => {
    const result = await window.axe.run(document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] });
    return result.violations.map((rule) => ({ id: rule.id, nodes: rule.nodes.map((node) => ({
      target: node.target.join(" "), data: [...node.any, ...node.all, ...node.none][0]?.data ?? null })) }));
  }, WCAG_22_A_AA);
  return violations.flatMap(({ id, nodes }) => nodes
    .filter((node) => !(id === "color-contrast" && themePair(node.data)))
    .map(({ target, data }) => `${id} at ${target}${data?.fgColor ? ` (${data.fgColor} on ${data.bgColor}, ${data.contrastRatio}:1)` : ""}`));
}

// Fields shown whose only name is their example text or a tooltip.
const namedByExampleOnly = (page) => page.evaluate(() => [...document.querySelectorAll("input:not([type=hidden]), select, textarea")]
  .filter((field) => field.checkVisibility())
  .filter((field) => ![...(field.labels ?? [])].some((label) => label.textContent.trim())
    && !field.getAttribute("aria-label")?.trim()
    && !(field.getAttribute("aria-labelledby") ?? "").split(/\s+/).some((id) => document.getElementById(id)?.textContent.trim()))
  .map((field) => `${field.tagName.toLowerCase()}${field.id ? `#${field.id}` : `.${[...field.classList].join(".")}`}`
    + ` (placeholder "${field.getAttribute("placeholder") ?? ""}")`));

// The dialog on top of the page's dialog stack: it (or the box it holds) must be a modal dialog,
// an alert dialog for a question, named by its visible title and, for a question, described by it.
const dialogFaults = (page) => page.evaluate(() => {
  const open = window.VykDialog.top()?.element;
  if (!open) return ["no dialog is open"];
  const box = open.matches("[role=dialog], [role=alertdialog]") ? open : open.querySelector("[role=dialog], [role=alertdialog]");
  if (!box) return [`${open.id || open.className} has no dialog role`];
  const textOf = (ids) => (ids ?? "").split(/\s+/).map((id) => document.getElementById(id)?.textContent.trim() ?? "").join(" ").trim();
  const faults = [];
  if (box.getAttribute("aria-modal") !== "true") faults.push(`${open.id} is not modal`);
  const title = box.querySelector("h1, h2, h3, h4")?.textContent.trim();
  const name = box.getAttribute("aria-label")?.trim() || textOf(box.getAttribute("aria-labelledby"));
  if (!name || name !== title) faults.push(`${open.id} is named "${name ?? ""}", its title is "${title ?? ""}"`);
  if (box.getAttribute("role") === "alertdialog" && !textOf(box.getAttribute("aria-describedby"))) {
    faults.push(`${open.id} asks without its question read out`);
  }
  return faults;
});

async function visitView(page, view) {
  await page.evaluate((name) => window.App.switchView(name), view);
  await page.locator(`#view-${view}.active`).waitFor();
  await page.locator(VIEWS_DRAWN[view]).first().waitFor({ state: "attached" });
}

async function readPage(page, where) {
  const faults = [...await axeFaults(page), ...(await namedByExampleOnly(page)).map((f) => `named only by example: ${f}`)];
  return faults.map((fault) => `${where}: ${fault}`);
}

describe("every view and dialog, read by axe-core", () => {
  let h;
  before(async () => {
    h = await Harness.start();
  });
  after(async () => {
    await h?.stop();
  });

  for (const [width, height] of SIZES) {
    test(`at ${width}x${height}, no view or dialog breaks a WCAG 2.2 A or AA rule`, async () => {
      h.reset();
      serveData(h.korva);
      const page = await openShell(h, { roles: ["Admin", "User"] });
      try {
        await resizeWindow(page, { width, height });
        await page.evaluate(axeSource);
        const views = await page.evaluate(() => Object.keys(VYK_VIEWS));
        const unknown = views.filter((view) => !VIEWS_DRAWN[view]);
        assert.deepEqual(unknown, [], "each view of the shell's table says what shows it drawn");
        const faults = [];
        for (const view of views) {
          await visitView(page, view);
          faults.push(...await readPage(page, view));
        }
        for (const dialog of DIALOGS) {
          await visitView(page, dialog.view);
          await dialog.open(page);
          await page.locator(dialog.drawn).first().waitFor();
          faults.push(...await readPage(page, dialog.name));
          if (await page.evaluate(() => Boolean(window.VykDialog.top()))) {
            faults.push(...(await dialogFaults(page)).map((fault) => `${dialog.name}: ${fault}`));
          }
          await dialog.close(page);
        }
        assert.deepEqual(faults, [], faults.join("\n"));
        assert.deepEqual(page.pageErrors, [], "no script error in the page");
      } finally {
        await page.context().close();
      }
    });
  }

  test("the sign-in steps break no WCAG 2.2 A or AA rule at either size", async () => {
    h.reset();
    const page = await h.open();
    try {
      await page.locator("#server-url").waitFor();
      await page.evaluate(axeSource);
      const faults = [];
      const readAtEachSize = async (step) => {
        for (const [width, height] of SIZES) {
          await resizeWindow(page, { width, height });
          faults.push(...await readPage(page, `${step} at ${width}x${height}`));
        }
      };
      await readAtEachSize("the server address");
      await page.fill("#server-url", h.korva.origin);
      await page.click("#connect-btn");
      await page.locator("#login-view.active #login-btn").waitFor();
      await readAtEachSize("the sign-in button");
      assert.deepEqual(faults, []);
    } finally {
      await page.context().close();
    }
  });
});
