// One odd record does not take a list or a detail down: beside a good record, copies of it in
// which one field (at any depth) holds another kind of value than the view expects (a text
// where a list is mapped over, a list or an object where a text is measured or cut, a missing
// value) are drawn with what can be drawn, and the good record is drawn as always.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { useHarness } from "./harness.mjs";
import { answered, openShell, trackAnswers, waitUntil } from "./view_support.mjs";

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

// The values of another kind than `value`: each lacks what a view may use of the expected one
// (a text has no map, an object no length, nothing has anything on null, a number no text
// methods).
function oddValuesFor(value) {
  if (Array.isArray(value)) return ["text", { odd: 1 }, null];
  if (isObject(value)) return ["text", null];
  if (typeof value === "string") return [7, null];
  if (typeof value === "number" || typeof value === "boolean") return ["text", null];
  return ["text", { odd: 1 }];
}

// Copies of `record`, one per field and odd value: that field (of the record, of a record inside
// it, or of the first entry of a list inside it) holds the odd value, everything else stays.
export function mistyped(record) {
  const copies = [];
  const visit = (value, put) => {
    for (const odd of oddValuesFor(value)) copies.push(put(odd));
    if (Array.isArray(value) && value.length > 0) visit(value[0], (odd) => put([odd, ...value.slice(1)]));
    else if (isObject(value)) for (const [key, inner] of Object.entries(value)) visit(inner, (odd) => put({ ...value, [key]: odd }));
  };
  for (const [key, value] of Object.entries(record)) visit(value, (odd) => ({ ...record, [key]: odd }));
  return copies;
}

const FAILED = /Failed to|is not a function|Cannot read|is not iterable|undefined is not/;

// Per list: its view, its path, the answer holding the records, a good record named `name`, the
// element it is drawn into, and what opens it when the view does not show it at once.
const LISTS = [
  { view: "secrets", path: "/api/bridges/status", list: "#bridges-list", answer: (list) => ({ bridges: list }),
    record: (name) => ({ name: "prod", system: "MSSQL", display_name: name, configured_fields: ["host", "password"] }) },
  { view: "secrets", name: "Good entry", path: "/api/templates", list: "#integrations-list", answer: (list) => ({ templates: list }),
    // The odd copies are of a system of their own, so the good template alone names its card.
    record: (name) => ({ template_id: `corp.${name === "Good entry" ? "goodsys" : "oddsys"}.auth`, category: "auth",
      match: { system: name === "Good entry" ? "GOODSYS" : "ODDSYS" }, template_description: name,
      requires: { secrets: [{ key: "goodsys.host", optional: false, help: "Host" }] },
      options: [{ id: "mode", choices: [{ id: "basic", secrets: ["goodsys.host"] }] }] }) },
  { view: "pipelines", path: "/api/pipelines/pending-approvals", list: "#pending-approvals-container",
    answer: (list) => ({ pending_approvals: list }),
    record: (name) => ({ pipeline_id: "p1", pipeline_name: name, run_id: "run-1", approval_step: "load", approval_type: "diff",
      started_by: "ann@example.com", started_at: "2030-01-01T10:00:00Z",
      approval_diff: { step_name: "load", operation: "update", affected_rows: 2, preview: [{ id: 1 }], current_state: { sample_rows: [{ id: 1 }] } } }) },
  { view: "chat", path: "/api/ai/context", list: "#context-content",
    answer: (list) => ({ bridges: list, system_prompt: "You help.", total_bridges: list.length }),
    record: (name) => ({ display_name: name, system: "MSSQL", name: "prod" }),
    open: (page) => page.click("#show-context-btn") },
  { view: "templates", path: "/api/templates", list: "#templates-list", answer: (list) => ({ templates: list }),
    record: (name) => ({ template_id: `x.${name}.auth`, version: "1.0", category: "auth", match: { system: "MSSQL" },
      template_description: "SQL", requires: { secrets: [{ key: "mssql.host", optional: false, help: "Host" }] },
      options: [{ id: "mode", choices: [{ id: "basic", secrets: ["mssql.host"] }] }] }),
    name: "Goodentry", shows: "GOODENTRY" },
  { view: "reports", path: "/api/reports", list: "#reports-list", answer: (list) => ({ reports: list }),
    record: (name) => ({ report_id: "sales", report_name: name, description: "All sales", query_count: 3, queries: [{ collection: "orders" }],
      parameters: [{ name: "region", type: "string", default_value: "north" }], aggregation_type: "sum", joins: [{}],
      group_by: ["region"], post_processing: { x: 1 } }) },
  { view: "pipelines", path: "/api/pipelines", list: "#pipelines-list", answer: (list) => ({ pipelines: list }),
    record: (name) => ({ pipeline_id: "p1", pipeline_name: name, description: "Nightly", enabled: true, trigger_type: "scheduled",
      step_count: 2, steps: [{ name: "a" }], last_run: { run_id: "run-1", status: "completed", started_at: "2030-01-01T10:00:00Z",
        duration_seconds: 12 } }) },
  { view: "files", path: "/api/pipelines/files", list: "#files-list", answer: (list) => ({ files: list, total: list.length }),
    record: (name) => ({ file_id: "f1", file_name: name, file_type: "csv", file_size_bytes: 2048, created_at: "2030-01-01T10:00:00Z",
      step_name: "load", direction: "output", pipeline_id: "p1", pipeline_name: "Nightly" }) },
  { view: "file-refs", path: "/api/file-references", list: "#file-refs-list", answer: (list) => list,
    record: (name) => ({ id: "r1", name: "prompt", display_name: name, description: "A prompt", file_type: "md", content_size: 1200 }) },
  { view: "data-syncs", path: "/api/data-syncs", list: "#data-syncs-list", answer: (list) => ({ syncs: list }),
    record: (name) => ({ sync_id: "orders", sync_name: name, description: "Nightly orders", bridge_name: "prod", containers: ["shop"],
      collection: "orders", key_columns: ["id"], column_mappings: [{ source: "order_id", target: "id" }], delete_missing: true,
      batch_size: 250, last_synced_at: "2030-01-01T10:00:00Z" }) },
  { view: "users", path: "/api/admin/users", list: "#users-list", answer: (list) => ({ users: list }),
    record: (name) => ({ assignment_id: "a1", display_name: name, email: "ann@example.com", role: "Admin", principal_type: "User" }) },
  { view: "applications", path: "/api/admin/applications", list: "#applications-list", answer: (list) => ({ applications: list }),
    record: (name) => ({ id: "app-1", name, description: "Reporting", auth_type: "api_key", enabled: true, created_by: "ann",
      created_at: "2030-01-01T10:00:00Z", last_used_at: "2030-01-02T10:00:00Z", expires_at: "2031-01-01T10:00:00Z",
      allowed_ips: ["10.0.0.1"], rate_limits: { per_minute: 60 },
      permissions: { bridges: { "sql.prod": { read: true, collections: { orders: ["read"] } } }, pipelines: { invoke: ["p1"] },
        reports: { execute: ["*"] }, manage_bridges: true, ai_chat: true } }) },
  { view: "tools", path: "/api/tools", list: "#tools-list", answer: (list) => list,
    record: (name) => ({ id: "t1", name: "weather", display_name: name, description: "Forecasts", auth_type: "api_key", enabled: true,
      endpoint_names: ["forecast"], created_at: "2030-01-01T10:00:00Z" }) },
  { view: "collections", path: /^\/api\/collections\//, list: "#collections-list", answer: (list) => ({ collections: list }),
    record: (name) => ({ collection_id: "transaction", display_name: name, container_id: "NETSUITE", added_by: "ann@example.com" }),
    routes: (h) => {
      h.korva.on("GET", "/api/templates", { body: { templates: [{ template_id: "corp.netsuite.discover", category: "discover",
        manual_collections: true, match: { system: "NETSUITE", job: "discover" } }] } });
      h.korva.on("GET", "/api/bridges/status", { body: { bridges: [{ name: "ns-prod", system: "NETSUITE" }] } });
    },
    open: (page) => page.click('.collections-bridge-item[data-bridge="ns-prod"]') },
];

// An administrator's page on `view`, answers counted from before its first request.
async function openCounted(h, view) {
  const page = await openShell(h, { roles: ["Admin"] });
  await trackAnswers(page);
  if (view !== "secrets") await page.click(`.nav-item[data-view="${view}"]`);
  return page;
}

describe("one odd record beside good ones", () => {
  const h = useHarness();

  for (const row of LISTS) {
    test(`${row.view}, ${row.list.slice(1)}: the good record is listed beside records with a field of another kind`, async () => {
      const name = row.name ?? "Good entry";
      const odd = mistyped(row.record("Odd entry"));
      row.routes?.(h);
      h.korva.on("GET", row.path, { body: row.answer([...odd, row.record(name)]) });
      const page = await openCounted(h, row.view);
      try {
        await row.open?.(page);
        const wanted = row.shows ?? name;
        await waitUntil(async () => {
          const text = await page.locator(row.list).textContent();
          return text.includes(wanted) || FAILED.test(text);
        }, `${row.list} drawn`);
        const shown = await page.locator(row.list).textContent();
        assert.ok(shown.includes(wanted), `the good record is drawn: ${shown.slice(0, 300)}`);
        assert.doesNotMatch(shown, FAILED);
        assert.deepEqual(page.pageErrors, []);
      } finally {
        await page.context().close();
      }
    });
  }
});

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
