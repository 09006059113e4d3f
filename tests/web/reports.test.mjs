// The Reports view against the fake Korva server: the list and its cache, running a report
// with parameters, the result kinds, the admin create form, the JSON edit overlay and deletion.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import {
  ACCOUNT_B, HOSTILE, answerConfirm, answered, dialogCount, held, isolated, openShell, openView, sent, signInAgain, sleep,
  tableFaultsAtEverySize, trackAnswers, waitForRequests, waitUntil,
} from "./view_support.mjs";
import { LONG_NAME, checkDialog, checkLongText, inTurn, inView } from "./data_sources_support.mjs";

const SALES = { report_id: "sales", report_name: "Sales", description: "All sales", queries: [{ collection: "orders" }],
  parameters: [], aggregation_type: null };
const SALES_2024 = { report_id: "sales_2024", report_name: "Sales 2024", description: null, query_count: 3,
  queries: [{ collection: "orders" }],
  parameters: [
    { name: "min_amount", type: "number", description: "Lowest amount", default_value: 10, required: false },
    { name: "limit", type: "number", default_value: null },
    { name: "region", type: "string", default_value: "north" },
    { name: "customer", type: "string" },
  ],
  aggregation_type: "sum", aggregation_field: "amount", joins: [{}, {}], group_by: ["region"], post_processing: { x: 1 } };
const ODD_ID = { report_id: "q4/eu summary", report_name: "Q4 EU", queries: [], parameters: [] };

describe("the Reports view", () => {
  const h = useHarness();

  // A signed-in page on the Reports view with the given reports in the list.
  async function openReports({ reports = [SALES, SALES_2024, ODD_ID], roles = ["User"], wrap = true } = {}) {
    h.korva.on("GET", "/api/reports", { body: wrap ? { reports } : reports });
    const page = await openView(h, "reports", { roles });
    await page.waitForSelector("#reports-list .report-item, #reports-list p");
    return page;
  }

  const executePath = (id) => `/api/reports/${encodeURIComponent(id)}/execute`;

  async function runReport(page, id, { fill = {}, where, aggregation } = {}) {
    await page.click(`.execute-report-btn[data-report-id="${id}"]`);
    await page.waitForSelector("#execute-form");
    for (const [name, value] of Object.entries(fill)) await page.fill(`#execute-form [name="${name}"]`, value);
    if (where !== undefined) await page.fill("#execute-where", where);
    if (aggregation !== undefined) await page.selectOption("#execute-aggregation", aggregation);
    const sentBefore = h.korva.received(executePath(id)).length;
    await page.click("#run-report-btn");
    return sentBefore;
  }

  test("the list: counts, tags, empty text, roles, bare arrays and a failed load", async () => {
    const page = await openReports({ wrap: false });
    const items = await page.$$eval("#reports-list .report-item", (nodes) => nodes.map((n) => ({
      name: n.querySelector(".report-name").textContent,
      description: n.querySelector(".report-description").textContent,
      meta: n.querySelector(".report-meta").textContent,
      buttons: [...n.querySelectorAll("button")].map((b) => b.textContent.trim()),
    })));
    assert.deepEqual(items, [
      { name: "Sales", description: "All sales", meta: "Queries: 1 | Parameters: 0", buttons: ["Execute"] },
      { name: "Sales 2024", description: "No description",
        meta: "Queries: 3 | Parameters: 4 | Joins: 2 | GROUP BY | POST-PROC | Agg: sum", buttons: ["Execute"] },
      { name: "Q4 EU", description: "No description", meta: "Queries: 0 | Parameters: 0", buttons: ["Execute"] },
    ]);
    assert.equal(await page.$("#create-report-btn"), null, "no create button for a reader");
    await page.context().close();

    for (const [answer, expected] of [
      [{ reports: [] }, "No reports available. Create one to get started."],
      [{ something: "else" }, "No reports available. Create one to get started."],
      [{ status: 500, body: { detail: "database <down>" } }, "Failed to load reports: database <down>"],
    ]) {
      h.reset();
      h.korva.on("GET", "/api/reports", answer.status ? answer : { body: answer });
      const p = await openView(h, "reports");
      await p.waitForFunction(() => !document.querySelector("#reports-list .skeleton")
        && document.querySelector("#reports-list p"));
      assert.equal(await p.textContent("#reports-list"), expected);
      await p.context().close();
    }
  });

  test("running a report: parameters, defaults, omitted values, the filter and the override", async () => {
    const page = await openReports({ reports: [SALES, SALES_2024, ODD_ID, { report_id: "..", report_name: "Dots", parameters: [] }] });
    h.korva.on("POST", /\/execute$/, { body: { result_type: "single_value", value: 1 } });
    const cases = [
      { why: "no parameters send an empty object", id: "sales", expected: { parameters: {} } },
      { why: "typed values: numbers as numbers, text as text", id: "sales_2024",
        fill: { min_amount: "2.5", limit: "7", region: "south", customer: "Acme" },
        expected: { parameters: { min_amount: 2.5, limit: 7, region: "south", customer: "Acme" } } },
      { why: "empty values take the default, converted; without a default they are left out", id: "sales_2024",
        expected: { parameters: { min_amount: 10, region: "north" } } },
      { why: "a filter is parsed; the empty override sends no aggregation", id: "sales_2024",
        where: ' {"status": "active", "n": [1, 2]} ', aggregation: "",
        expected: { parameters: { min_amount: 10, region: "north" }, where: { status: "active", n: [1, 2] } } },
      { why: "a blank filter sends no where; a chosen override is sent", id: "sales_2024", where: "   ", aggregation: "max",
        expected: { parameters: { min_amount: 10, region: "north" }, aggregation: "max" } },
      { why: "an id with a slash and a space is one encoded path segment", id: "q4/eu summary", expected: { parameters: {} } },
    ];
    for (const c of cases) {
      const sentBefore = await runReport(page, c.id, c);
      const sent = await h.korva.waitFor((r) => r.path === executePath(c.id)
        && h.korva.received(executePath(c.id)).indexOf(r) >= sentBefore);
      assert.equal(sent.rawPath, executePath(c.id), c.why);
      assert.deepEqual(sent.json(), c.expected, c.why);
      await page.waitForSelector("#report-results .report-value");
      assert.equal(await page.textContent("#run-report-btn"), "Run Report");
      await page.click("#cancel-execute-btn");
    }
    // The form of "Sales 2024": inputs by type, placeholders from defaults, and the override.
    await page.click('.execute-report-btn[data-report-id="sales_2024"]');
    assert.equal(await page.textContent("#execute-report-title"), "Execute: Sales 2024");
    assert.deepEqual(await page.$$eval("#execute-form [data-param-index]", (inputs) =>
      inputs.map((i) => [i.name, i.type, i.placeholder])),
    [["min_amount", "number", "10"], ["limit", "number", ""], ["region", "text", "north"], ["customer", "text", ""]]);
    assert.deepEqual(await page.$$eval("#execute-aggregation option", (o) => o.map((x) => [x.value, x.textContent])),
      [["", "Default (sum)"], ["sum", "Sum"], ["avg", "Average"], ["min", "Minimum"], ["max", "Maximum"], ["count", "Count"]]);
    assert.ok(await page.isHidden("#reports-list-card"));
    await page.click("#cancel-execute-btn");
    await page.click('.execute-report-btn[data-report-id="sales"]');
    assert.equal(await page.$("#execute-aggregation"), null, "no override for a report without aggregation");

    // A filter that is not JSON sends nothing and gives the button back.
    const sentBefore = h.korva.received(/\/execute$/).length;
    await page.fill("#execute-where", "{status: active}");
    await page.click("#run-report-btn");
    await dialogCount(page, 1);
    assert.match(page.dialogs[0].message, /^Invalid WHERE clause JSON: .+/);
    assert.equal(await page.textContent("#run-report-btn"), "Run Report");
    assert.equal(await page.isDisabled("#run-report-btn"), false);
    assert.equal(h.korva.received(/\/execute$/).length, sentBefore);

    // A failed run shows the server's message in the results area.
    h.korva.on("POST", executePath("sales"), { status: 400, body: { detail: "Bridge <offline>" } });
    await page.fill("#execute-where", "");
    await page.click("#run-report-btn");
    await page.waitForSelector("#report-results .error-message");
    assert.equal(await page.textContent("#report-results"), "Failed to execute report: Bridge <offline>");
    assert.equal(await page.isDisabled("#run-report-btn"), false);

    // An id that would walk the path is refused before anything is sent.
    await page.click("#cancel-execute-btn");
    const allBefore = h.korva.received(/^\/api\/reports\//).length;
    await page.click('.execute-report-btn[data-report-id=".."]');
    await page.click("#run-report-btn");
    await page.waitForSelector("#report-results .error-message");
    assert.equal(await page.textContent("#report-results"), 'Failed to execute report: Invalid identifier ".."');
    assert.equal(h.korva.received(/^\/api\/reports\//).length, allBefore);
    await page.context().close();
  });

  test("result kinds: single values, tables, no rows and anything else", async () => {
    const page = await openReports();
    const cases = [
      { answer: { result_type: "single_value", value: 0 }, value: "0", label: null },
      { answer: { result_type: "single_value", value: 1234.5, label: "Total amount" }, value: "1234.5", label: "Total amount" },
      { answer: { result_type: "table", data: [{ id: 1, name: "a", note: null }, { name: "b", id: 2, extra: true }] },
        head: ["id", "name", "note"], rows: [["1", "a", ""], ["2", "b", ""]], count: "2 rows" },
      { answer: { result_type: "table", data: [{ n: { nested: [1] } }] }, head: ["n"], rows: [['{"nested":[1]}']], count: "1 row" },
      { answer: { result_type: "table", data: [] }, text: "ResultsNo data returned" },
      { answer: { result_type: "table" }, text: "ResultsNo data returned" },
      { answer: { rows: [1, 2], note: "<b>raw</b>" }, json: true },
      { answer: { result_type: "chart", value: 3 }, json: true },
    ];
    await page.click('.execute-report-btn[data-report-id="sales"]');
    for (const c of cases) {
      h.korva.on("POST", executePath("sales"), { body: c.answer });
      await page.evaluate(() => { document.getElementById("report-results").innerHTML = ""; });
      await page.click("#run-report-btn");
      await page.waitForSelector("#report-results h4");
      const seen = await page.evaluate(() => {
        const results = document.getElementById("report-results");
        return {
          value: results.querySelector(".report-value")?.textContent ?? null,
          label: results.querySelector(".report-value-label")?.textContent ?? null,
          head: [...results.querySelectorAll("th")].map((th) => th.textContent),
          rows: [...results.querySelectorAll("tbody tr")].map((tr) => [...tr.children].map((td) => td.textContent)),
          count: results.querySelector(".report-row-count")?.textContent ?? null,
          pre: results.querySelector("pre")?.textContent ?? null,
          text: results.textContent.replace(/\s+/g, ""),
          bold: results.querySelectorAll("b").length,
        };
      });
      const what = JSON.stringify(c.answer);
      if ("value" in c) {
        assert.equal(seen.value, c.value, what);
        assert.equal(seen.label, c.label, what);
      }
      if (c.head) {
        assert.deepEqual([seen.head, seen.rows, seen.count], [c.head, c.rows, c.count], what);
      }
      if (c.text) assert.equal(seen.text, c.text.replace(/\s+/g, ""), what);
      if (c.json) {
        assert.equal(seen.pre, JSON.stringify(c.answer, null, 2), what);
        assert.equal(seen.bold, 0, what);
      }
    }
    await page.context().close();
  });

  test("the result table keeps its words whole and scrolls sideways inside its card at every window size", async () => {
    const page = await openReports();
    h.korva.on("POST", executePath("sales"), { body: { result_type: "table", data: [
      { region: "EMEA", order_id: "SO-104220", created_at: "2026-12-16T07:05", status: "rows_written", amount: "12,840",
        batch: "b-77", notes: "Customer asked to hold the order until the new warehouse opens" },
      { region: "APAC", order_id: "SO-104221", created_at: "2026-12-16T07:09", status: "validated", amount: "9\u00a0310,50",
        batch: "W".repeat(150), notes: "Bridge timed out" },
    ] } });
    await runReport(page, "sales");
    await page.waitForSelector("#report-results table");
    assert.deepEqual(await tableFaultsAtEverySize(page, "#report-results table", "#execute-report-section"), []);
    await page.context().close();
  });

  test("creating a report: the form, the body, invalid JSON sending nothing, failures", async () => {
    h.korva.on("GET", "/api/bridges/status", { body: { bridges: [{ name: "erp", system: "MSSQL" }, { name: "dw", system: "SNOWFLAKE" }] } });
    const page = await openReports({ roles: ["Admin"] });
    await page.click("#create-report-btn");
    await page.waitForSelector("#create-form");
    assert.ok(await page.isHidden("#reports-list-card"));
    assert.deepEqual(await page.$$eval('#create-form [name="bridge_name"] option', (o) => o.map((x) => [x.value, x.textContent])),
      [["", "-- Select Bridge --"], ["erp", "erp (MSSQL)"], ["dw", "dw (SNOWFLAKE)"]]);

    const fill = async (values) => {
      for (const [name, value] of Object.entries(values)) {
        const tag = await page.$eval(`#create-form [name="${name}"]`, (e) => e.tagName);
        if (tag === "SELECT") await page.selectOption(`#create-form [name="${name}"]`, value);
        else await page.fill(`#create-form [name="${name}"]`, value);
      }
    };
    const base = { report_id: "monthly_sales", report_name: "Monthly Sales", system: "MSSQL", bridge_name: "erp",
      containers: '["erp.dbo"]', collection: "orders", fields: "id, name, , amount" };
    await fill(base);

    // Text that is not JSON stops before anything is sent, each with its own message.
    const bad = [
      ["containers", "[erp.dbo]", /^Invalid containers JSON: .+/],
      ["base_where", "{active: true}", /^Invalid base WHERE JSON: .+/],
      ["parameters", "[{name}]", /^Invalid parameters JSON: .+/],
    ];
    for (const [name, text, message] of bad) {
      await fill({ [name]: text });
      const count = page.dialogs.length;
      await page.click("#create-report-submit");
      await dialogCount(page, count + 1);
      assert.match(page.dialogs.at(-1).message, message);
      assert.equal(await page.textContent("#create-report-submit"), "Create Report");
      await fill({ [name]: name === "containers" ? base.containers : "" });
    }
    assert.equal(h.korva.received("/api/reports").filter((r) => r.method === "POST").length, 0);

    // A failing create keeps the form open.
    h.korva.on("POST", "/api/reports", { status: 409, body: { detail: "Report exists" } });
    await page.click("#create-report-submit");
    await dialogCount(page, 4);
    assert.equal(page.dialogs.at(-1).message, "Failed to create report: Report exists");
    assert.ok(await page.isVisible("#create-report-section"));

    // Blank optional fields: nulls and an empty parameter list; the fields text is split.
    h.korva.on("POST", "/api/reports", { body: { ok: true } });
    h.korva.on("GET", "/api/reports", { body: { reports: [SALES, { ...SALES, report_id: "monthly_sales", report_name: "Monthly Sales" }] } });
    await page.click("#create-report-submit");
    await dialogCount(page, 5);
    assert.equal(page.dialogs.at(-1).message, "Report created successfully!");
    const posts = h.korva.received("/api/reports").filter((r) => r.method === "POST");
    assert.equal(posts.at(-1).text, JSON.stringify({ report_id: "monthly_sales", report_name: "Monthly Sales", description: null,
      queries: [{ bridge_name: "erp", system: "MSSQL", containers: ["erp.dbo"], collection: "orders",
        fields: ["id", "name", "amount"], where: null }],
      aggregation_type: null, aggregation_field: null, parameters: [] }));
    assert.ok(await page.isHidden("#create-report-section"));
    assert.equal(await page.locator("#reports-list .report-item").count(), 2);

    // Every optional field set.
    await page.click("#create-report-btn");
    await page.waitForSelector("#create-form");
    await fill({ ...base, description: "By month", base_where: '{"active": true}', aggregation_type: "avg",
      aggregation_field: "amount", parameters: '[{"name": "month", "type": "number"}]', containers: '["erp", "dbo"]' });
    await page.click("#create-report-submit");
    await dialogCount(page, 6);
    const full = h.korva.received("/api/reports").filter((r) => r.method === "POST").at(-1).json();
    assert.deepEqual(full, { report_id: "monthly_sales", report_name: "Monthly Sales", description: "By month",
      queries: [{ bridge_name: "erp", system: "MSSQL", containers: ["erp", "dbo"], collection: "orders",
        fields: ["id", "name", "amount"], where: { active: true } }],
      aggregation_type: "avg", aggregation_field: "amount", parameters: [{ name: "month", type: "number" }] });

    // The browser's own rules: an id outside the pattern is not submitted.
    await page.click("#create-report-btn");
    await page.waitForSelector("#create-form");
    await fill({ ...base, report_id: "Monthly-Sales" });
    const postsBefore = h.korva.received("/api/reports").filter((r) => r.method === "POST").length;
    await page.click("#create-report-submit");
    assert.equal(await page.$eval('#create-form [name="report_id"]', (e) => e.validity.patternMismatch), true);
    await sleep(200);
    assert.equal(h.korva.received("/api/reports").filter((r) => r.method === "POST").length, postsBefore);

    // Bridges that fail to load.
    await page.click("#cancel-create-btn");
    h.korva.on("GET", "/api/bridges/status", { status: 503, body: { detail: "Key Vault unavailable" } });
    await page.click("#create-report-btn");
    await page.waitForSelector("#create-report-form .error-message");
    assert.equal(await page.textContent("#create-report-form"), "Failed to load bridges: Key Vault unavailable");
    await page.context().close();
  });

  test("admin actions: edit and delete for admins only; the create button outlives a change of role", async () => {
    const page = await openReports({ roles: ["Admin"] });
    assert.deepEqual(await page.$$eval('.report-item[data-report-id="sales_2024"] button', (b) => b.map((x) => x.textContent)),
      ["Execute", "Edit", "Delete"]);

    // Edit: exactly the editable fields, pretty-printed; invalid JSON keeps the overlay.
    await page.click('.edit-report-btn[data-report-id="sales_2024"]');
    const text = await page.inputValue("#edit-report-modal textarea");
    const { report_name, description, queries, aggregation_type, aggregation_field, parameters } = SALES_2024;
    assert.equal(text, JSON.stringify({ report_name, description, queries, aggregation_type, aggregation_field, parameters }, null, 2));
    await page.fill("#edit-report-modal textarea", "{ not json");
    await page.click("#edit-report-modal >> text=Save Changes");
    await dialogCount(page, 1);
    assert.match(page.dialogs[0].message, /^Invalid JSON or update failed: .+/);
    assert.ok(await page.isVisible("#edit-report-modal"));
    assert.equal(await page.isDisabled("#edit-report-modal >> text=Save Changes"), false);
    h.korva.on("PUT", /^\/api\/reports\//, { status: 422, body: { detail: "queries: field required" } });
    await page.fill("#edit-report-modal textarea", '{"report_name": "Renamed"}');
    await page.click("#edit-report-modal >> text=Save Changes");
    await dialogCount(page, 2);
    assert.equal(page.dialogs[1].message, "Invalid JSON or update failed: queries: field required");
    h.korva.on("PUT", /^\/api\/reports\//, { body: {} });
    await page.click("#edit-report-modal >> text=Save Changes");
    await dialogCount(page, 3);
    assert.equal(page.dialogs[2].message, "Report updated successfully");
    await page.waitForSelector("#edit-report-modal", { state: "detached" });
    const put = h.korva.received("/api/reports/sales_2024").find((r) => r.method === "PUT" && r.text.includes("Renamed"));
    assert.equal(put.text, '{"report_name":"Renamed"}');
    await page.click('.edit-report-btn[data-report-id="sales"]');
    await page.click("#edit-report-modal >> text=Cancel");
    assert.equal(await page.$("#edit-report-modal"), null);

    // Delete: the shared dialog; Cancel sends nothing; a failure is reported.
    await page.click('.delete-report-btn[data-report-id="q4/eu summary"]');
    assert.equal(await page.textContent("#delete-confirm-title"), "Delete Report");
    assert.equal(await page.textContent("#delete-confirm-message"), `Delete report "${isolated("Q4 EU")}"? This cannot be undone.`);
    await page.click("#delete-confirm-cancel");
    assert.ok(await page.isHidden("#delete-confirm-modal"));
    const path = "/api/reports/q4%2Feu%20summary";
    h.korva.on("DELETE", /^\/api\/reports\//, { status: 403, body: { detail: "Forbidden" } });
    await page.click('.delete-report-btn[data-report-id="q4/eu summary"]');
    await page.click("#delete-confirm-ok");
    await dialogCount(page, 4);
    assert.equal(page.dialogs[3].message, "Failed to delete report: Forbidden");
    assert.deepEqual(h.korva.received().filter((r) => r.method === "DELETE").map((r) => r.rawPath), [path]);
    h.korva.on("DELETE", /^\/api\/reports\//, { status: 204 });
    h.korva.on("GET", "/api/reports", { body: { reports: [SALES] } });
    await page.click('.delete-report-btn[data-report-id="q4/eu summary"]');
    await page.click("#delete-confirm-ok");
    await dialogCount(page, 5);
    assert.equal(page.dialogs[4].message, "Report deleted successfully");
    assert.equal(await page.locator("#reports-list .report-item").count(), 1);

    // The roles change to a reader: after Refresh the list drops Edit and Delete, while the
    // create button stays in the page and refuses.
    h.korva.roles = ["User"];
    await page.click("#refresh-reports-btn");
    await page.waitForFunction(() => document.querySelector(".execute-report-btn") && !document.querySelector(".edit-report-btn"));
    assert.deepEqual(await page.$$eval(".report-item button", (b) => b.map((x) => x.textContent)), ["Execute"]);
    await page.click("#create-report-btn");
    await dialogCount(page, 6);
    assert.equal(page.dialogs[5].message, "Only admins can create reports");
    assert.ok(await page.isHidden("#create-report-section"));
    await page.context().close();
  });

  test("the five-minute cache, Refresh, and one action per click after the header refresh", async () => {
    const page = await openReports();
    const lists = () => h.korva.received("/api/reports").length;
    const whoamis = () => h.korva.received("/api/whoami").length;
    assert.equal(lists(), 1);
    await page.click('.nav-item[data-view="pipelines"]');
    await page.click('.nav-item[data-view="reports"]');
    await sleep(200);
    assert.equal(lists(), 1, "coming back within five minutes costs no request");

    const roleCalls = whoamis();
    await page.click("#refresh-reports-btn");
    await waitUntil(() => lists() === 2, "the reloaded list");
    assert.equal(whoamis(), roleCalls + 1, "Refresh loads the roles again");

    await page.click("#refresh-cache-btn");
    await waitUntil(() => lists() === 3, "the list after the header refresh");
    await page.waitForSelector('.execute-report-btn[data-report-id="sales"]');
    h.korva.on("POST", /\/execute$/, { body: { result_type: "single_value", value: 5 } });
    await page.click('.execute-report-btn[data-report-id="sales"]');
    await page.click("#run-report-btn");
    await page.waitForSelector("#report-results .report-value");
    await sleep(200);
    assert.equal(h.korva.received(executePath("sales")).length, 1);
    await page.context().close();
  });

  test("hostile server strings are shown as text everywhere", async () => {
    const evil = { report_id: `id${HOSTILE}`, report_name: `name${HOSTILE}`, description: `desc${HOSTILE}`,
      queries: [{ collection: HOSTILE }], aggregation_type: `agg${HOSTILE}`,
      parameters: [{ name: `p${HOSTILE}`, type: "string", description: `help${HOSTILE}`, default_value: `def${HOSTILE}` }] };
    const page = await openReports({ reports: [evil], roles: ["Admin"] });
    const injected = () => page.evaluate(() => ({ images: document.querySelectorAll("#view-reports img, #delete-confirm-modal img, #edit-report-modal img").length, pwned: window.__pwned ?? null }));

    assert.equal(await page.textContent(".report-name"), evil.report_name);
    assert.equal(await page.textContent(".report-description"), evil.description);
    assert.match(await page.textContent(".report-meta"), /Agg: agg<img/);
    assert.deepEqual(await page.$$eval("#reports-list button", (b) => b.map((x) => x.dataset.reportId)),
      [evil.report_id, evil.report_id, evil.report_id]);

    await page.click(".execute-report-btn");
    assert.equal(await page.textContent("#execute-report-title"), `Execute: ${evil.report_name}`);
    const input = await page.$eval("#execute-form [data-param-index]", (i) => ({ name: i.name, placeholder: i.placeholder }));
    assert.deepEqual(input, { name: evil.parameters[0].name, placeholder: evil.parameters[0].default_value });
    assert.match(await page.textContent("#execute-form"), /help<img src=x/);
    assert.match(await page.textContent("#execute-aggregation"), /Default \(agg<img/);

    h.korva.on("POST", /\/execute$/, { body: { result_type: "table", data: [{ [HOSTILE]: HOSTILE }] } });
    await page.click("#run-report-btn");
    await page.waitForSelector("#report-results td");
    assert.equal(await page.textContent("#report-results th"), HOSTILE);
    assert.equal(await page.textContent("#report-results td"), HOSTILE);
    const sent = h.korva.received(/\/execute$/).at(-1);
    assert.equal(sent.rawPath, `/api/reports/${encodeURIComponent(evil.report_id)}/execute`);
    assert.deepEqual(sent.json(), { parameters: { [evil.parameters[0].name]: evil.parameters[0].default_value } });
    h.korva.on("POST", /\/execute$/, { body: { result_type: "single_value", value: HOSTILE, label: HOSTILE } });
    await page.click("#run-report-btn");
    await page.waitForSelector("#report-results .report-value-label");
    assert.equal(await page.textContent("#report-results .report-value"), HOSTILE);
    assert.equal(await page.textContent("#report-results .report-value-label"), HOSTILE);
    await page.click("#cancel-execute-btn");

    await page.click(".edit-report-btn");
    assert.equal(JSON.parse(await page.inputValue("#edit-report-modal textarea")).report_name, evil.report_name);
    await page.click("#edit-report-modal >> text=Cancel");
    await page.click(".delete-report-btn");
    assert.equal(await page.textContent("#delete-confirm-message"), `Delete report "${isolated(evil.report_name)}"? This cannot be undone.`);
    await page.click("#delete-confirm-cancel");

    h.korva.on("GET", "/api/bridges/status", { body: [{ name: `b${HOSTILE}`, system: `s${HOSTILE}` }] });
    await page.click("#create-report-btn");
    await page.waitForSelector("#create-form");
    assert.deepEqual(await page.$$eval('[name="bridge_name"] option', (o) => o.slice(1).map((x) => [x.value, x.textContent])),
      [[`b${HOSTILE}`, `b${HOSTILE} (s${HOSTILE})`]]);
    assert.deepEqual(await injected(), { images: 0, pwned: null });
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });

  // ---------- answers, sign-ins and clicks ----------

  const B_ONLY = { report_id: "b_only", report_name: "B's report", parameters: [] };
  const listIds = (page) => page.$$eval("#reports-list .report-item", (n) => n.map((x) => x.dataset.reportId));

  test("sign-out leaves nothing of the former account: no result, no open section, no JSON editor", async () => {
    h.korva.on("GET", "/api/reports", { body: { reports: [SALES] } });
    h.korva.on("POST", /\/execute$/, { body: { result_type: "single_value", value: 4242 } });
    const page = await openView(h, "reports", { roles: ["Admin"] });
    await page.click('.execute-report-btn[data-report-id="sales"]');
    await page.click("#run-report-btn");
    await page.waitForSelector("#report-results .report-value");
    await signInAgain(h, page, { as: ACCOUNT_B });
    await page.click('.nav-item[data-view="reports"]');
    await page.waitForSelector("#reports-list .report-item");
    assert.equal(await page.textContent("#report-results"), "");
    assert.equal(await page.isHidden("#execute-report-section"), true);
    assert.equal(await page.isVisible("#reports-list-card"), true);

    // The JSON editor covers the header, so the sign-out comes from elsewhere (an expired session).
    await page.click('.edit-report-btn[data-report-id="sales"]');
    await page.waitForSelector("#edit-report-modal");
    await page.evaluate(() => window.App.logout());
    await page.waitForSelector("#login-view.active");
    assert.equal(await page.$("#edit-report-modal"), null);
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });

  test("late answers of a former sign-in or a dropped manager draw nothing", async () => {
    const cases = [
      { why: "A's slow list after B signed in", next: async (page) => {
        await signInAgain(h, page, { as: ACCOUNT_B });
        await page.click('.nav-item[data-view="reports"]');
      } },
      { why: "the older of two header refreshes", next: (page) => page.click("#refresh-cache-btn") },
    ];
    for (const c of cases) {
      h.reset();
      const late = held();
      h.korva.on("GET", "/api/reports", inTurn({ body: { reports: [SALES] } }, late.replyWith({ body: { reports: [SALES_2024] } }),
        { body: { reports: [B_ONLY] } }));
      const page = await openView(h, "reports");
      await page.waitForSelector("#reports-list .report-item");
      await trackAnswers(page);
      await page.click("#refresh-cache-btn");
      await waitForRequests(h, "GET", "/api/reports", 2);
      await c.next(page);
      await page.waitForSelector('.report-item[data-report-id="b_only"]');
      late.release();
      await answered(page, "GET /api/reports", 2);
      assert.deepEqual(await listIds(page), ["b_only"], c.why);
      assert.deepEqual(await page.evaluate(() => window.reportsManager.reports.map((r) => r.report_id)), ["b_only"], c.why);
      await page.context().close();
    }
  });

  test("a late result lands nowhere but under its own report", async () => {
    const cases = [
      { why: "another report's form is open", runSecond: false, expected: "" },
      { why: "another report's result is shown", runSecond: true, expected: "222" },
    ];
    for (const c of cases) {
      h.reset();
      const late = held();
      h.korva.on("POST", executePath("sales"), late.replyWith({ body: { result_type: "single_value", value: 111 } }));
      h.korva.on("POST", executePath("sales_2024"), { body: { result_type: "single_value", value: 222 } });
      const page = await openReports();
      await trackAnswers(page);
      await runReport(page, "sales");
      await waitForRequests(h, "POST", executePath("sales"));
      await page.click("#cancel-execute-btn");
      await page.click('.execute-report-btn[data-report-id="sales_2024"]');
      if (c.runSecond) {
        await page.click("#run-report-btn");
        await page.waitForSelector("#report-results .report-value");
      }
      late.release();
      await answered(page, `POST ${executePath("sales")}`);
      assert.equal(await page.textContent("#execute-report-title"), "Execute: Sales 2024", c.why);
      assert.equal(await page.$eval("#report-results", (e) => e.querySelector(".report-value")?.textContent ?? ""), c.expected, c.why);
      await page.context().close();
    }
  });

  test("an action runs once until it ends: a second click while it runs sends nothing more", async () => {
    const cases = [
      { why: "Delete, asked again while the first deletion runs", path: "/api/reports/sales", method: "DELETE",
        start: async (page) => {
          await page.click('.delete-report-btn[data-report-id="sales"]');
          await answerConfirm(page, true);
        },
        again: async (page) => {
          await page.click('.delete-report-btn[data-report-id="sales"]', { force: true });
          if (await page.isVisible("#delete-confirm-modal")) await page.click("#delete-confirm-ok");
        } },
      { why: "Run Report double-clicked", path: executePath("sales"), method: "POST",
        start: async (page) => {
          await page.click('.execute-report-btn[data-report-id="sales"]');
          await page.dblclick("#run-report-btn");
        },
        again: (page) => page.$eval("#execute-form", (form) => form.requestSubmit()) },
      { why: "Save Changes of the JSON editor double-clicked", path: "/api/reports/sales", method: "PUT",
        start: async (page) => {
          await page.click('.edit-report-btn[data-report-id="sales"]');
          await page.dblclick("#edit-report-modal >> text=Save Changes");
        },
        // While it saves, the button reads "Saving...": it is found by its place, not its text.
        again: (page) => page.click("#edit-report-modal .btn-primary", { force: true }) },
    ];
    for (const c of cases) {
      h.reset();
      const late = held();
      h.korva.on(c.method, c.path, late.replyWith({ status: 200, body: { result_type: "single_value", value: 1 } }));
      const page = await openReports({ roles: ["Admin"] });
      await c.start(page);
      await waitForRequests(h, c.method, c.path);
      await c.again(page);
      late.release();
      // The first action's end: its alert, or the drawn result of a run.
      if (c.method === "POST") await page.waitForSelector("#report-results .report-value");
      else await dialogCount(page, 1);
      assert.equal(sent(h, c.method, c.path).length, 1, c.why);
      assert.deepEqual(page.dialogs.map((d) => d.message).filter((m) => m.startsWith("Failed")), [], c.why);
      await page.context().close();
    }
  });

  // ---------- what users expect of a window ----------

  test("the JSON editor is a dialog: focus on its text, Tab stays inside, Escape cancels", async () => {
    const page = await openReports({ roles: ["Admin"] });
    await page.click('.edit-report-btn[data-report-id="sales"]');
    await page.waitForSelector("#edit-report-modal");
    await checkDialog(page, { dialog: "#edit-report-modal", first: "#edit-report-modal textarea",
      closed: async () => (await page.$("#edit-report-modal")) === null });
    assert.equal(sent(h, "PUT", /^\/api\/reports\//).length, 0);
    await page.context().close();
  });

  test("a result and the forms open in view", async () => {
    const many = { report_id: "many", report_name: "Many", aggregation_type: "sum",
      parameters: Array.from({ length: 30 }, (_, i) => ({ name: `p${i}`, type: "string", description: `Parameter ${i}` })) };
    h.korva.on("POST", /\/execute$/, { body: { result_type: "table", data: Array.from({ length: 50 }, (_, a) => ({ a })) } });
    const page = await openReports({ reports: [SALES, many] });
    await page.click('.execute-report-btn[data-report-id="many"]');
    await page.click("#run-report-btn");
    await page.waitForSelector("#report-results .report-row-count");
    assert.equal(await inView(page, "#report-results .report-table"), true, "the result rows");
    assert.equal(await inView(page, "#report-results .report-row-count"), true, "the row count");
    await page.context().close();
  });

  test("long names wrap inside the row and are isolated, in the list and the confirmation", async () => {
    const long = { report_id: "long", report_name: LONG_NAME, description: LONG_NAME, parameters: [] };
    const page = await openReports({ reports: [long], roles: ["Admin"] });
    await checkLongText(page, { control: '.delete-report-btn[data-report-id="long"]', text: ".report-name" });
    await checkLongText(page, { control: '.execute-report-btn[data-report-id="long"]', text: ".report-description" });
    await page.click('.delete-report-btn[data-report-id="long"]');
    const asked = await answerConfirm(page, false);
    assert.equal(asked.message, `Delete report "${isolated(LONG_NAME)}"? This cannot be undone.`);
    await page.context().close();
  });
});
