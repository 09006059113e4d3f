// The App Registrations view against the fake Korva server: list texts, the register and edit
// forms (what they collect and send), the credentials dialog, and the item actions.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { pauseClock, useHarness } from "./harness.mjs";
import {
  ACCOUNT_B, allAnswered, answered, held, recordReveals, signInAgain, sleep, trackAnswers, waitUntil,
} from "./view_support.mjs";

const NOW = Date.parse("2031-03-10T12:00:00Z");
const HOUR = 3600000;
const DAY = 24 * HOUR;

const BRIDGES = { bridges: [{ system: "sap", name: "prod" }, { system: "sql", name: "default" }] };
const PIPELINES = { pipelines: [
  { pipeline_id: "p-orders-0001", pipeline_name: "Orders" },
  { id: "p-stock-0002", name: "Stock" },
  { pipeline_id: "p-bare-0003" },
] };
const REPORTS = [{ report_id: "r-sales-1", report_name: "Sales" }, { id: "r-cost-2", name: "Cost" }];

function registration(overrides = {}) {
  return { id: "app-1", name: "Nightly Export", description: "", auth_type: "oauth2", enabled: true, revoked_at: null,
    created_at: "2031-01-05T10:00:00Z", created_by: "ada@example.com", last_used_at: null, secret_expires_at: null,
    permissions: {}, allowed_ips: null, rate_limits: null, azure_app_id: "azure-client-1", ...overrides };
}

describe("App Registrations view", () => {
  const h = useHarness();

  // An administrator's page on the applications view, the lists scripted.
  async function openView({ apps = [], bridges = BRIDGES, pipelines = PIPELINES, reports = REPORTS, clock } = {}) {
    h.korva.roles = ["Admin"];
    h.korva.on("GET", "/api/admin/applications", typeof apps === "function" ? apps : { body: { applications: apps } });
    for (const [path, reply] of [["/api/bridges/status", bridges], ["/api/pipelines", pipelines], ["/api/reports", reports]]) {
      h.korva.on("GET", path, typeof reply === "function" || (reply && reply.status) ? reply : { body: reply });
    }
    const page = await h.open({ signedIn: true, clock });
    if (clock !== undefined) {
      // Paused, so that timers move only when a test moves them.
      await pauseClock(page);
    }
    await page.locator("#nav-applications").click();
    await page.waitForFunction(() => {
      const list = document.getElementById("applications-list");
      return list && list.textContent.trim() !== "" && !list.textContent.includes("Loading applications...");
    });
    return page;
  }

  // Runs an action that builds the form anew and waits for the new form (not the one it replaces).
  async function newForm(page, action) {
    await page.evaluate(() => document.getElementById("register-app-form")?.setAttribute("data-old", "1"));
    await action();
    await page.locator("#register-app-form:not([data-old])").waitFor();
  }

  const itemText = (page, index) => page.locator("#applications-list .app-item").nth(index).innerText();

  const openRegister = (page) => newForm(page, () => page.locator("#register-app-btn").click());
  const openEdit = (page, n) => newForm(page, () => page.locator(".app-item").nth(n).locator(".app-edit-btn").click());

  const sent = (path, method) => h.korva.received(path).filter((r) => r.method === method);

  test("list texts: kind and status badges, dates, IPs, rates, expiry boundaries, permission summary", async () => {
    const apps = [
      registration({ id: "a", name: "Empty IPs", allowed_ips: [], rate_limits: { per_hour: 100 },
        secret_expires_at: new Date(NOW + 12 * HOUR).toISOString(), permissions: { pipelines: { create: true } } }),
      registration({ id: "b", name: "Expired", auth_type: "api_key", allowed_ips: ["10.0.0.1", "10.1.0.0/16"],
        rate_limits: { per_minute: 60, per_hour: 600 }, secret_expires_at: new Date(NOW - HOUR).toISOString(),
        enabled: false, created_by: null, last_used_at: "2031-03-01T09:00:00Z", description: "Pulls stock",
        permissions: { bridges: { "sap.prod": { operations: ["read"] }, "sql.default": { operations: [] } },
          pipelines: { invoke: ["*"] }, reports: { execute: ["r1", "r2"] }, manage_bridges: true, ai_chat: true,
          assume_execution_roles: true } }),
      registration({ id: "c", name: "Thirty days", auth_type: "webhook", secret_expires_at: new Date(NOW + 30 * DAY).toISOString(),
        revoked_at: "2031-02-01T00:00:00Z", permissions: { pipelines: { invoke: ["p1"] }, reports: { execute: "x" } } }),
      registration({ id: "d", name: "Twenty-nine", auth_type: "something-else", secret_expires_at: new Date(NOW + 29 * DAY).toISOString() }),
    ];
    const page = await openView({ apps, clock: NOW });
    const date = (iso) => page.evaluate((v) => new Date(v).toLocaleDateString(undefined,
      { year: "numeric", month: "short", day: "numeric" }), iso);
    const rows = [
      [0, ["Empty IPs", "OAuth2", "Active", "Last used: Never", `Created: ${await date("2031-01-05T10:00:00Z")} by ada@example.com`,
        "No permissions configured", "IPs: 0 allowed · Rate: ?/min · Secret expires", "(1d)"], ["Revoke"]],
      [1, ["Expired", "Pulls stock — ", "API Key", "Revoked", `Last used: ${await date("2031-03-01T09:00:00Z")}`, "by unknown",
        "Bridges: sap.prod, sql.default · Pipelines: All · Reports: 2 selected · Manage Bridges · AI Chat · Assumes Exec Roles",
        "IPs: 2 allowed · Rate: 60/min · Secret expired"], ["Enable"]],
      [2, ["Thirty days", "Webhook", "Revoked", "Pipelines: 1 selected · Reports: 0 selected", "IPs: Any · Rate: Default · Secret expires: "],
        ["Enable"]],
      [3, ["Twenty-nine", "OAuth2", "No permissions configured", "Secret expires", "(29d)"], ["Revoke"]],
    ];
    for (const [index, parts, toggle] of rows) {
      const text = await itemText(page, index);
      for (const part of parts) assert.ok(text.includes(part), `item ${index} lacks ${JSON.stringify(part)}:\n${text}`);
      const buttons = await page.locator("#applications-list .app-item").nth(index).locator("button").allInnerTexts();
      assert.deepEqual(buttons, ["Edit", "Rotate Secret", ...toggle, "Delete"]);
    }
    // An hour past expiry is expired, not "(0d)"; exactly thirty days is no longer a warning.
    assert.ok(!(await itemText(page, 1)).includes("(0d)"));
    assert.ok(!(await itemText(page, 2)).includes("d)"));
    assert.equal(await page.locator(".app-item").nth(1).locator(".app-expiry-expired").count(), 1);
    assert.equal(await page.locator(".app-item").nth(0).locator(".app-expiry-soon").count(), 1);
    const kinds = await page.locator(".app-item span.app-badge:first-of-type").evaluateAll((els) => els.map((e) => getComputedStyle(e).color));
    assert.deepEqual(kinds, ["rgb(206, 147, 216)", "rgb(100, 181, 246)", "rgb(77, 182, 172)", "rgb(206, 147, 216)"]);
    await page.context().close();
  });

  test("empty list, a failed load that stays through Refresh, and a later successful Refresh", async () => {
    let fail = false;
    const page = await openView({ apps: () => (fail ? { status: 500, body: { detail: "db down" } } : { body: {} }) });
    assert.equal(await page.locator("#applications-list").innerText(),
      'No applications registered. Click "Register Application" to get started.');
    fail = true;
    await page.locator("#refresh-apps-btn").click();
    await page.locator("#main-content").getByText("Failed to load applications: db down").waitFor();
    await page.locator("#refresh-apps-btn").click();
    await h.korva.waitFor((r) => r.path === "/api/admin/applications" && sent("/api/admin/applications", "GET").length >= 3);
    await page.locator("#main-content").getByText("Failed to load applications: db down").waitFor();
    fail = false;
    await page.locator("#refresh-apps-btn").click();
    await page.locator("#main-content").getByText("No applications registered.", { exact: false }).waitFor();
    await page.context().close();
  });

  test("hostile server strings are shown as text in the list, the edit form and the credentials dialog", async () => {
    const evil = `<img src=x onerror="window.__pwned=1">"'`;
    const apps = [registration({ id: `id${evil}`, name: `n${evil}`, description: `d${evil}`, created_by: `c${evil}`,
      auth_type: "api_key", allowed_ips: [`1.2.3.4${evil}`], rate_limits: { per_minute: `5${evil}` },
      permissions: { bridges: { [`sap.b${evil}`]: { operations: ["read"], collections: { [`t${evil}`]: ["read"] } } },
        pipelines: { invoke: [`p${evil}`] } } })];
    const page = await openView({ apps, bridges: [{ system: "sap", name: `b${evil}` }],
      pipelines: [{ pipeline_id: `p${evil}`, pipeline_name: `P${evil}` }] });
    h.korva.on("POST", /\/rotate-secret$/, { body: { api_key: `k${evil}`, api_key_prefix: `pre${evil}` } });
    const text = await itemText(page, 0);
    for (const part of [`n${evil}`, `d${evil}`, `c${evil}`, `Bridges: sap.b${evil}`, "Pipelines: 1 selected"]) assert.ok(text.includes(part), part);
    const item = page.locator(".app-item");
    assert.equal(await item.getAttribute("data-app-id"), `id${evil}`);
    assert.equal(await item.locator(".app-revoke-btn").getAttribute("data-app-name"), `n${evil}`);

    await item.locator(".app-edit-btn").click();
    await page.locator("#register-app-form").waitFor();
    assert.equal(await page.locator("#app-name").inputValue(), `n${evil}`);
    assert.equal(await page.locator("#app-description").inputValue(), `d${evil}`);
    assert.equal(await page.locator("#app-allowed-ips").inputValue(), `1.2.3.4${evil}`);
    assert.equal(await page.locator(".bridge-perm-select").inputValue(), `sap.b${evil}`);
    assert.equal(await page.locator(".collection-name").inputValue(), `t${evil}`);
    assert.equal(await page.locator(".pipeline-perm-checkbox").getAttribute("value"), `p${evil}`);
    assert.ok((await page.locator("#pipeline-select-list").innerText()).includes(`P${evil}`));

    await item.locator(".app-rotate-btn").click();
    await item.locator(".confirm-rotate-yes").click();
    await page.locator("#app-credentials-modal:not(.hidden)").waitFor();
    assert.equal(await page.locator("#cred-api-key").inputValue(), `k${evil}`);
    assert.ok((await page.locator("#app-credentials-body").innerText()).includes(`Authorization: Bearer pre${evil}...`));

    assert.equal(await page.locator("#view-applications img, #app-credentials-modal img").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.context().close();
  });

  test("collectPermissions: a table of form states and what they collect", async () => {
    const page = await openView();
    const collect = () => page.evaluate(() => window.applicationsManager.collectPermissions(document.getElementById("register-app-form")));
    const addBridge = async (key, ops = [], tables = []) => {
      await page.locator("#add-bridge-perm-btn").click();
      const row = page.locator(".bridge-perm-row").last();
      if (key) await row.locator(".bridge-perm-select").selectOption(key);
      for (const op of ops) await row.locator(`.bridge-op[value="${op}"]`).check();
      for (const [name, tableOps] of tables) {
        await row.locator("details").evaluate((details) => { details.open = true; });
        await row.locator(".add-collection-btn").click();
        const tableRow = row.locator(".collection-row").last();
        await tableRow.locator(".collection-name").fill(name);
        for (const op of tableOps) await tableRow.locator(`.collection-op[value="${op}"]`).check();
      }
    };
    const cases = [
      ["nothing ticked", async () => {}, { value: { bridges: {} } }],
      ["a bridge row without operations; a row without a bridge is dropped", async () => {
        await addBridge("sap.prod");
        await addBridge(null, ["read"]);
      }, { value: { bridges: { "sap.prod": { operations: [] } } } }],
      ["operations in fixed order; table rows need a name and an operation; a later row replaces", async () => {
        await addBridge("sql.default", ["read"]);
        await addBridge("sql.default", ["delete", "read", "update"], [["orders", ["update", "read"]], ["  ", ["read"]],
          ["empty_ops", []], [" stock ", ["discover"]]]);
      }, { value: { bridges: { "sql.default": { operations: ["read", "update", "delete"],
        collections: { orders: ["read", "update"], stock: ["discover"] } } } } }],
      ["invoke with all pipelines, reports create and manage only", async () => {
        await page.locator("#perm-pipeline-invoke").check();
        await page.locator("#perm-report-create").check();
        await page.locator("#perm-report-manage").check();
      }, { value: { bridges: {}, pipelines: { invoke: ["*"] }, reports: { create: true, manage: true } } }],
      ["specific pipelines and reports with the ticked ids; the other flags", async () => {
        await page.locator("#perm-pipeline-invoke").check();
        await page.locator('input[name="pipeline-scope"][value="specific"]').check();
        await page.locator('.pipeline-perm-checkbox[value="p-stock-0002"]').check();
        await page.locator('.pipeline-perm-checkbox[value="p-bare-0003"]').check();
        await page.locator("#perm-pipeline-manage").check();
        await page.locator("#perm-report-execute").check();
        await page.locator('input[name="report-scope"][value="specific"]').check();
        await page.locator('.report-perm-checkbox[value="r-cost-2"]').check();
        for (const id of ["perm-manage-bridges", "perm-ai-chat", "perm-assume-roles"]) await page.locator(`#${id}`).check();
      }, { value: { bridges: {}, pipelines: { invoke: ["p-stock-0002", "p-bare-0003"], manage: true },
        reports: { execute: ["r-cost-2"] }, manage_bridges: true, ai_chat: true, assume_execution_roles: true } }],
      ["specific pipelines with none ticked is refused, not widened to all", async () => {
        await page.locator("#perm-pipeline-invoke").check();
        await page.locator('input[name="pipeline-scope"][value="specific"]').check();
      }, { error: 'Select at least one pipeline under "Specific pipelines", or choose "All pipelines".' }],
      ["specific reports with none ticked is refused too", async () => {
        await page.locator("#perm-report-execute").check();
        await page.locator('input[name="report-scope"][value="specific"]').check();
      }, { error: 'Select at least one report under "Specific reports", or choose "All reports".' }],
    ];
    for (const [name, steps, expected] of cases) {
      await openRegister(page);
      await steps();
      assert.deepEqual(await collect(), expected, name);
    }

    // The scope list shows names with a short id, and re-ticking invoke starts from "All" with nothing ticked.
    await openRegister(page);
    await page.locator("#perm-pipeline-invoke").check();
    assert.equal(await page.locator("#pipeline-select-list").isVisible(), false);
    await page.locator('input[name="pipeline-scope"][value="specific"]').check();
    assert.deepEqual((await page.locator("#pipeline-select-list label").allTextContents()).map((t) => t.replace(/\s+/g, " ").trim()),
      ["Orders p-orders...", "Stock p-stock-...", "p-bare-0003 p-bare-0..."]);
    await page.locator(".pipeline-perm-checkbox").first().check();
    await page.locator("#perm-pipeline-invoke").uncheck();
    await page.locator("#perm-pipeline-invoke").check();
    assert.equal(await page.locator('input[name="pipeline-scope"][value="all"]').isChecked(), true);
    assert.equal(await page.locator(".pipeline-perm-checkbox:checked").count(), 0);

    // The role warning follows the assume box and either create box.
    const warning = page.locator("#assume-roles-warning");
    await page.locator("#perm-assume-roles").check();
    assert.equal(await warning.isVisible(), false);
    await page.locator("#perm-report-create").check();
    assert.equal(await warning.isVisible(), true);
    await page.locator("#perm-assume-roles").uncheck();
    assert.equal(await warning.isVisible(), false);

    // Submitting the refused state sends nothing and says why in the form.
    await page.locator("#app-name").fill("Scoped");
    await page.locator("#perm-pipeline-invoke").check();
    await page.locator('input[name="pipeline-scope"][value="specific"]').check();
    await page.locator("#register-app-submit").click();
    await page.locator("#main-content").getByText('Select at least one pipeline under "Specific pipelines"').waitFor();
    assert.equal(sent("/api/admin/applications", "POST").length, 0);
    await page.context().close();
  });

  test("collectSecurityControls: a table of IP and rate inputs", async () => {
    const page = await openView();
    await openRegister(page);
    const cases = [
      ["", "", "", { allowed_ips: null, rate_limits: null }],
      ["   ", "0", "-4", { allowed_ips: null, rate_limits: null }],
      [" 10.0.0.1 , ,10.0.0.0/8,", "60", "", { allowed_ips: ["10.0.0.1", "10.0.0.0/8"], rate_limits: { per_minute: 60 } }],
      ["203.0.113.9", "", "300", { allowed_ips: ["203.0.113.9"], rate_limits: { per_hour: 300 } }],
      ["", "7", "70", { allowed_ips: null, rate_limits: { per_minute: 7, per_hour: 70 } }],
    ];
    for (const [ips, minute, hour, expected] of cases) {
      await page.locator("#app-allowed-ips").fill(ips);
      await page.locator("#app-rate-minute").fill(minute);
      await page.locator("#app-rate-hour").fill(hour);
      const got = await page.evaluate(() => window.applicationsManager.collectSecurityControls(document.getElementById("register-app-form")));
      assert.deepEqual(got, expected, JSON.stringify([ips, minute, hour]));
    }
    await page.context().close();
  });

  test("registering OAuth2: the body, the credentials dialog, Show, Copy, and closing clears the secret", async () => {
    const page = await openView({ clock: NOW });
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: h.host.origin });
    let registered = false;
    h.korva.on("POST", "/api/admin/applications", () => {
      registered = true;
      return { body: { auth_type: "oauth2", client_id: "cid-1", client_secret: "s3cret-value",
        token_endpoint: "https://login.example/token", scope: "api://korva/.default" } };
    });
    h.korva.on("GET", "/api/admin/applications", () => ({ body: { applications: registered ? [registration({ name: "Exporter" })] : [] } }));
    await openRegister(page);
    assert.equal(await page.locator("#auth-type-help").innerText(),
      "Creates an Azure AD app registration for machine-to-machine OAuth2 client_credentials flow.");
    assert.equal(await page.evaluate(() => document.activeElement.id), "app-name");
    await page.locator("#app-name").fill("  Exporter ");
    await page.locator("#app-description").fill(" nightly ");
    await page.locator("#perm-ai-chat").check();
    await page.locator("#app-rate-minute").fill("60");
    await page.locator("#register-app-submit").click();
    await page.locator("#app-credentials-modal:not(.hidden)").waitFor();
    assert.deepEqual(sent("/api/admin/applications", "POST").at(-1).json(), { name: "Exporter", description: "nightly",
      permissions: { bridges: {}, ai_chat: true }, allowed_ips: null, rate_limits: { per_minute: 60 }, auth_type: "oauth2" });
    assert.equal(await page.locator("#register-app-section").isVisible(), false);
    await page.locator(".app-item").getByText("Exporter").waitFor();

    const body = page.locator("#app-credentials-body");
    assert.equal(await page.locator("#app-credentials-title").innerText(), "Application Credentials");
    assert.ok((await body.innerText()).includes("Warning: The client secret will NOT be shown again. Copy it now."));
    assert.deepEqual(await Promise.all(["#cred-client-id", "#cred-client-secret", "#cred-token-endpoint", "#cred-scope"]
      .map((id) => page.locator(id).inputValue())), ["cid-1", "s3cret-value", "https://login.example/token", "api://korva/.default"]);
    const example = await page.locator(".app-example").textContent();
    assert.equal(example.split("\n").length, 5);
    assert.ok(example.includes("client_secret=YOUR_CLIENT_SECRET") && !example.includes("s3cret-value"));
    assert.ok(example.includes("grant_type=client_credentials") && example.includes("https://login.example/token"));

    const secret = page.locator("#cred-client-secret");
    const show = page.locator('.toggle-secret-btn[data-target="cred-client-secret"]');
    assert.equal(await secret.getAttribute("type"), "password");
    await show.click();
    assert.deepEqual([await secret.getAttribute("type"), await show.innerText()], ["text", "Hide"]);
    await show.click();
    assert.deepEqual([await secret.getAttribute("type"), await show.innerText()], ["password", "Show"]);

    const copy = page.locator('.copy-cred-btn[data-target="cred-client-secret"]');
    await copy.click();
    await page.waitForFunction(() => document.querySelector('.copy-cred-btn[data-target="cred-client-secret"]').textContent === "Copied!");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "s3cret-value");
    await page.clock.runFor(1400);
    assert.equal(await copy.innerText(), "Copied!");
    await page.clock.runFor(200);
    assert.equal(await copy.innerText(), "Copy");

    await page.locator("#close-credentials-modal").click();
    assert.equal(await page.locator("#app-credentials-modal").isVisible(), false);
    assert.equal(await page.evaluate(() => document.getElementById("app-credentials-modal").innerHTML.includes("s3cret-value")), false);
    await page.context().close();
  });

  test("registering an API key and a failed registration", async () => {
    const page = await openView();
    h.korva.on("POST", "/api/admin/applications", { body: { auth_type: "api_key", api_key: "vyk_live_abcdef", api_key_prefix: "vyk_live" } });
    await openRegister(page);
    await page.locator('input[name="auth-type"][value="api_key"]').check();
    assert.equal(await page.locator("#auth-type-help").innerText(), "Generates a static API key. Ideal for simple integrations.");
    await page.locator("#app-name").fill("Key app");
    await page.locator("#register-app-submit").click();
    await page.locator("#app-credentials-modal:not(.hidden)").waitFor();
    assert.equal(sent("/api/admin/applications", "POST").at(-1).json().auth_type, "api_key");
    assert.equal(await page.locator("#app-credentials-title").innerText(), "API Key Created");
    const text = await page.locator("#app-credentials-body").innerText();
    assert.ok(text.includes("Warning: The API key will NOT be shown again. Copy it now."));
    assert.ok(text.includes("Authorization: Bearer vyk_live..."));
    assert.equal(await page.locator("#cred-api-key").getAttribute("type"), "password");
    const example = await page.locator(".app-example").textContent();
    assert.equal(example.split("\n").length, 2);
    assert.ok(example.includes("Authorization: Bearer vyk_live_abcdef") && example.includes("/api/health"));
    await page.locator("#close-credentials-modal").click();

    h.korva.on("POST", "/api/admin/applications", { status: 409, body: { detail: "Name already taken" } });
    await openRegister(page);
    await page.locator("#app-name").fill("Key app");
    await page.locator("#register-app-submit").click();
    await page.locator("#register-app-error").getByText("Name already taken").waitFor();
    const button = page.locator("#register-app-submit");
    assert.deepEqual([await button.innerText(), await button.isEnabled()], ["Register Application", true]);
    assert.equal(await page.locator("#register-app-section").isVisible(), true);
    await page.context().close();
  });

  test("webhook: only pipeline invocation is sent, a target is required, and the dialog shows the URL", async () => {
    const page = await openView({ clock: NOW });
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: h.host.origin });
    h.korva.on("POST", "/api/admin/applications", { body: { auth_type: "webhook", webhook_token: "wh_tok_123",
      webhook_pipeline_ids: ["p-orders-0001", "", "p-stock-0002"] } });
    await openRegister(page);
    await page.locator("#perm-ai-chat").check();
    await page.locator("#perm-pipeline-invoke").check();
    await page.locator('input[name="auth-type"][value="webhook"]').check();
    assert.equal(await page.locator("#app-permission-sections").isVisible(), false);
    assert.deepEqual((await page.locator("#webhook-pipeline-list label").allInnerTexts()).map((t) => t.trim()),
      ["Orders", "Stock", "p-bare-0003"]);
    await page.locator("#app-name").fill("Hook");
    await page.locator("#app-allowed-ips").fill("198.51.100.0/24");
    page.dialogAnswers.push(true);
    await page.locator("#register-app-submit").click();
    await page.waitForFunction(() => true);
    assert.deepEqual(page.dialogs.map((d) => d.message), ["Please select at least one target pipeline for the webhook."]);
    assert.equal(sent("/api/admin/applications", "POST").length, 0);

    await page.locator('.webhook-pipeline-checkbox[value="p-orders-0001"]').check();
    await page.locator('.webhook-pipeline-checkbox[value="p-bare-0003"]').check();
    await page.locator("#register-app-submit").click();
    await page.locator("#app-credentials-modal:not(.hidden)").waitFor();
    assert.deepEqual(sent("/api/admin/applications", "POST").at(-1).json(), { name: "Hook", description: "",
      permissions: { pipelines: { invoke: ["p-orders-0001", "p-bare-0003"] } }, allowed_ips: ["198.51.100.0/24"],
      rate_limits: null, auth_type: "webhook" });

    const url = `${h.korva.origin}/api/webhooks/wh_tok_123`;
    assert.equal(await page.locator("#app-credentials-title").innerText(), "Webhook Created");
    assert.equal(await page.locator("#cred-webhook-url").inputValue(), url);
    const text = await page.locator("#app-credentials-body").innerText();
    assert.ok(text.includes("Warning: The webhook URL will NOT be shown again. Copy it now."));
    assert.ok(text.includes("Pipeline(s): p-orders-0001, p-stock-0002"));
    assert.ok(text.includes("Method: POST (any JSON body is passed as webhook_body to the pipeline)"));
    const example = await page.locator(".app-example").textContent();
    assert.equal(example.split("\n").length, 3);
    assert.ok(example.includes(url) && example.includes("Content-Type: application/json"));

    const copy = page.locator(".copy-cred-btn");
    assert.equal(await copy.innerText(), "Copy URL");
    await copy.click();
    await page.waitForFunction(() => document.querySelector(".copy-cred-btn").textContent === "Copied!");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url);
    await page.clock.runFor(1600);
    assert.equal(await copy.innerText(), "Copy URL");
    await page.context().close();
  });

  test("an edit round trip that changes nothing sends the stored registration back unchanged", async () => {
    const stored = registration({ id: "app/7", name: "Round trip", description: "keeps all", auth_type: "webhook",
      allowed_ips: [], rate_limits: { per_minute: 5, per_hour: 50 },
      permissions: {
        bridges: { "sap.prod": { operations: ["read", "discover"], collections: { orders: ["read"] } },
          "old.gone": { operations: ["read"] } },
        pipelines: { invoke: ["p-stock-0002", "p-retired-9"], create: true },
        reports: { execute: ["*"], manage: true },
        ai_chat: true,
      } });
    const other = registration({ id: "app-8", name: "Any address", allowed_ips: null, permissions: { reports: { execute: ["r-sales-1"] } } });
    const page = await openView({ apps: [stored, other] });
    h.korva.on("PUT", /^\/api\/admin\/applications\//, { body: {} });

    await openEdit(page, 0);
    assert.equal(await page.locator(".app-form-type").innerText(), "Type: Webhook");
    assert.equal(await page.locator("#register-app-submit").innerText(), "Update Application");
    assert.equal(await page.locator("#app-permission-sections").isVisible(), true);
    assert.equal(await page.locator('input[name="pipeline-scope"][value="specific"]').isChecked(), true);
    assert.equal(await page.locator('input[name="report-scope"][value="all"]').isChecked(), true);
    assert.equal(await page.locator("#app-allowed-ips").inputValue(), "");
    await page.locator("#register-app-submit").click();
    await page.locator("#main-content").getByText('Updated application "Round trip"').waitFor();
    const put = sent("/api/admin/applications/app%2F7", "PUT");
    assert.equal(put.length, 1);
    assert.deepEqual(put[0].json(), { name: stored.name, description: stored.description, permissions: stored.permissions,
      allowed_ips: [], rate_limits: stored.rate_limits });
    assert.equal(await page.locator("#register-app-section").isVisible(), false);

    // Any address stays any address; typing into the field of the empty list and clearing it keeps "none".
    await openEdit(page, 1);
    await page.locator("#register-app-submit").click();
    await page.locator("#main-content").getByText('Updated application "Any address"').waitFor();
    assert.deepEqual(sent("/api/admin/applications/app-8", "PUT")[0].json(), { name: "Any address", description: "",
      permissions: { bridges: {}, reports: { execute: ["r-sales-1"] } }, allowed_ips: null, rate_limits: null });
    await openEdit(page, 0);
    await page.locator("#app-allowed-ips").fill("10.0.0.1");
    await page.locator("#app-allowed-ips").fill("");
    await page.locator("#register-app-submit").click();
    await h.korva.waitFor(() => sent("/api/admin/applications/app%2F7", "PUT").length === 2);
    assert.deepEqual(sent("/api/admin/applications/app%2F7", "PUT")[1].json().allowed_ips, []);

    // A failed update is an error notice.
    h.korva.on("PUT", /^\/api\/admin\/applications\//, { status: 403, body: { detail: "read only" } });
    await openEdit(page, 1);
    await page.locator("#register-app-submit").click();
    await page.locator(".app-notice-error").getByText("Failed to update: read only").waitFor();
    assert.deepEqual([await page.locator("#register-app-submit").innerText(), await page.locator("#register-app-submit").isEnabled()],
      ["Update Application", true]);
    await page.context().close();
  });

  test("editing is blocked while a list the stored rights refer to failed to load", async () => {
    const apps = [
      registration({ id: "specific", name: "Specific", permissions: { pipelines: { invoke: ["p-orders-0001"] } } }),
      registration({ id: "plain", name: "Plain", permissions: { ai_chat: true } }),
    ];
    const page = await openView({ apps, pipelines: { status: 500, body: { detail: "pipelines offline" } } });
    h.korva.on("PUT", /^\/api\/admin\/applications\//, { body: {} });
    await openEdit(page, 0);
    assert.ok((await page.locator("#register-app-form").innerText()).includes("Could not load pipelines: pipelines offline"));
    await page.locator("#app-form-blocked").waitFor();
    assert.equal(await page.locator("#register-app-submit").isDisabled(), true);
    await page.locator("#register-app-form").evaluate((form) => form.requestSubmit());
    await page.locator("#main-content").getByText("Cannot save: pipelines could not be loaded.").waitFor();
    assert.equal(sent("/api/admin/applications/specific", "PUT").length, 0);

    // A registration that refers to no pipeline list can still be saved.
    await openEdit(page, 1);
    assert.equal(await page.locator("#register-app-submit").isEnabled(), true);
    await page.locator("#register-app-submit").click();
    await page.locator("#main-content").getByText('Updated application "Plain"').waitFor();
    await page.context().close();
  });

  test("rotate asks inline first; the three rotation layouts and a failure", async () => {
    const apps = [registration({ id: "o", name: "OAuth app" }), registration({ id: "k", name: "Key app", auth_type: "api_key" }),
      registration({ id: "w", name: "Hook app", auth_type: "webhook", azure_app_id: null })];
    const page = await openView({ apps });
    const rotate = (id, reply) => h.korva.on("POST", `/api/admin/applications/${id}/rotate-secret`, reply);
    rotate("o", { body: { client_secret: "new-secret" } });
    rotate("k", { body: { api_key: "key-2", api_key_prefix: "key" } });
    rotate("w", { body: { webhook_token: "tok-2", webhook_pipeline_ids: ["p1"] } });
    const item = (n) => page.locator(".app-item").nth(n);

    await item(0).locator(".app-rotate-btn").click();
    assert.ok((await item(0).innerText()).includes('Rotate the secret of "OAuth app"? The current secret stops working at once.'));
    await item(0).locator(".confirm-rotate-no").click();
    await item(0).locator(".app-rotate-btn").waitFor();
    assert.equal(sent("/api/admin/applications/o/rotate-secret", "POST").length, 0);

    const cases = [
      [0, "Application Credentials", async () => {
        assert.equal(await page.locator("#cred-client-id").inputValue(), "azure-client-1");
        assert.equal(await page.locator("#cred-client-secret").inputValue(), "new-secret");
        assert.equal(await page.locator("#cred-token-endpoint").inputValue(), "");
      }],
      [1, "API Key Created", async () => assert.equal(await page.locator("#cred-api-key").inputValue(), "key-2")],
      [2, "Webhook Created", async () => {
        assert.equal(await page.locator("#cred-webhook-url").inputValue(), `${h.korva.origin}/api/webhooks/tok-2`);
        assert.ok((await page.locator("#app-credentials-body").innerText()).includes("Pipeline(s): p1"));
      }],
    ];
    for (const [n, title, check] of cases) {
      await item(n).locator(".app-rotate-btn").click();
      await item(n).locator(".confirm-rotate-yes").click();
      await page.locator("#app-credentials-modal:not(.hidden)").waitFor();
      assert.equal(await page.locator("#app-credentials-title").innerText(), title);
      await check();
      await page.locator("#main-content").getByText("Secret rotated successfully. Old secret is now invalid.").waitFor();
      await page.locator("#close-credentials-modal").click();
    }
    assert.equal(sent("/api/admin/applications", "GET").length, 1, "a rotation does not reload the list");

    rotate("o", { status: 500, body: { detail: "azure unreachable" } });
    await item(0).locator(".app-rotate-btn").click();
    await item(0).locator(".confirm-rotate-yes").click();
    await page.locator(".app-notice-error").getByText("Failed to rotate secret: azure unreachable").waitFor();
    await item(0).locator(".app-rotate-btn").waitFor();
    assert.equal(await item(0).locator(".app-rotate-btn").isEnabled(), true);
    await page.context().close();
  });

  test("revoke, enable and delete: inline questions, encoded ids, notices and their lifetimes, one request after a refresh", async () => {
    const apps = [registration({ id: "a b/1", name: "Live" }), registration({ id: "off", name: "Off", enabled: false })];
    const page = await openView({ apps, clock: NOW });
    // A refresh of the shell replaces the manager; the listeners still act once, on the new one.
    await page.locator("#refresh-cache-btn").click();
    await h.korva.waitFor(() => sent("/api/admin/applications", "GET").length === 2);
    await page.locator(".app-item").first().waitFor();
    h.korva.on("POST", /\/revoke$/, { body: {} });
    h.korva.on("POST", /\/enable$/, { status: 500, body: { detail: "nope" } });
    h.korva.on("DELETE", /^\/api\/admin\/applications\//, { body: {} });
    const item = (n) => page.locator(".app-item").nth(n);

    await item(0).locator(".app-revoke-btn").click();
    assert.ok((await item(0).innerText()).includes('Revoke "Live"?'));
    assert.deepEqual(await item(0).locator("button").allInnerTexts(), ["Yes, Revoke", "Cancel"]);
    await item(0).locator(".confirm-revoke-no").click();
    assert.deepEqual(await item(0).locator("button").allInnerTexts(), ["Edit", "Rotate Secret", "Revoke", "Delete"]);

    await item(0).locator(".app-revoke-btn").click();
    await item(0).locator(".confirm-revoke-yes").click();
    const notice = page.locator(".app-notice-success");
    await notice.getByText("Application revoked. Access denied immediately.").waitFor();
    assert.equal(sent("/api/admin/applications/a%20b%2F1/revoke", "POST").length, 1);
    assert.equal(sent("/api/admin/applications", "GET").length, 3);
    await page.clock.runFor(2900);
    assert.equal(await notice.count(), 1);
    await page.clock.runFor(200);
    assert.equal(await notice.count(), 0);

    await item(1).locator(".app-enable-btn").click();
    const error = page.locator(".app-notice-error");
    await error.getByText("Failed to enable: nope").waitFor();
    await page.clock.runFor(5900);
    assert.equal(await error.count(), 1);
    await page.clock.runFor(200);
    assert.equal(await error.count(), 0);

    await item(1).locator(".app-delete-btn").click();
    assert.ok((await item(1).innerText()).includes('Permanently delete "Off"?'));
    await item(1).locator(".confirm-delete-yes").click();
    await page.locator("#main-content").getByText("Application permanently deleted.").waitFor();
    assert.equal(sent("/api/admin/applications/off", "DELETE").length, 1);

    h.korva.on("DELETE", /^\/api\/admin\/applications\//, { status: 404, body: { detail: "gone already" } });
    await item(1).locator(".app-delete-btn").click();
    await item(1).locator(".confirm-delete-yes").click();
    await page.locator("#main-content").getByText("Failed to delete: gone already").waitFor();
    assert.deepEqual(await item(1).locator("button").allInnerTexts(), ["Edit", "Rotate Secret", "Enable", "Delete"]);
    await page.context().close();
  });
  const names = (page) => page.locator("#applications-list .app-item-title").allInnerTexts();

  test("a new sign-in sees nothing of the former account's registrations or forms", async () => {
    const cases = [
      { name: "edit form open", steps: (page) => openEdit(page, 0) },
      { name: "register form open", typed: true, steps: async (page) => {
        await openRegister(page);
        await page.locator("#app-name").fill("Typed by A");
      } },
      { name: "late list of A", lateA: true, steps: async (page) => {
        await page.locator("#refresh-apps-btn").click();
        await waitUntil(() => sent("/api/admin/applications", "GET").length === 2, "the refresh");
      } },
    ];
    for (const { name, steps, lateA, typed } of cases) {
      h.reset();
      let aToken = null;
      let aCalls = 0;
      const page = await openView({ apps: (record) => {
        if (aToken === null || record.headers.authorization === `Bearer ${aToken}`) {
          aCalls += 1;
          return { body: { applications: [registration({ id: "a-1", name: "Secret of A" })] }, delay: lateA && aCalls > 1 ? 1500 : 0 };
        }
        return { body: { applications: [registration({ id: "b-1", name: "Of B" })] }, delay: 600 };
      } });
      aToken = h.lastTokens.access_token;
      await trackAnswers(page);
      await steps(page);
      await signInAgain(h, page, { as: ACCOUNT_B, discard: typed });
      await page.locator("#nav-applications").click();
      await page.locator("#main-content").getByText("Loading applications...").waitFor();
      assert.equal(await page.locator("#register-app-section").isHidden(), true, name);
      assert.equal(await page.locator("#register-app-form").count(), 0, name);
      await page.locator(".app-item-title", { hasText: "Of B" }).waitFor();
      // A's late list has been answered and taken in before B's list is judged.
      if (lateA) await allAnswered(page, "GET /api/admin/applications");
      assert.deepEqual(await names(page), ["Of B"], name);
      assert.deepEqual(page.pageErrors, [], name);
      await page.context().close();
    }
  });

  test("only the form asked for last opens, and a cancelled one stays closed", async () => {
    const apps = [registration({ id: "first", name: "First" }), registration({ id: "second", name: "Second" })];
    // The lists asked for while `slow` holds answer late, counted from each click on.
    let calls = 0;
    let slow = false;
    const page = await openView({ apps, bridges: () => { calls += 1; return { body: BRIDGES, delay: slow ? 800 : 0 }; } });
    // The start view reads the bridges too, after its other lists: that read may come in after
    // this view has opened, and is not one of the forms'.
    await waitUntil(() => calls >= 1, "the start view's read of the bridges");
    await trackAnswers(page);
    const askedFor = async (click, what) => {
      const before = calls;
      await click();
      await waitUntil(() => calls > before, what);
    };
    slow = true;
    await askedFor(() => page.locator(".app-item").nth(0).locator(".app-edit-btn").click(), "the first form's lists");
    slow = false;
    await page.locator(".app-item").nth(1).locator(".app-edit-btn").click();
    // The second form is drawn and the first one's late lists have been taken in.
    await page.locator('#register-app-form[data-edit-id="second"]').waitFor();
    await allAnswered(page, "/api/bridges/status");
    assert.equal(await page.locator("#app-name").inputValue(), "Second");
    assert.equal(await page.locator("#register-app-form").getAttribute("data-edit-id"), "second");

    await page.locator("#cancel-register-btn").click();
    slow = true;
    await askedFor(() => page.locator("#register-app-btn").click(), "the register form's lists");
    await page.locator("#cancel-register-btn").click();
    await allAnswered(page, "/api/bridges/status");
    assert.equal(await page.locator("#register-app-section").isHidden(), true);
    assert.equal(await page.locator("#register-app-form").count(), 0);
    await page.context().close();
  });

  test("each action runs once at a time: a double click sends one request and shows no false failure", async () => {
    const cases = [
      { name: "Yes, Revoke", ask: ".app-revoke-btn", yes: ".confirm-revoke-yes", route: ["POST", /\/revoke$/, { body: {}, delay: 400 }],
        path: /\/revoke$/, notice: "Application revoked. Access denied immediately." },
      { name: "Yes, Delete", ask: ".app-delete-btn", yes: ".confirm-delete-yes", route: ["DELETE", /^\/api\/admin\/applications\//, { body: {}, delay: 400 }],
        path: /^\/api\/admin\/applications\/x$/, notice: "Application permanently deleted." },
      { name: "Yes, Rotate", ask: ".app-rotate-btn", yes: ".confirm-rotate-yes",
        route: ["POST", /\/rotate-secret$/, { body: { api_key: "k" }, delay: 400 }], path: /\/rotate-secret$/,
        notice: "Secret rotated successfully. Old secret is now invalid." },
      { name: "Enable", yes: ".app-enable-btn", enabled: false, route: ["POST", /\/enable$/, { body: {}, delay: 400 }],
        path: /\/enable$/, notice: "Application re-enabled." },
    ];
    for (const { name, ask, yes, route, path, notice, enabled = true } of cases) {
      h.reset();
      const page = await openView({ apps: [registration({ id: "x", name: "X", enabled })] });
      // The answer is held until both clicks have landed, however slow the machine.
      const [method, routePath, reply] = route;
      const answer = held(reply);
      h.korva.on(method, routePath, answer.reply);
      if (ask) await page.locator(ask).click();
      await page.locator(yes).dblclick();
      answer.release();
      await page.locator("#main-content").getByText(notice).waitFor();
      await sleep(500);
      assert.equal(h.korva.received(path).filter((r) => r.method === route[0]).length, 1, name);
      assert.equal(await page.locator(".app-notice-error").count(), 0, name);
      await page.context().close();
    }

    h.reset();
    const page = await openView();
    const registered = held({ body: { auth_type: "api_key", api_key: "k" } });
    h.korva.on("POST", "/api/admin/applications", registered.reply);
    await openRegister(page);
    await page.locator("#app-name").fill("Once");
    await page.locator("#register-app-submit").dblclick();
    registered.release();
    await page.locator("#app-credentials-modal:not(.hidden)").waitFor();
    await sleep(500);
    assert.equal(sent("/api/admin/applications", "POST").length, 1);
    await page.context().close();
  });

  test("the credentials dialog keeps focus inside, names its registration, closes only by its button; a second set waits", async () => {
    const apps = [registration({ id: "o", name: "One" }), registration({ id: "t", name: "Two" })];
    const page = await openView({ apps });
    await trackAnswers(page);
    // One's answer is held until Two's dialog shows, so it is the later of the two.
    const one = held({ body: { api_key: "key-one" } });
    h.korva.on("POST", "/api/admin/applications/o/rotate-secret", one.reply);
    h.korva.on("POST", "/api/admin/applications/t/rotate-secret", { body: { api_key: "key-two" } });
    const item = (n) => page.locator(".app-item").nth(n);
    await item(0).locator(".app-rotate-btn").click();
    await item(0).locator(".confirm-rotate-yes").click();
    await item(1).locator(".app-rotate-btn").click();
    await item(1).locator(".confirm-rotate-yes").click();
    await page.locator("#app-credentials-modal:not(.hidden)").waitFor();
    assert.equal(await page.locator("#app-credentials-for").innerText(), "For: Two");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "cred-api-key");
    one.release();
    await answered(page, "/api/admin/applications/o/rotate-secret");
    assert.equal(await page.locator("#cred-api-key").inputValue(), "key-two", "the later answer waits");
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press(i % 2 ? "Shift+Tab" : "Tab");
      await page.keyboard.press("Tab");
      assert.ok(await page.evaluate(() => document.getElementById("app-credentials-modal").contains(document.activeElement)));
    }
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#app-credentials-modal").isVisible(), true, "Escape does not lose the credentials");
    await page.locator("#close-credentials-modal").click();
    await page.locator("#app-credentials-for", { hasText: "For: One" }).waitFor();
    assert.equal(await page.locator("#cred-api-key").inputValue(), "key-one");
    await page.locator("#close-credentials-modal").click();
    assert.equal(await page.locator("#app-credentials-modal").isVisible(), false);
    assert.equal(await page.locator("#cred-api-key").count(), 0);
    await page.context().close();
  });

  test("Register Application is brought into view the one way; long names wrap and are isolated", async () => {
    const long = `${"N".repeat(3000)}\u202E`;
    const page = await openView({ apps: [registration({ id: "l", name: long })] });
    await recordReveals(page);
    await openRegister(page);
    assert.deepEqual(await page.evaluate(() => window.__revealed), ["register-app-section"]);
    assert.equal(await page.evaluate(() => document.activeElement?.id), "app-name");
    const layout = await page.evaluate(() => ({
      width: document.documentElement.clientWidth,
      right: Math.max(...[...document.querySelectorAll(".app-item button")].map((b) => b.getBoundingClientRect().right)),
      isolated: document.querySelector(".app-item-title bdi")?.textContent.length,
    }));
    assert.ok(layout.right <= layout.width, JSON.stringify(layout));
    assert.equal(layout.isolated, long.length);
    await page.locator(".app-revoke-btn").click();
    assert.equal(await page.locator(".app-confirm-question bdi").textContent(), long);
    await page.context().close();
  });
});
