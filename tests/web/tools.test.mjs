// The Tools view against the fake Korva server: the list, the creation body for each kind of
// authentication, endpoints and their parameters, the detail card with its credentials and
// pipeline step, the test invocation, enabling, disabling and deletion.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { pauseClock, resizeWindow, useHarness } from "./harness.mjs";
import {
  ACCOUNT_B, HOSTILE, answerConfirm, answered, dialogCount, held, isolated, openShell, signInAgain, sleep, trackAnswers, waitForRequests, waitUntil,
} from "./view_support.mjs";
import { LONG_WORD, TURNING_NAME, boxOf, clickTwice, deleteAgainWhileRunning, inSight, lateListAnswer, timesSent } from "./item_views_support.mjs";

const WEATHER = { id: "t1", name: "weather", display_name: "Weather API", description: "Forecasts", auth_type: "api_key",
  enabled: true, endpoint_names: ["forecast"], created_at: "2026-03-04T05:06:00Z" };
const CRM = { id: "t/2", name: "crm", display_name: "CRM", description: "", auth_type: "oauth2_client_credentials",
  enabled: false, endpoint_names: ["find", "update"], created_at: null };
const LEGACY = { id: "t3", name: "legacy", display_name: "Legacy", auth_type: "kerberos", enabled: true, endpoint_names: [] };

const ENDPOINTS = [
  { name: "forecast", method: "GET", path: "/forecast/{city}", description: "Forecast for a city",
    parameters: [{ name: "city", type: "string", required: true, location: "path", description: "City name" },
      { name: "days", type: "string", required: false, location: "body" }] },
  { name: "ping", method: "POST", path: "/ping", parameters: [] },
];

describe("the Tools view", () => {
  const h = useHarness();

  async function openTools({ tools = [WEATHER, CRM, LEGACY], reply, clock } = {}) {
    h.korva.on("GET", "/api/tools", reply ?? { body: tools });
    const page = await openShell(h, { roles: ["Admin"], clock });
    await page.click("#nav-tools");
    await page.waitForFunction(() => {
      const text = document.getElementById("tools-list").textContent;
      return text.trim() !== "" && !/Loading tools/.test(text);
    });
    return page;
  }

  const posts = () => h.korva.received("/api/tools").filter((r) => r.method === "POST");

  // Fills the create form: the common fields, the kind and its fields, and the endpoint entries.
  async function fillForm(page, { name = "weather", displayName = "Weather API", description = "Forecasts",
    baseUrl = "https://api.example.com/v1", kind, header, tokenUrl, scopes, endpoints = [{ name: "forecast", path: "/forecast" }],
    timeout } = {}) {
    await page.click("#create-tool-btn");
    await page.waitForSelector("#tool-form");
    await page.fill("#tool-name", name);
    await page.fill("#tool-display-name", displayName);
    await page.fill("#tool-description", description);
    await page.fill("#tool-base-url", baseUrl);
    if (kind) await page.selectOption("#tool-auth-type", kind);
    if (header !== undefined) await page.fill("#tool-header-name", header);
    if (tokenUrl !== undefined) await page.fill("#tool-token-url", tokenUrl);
    if (scopes !== undefined) await page.fill("#tool-scopes", scopes);
    for (const [index, endpoint] of endpoints.entries()) {
      if (index > 0) await page.click("#add-endpoint-btn");
      const entry = page.locator(".tool-endpoint-entry").nth(index);
      await entry.locator(".ep-name").fill(endpoint.name ?? "");
      await entry.locator(".ep-path").fill(endpoint.path ?? "");
      if (endpoint.method) await entry.locator(".ep-method").selectOption(endpoint.method);
      if (endpoint.description) await entry.locator(".ep-description").fill(endpoint.description);
      if (endpoint.body) await entry.locator(".ep-body").fill(endpoint.body);
    }
    if (timeout !== undefined) await page.fill("#tool-timeout", timeout);
  }

  test("the list: labels, badges, endpoint counts, buttons, the empty text and a failed load", async () => {
    const page = await openTools();
    const seen = await page.$$eval("#tools-list .tool-item", (nodes) => nodes.map((n) => ({
      title: n.querySelector(".tool-title").textContent,
      slug: n.querySelector(".tool-slug").textContent,
      badges: [...n.querySelectorAll(".badge")].map((b) => b.textContent),
      endpoints: n.querySelector(".tool-endpoints").textContent,
      created: n.querySelector(".tool-created").textContent,
      buttons: [...n.querySelectorAll("button")].map((b) => [b.textContent, b.dataset.toolId, b.dataset.toolName]),
    })));
    const created = await page.evaluate((iso) => {
      const d = new Date(iso);
      return `${d.toLocaleDateString()} ${d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" })}`;
    }, WEATHER.created_at);
    const buttons = (tool, toggle) => ["View", "Test", toggle, "Delete"].map((label) => [label, tool.id, tool.name]);
    assert.deepEqual(seen, [
      { title: "Weather API", slug: "weather — Forecasts", badges: ["API Key", "Enabled"], endpoints: "1 endpoint: forecast",
        created: `Created: ${created}`, buttons: buttons(WEATHER, "Disable") },
      { title: "CRM", slug: "crm", badges: ["OAuth2", "Disabled"], endpoints: "2 endpoints: find, update",
        created: "Created: N/A", buttons: buttons(CRM, "Enable") },
      { title: "Legacy", slug: "legacy", badges: ["kerberos", "Enabled"], endpoints: "0 endpoints: none",
        created: "Created: N/A", buttons: buttons(LEGACY, "Disable") },
    ]);
    await page.context().close();

    for (const [reply, expected] of [
      [{ body: [] }, 'No tools registered. Click "Create Tool" to add an external API integration.'],
      [{ body: { tools: [WEATHER] } }, 'No tools registered. Click "Create Tool" to add an external API integration.'],
      [{ status: 403, body: { detail: "Admin role required" } }, "Failed to load tools: Admin role required"],
    ]) {
      h.reset();
      const p = await openTools({ reply });
      assert.equal((await p.textContent("#tools-list")).trim(), expected);
      await p.context().close();
    }
  });

  test("the creation body: each kind of authentication, endpoints, parameters and the time limit", async () => {
    const page = await openTools({ tools: [] });
    h.korva.on("POST", "/api/tools", { body: {} });
    const cases = [
      { why: "bearer token preselected, the default time limit, body and path parameters",
        form: { endpoints: [{ name: "forecast", path: "/forecast/{city}/{day}", method: "GET", description: " Daily forecast ",
          body: '{"city": "{{city}}", "units": "{{units}}", "again": "{{units}}"}' }] },
        auth: { type: "bearer_token", secret_ref: "tool.weather.token" },
        endpoints: [{ name: "forecast", method: "GET", path: "/forecast/{city}/{day}", description: "Daily forecast",
          parameters: [{ name: "city", type: "string", required: true, location: "body" },
            { name: "units", type: "string", required: true, location: "body" },
            { name: "day", type: "string", required: true, location: "path" }],
          expected_status: [200, 201], body_template: { city: "{{city}}", units: "{{units}}", again: "{{units}}" } }],
        timeout: 30 },
      { why: "API key with its prefilled header; two endpoints, one without name skipped", form: { kind: "api_key", timeout: "120",
        endpoints: [{ name: "a", path: "/a" }, { name: "b", path: "   " }, { name: "c", path: "/c", method: "DELETE" }] },
        auth: { type: "api_key", secret_ref: "tool.weather.api_key", header_name: "X-API-Key" },
        endpoints: [
          { name: "a", method: "POST", path: "/a", description: "", parameters: [], expected_status: [200, 201] },
          { name: "c", method: "DELETE", path: "/c", description: "", parameters: [], expected_status: [200, 201] }],
        timeout: 120 },
      { why: "API key with the header cleared falls back to X-API-Key", form: { kind: "api_key", header: "" },
        auth: { type: "api_key", secret_ref: "tool.weather.api_key", header_name: "X-API-Key" } },
      { why: "OAuth2: token URL, both references, trimmed scopes without empty ones",
        form: { kind: "oauth2_client_credentials", tokenUrl: "https://login.example.com/token", scopes: " read , , write " },
        auth: { type: "oauth2_client_credentials", token_url: "https://login.example.com/token",
          client_id_ref: "tool.weather.client_id", client_secret_ref: "tool.weather.client_secret", scopes: ["read", "write"] } },
      { why: "OAuth2 without scopes sends an empty list",
        form: { kind: "oauth2_client_credentials", tokenUrl: "https://login.example.com/token", scopes: "" },
        auth: { type: "oauth2_client_credentials", token_url: "https://login.example.com/token",
          client_id_ref: "tool.weather.client_id", client_secret_ref: "tool.weather.client_secret", scopes: [] } },
      { why: "custom header", form: { kind: "custom_header", header: " X-Shared-Secret " },
        auth: { type: "custom_header", secret_ref: "tool.weather.secret", header_name: "X-Shared-Secret" } },
      { why: "no authentication; a path placeholder repeated once", form: { kind: "none", endpoints: [{ name: "p", path: "/x/{id}/y/{id}" }] },
        auth: { type: "none" },
        endpoints: [{ name: "p", method: "POST", path: "/x/{id}/y/{id}", description: "",
          parameters: [{ name: "id", type: "string", required: true, location: "path" }], expected_status: [200, 201] }] },
    ];
    for (const c of cases) {
      const count = posts().length;
      await fillForm(page, c.form);
      await page.click("#tool-submit-btn");
      await waitUntil(() => posts().length === count + 1, c.why);
      const endpoints = c.endpoints ?? [{ name: "forecast", method: "POST", path: "/forecast", description: "", parameters: [],
        expected_status: [200, 201] }];
      assert.equal(posts().at(-1).text, JSON.stringify({ name: "weather", display_name: "Weather API", description: "Forecasts",
        base_url: "https://api.example.com/v1", auth: c.auth, endpoints, timeout: c.timeout ?? 30 }), c.why);
      await page.waitForSelector("#tool-form-success:not(.hidden)");
      await page.click("#cancel-tool-btn");
    }
    await page.context().close();
  });

  test("the form: references follow the slug, endpoints renumber, refusals send nothing", async () => {
    const page = await openTools({ tools: [] });
    await page.click("#create-tool-btn");
    assert.equal(await page.textContent("#tool-auth-fields"), "Bearer token will be stored as: tool.{name}.token");
    await page.fill("#tool-name", "crm");
    assert.equal(await page.textContent("#tool-auth-fields"), "Bearer token will be stored as: tool.crm.token");
    await page.selectOption("#tool-auth-type", "oauth2_client_credentials");
    assert.match(await page.textContent("#tool-auth-fields"), /Credentials stored as: tool\.crm\.client_id, tool\.crm\.client_secret/);
    await page.selectOption("#tool-auth-type", "api_key");
    assert.equal(await page.inputValue("#tool-header-name"), "X-API-Key");
    await page.selectOption("#tool-auth-type", "none");
    assert.equal(await page.textContent("#tool-auth-fields"), "");

    await page.click("#add-endpoint-btn");
    await page.click("#add-endpoint-btn");
    const heads = () => page.$$eval(".tool-endpoint-entry", (n) => n.map((e) =>
      [e.querySelector(".tool-endpoint-number").textContent, !e.querySelector(".tool-endpoint-remove").classList.contains("hidden")]));
    assert.deepEqual(await heads(), [["Endpoint 1", false], ["Endpoint 2", true], ["Endpoint 3", true]]);
    await page.locator(".tool-endpoint-remove").nth(1).click();
    assert.deepEqual(await heads(), [["Endpoint 1", false], ["Endpoint 2", true]]);
    await page.click("#cancel-tool-btn");

    // Each refusal shows its line and sends nothing.
    const refusals = [
      { why: "a blank display name", form: { displayName: "   " }, line: "Name, display name, and base URL are required." },
      { why: "every entry lacks a path", form: { endpoints: [{ name: "a", path: "  " }] }, line: "At least one endpoint is required." },
      { why: "a body template that is not JSON", form: { endpoints: [{ name: "a", path: "/a/{id}", body: '{"n": {{count}}}' }] },
        line: /^Endpoint 1: the body template is not valid JSON \(.+\)\.$/ },
    ];
    for (const r of refusals) {
      await fillForm(page, r.form);
      await page.click("#tool-submit-btn");
      await page.waitForFunction(() => document.getElementById("tool-form-error").textContent !== "");
      const line = await page.textContent("#tool-form-error");
      if (typeof r.line === "string") assert.equal(line, r.line, r.why);
      else assert.match(line, r.line, r.why);
      await page.click("#cancel-tool-btn");
    }
    // The browser's rules: a slug outside the pattern and a time limit outside 1..300.
    for (const form of [{ name: "Weather" }, { name: "w" }, { timeout: "301" }]) {
      await fillForm(page, form);
      await page.click("#tool-submit-btn");
      assert.equal(await page.$eval("#tool-form", (f) => f.checkValidity()), false, JSON.stringify(form));
      await page.click("#cancel-tool-btn");
    }
    await sleep(200);
    assert.equal(posts().length, 0);

    // A server refusal goes to the error line; the success line is hidden again on the next try.
    h.korva.on("POST", "/api/tools", { status: 409, body: { detail: "Tool name already exists" } });
    await fillForm(page, {});
    await page.click("#tool-submit-btn");
    await page.waitForFunction(() => document.getElementById("tool-form-error").textContent !== "");
    assert.equal(await page.textContent("#tool-form-error"), "Tool name already exists");
    assert.ok(await page.isHidden("#tool-form-success"));
    await page.context().close();
  });

  test("after creation: the success line, the reloaded list, then the new tool's detail", async () => {
    // The detail replaces the form on a timer: the clock stands still until the test moves it, so
    // the success line is read while the form shows it, however long a busy machine takes.
    const page = await openTools({ tools: [], clock: new Date("2030-01-02T03:04:05Z") });
    await pauseClock(page);
    h.korva.on("POST", "/api/tools", { body: { id: "new/1" } });
    h.korva.on("GET", "/api/tools", { body: [{ ...WEATHER, id: "new/1" }] });
    h.korva.on("GET", "/api/tools/new%2F1", { body: { name: "weather", display_name: "Weather API", base_url: "https://api.example.com",
      auth_type: "bearer_token", timeout: 30, enabled: true, definition: { auth: { type: "bearer_token", secret_ref: "tool.weather.token" },
        endpoints: [] } } });
    await fillForm(page, {});
    await page.click("#tool-submit-btn");
    await page.waitForSelector("#tool-form-success:not(.hidden)");
    assert.equal(await page.textContent("#tool-form-success"),
      'Tool "Weather API" created successfully. Now store your credentials below.');
    await page.waitForSelector("#tools-list .tool-item");
    // The timer is set once the list has been loaded again; then its time is let pass.
    await page.waitForFunction(() => Boolean(window.ToolsManager.current()?._detailTimer));
    await page.clock.runFor(1500);
    await page.waitForSelector("#tool-detail-section:not(.hidden)");
    assert.ok(await page.isHidden("#create-tool-section"));
    assert.equal(await page.textContent("#tool-detail-title"), "Weather API");
    await page.click("#create-tool-btn");
    assert.ok(await page.isHidden("#tool-detail-section"), "one panel at a time");
    await page.context().close();
  });

  test("the detail card: credentials from the references, storing them, and the pipeline step", async () => {
    const page = await openTools();
    const detail = (auth, extra = {}) => ({ name: "weather", display_name: "Weather API", base_url: "https://api.example.com",
      auth_type: auth.type, timeout: 45, enabled: false, definition: { auth, endpoints: ENDPOINTS }, ...extra });
    const cases = [
      { auth: { type: "api_key", secret_ref: "tool.weather.api_key", header_name: "X-Key" }, label: "API Key",
        creds: [["tool.weather.api_key", "Enter API key...", "api_key"]] },
      { auth: { type: "bearer_token" }, label: "Bearer Token", creds: [["tool.weather.token", "Enter bearer token...", "token"]] },
      { auth: { type: "custom_header", secret_ref: "vault-secret" }, label: "Custom Header",
        creds: [["vault-secret", "Enter header value...", "secret"]] },
      { auth: { type: "oauth2_client_credentials", client_id_ref: "tool.weather.client.id", client_secret_ref: "tool.weather.client_secret" },
        label: "OAuth2", creds: [["tool.weather.client.id", "Enter client ID...", "client.id"],
          ["tool.weather.client_secret", "Enter client secret...", "client_secret"]] },
      { auth: { type: "none" }, label: "No Auth", creds: [] },
    ];
    for (const c of cases) {
      h.korva.on("GET", "/api/tools/t1", { body: detail(c.auth) });
      await page.evaluate(() => { document.getElementById("tool-detail-container").innerHTML = ""; });
      await page.click('.tool-view-btn[data-tool-id="t1"]');
      await page.waitForSelector("#tool-detail-container table");
      const seen = await page.evaluate(() => ({
        rows: [...document.querySelectorAll(".tool-detail-table tr")].map((tr) => [...tr.cells].map((c) => c.textContent).join(" ")),
        store: /Store Credentials/.test(document.getElementById("tool-detail-container").textContent),
        creds: [...document.querySelectorAll(".tool-credential")].map((c) =>
          [c.querySelector(".tool-credential-ref").textContent, c.querySelector("input").placeholder, c.querySelector("input").type]),
      }));
      assert.deepEqual(seen.rows, ["Name: weather", "Base URL: https://api.example.com", `Auth Type: ${c.label}`,
        "Timeout: 45s", "Status: Disabled"], c.label);
      assert.equal(seen.store, c.creds.length > 0, c.label);
      assert.deepEqual(seen.creds, c.creds.map(([ref, placeholder]) => [ref, placeholder, "password"]), c.label);
      // Each Store sends its own field name; an empty field sends nothing.
      h.korva.on("POST", "/api/tools/t1/set-secret", { body: { ok: true } });
      for (const [index, [, , field]] of c.creds.entries()) {
        const row = page.locator(".tool-credential").nth(index);
        const count = h.korva.received("/api/tools/t1/set-secret").length;
        await row.locator("button").click();
        await sleep(100);
        assert.equal(h.korva.received("/api/tools/t1/set-secret").length, count, "an empty field sends nothing");
        await row.locator("input").fill(" s3cret ");
        await row.locator("button").click();
        await row.locator(".tool-store-done:not(.hidden)").waitFor();
        assert.equal(h.korva.received("/api/tools/t1/set-secret").at(-1).text, JSON.stringify({ field, value: " s3cret " }));
        assert.equal(await row.locator(".tool-store-done").textContent(), `Credential "${field}" stored successfully in Key Vault.`);
        assert.equal(await row.locator("input").inputValue(), "");
      }
    }
    assert.equal(await page.textContent(".tool-yaml"),
      '- name: call_weather\n  type: tool_call\n  tool: weather\n  endpoint: forecast\n  parameters:\n    city: "value"\n    days: "value"');
    assert.deepEqual(await page.$$eval(".tool-endpoint-box", (b) => b.map((x) => x.textContent.replace(/\s+/g, " ").trim())),
      ["GET forecast /forecast/{city} Forecast for a city Params: city, days", "POST ping /ping"]);

    // A stored credential that the server refuses; a pipeline step without parameters or endpoints.
    h.korva.on("GET", "/api/tools/t1", { body: detail({ type: "bearer_token" }) });
    await page.click('.tool-view-btn[data-tool-id="t1"]');
    await page.waitForSelector(".tool-credential");
    h.korva.on("POST", "/api/tools/t1/set-secret", { status: 500, body: { detail: "Vault sealed" } });
    await page.fill(".tool-secret-input", "x");
    await page.click(".tool-store-btn");
    await dialogCount(page, 1);
    assert.equal(page.dialogs[0].message, "Failed to store secret: Vault sealed");
    for (const [endpoints, yaml] of [
      [[ENDPOINTS[1]], '- name: call_weather\n  type: tool_call\n  tool: weather\n  endpoint: ping\n  parameters:\n    # no parameters'],
      [[], '- name: call_weather\n  type: tool_call\n  tool: weather\n  endpoint: endpoint_name\n  parameters:\n    # no parameters'],
    ]) {
      h.korva.on("GET", "/api/tools/t1", { body: detail({ type: "none" }, { definition: { auth: { type: "none" }, endpoints } }) });
      await page.evaluate(() => { document.getElementById("tool-detail-container").innerHTML = ""; });
      await page.click('.tool-view-btn[data-tool-id="t1"]');
      await page.waitForSelector(".tool-yaml");
      assert.equal(await page.textContent(".tool-yaml"), yaml);
    }
    h.korva.on("GET", "/api/tools/t1", { status: 404, body: { detail: "Tool not found" } });
    await page.click('.tool-view-btn[data-tool-id="t1"]');
    await dialogCount(page, 2);
    assert.equal(page.dialogs[1].message, "Failed to load tool details: Tool not found");
    await page.click("#close-tool-detail-btn");
    assert.ok(await page.isHidden("#tool-detail-section"));
    await page.context().close();
  });

  test("the test invocation: endpoints, parameter fields, the answer and errors", async () => {
    const page = await openTools();
    h.korva.on("GET", "/api/tools/t1", { body: { name: "weather", display_name: "Weather API", definition: { endpoints: ENDPOINTS } } });
    await page.click('.tool-test-btn[data-tool-id="t1"]');
    await page.waitForSelector("#tool-test-endpoint");
    assert.equal(await page.textContent("#tool-detail-title"), "Test: Weather API");
    assert.deepEqual(await page.$$eval("#tool-test-endpoint option", (o) => o.map((x) => x.textContent)),
      ["forecast (GET /forecast/{city})", "ping (POST /ping)"]);
    assert.deepEqual(await page.$$eval("#tool-test-params .form-group", (g) => g.map((x) =>
      [x.querySelector("label").textContent.replace(/\s+/g, " ").trim(), x.querySelector("input").placeholder])),
    [["city (path, string, required)", "City name"], ["days (body, string)", "days"]]);

    // Held until "Invoking..." has been seen.
    const invoked = held({ body: { temp: 21, sky: "<b>clear</b>" } });
    h.korva.on("POST", "/api/tools/t1/invoke", invoked.reply);
    await page.fill("#tool-test-param-0", "  Oslo ");
    await page.click("#tool-invoke-btn");
    await page.waitForFunction(() => document.querySelector(".tool-response")?.textContent === "Invoking...");
    invoked.release();
    await page.waitForFunction(() => document.querySelector(".tool-response")?.textContent !== "Invoking...");
    assert.equal(await page.textContent(".tool-response"), JSON.stringify({ temp: 21, sky: "<b>clear</b>" }, null, 2));
    assert.equal(h.korva.received("/api/tools/t1/invoke").at(-1).text, '{"endpoint_name":"forecast","parameters":{"city":"Oslo"}}');

    await page.selectOption("#tool-test-endpoint", "1");
    assert.equal(await page.textContent("#tool-test-params"), "No parameters for this endpoint.");
    h.korva.on("POST", "/api/tools/t1/invoke", { status: 502, body: { detail: "Upstream returned 500" } });
    await page.click("#tool-invoke-btn");
    await page.waitForFunction(() => /^Error/.test(document.querySelector(".tool-response")?.textContent));
    assert.equal(await page.textContent(".tool-response"), "Error: Upstream returned 500");
    assert.equal(h.korva.received("/api/tools/t1/invoke").at(-1).text, '{"endpoint_name":"ping","parameters":{}}');

    h.korva.on("GET", "/api/tools/t1", { body: { name: "weather", display_name: "Weather API", definition: { endpoints: [] } } });
    await page.click('.tool-test-btn[data-tool-id="t1"]');
    await dialogCount(page, 1);
    assert.equal(page.dialogs[0].message, "This tool has no endpoints to test.");
    h.korva.on("GET", "/api/tools/t1", { status: 500, body: "" });
    await page.click('.tool-test-btn[data-tool-id="t1"]');
    await dialogCount(page, 2);
    assert.equal(page.dialogs[1].message, "Failed to load tool for testing: API Error: 500");
    await page.context().close();
  });

  test("enable, disable and delete: encoded paths, reloads, failures and the confirmation", async () => {
    const page = await openTools();
    const lists = () => h.korva.received("/api/tools").filter((r) => r.method === "GET").length;
    h.korva.on("POST", /\/(enable|disable)$/, { body: {} });
    let count = lists();
    await page.click('.tool-toggle-btn[data-tool-id="t/2"]');
    await waitUntil(() => lists() === count + 1, "the reload after enabling");
    count = lists();
    await page.click('.tool-toggle-btn[data-tool-id="t1"]');
    await waitUntil(() => lists() === count + 1, "the reload after disabling");
    assert.deepEqual(h.korva.received(/\/(enable|disable)$/).map((r) => r.rawPath), ["/api/tools/t%2F2/enable", "/api/tools/t1/disable"]);
    h.korva.on("POST", /\/disable$/, { status: 500, body: { detail: "Busy" } });
    await page.click('.tool-toggle-btn[data-tool-id="t1"]');
    await dialogCount(page, 1);
    assert.equal(page.dialogs[0].message, "Failed to disable tool: Busy");

    h.korva.on("GET", "/api/tools/t1", { body: { name: "weather", display_name: "Weather API", definition: { endpoints: ENDPOINTS } } });
    await page.click('.tool-view-btn[data-tool-id="t1"]');
    await page.waitForSelector("#tool-detail-section:not(.hidden)");
    await page.click('.tool-delete-btn[data-tool-id="t1"]');
    assert.equal(await page.textContent("#delete-confirm-title"), "Delete Tool");
    assert.equal(await page.textContent("#delete-confirm-message"),
      `Delete tool "${isolated("weather")}"? This cannot be undone. Key Vault secrets are NOT automatically removed.`);
    await page.click("#delete-confirm-cancel");
    h.korva.on("DELETE", /^\/api\/tools\//, { status: 409, body: { detail: "Used by pipeline nightly" } });
    await page.click('.tool-delete-btn[data-tool-id="t1"]');
    await page.click("#delete-confirm-ok");
    await dialogCount(page, 2);
    assert.equal(page.dialogs[1].message, "Failed to delete tool: Used by pipeline nightly");
    assert.ok(await page.isVisible("#tool-detail-section"));
    h.korva.on("DELETE", /^\/api\/tools\//, { status: 204 });
    h.korva.on("GET", "/api/tools", { body: [CRM] });
    await page.click('.tool-delete-btn[data-tool-id="t1"]');
    await page.click("#delete-confirm-ok");
    await page.waitForSelector("#tool-detail-section", { state: "hidden" });
    assert.equal(await page.locator("#tools-list .tool-item").count(), 1);
    assert.deepEqual(h.korva.received().filter((r) => r.method === "DELETE").map((r) => r.rawPath), ["/api/tools/t1", "/api/tools/t1"]);

    count = lists();
    await page.click("#refresh-tools-btn");
    await waitUntil(() => lists() === count + 1, "the reload after Refresh");
    await page.context().close();
  });

  test("hostile server strings are shown as text everywhere", async () => {
    const evil = { id: `id${HOSTILE}`, name: `s${HOSTILE}`, display_name: `d${HOSTILE}`, description: `x${HOSTILE}`,
      auth_type: `k${HOSTILE}`, enabled: true, endpoint_names: [`e${HOSTILE}`], created_at: HOSTILE };
    const page = await openTools({ tools: [evil] });
    assert.equal(await page.textContent(".tool-title"), evil.display_name);
    assert.equal(await page.textContent(".tool-slug"), `${evil.name} — ${evil.description}`);
    assert.equal(await page.textContent(".tool-badge-auth"), evil.auth_type);
    assert.equal(await page.textContent(".tool-endpoints"), `1 endpoint: ${evil.endpoint_names[0]}`);
    assert.deepEqual(await page.$$eval("#tools-list button", (b) => [...new Set(b.map((x) => `${x.dataset.toolId}|${x.dataset.toolName}`))]),
      [`${evil.id}|${evil.name}`]);

    const param = { name: `p${HOSTILE}`, type: `t${HOSTILE}`, location: `l${HOSTILE}`, description: `h${HOSTILE}`, required: true };
    const endpoint = { name: `e${HOSTILE}`, method: `m${HOSTILE}`, path: `/x${HOSTILE}`, description: `ed${HOSTILE}`, parameters: [param] };
    const path = `/api/tools/${encodeURIComponent(evil.id)}`;
    h.korva.on("GET", path, { body: { name: evil.name, display_name: evil.display_name, base_url: `u${HOSTILE}`, timeout: HOSTILE,
      auth_type: "api_key", definition: { auth: { type: "api_key", secret_ref: `tool.x.${HOSTILE}` }, endpoints: [endpoint] } } });
    await page.click(".tool-view-btn");
    await page.waitForSelector(".tool-yaml");
    assert.equal(await page.textContent("#tool-detail-title"), evil.display_name);
    assert.equal(await page.textContent(".tool-credential-ref"), `tool.x.${HOSTILE}`);
    assert.match(await page.textContent("#tool-detail-container"), /Base URL:u<img src=x onerror="window.__pwned=1">"'&/);
    assert.equal(await page.textContent(".tool-endpoint-box strong"), endpoint.name);
    assert.match(await page.textContent(".tool-yaml"), new RegExp(`p<img src=x onerror="window.__pwned=1">"'&: "value"`));
    h.korva.on("POST", `${path}/set-secret`, { body: {} });
    await page.fill(".tool-secret-input", "v");
    await page.click(".tool-store-btn");
    await page.waitForSelector(".tool-store-done:not(.hidden)");
    assert.equal(h.korva.received(`${path}/set-secret`).at(-1).json().field, HOSTILE);

    await page.click(".tool-test-btn");
    await page.waitForSelector(".tool-test-param");
    assert.equal(await page.textContent("#tool-test-endpoint option"), `${endpoint.name} (${endpoint.method} ${endpoint.path})`);
    assert.equal(await page.$eval(".tool-test-param", (i) => i.placeholder), param.description);
    assert.match(await page.textContent("#tool-test-params label"), /^p<img.*\(l<img.*, t<img.*, required\)$/s);
    h.korva.on("POST", `${path}/invoke`, { body: { html: HOSTILE } });
    await page.fill(".tool-test-param", "1");
    await page.click("#tool-invoke-btn");
    await page.waitForFunction(() => /html/.test(document.querySelector(".tool-response")?.textContent));
    assert.deepEqual(h.korva.received(`${path}/invoke`).at(-1).json(), { endpoint_name: endpoint.name, parameters: { [param.name]: "1" } });

    await page.click(".tool-delete-btn");
    assert.match(await page.textContent("#delete-confirm-message"), /^Delete tool "\u2068s<img src=x onerror="window.__pwned=1">"'&\u2069"\?/);
    await page.click("#delete-confirm-cancel");
    assert.deepEqual(await page.evaluate(() => ({ images: document.querySelectorAll("#view-tools img, #delete-confirm-modal img").length,
      pwned: window.__pwned ?? null })), { images: 0, pwned: null });
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });
  // ----- what a sign-in, an item and a click own -----

  const WEATHER_DETAIL = { name: "weather", display_name: "Weather API", base_url: "https://api.example.com", auth_type: "bearer_token",
    timeout: 30, enabled: true, definition: { auth: { type: "bearer_token" }, endpoints: ENDPOINTS } };
  const CRM_DETAIL = { name: "crm", display_name: "CRM", base_url: "https://crm.example.com", auth_type: "bearer_token",
    timeout: 30, enabled: false, definition: { auth: { type: "bearer_token" }, endpoints: ENDPOINTS } };

  test("after sign-out and another sign-in nothing of the former account's detail or form is left", async () => {
    const cases = [
      { why: "a tool's detail", open: async (page) => {
        h.korva.on("GET", "/api/tools/t1", { body: WEATHER_DETAIL });
        await page.click('.tool-view-btn[data-tool-id="t1"]');
        await page.waitForSelector(".tool-yaml");
      } },
      { why: "the create form with typed texts", open: async (page) => {
        await fillForm(page, { displayName: "A's tool" });
      }, typed: true },
    ];
    for (const c of cases) {
      const page = await openTools();
      await c.open(page);
      await signInAgain(h, page, { as: ACCOUNT_B, discard: c.typed });
      await page.click("#nav-tools");
      await page.waitForSelector("#tools-list .tool-item");
      const view = await page.evaluate(() => ({
        shown: ["create-tool-section", "tool-detail-section"].filter((id) => !document.getElementById(id).classList.contains("hidden")),
        left: ["tool-form-container", "tool-detail-container"].filter((id) => document.getElementById(id).innerHTML.trim() !== ""),
        title: document.getElementById("tool-detail-title").textContent,
      }));
      assert.deepEqual(view, { shown: [], left: [], title: "Tool" }, c.why);
      await page.context().close();
      h.reset();
    }
  });

  test("a late list answer of a manager the shell dropped draws nothing", async () => {
    for (const renew of ["sign-in", "refresh"]) {
      const seen = await lateListAnswer(h, { renew, view: "tools", path: "/api/tools", titles: ".tool-title", roles: ["Admin"],
        open: (page) => page.click("#nav-tools"),
        items: () => window.toolsManager.tools.map((tool) => tool.id),
        former: [{ ...WEATHER, id: "old", display_name: "Former answer" }], current: [{ ...WEATHER, id: "new", display_name: "Current answer" }] });
      assert.deepEqual(seen, { titles: ["Current answer"], items: ["new"], errors: [] }, renew);
      h.reset();
    }
  });

  test("an answer for the tool asked for before draws nothing once another is shown; Store writes to the one shown", async () => {
    for (const first of ["tool-view-btn", "tool-test-btn"]) {
      const page = await openTools();
      await trackAnswers(page);
      const slow = held({ body: WEATHER_DETAIL });
      h.korva.on("GET", "/api/tools/t1", slow.reply);
      h.korva.on("GET", "/api/tools/t%2F2", { body: CRM_DETAIL });
      h.korva.on("POST", /\/set-secret$/, { body: {} });
      await page.click(`.${first}[data-tool-id="t1"]`);
      await waitForRequests(h, "GET", "/api/tools/t1");
      await page.click('.tool-view-btn[data-tool-id="t/2"]');
      await page.waitForSelector(".tool-yaml");
      slow.release();
      await answered(page, "/api/tools/t1", 1);
      assert.equal(await page.textContent("#tool-detail-title"), "CRM", first);
      await page.fill(".tool-secret-input", "secret");
      await page.click(".tool-store-btn");
      await page.waitForSelector(".tool-store-done:not(.hidden)");
      assert.deepEqual(h.korva.received(/\/set-secret$/).map((r) => r.rawPath), ["/api/tools/t%2F2/set-secret"], first);
      await page.context().close();
      h.reset();
    }
  });

  test("double clicks: each action runs once while its request is in flight", async () => {
    const toDetail = async (page) => {
      h.korva.on("GET", "/api/tools/t1", { body: WEATHER_DETAIL });
      await page.click('.tool-view-btn[data-tool-id="t1"]');
      await page.waitForSelector(".tool-yaml");
    };
    const cases = [
      { why: "Create Tool", method: "POST", path: "/api/tools", reply: { delay: 300, body: {} }, act: async (page) => {
        await fillForm(page, {});
        await clickTwice(page, "#tool-submit-btn");
      } },
      { why: "Store", method: "POST", path: "/api/tools/t1/set-secret", reply: { delay: 300, body: {} }, act: async (page) => {
        await toDetail(page);
        await page.fill(".tool-secret-input", "secret");
        await clickTwice(page, ".tool-store-btn");
      } },
      { why: "Invoke", method: "POST", path: "/api/tools/t1/invoke", reply: { delay: 300, body: { ok: true } }, act: async (page) => {
        h.korva.on("GET", "/api/tools/t1", { body: WEATHER_DETAIL });
        await page.click('.tool-test-btn[data-tool-id="t1"]');
        await page.waitForSelector("#tool-invoke-btn");
        await clickTwice(page, "#tool-invoke-btn");
      } },
      { why: "Disable", method: "POST", path: "/api/tools/t1/disable", reply: { delay: 300, body: {} }, act: async (page) => {
        await clickTwice(page, '.tool-toggle-btn[data-tool-id="t1"]');
      } },
      { why: "Delete, clicked again while its request runs", method: "DELETE", path: "/api/tools/t1", reply: { delay: 300, body: {} },
        act: (page) => deleteAgainWhileRunning(page, '.tool-delete-btn[data-tool-id="t1"]') },
    ];
    const seen = await timesSent(h, { open: () => openTools(), view: "tools", cases });
    assert.deepEqual(seen, cases.map((c) => ({ why: c.why, sent: 1, alerts: 0, errors: 0 })));
  });

  test("long and right-to-left names: the row wraps, names are isolated, the question too", async () => {
    const page = await openTools({ tools: [{ ...WEATHER, id: "long", display_name: LONG_WORD, description: LONG_WORD },
      { ...CRM, id: "rtl", name: TURNING_NAME, display_name: TURNING_NAME }] });
    await resizeWindow(page, { width: 1000, height: 800 });
    for (const action of ["view", "delete"]) {
      const box = await boxOf(page, `.tool-${action}-btn[data-tool-id="long"]`);
      assert.ok(box.right <= box.width, `${action} ends at x = ${box.right}`);
    }
    assert.deepEqual(await page.$$eval(".tool-title bdi", (names) => names.map((name) => name.textContent)), [LONG_WORD, TURNING_NAME]);
    await page.click('.tool-delete-btn[data-tool-id="rtl"]');
    const { message } = await answerConfirm(page, false);
    assert.equal(message, `Delete tool "${isolated(TURNING_NAME)}"? This cannot be undone. Key Vault secrets are NOT automatically removed.`);
    await page.context().close();
  });

  test("the create form and a tool's detail are brought into view", async () => {
    const tools = Array.from({ length: 20 }, (_, i) => ({ ...WEATHER, id: `t${i + 1}`, display_name: `Tool ${i + 1}` }));
    const page = await openTools({ tools });
    await resizeWindow(page, { width: 1000, height: 800 });
    await page.click("#create-tool-btn");
    await page.waitForSelector("#tool-form");
    assert.ok(inSight(await boxOf(page, "#create-tool-section")), "the create form");
    h.korva.on("GET", "/api/tools/t1", { body: WEATHER_DETAIL });
    await page.click('.tool-view-btn[data-tool-id="t1"]');
    await page.waitForSelector(".tool-yaml");
    assert.ok(inSight(await boxOf(page, "#tool-detail-section")), "the detail");
    await page.context().close();
  });
});
