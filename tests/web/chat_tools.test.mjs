// The chat's tools run in the signed-in page against the fake Korva server: the request each
// tool makes (method, path, body with its defaults), the shaping of the answers, and the error
// results that come back without a request.
import assert from "node:assert/strict";
import { before, describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import { ownRequests } from "./chat_support.mjs";

const rows = (n) => Array.from({ length: n }, (_, i) => ({ n: i }));

// name, arguments, the answer the server gives (when the tool asks), the request expected
// (method, raw path, body; null for none), and the result expected (a value, compared parsed).
const REQUESTS = [
  { name: "vyk_discover", args: { bridge_name: "sales db" }, reply: { result: { data: { tables: ["t"] } } },
    method: "POST", path: "/api/execute",
    body: { vyk: { system: "MSSQL", job: "discover", inputs: { bridge_name: "sales db" } } }, result: { tables: ["t"] } },
  { name: "vyk_read: defaults, and empty select, where and order_by left out",
    tool: "vyk_read", args: { bridge_name: "b", collection: "orders", select: [], where: {}, order_by: [], limit: 0 },
    reply: { result: { count: 3 } }, method: "POST", path: "/api/execute",
    body: { vyk: { system: "MSSQL", job: "read", inputs: { bridge_name: "b", containers: [], collection: "orders", limit: 50 } } },
    result: { count: 3 } },
  { name: "vyk_read: everything given, 1000 rows cut to 20",
    tool: "vyk_read", args: { bridge_name: "b", containers: ["dbo"], collection: "orders", select: ["id"], where: { id: 1 },
      order_by: [{ field: "id", direction: "desc" }], limit: 1000 },
    reply: { result: { data: rows(1000) } }, method: "POST", path: "/api/execute",
    body: { vyk: { system: "MSSQL", job: "read", inputs: { bridge_name: "b", containers: ["dbo"], collection: "orders", limit: 1000,
      select: ["id"], where: { id: 1 }, order_by: [{ field: "id", direction: "desc" }] } } },
    result: { row_count: 1000, data: rows(20) } },
  { name: "vyk_read: an answer without result is passed on whole", tool: "vyk_read",
    args: { bridge_name: "b", collection: "c", limit: 5 }, reply: { rows: 2 }, method: "POST", path: "/api/execute",
    body: { vyk: { system: "MSSQL", job: "read", inputs: { bridge_name: "b", containers: [], collection: "c", limit: 5 } } },
    result: { rows: 2 } },
  { name: "vyk_create_report", args: { prompt: "p" }, reply: { agent: "report", result: {} },
    method: "POST", path: "/api/ai/agent/report", body: { prompt: "p", context: "" } },
  { name: "vyk_edit_report", args: { report_id: "r", prompt: "p", context: "c" },
    method: "POST", path: "/api/ai/agent/edit-report", body: { report_id: "r", prompt: "p", context: "c" } },
  { name: "vyk_save_edited_report", args: { report_id: "q4/eu", report: { report_id: "q4/eu", x: 1 } },
    method: "PUT", path: "/api/reports/q4%2Feu", body: { report_id: "q4/eu", x: 1 } },
  { name: "vyk_execute_report: defaults; 25 rows stay whole", tool: "vyk_execute_report", args: { report_id: "r 1" },
    reply: { data: rows(25) }, method: "POST", path: "/api/reports/r%201/execute",
    body: { parameters: {}, where: null, aggregation: null }, result: { data: rows(25) } },
  { name: "vyk_execute_report: 26 rows cut to 25", tool: "vyk_execute_report",
    args: { report_id: "r", parameters: { y: 2024 }, where: { region: "n" }, aggregation: "sum" },
    reply: { data: rows(26), columns: ["n"] }, method: "POST", path: "/api/reports/r/execute",
    body: { parameters: { y: 2024 }, where: { region: "n" }, aggregation: "sum" },
    result: { data: rows(25), columns: ["n"], _truncated: true, _total_rows: 26 } },
  { name: "vyk_discover_reports", method: "GET", path: "/api/reports", body: null },
  { name: "vyk_create_pipeline", args: { prompt: "p", context: "c" },
    method: "POST", path: "/api/ai/agent/pipeline", body: { prompt: "p", context: "c" } },
  { name: "vyk_list_pipelines", method: "GET", path: "/api/pipelines", body: null },
  { name: "vyk_execute_pipeline", args: { pipeline_id: "nightly" },
    method: "POST", path: "/api/pipelines/nightly/start", body: { input_data: {} } },
  { name: "vyk_pipeline_status: long step outputs are cut", tool: "vyk_pipeline_status", args: { pipeline_id: "p" },
    reply: { status: "completed", steps: [
      { name: "a", output: { data: rows(30), preview: rows(40) } },
      { name: "b", output: { data: rows(25) } },
      { name: "c", output: "text" },
      { name: "d" },
    ] },
    method: "GET", path: "/api/pipelines/p/status", body: null,
    result: { status: "completed", steps: [
      { name: "a", output: { data: rows(25), preview: rows(25), _truncated: true, _total_rows: 40 } },
      { name: "b", output: { data: rows(25) } },
      { name: "c", output: "text" },
      { name: "d" },
    ] } },
  { name: "vyk_edit_template", args: { template_id: "MSSQL/READ", prompt: "p" },
    method: "POST", path: "/api/ai/agent/edit-template", body: { template_id: "MSSQL/READ", prompt: "p" } },
  { name: "vyk_save_report: the report argument", tool: "vyk_save_report",
    args: { report: { report_id: "r", report_name: "R", queries: [] } },
    method: "POST", path: "/api/reports", body: { report_id: "r", report_name: "R", queries: [] } },
  { name: "vyk_save_report: the report's fields as arguments", tool: "vyk_save_report",
    args: { report_id: "r", report_name: "R", queries: [{}] },
    method: "POST", path: "/api/reports", body: { report_id: "r", report_name: "R", queries: [{}] } },
  { name: "vyk_save_pipeline", args: { pipeline_id: "p", pipeline_name: "P", yaml_definition: "steps: []" },
    method: "POST", path: "/api/pipelines",
    body: { pipeline_id: "p", pipeline_name: "P", description: "", yaml_definition: "steps: []" } },
  { name: "vyk_edit_pipeline", args: { pipeline_id: "p", prompt: "x" },
    method: "POST", path: "/api/ai/agent/edit-pipeline", body: { pipeline_id: "p", prompt: "x" } },
  { name: "vyk_save_edited_pipeline", args: { pipeline_id: "p", yaml_definition: "y" },
    method: "PUT", path: "/api/pipelines/p", body: { yaml_definition: "y" } },
  { name: "vyk_test_pipeline", args: { pipeline_id: "p", input_data: { a: 1 } },
    method: "POST", path: "/api/pipelines/p/test", body: { input_data: { a: 1 } } },
  { name: "vyk_validate_report", args: { report: { a: 1 } },
    method: "POST", path: "/api/ai/agent/validate-report", body: { report: { a: 1 } } },
  { name: "vyk_validate_pipeline", args: { yaml: "y" },
    method: "POST", path: "/api/ai/agent/validate-pipeline", body: { yaml: "y" } },
  { name: "vyk_manage_collections list", tool: "vyk_manage_collections", args: { action: "list", bridge_name: "net/suite" },
    method: "GET", path: "/api/collections/net%2Fsuite", body: null },
  { name: "vyk_manage_collections add: display name and container default", tool: "vyk_manage_collections",
    args: { action: "add", bridge_name: "ns", collection_id: "customer" },
    method: "POST", path: "/api/collections/ns",
    body: { collections: [{ collection_id: "customer", display_name: "customer", container_id: "default" }] } },
  { name: "vyk_manage_collections remove", tool: "vyk_manage_collections",
    args: { action: "remove", bridge_name: "ns", collection_id: "a b" },
    method: "DELETE", path: "/api/collections/ns/a%20b", body: null },
  { name: "vyk_create_tool", args: { prompt: "p" }, method: "POST", path: "/api/ai/agent/tool", body: { prompt: "p" } },
  { name: "vyk_save_tool: the tool argument", tool: "vyk_save_tool",
    args: { tool: { name: "crm", base_url: "https://crm", endpoints: [] } },
    method: "POST", path: "/api/tools", body: { name: "crm", base_url: "https://crm", endpoints: [] } },
  { name: "vyk_save_tool: the tool's fields as arguments", tool: "vyk_save_tool",
    args: { name: "crm", base_url: "https://crm", endpoints: [{}] },
    method: "POST", path: "/api/tools", body: { name: "crm", base_url: "https://crm", endpoints: [{}] } },
  { name: "vyk_list_tools", method: "GET", path: "/api/tools", body: null, reply: [] },
  { name: "vyk_list_file_references", method: "GET", path: "/api/file-references", body: null },
  { name: "vyk_read_file_reference", args: { file_ref_id: "5f0c" },
    method: "GET", path: "/api/file-references/5f0c", body: null },
  { name: "vyk_create_file_reference: defaults", tool: "vyk_create_file_reference", args: { name: "n", display_name: "N" },
    method: "POST", path: "/api/file-references",
    body: { name: "n", display_name: "N", description: "", file_type: "txt", content: "" } },
  { name: "vyk_update_file_reference: only the fields given", tool: "vyk_update_file_reference",
    args: { file_ref_id: "f", content: "new", description: "" },
    method: "PUT", path: "/api/file-references/f", body: { description: "", content: "new" } },
  { name: "vyk_list_data_syncs", method: "GET", path: "/api/data-syncs", body: null },
  { name: "vyk_create_data_sync", args: { prompt: "p" }, method: "POST", path: "/api/ai/agent/data-sync", body: { prompt: "p" } },
  { name: "vyk_save_data_sync: sync_name is not required", tool: "vyk_save_data_sync",
    args: { sync_config: { sync_id: "s", target_bridge: "b", target_collection: "c", key_columns: ["id"], column_mapping: {} } },
    method: "POST", path: "/api/data-syncs",
    body: { sync_id: "s", target_bridge: "b", target_collection: "c", key_columns: ["id"], column_mapping: {} },
  },
  { name: "vyk_edit_data_sync", args: { sync_id: "s", prompt: "p" },
    method: "POST", path: "/api/ai/agent/edit-data-sync", body: { sync_id: "s", prompt: "p" } },
  { name: "vyk_save_edited_data_sync", args: { sync_id: "s", sync_config: { a: 1 } },
    method: "PUT", path: "/api/data-syncs/s", body: { a: 1 } },
  { name: "vyk_execute_data_sync", args: { sync_id: "s", data: [{ id: 1 }] },
    method: "POST", path: "/api/data-syncs/s/execute", body: { data: [{ id: 1 }] } },
];

// Tool calls answered with an error and no request at all.
const REFUSALS = [
  ["vyk_save_edited_report", { report: {} }, "Missing report_id"],
  ["vyk_save_edited_report", { report_id: "r", report: [] },
    "Missing report object. You must pass the complete report definition from the edit agent as the \"report\" field."],
  ["vyk_save_report", { report: { report_id: "r", queries: [] } },
    "Missing required fields. Report must include report_id, report_name, and queries array."],
  ["vyk_save_tool", { name: "t", base_url: "https://x" }, "Missing required fields. Tool must include name, base_url, and endpoints array."],
  ["vyk_save_data_sync", { sync_id: "s", sync_name: "S", target_bridge: "b", target_collection: "c", key_columns: [] },
    "Missing required fields. Sync config must include sync_id, sync_name, target_bridge, target_collection, key_columns, and column_mapping."],
  ["vyk_save_edited_data_sync", { sync_config: {} }, "Missing sync_id"],
  ["vyk_save_edited_data_sync", { sync_id: "s", sync_config: "x" }, "Missing sync_config object."],
  ["vyk_execute_data_sync", { data: [] }, "Missing sync_id"],
  ["vyk_execute_data_sync", { sync_id: "s", data: { id: 1 } }, "Missing data array. Provide source data rows to sync."],
  ["vyk_manage_collections", { action: "rename", bridge_name: "b" }, "Invalid action. Use \"list\", \"add\", or \"remove\"."],
  ["vyk_nope", {}, "Unknown tool: vyk_nope"],
  ["toString", {}, "Unknown tool: toString"],
  // Identifiers that would make the URL name another resource.
  ["vyk_execute_report", { report_id: ".." }, "Invalid identifier \"..\" for report_id"],
  ["vyk_pipeline_status", { pipeline_id: "." }, "Invalid identifier \".\" for pipeline_id"],
  ["vyk_read_file_reference", { file_ref_id: "" }, "Missing file_ref_id"],
  ["vyk_execute_pipeline", {}, "Missing pipeline_id"],
  ["vyk_manage_collections", { action: "remove", bridge_name: "b", collection_id: ".." }, "Invalid identifier \"..\" for collection_id"],
  ["vyk_manage_collections", { action: "list", bridge_name: "." }, "Invalid identifier \".\" for bridge_name"],
  ["vyk_save_edited_pipeline", { pipeline_id: "..", yaml_definition: "y" }, "Invalid identifier \"..\" for pipeline_id"],
  ["vyk_update_file_reference", { file_ref_id: ".", content: "c" }, "Invalid identifier \".\" for file_ref_id"],
  ["vyk_save_edited_data_sync", { sync_id: "..", sync_config: {} }, "Invalid identifier \"..\" for sync_id"],
];

describe("the chat's tools", () => {
  const h = useHarness();
  let page;
  before(async () => {
    page = await h.open({ signedIn: true });
    await page.waitForSelector("#app-shell.active");
  });

  const run = (name, args, { raw, signedOut = false } = {}) => page.evaluate(({ name, args, raw, signedOut }) =>
    window.ChatToolExecutor.executeToolCall(signedOut ? null : window.App.api,
      { id: "call_1", type: "function", function: { name, arguments: raw ?? JSON.stringify(args ?? {}) } }),
  { name, args, raw, signedOut });

  test("34 tool definitions, each a function with an object schema whose required names are its properties", async () => {
    const tools = await page.evaluate(() => window.ChatTools);
    assert.equal(tools.length, 34);
    const names = tools.map((t) => t.function.name);
    assert.equal(new Set(names).size, 34);
    assert.deepEqual(names.filter((n) => !n.startsWith("vyk_")), []);
    const expectedNames = new Set(REQUESTS.map((r) => r.tool ?? r.name).concat(["vyk_invoke_tool"]));
    assert.deepEqual(new Set(names), expectedNames);
    for (const tool of tools) {
      assert.equal(tool.type, "function");
      assert.ok(tool.function.description.length > 10, tool.function.name);
      const { parameters } = tool.function;
      assert.equal(parameters.type, "object");
      if (Object.keys(parameters.properties).length === 0) assert.equal(parameters.required, undefined, tool.function.name);
      for (const required of parameters.required ?? []) assert.ok(required in parameters.properties, `${tool.function.name}.${required}`);
    }
  });

  for (const row of REQUESTS) {
    test(`${row.name}`, async () => {
      const tool = row.tool ?? row.name;
      const reply = row.reply ?? { ok: true, tool };
      h.korva.on(row.method, /^\/api\//, { body: reply });
      const text = await run(tool, row.args);
      const seen = ownRequests(h);
      assert.equal(seen.length, 1, `one request for ${tool}`);
      assert.equal(seen[0].method, row.method);
      assert.equal(seen[0].rawPath, row.path);
      if (row.body === null) assert.equal(seen[0].text, "");
      else assert.deepEqual(seen[0].json(), row.body);
      assert.equal(seen[0].headers.authorization, `Bearer ${h.lastTokens.access_token}`);
      // The answer comes back as JSON indented by two spaces.
      const expected = row.result ?? reply;
      assert.equal(text, JSON.stringify(expected, null, 2));
    });
  }

  test("vyk_invoke_tool looks the tool up by name and invokes it by id", async () => {
    h.korva.on("GET", "/api/tools", { body: [{ id: "t-0", name: "other" }, { id: "t/1", name: "crm" }, { id: "t-2", name: "crm" }] });
    h.korva.on("POST", /\/invoke$/, { body: { status: 200, data: "pong" } });
    const text = await run("vyk_invoke_tool", { tool_name: "crm", endpoint_name: "ping" });
    assert.deepEqual(JSON.parse(text), { status: 200, data: "pong" });
    const invoke = h.korva.received(/\/invoke$/);
    assert.equal(invoke.length, 1);
    assert.equal(invoke[0].rawPath, "/api/tools/t%2F1/invoke");
    assert.deepEqual(invoke[0].json(), { endpoint_name: "ping", parameters: {} });
  });

  test("vyk_invoke_tool for an unknown name makes only the list request", async () => {
    for (const body of [[{ id: "t1", name: "crm" }], { tools: [{ id: "t1", name: "erp" }] }]) {
      h.reset();
      h.korva.on("GET", "/api/tools", { body });
      const text = await run("vyk_invoke_tool", { tool_name: "erp", endpoint_name: "x" });
      assert.equal(text, JSON.stringify({ error: "Tool 'erp' not found. Use vyk_list_tools to see available tools." }));
      assert.deepEqual(ownRequests(h).map((r) => `${r.method} ${r.path}`), ["GET /api/tools"]);
    }
  });

  test("refusals answer a compact error and send nothing", async () => {
    for (const [name, args, message] of REFUSALS) {
      const text = await run(name, args);
      assert.equal(text, JSON.stringify({ error: message }), `${name} ${JSON.stringify(args)}`);
    }
    assert.deepEqual(ownRequests(h), []);
  });

  test("argument text: empty counts as {}, invalid JSON or a non-object is an error result", async () => {
    h.korva.on("GET", "/api/reports", { body: [] });
    assert.equal(await run("vyk_discover_reports", null, { raw: "" }), "[]");
    const invalid = JSON.parse(await run("vyk_discover_reports", null, { raw: "{\"a\":" }));
    assert.deepEqual(Object.keys(invalid), ["error"]);
    assert.ok(invalid.error.length > 0);
    assert.deepEqual(JSON.parse(await run("vyk_discover_reports", null, { raw: "[1]" })),
      { error: "Tool arguments must be a JSON object." });
    assert.equal(ownRequests(h).length, 1);
  });

  test("without a client, and on server or network failures, the result carries the message", async () => {
    assert.equal(await run("vyk_list_pipelines", {}, { signedOut: true }), JSON.stringify({ error: "Not connected to korva." }));
    h.korva.on("GET", "/api/pipelines", { status: 500, body: { detail: "database <down>" } });
    assert.equal(await run("vyk_list_pipelines", {}), JSON.stringify({ error: "database <down>" }));
    h.korva.on("GET", "/api/pipelines", { status: 403, body: "" });
    assert.equal(await run("vyk_list_pipelines", {}), JSON.stringify({ error: "API Error: 403" }));
    h.korva.on("GET", "/api/reports", { destroy: true });
    const broken = JSON.parse(await run("vyk_discover_reports", {}));
    assert.ok(typeof broken.error === "string" && broken.error.length > 0);
  });
});
