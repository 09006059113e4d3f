// One odd record does not take a list down: beside a good record, copies of it in which one
// field (at any depth) holds another kind of value than the view expects (a text where a list is
// mapped over, a number where a text is cut, a missing value) are drawn with what can be drawn,
// and the good record is drawn as always. The details are odd_details.test.mjs.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import { FAILED, mistyped, openCounted } from "./odd_records_support.mjs";
import { waitUntil } from "./view_support.mjs";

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

