// The tables of server values outside the chat and the reports, at every window size: their words
// stay whole (a cell breaks at spaces only, inside a word only when that word alone is wider than
// the box) and a table wider than its card scrolls sideways inside it, its last column in reach.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import { send, textAnswer, turnOver } from "./chat_support.mjs";
import { openShell, openView, tableFaultsAtEverySize, wordOrderFaults } from "./view_support.mjs";

const NOTES = "Customer asked to hold the order until the new warehouse opens";

function auditEntry(overrides = {}) {
  return { audit_id: 104220, created_at: "2026-12-16T07:05:00Z", operation: "insert", step_name: "write_sales_orders_to_warehouse",
    target_collection: "dbo.sales_order_lines_staging", target_bridge: "sql.default", affected_row_count: 12840, reverted: false,
    pipeline_id: "p1", pipeline_name: "Orders", run_id: "run-104220", run_status: "completed",
    run_started_at: "2026-12-16T07:04:00Z", ...overrides };
}

describe("tables of server values", () => {
  const h = useHarness();

  async function openPipeline(page) {
    h.korva.on("GET", "/api/pipelines/p1", { body: { pipeline_id: "p1", pipeline_name: "Orders", yaml_definition: "steps: []",
      parameters: [
        { name: "target_warehouse_region", type: "string", required: true, default_value: "SO-104220" },
        { name: "cutoff_timestamp", type: "datetime", required: false, default_value: "2026-12-16T07:05:00Z" },
        { name: "notes", type: "string", default_value: NOTES },
      ] } });
    h.korva.on("GET", "/api/pipelines/p1/runs", { body: { runs: [
      { run_id: "3f2a9c1e-104220", status: "rows_written", started_at: "2026-12-16T07:05:00Z", duration_seconds: 12840 },
      { run_id: "3f2a9c1e-104221", status: "completed", started_at: "2026-12-16T07:09:00Z", duration_seconds: 5 },
    ] } });
    h.korva.on("GET", "/api/pipelines/p1/files", { body: [] });
    await page.locator('.view-pipeline-btn[data-pipeline-id="p1"]').evaluate((b) => b.click());
    await page.waitForSelector("#pipeline-detail .pipeline-run-history");
  }

  async function openPipelines() {
    h.korva.on("GET", "/api/pipelines", { body: { pipelines: [{ pipeline_id: "p1", pipeline_name: "Orders" }] } });
    const page = await openView(h, "pipelines", { roles: ["Admin"] });
    await page.locator(".view-pipeline-btn").first().waitFor({ state: "attached" });
    return page;
  }

  const entries = [auditEntry(), auditEntry({ audit_id: 104221, operation: "delete", step_name: "purge", reverted: true,
    target_collection: "W".repeat(150) })];

  const cases = [
    {
      name: "pipeline parameters", table: "#pipeline-detail table.pipeline-parameters", box: "#pipeline-detail-section",
      open: async () => { const page = await openPipelines(); await openPipeline(page); return page; },
    },
    {
      name: "pipeline run history", table: "#pipeline-detail table.pipeline-run-history", box: "#pipeline-detail-section",
      open: async () => { const page = await openPipelines(); await openPipeline(page); return page; },
    },
    {
      name: "audit trail", table: "#pipeline-audit table.audit-table", box: "#pipeline-audit-section",
      open: async () => {
        const page = await openPipelines();
        await openPipeline(page);
        h.korva.on("GET", "/api/pipelines/p1/audit", { body: { entries } });
        h.korva.on("GET", "/api/pipelines/p1/audit/stats", { body: { entry_count: 2, total_rows_stored: 25680 } });
        await page.click(".view-audit-trail-btn");
        await page.waitForSelector("#pipeline-audit table.audit-table");
        return page;
      },
    },
    {
      name: "audit entry rows before and after", table: "#pipeline-audit table.diff-table", box: "#pipeline-audit-section",
      open: async () => {
        const page = await cases[2].open();
        h.korva.on("GET", "/api/pipelines/p1/audit/104220", { body: auditEntry({
          rows_before: [{ order_id: "SO-104220", created_at: "2026-12-16T07:05:00Z", status: "rows_written", notes: NOTES }],
          rows_after: [{ order_id: "SO-104220", created_at: "2026-12-16T07:09:00Z", status: "validated", notes: NOTES }] }) });
        await page.locator(".view-audit-detail-btn").first().click();
        await page.waitForSelector("#pipeline-audit table.diff-table");
        return page;
      },
    },
    {
      name: "write-operations dashboard", table: "#pipeline-write-dashboard table.audit-table", box: ".audit-run-card",
      open: async () => {
        const page = await openPipelines();
        h.korva.on("GET", "/api/pipelines/audit/dashboard", { body: { entries } });
        await page.locator("#write-ops-dashboard-btn").evaluate((b) => b.click());
        // The first run opens by itself.
        await page.waitForSelector("#pipeline-write-dashboard table.audit-table");
        return page;
      },
    },
    {
      name: "approval diff", table: ".pending-approval-body table.diff-table", box: ".pending-approval-card",
      open: async () => {
        const rows = [{ order_id: "SO-104220", created_at: "2026-12-16T07:05:00Z", status: "rows_written", notes: NOTES }];
        h.korva.on("GET", "/api/pipelines/pending-approvals", { body: { pending_approvals: [{ run_id: "run-104220", pipeline_id: "p1",
          pipeline_name: "Orders", approval_step: "write_sales_orders_to_warehouse", started_at: "2026-12-16T07:04:00Z",
          approval_diff: { operation: "insert", affected_rows: 1, preview: rows,
            current_state: { collection: "dbo.sales_order_lines_staging", sample_rows: rows } } }] } });
        const page = await openPipelines();
        await page.click(".pending-approval-toggle");
        await page.waitForSelector(".pending-approval-body table.diff-table");
        return page;
      },
    },
    {
      name: "tool detail", table: "#tool-detail-container table.tool-detail-table", box: "#tool-detail-section",
      open: async () => {
        h.korva.on("GET", "/api/tools", { body: [{ id: "t1", name: "warehouse_orders_api", display_name: "Orders", auth_type: "none",
          enabled: true, endpoint_names: [] }] });
        h.korva.on("GET", "/api/tools/t1", { body: { id: "t1", name: "warehouse_orders_api_v2", display_name: "Orders",
          base_url: "https://orders.example.com/api/v2", auth_type: "bearer_token", timeout: 30, enabled: true,
          definition: { auth: { type: "bearer_token" }, endpoints: [] } } });
        const page = await openShell(h, { roles: ["Admin"] });
        await page.click("#nav-tools");
        await page.click('.tool-view-btn[data-tool-id="t1"]');
        await page.waitForSelector("#tool-detail-container table.tool-detail-table");
        return page;
      },
    },
  ];

  test("their words stay whole and they scroll sideways inside their card at every window size", async () => {
    const faults = [];
    for (const c of cases) {
      const page = await c.open();
      faults.push(...(await tableFaultsAtEverySize(page, c.table, c.box)).map((fault) => `${c.name} ${fault}`));
      assert.deepEqual(page.pageErrors ?? [], [], c.name);
      await page.context().close();
    }
    assert.deepEqual(faults, []);
  });

  // Right-to-left words, alone, mixed with left-to-right ones, around a word of another script
  // and around a word with a break chance, as header and as cell.
  const BIDI_HEADERS = ["שם הלקוח", "اسم العميل", "city עיר"];
  const BIDI_ROWS = [
    ["שלום עולם", "مرحبا بالعالم", "Tel Aviv תל אביב"],
    ["שלום 東京 עולם", "طلب رقم 42 SO-104220", "הזמנה (SO-104220) נשלחה"],
  ];
  const bidiCases = [
    {
      name: "report result", table: "#report-results table",
      open: async () => {
        h.korva.on("GET", "/api/reports", { body: { reports: [{ report_id: "r", report_name: "R", queries: [], parameters: [] }] } });
        h.korva.on("POST", "/api/reports/r/execute", { body: { result_type: "table",
          data: BIDI_ROWS.map((row) => Object.fromEntries(row.map((text, i) => [BIDI_HEADERS[i], text]))) } });
        const page = await openView(h, "reports");
        await page.click('.execute-report-btn[data-report-id="r"]');
        await page.click("#run-report-btn");
        await page.waitForSelector("#report-results table");
        return page;
      },
    },
    {
      name: "chat answer", table: "#chat-messages .chat-bubble table",
      open: async () => {
        const page = await openView(h, "chat");
        const line = (cells) => `| ${cells.join(" | ")} |\n`;
        h.korva.on("POST", "/api/ai/chat", textAnswer(`${line(BIDI_HEADERS)}|---|---|---|\n${BIDI_ROWS.map(line).join("")}`));
        await send(page, "the customers");
        await turnOver(page);
        await page.waitForSelector("#chat-messages .chat-bubble table");
        return page;
      },
    },
  ];

  test("right-to-left words stand in the order of the same text drawn plainly, in headers and cells", async () => {
    const faults = [];
    for (const c of bidiCases) {
      const page = await c.open();
      const cells = await page.locator(`${c.table} :is(td, th)`).count();
      assert.equal(cells, 9, c.name);
      faults.push(...(await wordOrderFaults(page, c.table)).map((fault) => `${c.name} ${fault}`));
      await page.context().close();
    }
    assert.deepEqual(faults, []);
  });
});
