// One odd record does not stop a detail (a pane, an editor, a form drawn from a record): each
// copy of a good record with one field of another kind is drawn as far as it can be, without
// an error or an alert, and the next one opens as always.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import { FAILED, mistyped, openCounted } from "./odd_records_support.mjs";
import { answered } from "./view_support.mjs";

// Per detail: the list that leads to it (one entry per answer, `entry` given the entry's id and,
// where the list itself carries what the detail draws, the record), the detail's own path when it
// has one, the button that opens it, where it is drawn, a good record, and what puts the list
// back when the detail took its place.
const TOOL_DETAIL = { name: "weather", display_name: "Weather API", base_url: "https://api.example.com", auth_type: "api_key", timeout: 30,
  enabled: true, definition: { auth: { type: "api_key", secret_ref: "tool.weather.api_key" },
    endpoints: [{ name: "forecast", method: "GET", path: "/forecast/{city}", description: "Forecast",
      parameters: [{ name: "city", type: "string", required: true, location: "path", description: "City" }] }] } };
const PIPELINE_DETAIL = { pipeline_id: "p1", pipeline_name: "Nightly", description: "Loads", enabled: true, trigger_type: "scheduled",
  yaml_definition: "steps: []", constraints: { max_rows_read: 10, enable_audit_trail: true },
  parameters: [{ name: "day", type: "string", required: true, default_value: "mon" }], last_run: { status: "completed" } };
const RUN = { run_id: "run-1", status: "completed", started_at: "2030-01-01T10:00:00Z", duration_seconds: 3 };
const AUDIT_ENTRY = { audit_id: "au-1", created_at: "2030-01-01T10:00:00Z", operation: "update", step_name: "load",
  target_collection: "orders", affected_row_count: 3, reverted: false };
const LOG = { timestamp: "2030-01-01T10:00:00Z", level: "info", message: "loaded", step_name: "load" };
const backToPipelines = async (page) => {
  if (await page.locator("#view-pipelines .back-to-list-btn:visible").count() > 0) await page.locator("#view-pipelines .back-to-list-btn:visible").first().click();
  else await page.evaluate(() => window.pipelinesManager._backToList());
};

const DETAILS = [
  { name: "a tool's detail", view: "tools", list: { path: "/api/tools", answer: (entries) => entries },
    entry: (id) => ({ id, name: id, display_name: id, enabled: true }), path: (id) => `/api/tools/${id}`,
    button: (id) => `.tool-view-btn[data-tool-id="${id}"]`, drawn: "#tool-detail-container", record: () => TOOL_DETAIL },
  { name: "a pipeline's detail", view: "pipelines", list: { path: "/api/pipelines", answer: (entries) => ({ pipelines: entries }) },
    entry: (id) => ({ pipeline_id: id, pipeline_name: id }), path: (id) => `/api/pipelines/${id}`,
    waits: (id) => [`/api/pipelines/${id}/runs`], button: (id) => `.view-pipeline-btn[data-pipeline-id="${id}"]`,
    drawn: "#pipeline-detail", record: () => PIPELINE_DETAIL, back: backToPipelines },
  { name: "a pipeline's run history", view: "pipelines", list: { path: "/api/pipelines", answer: (entries) => ({ pipelines: entries }) },
    entry: (id) => ({ pipeline_id: id, pipeline_name: id }), path: (id) => `/api/pipelines/${id}/runs`,
    button: (id) => `.view-pipeline-btn[data-pipeline-id="${id}"]`, drawn: "#pipeline-detail",
    answer: (record) => ({ runs: [record, RUN] }), record: () => RUN, back: backToPipelines },
  { name: "a pipeline's audit trail", view: "pipelines", list: { path: "/api/pipelines", answer: (entries) => ({ pipelines: entries }) },
    entry: (id) => ({ pipeline_id: id, pipeline_name: id }),
    before: async (page, id) => {
      await page.locator(`.view-pipeline-btn[data-pipeline-id="${id}"]`).click();
      await page.locator("#pipeline-detail .view-audit-trail-btn").click();
    },
    path: (id) => `/api/pipelines/${id}/audit`, answer: (record) => ({ entries: [record, AUDIT_ENTRY] }),
    drawn: "#pipeline-audit", record: () => AUDIT_ENTRY, back: backToPipelines },
  { name: "the log of a pipeline's run", view: "pipelines", list: { path: "/api/pipelines", answer: (entries) => ({ pipelines: entries }) },
    entry: (id) => ({ pipeline_id: id, pipeline_name: id, last_run: { run_id: `run-${id}`, status: "completed" } }),
    before: (page, id) => page.evaluate((pipelineId) => window.pipelinesManager.showRunLogs(pipelineId, `run-${pipelineId}`), id),
    path: (id) => `/api/pipelines/${id}/runs/run-${id}/logs`, answer: (record) => ({ logs: [record, LOG] }),
    drawn: "#pipeline-run-status", record: () => LOG, back: backToPipelines },
  { name: "a file reference's editor", view: "file-refs", list: { path: "/api/file-references", answer: (entries) => entries },
    entry: (id) => ({ id, name: id, display_name: id }), path: (id) => `/api/file-references/${id}`,
    button: (id) => `.file-ref-edit-btn[data-id="${id}"]`, drawn: "#file-ref-editor-section",
    record: () => ({ id: "r1", name: "prompt", display_name: "Prompt", description: "A prompt", file_type: "md", content: "Hello",
      content_size: 5, updated_at: "2030-01-01T10:00:00Z" }),
    // Without its text the editor is not opened (Save would write an empty text over the stored
    // one): the view says so instead.
    refused: (record) => typeof record.content !== "string" && "Failed to load file: the server's answer holds no file content" },
  { name: "a report's execute form", view: "reports", list: { path: "/api/reports", answer: (entries) => ({ reports: entries }) },
    entry: (id, record) => ({ ...record, report_id: id }), button: (id) => `.execute-report-btn[data-report-id="${id}"]`,
    drawn: "#execute-report-section",
    record: () => ({ report_name: "Sales", description: "All sales", parameters: [{ name: "region", type: "string", description: "Region",
      default_value: "north", required: true }] }),
    back: (page) => page.click("#cancel-execute-btn") },
  { name: "a sync's edit form", view: "data-syncs", list: { path: "/api/data-syncs", answer: (entries) => ({ syncs: entries }) },
    entry: (id, record) => ({ ...record, sync_id: id }), button: (id) => `.sync-edit-btn[data-sync-id="${id}"]`,
    drawn: "#sync-form-section",
    record: () => ({ sync_name: "Orders", description: "Nightly orders", bridge_name: "prod", containers: ["shop"], collection: "orders",
      key_columns: ["id"], column_mappings: [{ source: "order_id", target: "id" }], delete_missing: true, batch_size: 250,
      source_type: "paste", source_config: { report_id: "r1", parameters: { a: 1 } } }),
    back: (page) => page.click("#cancel-sync-form-btn") },
  { name: "a sync's preview panel", view: "data-syncs", list: { path: "/api/data-syncs", answer: (entries) => ({ syncs: entries }) },
    entry: (id, record) => ({ ...record, sync_id: id }), button: (id) => `.sync-preview-btn[data-sync-id="${id}"]`,
    drawn: "#sync-preview-section",
    record: () => ({ sync_name: "Orders", bridge_name: "prod", containers: ["shop"], collection: "orders", key_columns: ["id"],
      source_type: "report", source_config: { report_id: "r1", parameters: { a: 1 } } }),
    back: (page) => page.click("#cancel-sync-preview-btn") },
  { name: "an application's edit form", view: "applications",
    list: { path: "/api/admin/applications", answer: (entries) => ({ applications: entries }) },
    entry: (id, record) => ({ ...record, id }), button: (id) => `.app-edit-btn[data-app-id="${id}"]`, drawn: "#register-app-section",
    record: () => ({ name: "Reporting", description: "Reports", auth_type: "api_key", enabled: true, allowed_ips: ["10.0.0.1"],
      rate_limits: { per_minute: 60, per_hour: 600 }, expires_at: "2031-01-01T10:00:00Z",
      permissions: { bridges: { "sql.prod": { read: true, write: false, collections: { orders: ["read"] } } },
        pipelines: { invoke: ["p1"], create: true }, reports: { execute: ["r1"] }, manage_bridges: true, ai_chat: true,
        assume_execution_roles: false } }),
    back: (page) => page.click("#cancel-register-btn") },
];

describe("one odd detail does not stop the view", () => {
  const h = useHarness();

  for (const row of DETAILS) {
    test(`${row.name}: one with a field of another kind is drawn as far as it can be, and the next one as always`, async () => {
      const records = [...mistyped(row.record()), row.record()];
      const ids = records.map((_, index) => (index === records.length - 1 ? "good" : `odd${index}`));
      h.korva.on("GET", row.list.path, { body: row.list.answer(ids.map((id, index) => row.entry(id, records[index]))) });
      if (row.path) {
        ids.forEach((id, index) => h.korva.on("GET", row.path(id), { body: (row.answer ?? ((record) => record))(records[index]) }));
      }
      const page = await openCounted(h, row.view);
      try {
        await answered(page, row.list.path);
        const faults = [];
        for (const [index, id] of ids.entries()) {
          if (row.before) await row.before(page, id);
          else await page.locator(row.button(id)).click();
          if (row.path) await answered(page, row.path(id));
          for (const path of row.waits?.(id) ?? []) await answered(page, path);
          await page.locator(row.drawn).waitFor();
          const shown = await page.locator(row.drawn).textContent();
          const refusal = id !== "good" && row.refused?.(records[index]);
          const wrong = refusal ? !shown.includes(refusal) : FAILED.test(shown);
          if (wrong || page.dialogs.length > 0 || page.pageErrors.length > 0) {
            const messages = page.pageErrors.concat(page.dialogs.map((d) => d.message), wrong ? [shown.trim().slice(0, 200)] : []);
            faults.push(`${id} ${JSON.stringify(records[index]).slice(0, 160)}: ${messages.join("; ")}`);
            page.pageErrors.length = 0;
            page.dialogs.length = 0;
          }
          if (row.back && id !== "good") await row.back(page);
        }
        assert.deepEqual(faults, []);
      } finally {
        await page.context().close();
      }
    });
  }
});
