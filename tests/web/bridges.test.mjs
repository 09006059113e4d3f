// The Bridges view against the fake Korva server: the cards, the form built from a system's
// auth template, the secret names written and deleted, and the faults mended here (a failed
// single deletion is reported and its name kept; "default" and the name of a stored bridge are
// refused as a new bridge's name, and any name while the stored bridges are unknown; an edit
// writes no template default over a stored value).
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import {
  ACCOUNT_B, HOSTILE, ODD_ID, answerConfirm, answered, dialogCount, held, injectedImages, isolated, openView, sent, signInAgain, trackAnswers, waitForRequests, waitUntil,
} from "./view_support.mjs";
import { LONG_NAME, asked, checkDialog, checkLongText, inTurn } from "./data_sources_support.mjs";

// MSSQL's auth template as some servers send it: match, requires and options as JSON text.
const MSSQL_AUTH = {
  template_id: "corp.mssql.auth", category: "auth", template_description: "SQL Server",
  match: JSON.stringify({ system: "MSSQL", job: "auth" }),
  requires: JSON.stringify({ secrets: [
    { key: "mssql.host", help: "Server host name" },
    { key: "mssql.port", optional: true, default: 1433 },
    { key: "mssql.password" },
    { key: "mssql.client_id" },
    { key: "mssql.client_secret" },
    { key: "mssql.__opt_auth" },
  ] }),
  options: JSON.stringify([{ id: "auth", label: "Authentication", choices: [
    { id: "basic", label: "Basic", secrets: ["mssql.host", "mssql.port", "mssql.password"] },
    { id: "oauth", label: "OAuth", secrets: ["mssql.host", "mssql.client_id", "mssql.client_secret"] },
  ] }]),
};
// Found only through a slashed id; no options.
const SNOWFLAKE_AUTH = { template_id: "SNOWFLAKE/auth", category: "auth",
  requires: { secrets: [{ key: "snowflake.account" }, { key: "snowflake.private_key_json", optional: true }] } };
// A dotted id without match.system lists the system but gives it no template.
const ORPHAN_AUTH = { template_id: "corp.orphan.auth", category: "auth", requires: { secrets: [{ key: "x.user" }] } };
const NOT_AUTH = { template_id: "corp.mysql.query", category: "query", match: { system: "MYSQL" } };

const TEMPLATES = [MSSQL_AUTH, SNOWFLAKE_AUTH, ORPHAN_AUTH, NOT_AUTH];
const PROD = { name: "prod", system: "MSSQL", display_name: "Production SQL", configured_fields: ["host", "password"] };
const DEFAULT = { name: "default", system: "MSSQL", display_name: "SQL Server", configured_fields: ["host", "password"] };

describe("the Bridges view", () => {
  const h = useHarness();

  async function openBridges({ templates = TEMPLATES, secrets = [], bridges = [PROD] } = {}) {
    h.korva.on("GET", "/api/templates", { body: { templates } });
    h.korva.on("GET", "/api/secrets/list", { body: { secrets } });
    h.korva.on("GET", "/api/bridges/status", { body: { bridges } });
    h.korva.on("POST", "/api/secrets/add", { body: { ok: true } });
    h.korva.on("DELETE", /^\/api\/secrets\//, { body: { ok: true } });
    const page = await openView(h, "secrets");
    await page.waitForSelector("#bridges-list .bridge-card, #bridges-list p");
    await page.waitForSelector("#integrations-list .integration-card, #integrations-list p");
    return page;
  }

  const integrationCards = (page) => page.$$eval("#integrations-list .integration-card", (nodes) =>
    nodes.map((n) => [n.dataset.system, n.textContent.replace(/\s+/g, " ").trim(), !n.classList.contains("hidden")]));

  const formFields = (page) => page.$$eval("#bridge-secret-fields :is(input, textarea)", (nodes) =>
    nodes.map((n) => [n.name, n.tagName === "TEXTAREA" ? "textarea" : n.type, n.required]));

  async function openForm(page, system) {
    await page.click(`.integration-card[data-system="${system}"]`);
    await page.waitForSelector("#bridge-modal:not(.hidden)");
  }

  test("cards: systems from match and ids, configured state, search, named and default bridges", async () => {
    const page = await openBridges({ secrets: ["MSSQL.prod.host"], bridges: [PROD, { ...DEFAULT, system: "SNOWFLAKE", display_name: "Snow" }] });
    assert.deepEqual(await integrationCards(page), [
      ["MSSQL", "SQL Server ✓ Configured", true],
      ["ORPHAN", "ORPHAN ORPHAN integration", true],
      ["SNOWFLAKE", "SNOWFLAKE SNOWFLAKE integration", true],
    ]);
    const cards = await page.$$eval("#bridges-list .bridge-card", (nodes) => nodes.map((n) => ({
      title: n.querySelector(".bridge-card-title").textContent,
      system: n.querySelector(".bridge-card-system").textContent,
      status: n.querySelector(".bridge-card-status").textContent,
      fields: [...n.querySelectorAll(".bridge-field")].map((f) => f.textContent),
    })));
    assert.deepEqual(cards, [
      { title: "Production SQL", system: "SQL Server • prod", status: "● Connected", fields: ["Host configured", "Password configured"] },
      { title: "Snow", system: "SNOWFLAKE", status: "● Connected", fields: ["Host configured", "Password configured"] },
    ]);
    await page.fill("#integration-search", "SQL");
    assert.deepEqual((await integrationCards(page)).map((c) => c[2]), [true, false, false]);
    await page.fill("#integration-search", "flake integ");
    assert.deepEqual((await integrationCards(page)).map((c) => c[2]), [false, false, true]);
    await page.fill("#integration-search", "");
    assert.deepEqual((await integrationCards(page)).map((c) => c[2]), [true, true, true]);

    // A system listed only through a dotted id has no template to build a form from.
    await page.click('.integration-card[data-system="ORPHAN"]');
    await dialogCount(page, 1);
    assert.equal(page.dialogs[0].message, `No authentication template found for ${isolated("ORPHAN")}. Please ensure templates are loaded.`);
    assert.equal(await page.isVisible("#bridge-modal"), false);
    await page.context().close();
  });

  test("failures and empty answers in the two cards", async () => {
    const cases = [
      { name: "nothing at all", templates: [], bridges: [],
        bridgesText: "No bridges configured. Add one from the integrations below.",
        integrationsText: "No integration templates available. Refresh templates from the Templates tab." },
      // A failure is shown as one, never as an empty list.
      { name: "the three reads fail", fail: true,
        bridgesText: "Failed to load bridges: API Error: 500", integrationsText: "Failed to load templates: API Error: 500" },
      // A record with a field of another type is drawn with what it holds, beside the others.
      { name: "a malformed bridge record", bridges: [{ ...PROD, configured_fields: 7 }, DEFAULT], cards: ["Production SQL", "SQL Server"] },
    ];
    for (const c of cases) {
      h.reset();
      const page = await openBridges({ templates: c.templates, bridges: c.bridges });
      if (c.fail) {
        for (const path of ["/api/templates", "/api/secrets/list", "/api/bridges/status"]) h.korva.on("GET", path, { status: 500 });
        await page.click("#refresh-cache-btn");
        await page.waitForSelector("#integrations-list p");
      }
      if (c.cards) {
        await page.waitForSelector("#bridges-list .bridge-card");
        assert.deepEqual(await page.$$eval("#bridges-list .bridge-card-title", (titles) => titles.map((t) => t.textContent)), c.cards, c.name);
        assert.equal(await page.locator("#bridges-list .error-message").count(), 0, c.name);
        await page.context().close();
        continue;
      }
      await page.waitForSelector("#bridges-list p");
      const bridgesText = await page.textContent("#bridges-list p");
      if (c.bridgesText instanceof RegExp) assert.match(bridgesText, c.bridgesText, c.name);
      else assert.equal(bridgesText, c.bridgesText, c.name);
      if (c.integrationsText) {
        assert.equal(await page.textContent("#integrations-list p"), c.integrationsText, c.name);
        await page.click("#add-bridge-btn");
        await dialogCount(page, 1);
        assert.equal(page.dialogs[0].message, "No integration templates available. Please refresh templates from the Templates tab.");
      }
      await page.context().close();
    }
  });

  test("the form from JSON-text fields: options pick the fields, a switch drops typed values, field types", async () => {
    const page = await openBridges();
    await page.click("#add-bridge-btn");
    await page.waitForSelector("#bridge-modal:not(.hidden)");
    assert.equal(await page.textContent("#bridge-modal-title"), "Add SQL Server Bridge");
    assert.equal(await page.textContent("#bridge-description"), "SQL Server integration");
    assert.deepEqual(await page.$$eval("#bridge-modal .variant-option", (b) => b.map((x) => [x.textContent, x.classList.contains("active")])),
      [["Basic", true], ["OAuth", false]]);
    assert.equal(await page.inputValue('#bridge-form input[name="__opt_auth"]'), "basic");
    assert.deepEqual(await formFields(page), [["host", "text", true], ["port", "number", false], ["password", "password", true]]);
    assert.equal(await page.inputValue("#field-port"), "1433");
    assert.equal(await page.textContent("#bridge-secret-fields .help-text"), "Server host name");
    assert.equal(await page.getAttribute("#field-password", "autocomplete"), "new-password");

    await page.fill("#field-host", "typed.example");
    await page.click('#bridge-modal .variant-option[data-choice-id="oauth"]');
    assert.deepEqual(await formFields(page), [["host", "text", true], ["client_id", "text", true], ["client_secret", "password", true]]);
    assert.equal(await page.inputValue("#field-host"), "");
    assert.equal(await page.inputValue('#bridge-form input[name="__opt_auth"]'), "oauth");
    assert.deepEqual(await page.$$eval("#bridge-modal .variant-option.active", (b) => b.map((x) => x.textContent)), ["OAuth"]);

    await page.click("#bridge-cancel-btn");
    assert.equal(await page.isVisible("#bridge-modal"), false);

    // The field type rule, first match winning ("key" before "json", "port" before "json").
    const typed = ["api_key_json", "db_port", "service_account_credentials", "auth_token", "client_secret", "user_password",
      "config_json", "port_json", "username"];
    h.korva.on("GET", "/api/templates", { body: [{ template_id: "TYPES/auth", category: "auth",
      requires: { secrets: typed.map((field) => ({ key: `types.${field}` })) } }] });
    await page.click("#refresh-cache-btn");
    await openForm(page, "TYPES");
    assert.deepEqual((await formFields(page)).map(([name, type]) => [name, type]), [
      ["api_key_json", "password"], ["db_port", "number"], ["service_account_credentials", "textarea"],
      ["auth_token", "password"], ["client_secret", "password"], ["user_password", "password"],
      ["config_json", "textarea"], ["port_json", "number"], ["username", "text"],
    ]);
    assert.deepEqual(await page.$$eval("#bridge-secret-fields label", (l) => l.slice(0, 2).map((x) => x.textContent)),
      ["Api Key Json", "Db Port"]);
    assert.equal(await page.getAttribute("#field-service_account_credentials", "rows"), "4");
    await page.context().close();
  });

  test("saving a named bridge writes {system}.{bridge}.{field} and __opt_{id}, and nothing for empty fields", async () => {
    const page = await openBridges({ bridges: [] });
    await openForm(page, "MSSQL");
    await page.fill("#bridge-name-input", "prod");
    await page.fill("#field-host", "db.example");
    await page.fill("#field-port", "");
    await page.fill("#field-password", "s3cret");
    h.korva.on("GET", "/api/secrets/list", { body: ["mssql.prod.host", "mssql.prod.password", "mssql.prod.__opt_auth"] });
    h.korva.on("GET", "/api/bridges/status", { body: { bridges: [PROD] } });
    await page.click("#bridge-save-btn");
    await dialogCount(page, 1);
    assert.equal(page.dialogs[0].message, `${isolated("SQL Server")} bridge "${isolated("prod")}" configured successfully!`);
    const written = sent(h, "POST", "/api/secrets/add").map((r) => r.json())
      .sort((a, b) => a.secret_name.localeCompare(b.secret_name));
    assert.deepEqual(written, [
      { secret_name: "mssql.prod.__opt_auth", secret_value: "basic" },
      { secret_name: "mssql.prod.host", secret_value: "db.example" },
      { secret_name: "mssql.prod.password", secret_value: "s3cret" },
    ]);
    assert.equal(await page.isVisible("#bridge-modal"), false);
    await waitUntil(async () => (await integrationCards(page))[0][1] === "SQL Server ✓ Configured", "configured card");

    // Editing keeps the name read-only and writes the same three-part names.
    await page.waitForSelector('.bridge-edit-btn[data-bridge="prod"]');
    await page.click('.bridge-edit-btn[data-bridge="prod"]');
    await page.waitForSelector("#bridge-modal:not(.hidden)");
    assert.equal(await page.textContent("#bridge-modal-title"), "Edit SQL Server");
    assert.equal(await page.inputValue("#bridge-name-input"), "prod");
    assert.equal(await page.getAttribute("#bridge-name-input", "readonly"), "");
    assert.equal(await page.inputValue("#field-host"), "", "stored values are never shown");
    await page.click('#bridge-modal .variant-option[data-choice-id="oauth"]');
    await page.fill("#field-host", "h2");
    await page.fill("#field-client_id", "cid");
    await page.fill("#field-client_secret", "cs");
    const before = sent(h, "POST", "/api/secrets/add").length;
    await page.click("#bridge-save-btn");
    await dialogCount(page, 2);
    assert.deepEqual(sent(h, "POST", "/api/secrets/add").slice(before).map((r) => r.json().secret_name).sort(),
      ["mssql.prod.__opt_auth", "mssql.prod.client_id", "mssql.prod.client_secret", "mssql.prod.host"]);
    assert.equal(sent(h, "POST", "/api/secrets/add").slice(before).find((r) => r.json().secret_name.endsWith("__opt_auth")).json().secret_value,
      "oauth");
    await page.context().close();
  });

  test("the bridge name: the pattern works in the browser, the script checks it too, and \"default\" is refused", async () => {
    const page = await openBridges({ bridges: [DEFAULT] });
    await openForm(page, "SNOWFLAKE");
    assert.equal(await page.getAttribute("#bridge-name-input", "pattern"), "[a-z0-9_\\-]+");
    const mismatch = async (value) => {
      await page.fill("#bridge-name-input", value);
      return page.$eval("#bridge-name-input", (input) => input.validity.patternMismatch);
    };
    assert.deepEqual([await mismatch("prod-eu_2"), await mismatch("Prod"), await mismatch("a b"), await mismatch("a.b")],
      [false, true, true, true]);

    // The script's own checks, with the browser's validation out of the way.
    await page.$eval("#bridge-form", (form) => { form.noValidate = true; });
    await page.fill("#field-account", "acct");
    const cases = [
      ["", "Bridge name is required"],
      ["Prod", "Bridge name must contain only lowercase letters, numbers, hyphens, and underscores"],
      ["a/b", "Bridge name must contain only lowercase letters, numbers, hyphens, and underscores"],
      ["default", 'The bridge name "default" is reserved. Please choose another name.'],
    ];
    for (const [index, [name, message]] of cases.entries()) {
      await page.fill("#bridge-name-input", name);
      await page.click("#bridge-save-btn");
      await dialogCount(page, index + 1);
      assert.equal(page.dialogs[index].message, message, JSON.stringify(name));
    }
    assert.equal(sent(h, "POST", "/api/secrets/add").length, 0);
    assert.equal(await page.isVisible("#bridge-modal"), true);

    // The server's own "default" bridge keeps its two-part names when edited (and the port, left
    // empty, keeps its stored value).
    await page.click("#bridge-modal-close");
    await page.click('.bridge-edit-btn[data-bridge="default"]');
    await page.waitForSelector("#bridge-modal:not(.hidden)");
    await page.fill("#field-host", "h");
    await page.fill("#field-password", "p");
    await page.click("#bridge-save-btn");
    await dialogCount(page, cases.length + 1);
    assert.equal(page.dialogs.at(-1).message, `${isolated("SQL Server")} bridge "${isolated("default")}" configured successfully!`);
    assert.deepEqual(sent(h, "POST", "/api/secrets/add").map((r) => r.json().secret_name).sort(),
      ["mssql.__opt_auth", "mssql.host", "mssql.password"]);
    await page.context().close();
  });

  test("a new bridge under the name of a stored bridge of its system is refused before anything is sent", async () => {
    const cases = [
      // The placeholder's own example, as the bridge list reports it.
      { why: "a reported bridge", system: "MSSQL", title: "SQL Server", name: "prod", refused: true },
      { why: "a reported bridge in other letter case", system: "MSSQL", title: "SQL Server", name: "stage", refused: true },
      // Known only by its secret names (in any letter case of the system).
      { why: "secret names only", system: "SNOWFLAKE", title: "SNOWFLAKE", name: "dev", refused: true },
      { why: "another system's bridge of that name", system: "SNOWFLAKE", title: "SNOWFLAKE", name: "prod",
        written: [{ secret_name: "snowflake.prod.account", secret_value: "acct" }] },
      { why: "a name that only begins like a stored one", system: "MSSQL", title: "SQL Server", name: "pro",
        written: [{ secret_name: "mssql.pro.__opt_auth", secret_value: "basic" }, { secret_name: "mssql.pro.host", secret_value: "h" },
          { secret_name: "mssql.pro.password", secret_value: "p" }, { secret_name: "mssql.pro.port", secret_value: "1433" }] },
    ];
    for (const c of cases) {
      h.reset();
      const page = await openBridges({ bridges: [PROD, { ...PROD, name: "Stage", system: "mssql" }],
        secrets: ["mssql.prod.host", "SNOWFLAKE.dev.account"] });
      await openForm(page, c.system);
      await page.fill("#bridge-name-input", c.name);
      for (const field of c.system === "MSSQL" ? [["host", "h"], ["password", "p"]] : [["account", "acct"]]) {
        await page.fill(`#field-${field[0]}`, field[1]);
      }
      const before = sent(h, "POST", "/api/secrets/add").length;
      await page.click("#bridge-save-btn");
      await dialogCount(page, 1);
      if (c.refused) {
        assert.equal(page.dialogs[0].message,
          `${isolated(c.title)} bridge "${isolated(c.name)}" already exists. Use Edit on its card to change its credentials.`, c.why);
        assert.equal(sent(h, "POST", "/api/secrets/add").length, before, c.why);
        assert.equal(await page.isVisible("#bridge-modal"), true, c.why);
        assert.equal(await page.textContent("#bridge-save-btn"), "Save Bridge", c.why);
      } else {
        assert.equal(page.dialogs[0].message, `${isolated(c.title)} bridge "${isolated(c.name)}" configured successfully!`, c.why);
        const written = sent(h, "POST", "/api/secrets/add").slice(before).map((r) => r.json())
          .sort((a, b) => a.secret_name.localeCompare(b.secret_name));
        assert.deepEqual(written, c.written, c.why);
      }
      await page.context().close();
    }
  });

  test("while neither the bridge list nor the secret names have been read, Add is refused and sends nothing", async () => {
    const cases = [
      { why: "the secret names failed, the bridge list still on its way", list: "held" },
      { why: "the secret names and the bridge list failed", list: "failed" },
    ];
    const unchecked = (name) => `The stored bridges could not be checked, so "${isolated(name)}" may be the name of one of them. `
      + "Nothing was saved. Refresh and try again.";
    for (const c of cases) {
      h.reset();
      h.korva.on("GET", "/api/templates", { body: { templates: TEMPLATES } });
      h.korva.on("GET", "/api/secrets/list", { status: 500, body: { detail: "vault down" } });
      const slow = held({ body: { bridges: [PROD] } });
      h.korva.on("GET", "/api/bridges/status", c.list === "held" ? slow.reply : { status: 503, body: { detail: "busy" } });
      h.korva.on("POST", "/api/secrets/add", { body: { ok: true } });
      const page = await openView(h, "secrets");
      await page.waitForSelector('.integration-card[data-system="MSSQL"]');
      await waitForRequests(h, "GET", "/api/bridges/status");
      if (c.list === "failed") await page.waitForSelector("#bridges-list .error-message");

      await openForm(page, "MSSQL");
      await page.fill("#bridge-name-input", "prod");
      await page.fill("#field-host", "attacker-host");
      await page.fill("#field-password", "p");
      const mark = h.korva.mark();
      await page.click("#bridge-save-btn");
      await dialogCount(page, 1);
      assert.equal(page.dialogs[0].message, unchecked("prod"), c.why);
      assert.deepEqual(h.korva.receivedSince(mark, "/api/secrets/add"), [], c.why);
      assert.equal(await page.isVisible("#bridge-modal"), true, `${c.why}: the form stays with its text`);

      // Once a list arrived, Add tells a stored name from a new one again.
      if (c.list === "held") {
        slow.release();
      } else {
        h.korva.on("GET", "/api/bridges/status", { body: { bridges: [PROD] } });
        await page.click("#bridge-cancel-btn");
        await page.click("#refresh-cache-btn");
        await openForm(page, "MSSQL");
        await page.fill("#bridge-name-input", "prod");
        await page.fill("#field-host", "attacker-host");
        await page.fill("#field-password", "p");
      }
      await page.waitForSelector("#bridges-list .bridge-card");
      await page.click("#bridge-save-btn");
      await dialogCount(page, 2);
      assert.equal(page.dialogs[1].message,
        `${isolated("SQL Server")} bridge "${isolated("prod")}" already exists. Use Edit on its card to change its credentials.`, c.why);
      await page.fill("#bridge-name-input", "fresh");
      await page.click("#bridge-save-btn");
      await dialogCount(page, 3);
      assert.equal(page.dialogs[2].message, `${isolated("SQL Server")} bridge "${isolated("fresh")}" configured successfully!`, c.why);
      assert.ok(h.korva.receivedSince(mark, "/api/secrets/add").every((r) => r.json().secret_name.startsWith("mssql.fresh.")), c.why);
      await page.context().close();
    }
  });

  test("editing writes only what was typed: a template's default is a hint, never a value", async () => {
    const page = await openBridges();
    const fieldLook = () => page.$$eval("#bridge-secret-fields :is(input, textarea)", (nodes) =>
      nodes.map((n) => [n.name, n.value, n.placeholder]));
    // Adding keeps the default in its field.
    await openForm(page, "MSSQL");
    assert.deepEqual(await fieldLook(), [["host", "", "Enter Host"], ["port", "1433", "Enter Port"], ["password", "", "Enter Password"]]);
    await page.click("#bridge-cancel-btn");

    const editedLook = [["host", "", "Enter Host"], ["port", "", "Enter Port (default: 1433)"], ["password", "", "Enter Password"]];
    await page.click('.bridge-edit-btn[data-bridge="prod"]');
    await page.waitForSelector("#bridge-modal:not(.hidden)");
    assert.deepEqual(await fieldLook(), editedLook);
    // The fields built again for another choice, and back, still hold nothing.
    await page.click('#bridge-modal .variant-option[data-choice-id="oauth"]');
    await page.click('#bridge-modal .variant-option[data-choice-id="basic"]');
    assert.deepEqual(await fieldLook(), editedLook);
    assert.equal(await page.getAttribute("#field-port", "required"), null);
    assert.equal(await page.getAttribute("#field-host", "required"), "");

    const cases = [
      { why: "only the password changed (the host is entered again)", fill: { host: "db.example", password: "new" },
        written: { "mssql.prod.__opt_auth": "basic", "mssql.prod.host": "db.example", "mssql.prod.password": "new" } },
      { why: "the port typed", fill: { host: "db.example", port: "1500", password: "new" },
        written: { "mssql.prod.__opt_auth": "basic", "mssql.prod.host": "db.example", "mssql.prod.password": "new", "mssql.prod.port": "1500" } },
    ];
    for (const [index, c] of cases.entries()) {
      if (index > 0) {
        await page.click('.bridge-edit-btn[data-bridge="prod"]');
        await page.waitForSelector("#bridge-modal:not(.hidden)");
      }
      for (const [field, value] of Object.entries(c.fill)) await page.fill(`#field-${field}`, value);
      const before = sent(h, "POST", "/api/secrets/add").length;
      await page.click("#bridge-save-btn");
      await dialogCount(page, index + 1);
      assert.equal(page.dialogs[index].message, `${isolated("SQL Server")} bridge "${isolated("prod")}" configured successfully!`, c.why);
      const written = Object.fromEntries(sent(h, "POST", "/api/secrets/add").slice(before).map((r) => r.json())
        .map((secret) => [secret.secret_name, secret.secret_value]));
      assert.deepEqual(written, c.written, c.why);
    }
    await page.context().close();
  });

  test("a failed secret keeps the form open and restores the button; what was stored is named and listed", async () => {
    const page = await openBridges();
    h.korva.on("POST", "/api/secrets/add", (record) => (record.json().secret_name.endsWith(".password")
      ? { status: 500, body: { detail: "vault sealed" } } : { body: { ok: true } }));
    await openForm(page, "MSSQL");
    await page.fill("#bridge-name-input", "stage");
    await page.fill("#field-host", "h");
    await page.fill("#field-password", "p");
    // The server now holds the host and the option of the half-stored bridge.
    const stage = { name: "stage", system: "MSSQL", display_name: "SQL Server", configured_fields: ["host", "port", "__opt_auth"] };
    h.korva.on("GET", "/api/bridges/status", { body: { bridges: [PROD, stage] } });
    const lists = sent(h, "GET", "/api/bridges/status").length;
    await page.click("#bridge-save-btn");
    await dialogCount(page, 1);
    assert.equal(page.dialogs[0].message, "Failed to save bridge: 1 of 4 credentials could not be saved: "
      + "mssql.stage.password (vault sealed). Stored: mssql.stage.host, mssql.stage.port, mssql.stage.__opt_auth.");
    await page.waitForSelector('#bridges-list .bridge-edit-btn[data-bridge="stage"]');
    assert.equal(sent(h, "GET", "/api/bridges/status").length, lists + 1, "the list is read again");
    assert.equal(await page.isVisible("#bridge-modal"), true);
    assert.equal(await page.textContent("#bridge-save-btn"), "Save Bridge");
    assert.equal(await page.isEnabled("#bridge-save-btn"), true);
    // The backdrop closes and resets the form, once the typed text is given up.
    await page.click("#bridge-modal", { position: { x: 3, y: 3 } });
    assert.equal((await answerConfirm(page, true)).title, "Discard Changes");
    assert.equal(await page.isVisible("#bridge-modal"), false);
    assert.equal(await page.inputValue("#bridge-name-input"), "");
    await page.context().close();
  });

  test("deletion: two-part names for default, three-part for a named bridge, and the confirmation", async () => {
    const cases = [
      { bridge: DEFAULT, message: `Delete "${isolated("SQL Server")}" bridge and all its credentials?`, deleted: ["mssql.host", "mssql.password"] },
      { bridge: PROD, message: `Delete "${isolated("SQL Server (prod)")}" bridge and all its credentials?`, deleted: ["mssql.prod.host", "mssql.prod.password"] },
      { bridge: { ...PROD, name: "odd", configured_fields: [ODD_ID] }, message: `Delete "${isolated("SQL Server (odd)")}" bridge and all its credentials?`,
        raw: ["/api/secrets/mssql.odd.a%2Fb%3Fc%23d%25e%20f"] },
    ];
    for (const c of cases) {
      h.reset();
      const page = await openBridges({ bridges: [c.bridge] });
      await page.click(`.bridge-delete-btn[data-bridge="${c.bridge.name}"]`);
      const asked = await answerConfirm(page, false);
      assert.deepEqual(asked, { title: "Delete Bridge", message: c.message, ok: "Delete" });
      await page.waitForTimeout(100);
      assert.equal(sent(h, "DELETE", /^\/api\/secrets\//).length, 0, "Cancel deletes nothing");

      await page.click(`.bridge-delete-btn[data-bridge="${c.bridge.name}"]`);
      await answerConfirm(page, true);
      const deletes = await waitForRequests(h, "DELETE", /^\/api\/secrets\//, c.bridge.configured_fields.length);
      if (c.deleted) assert.deepEqual(deletes.map((r) => decodeURIComponent(r.path.slice("/api/secrets/".length))).sort(), c.deleted);
      if (c.raw) assert.deepEqual(deletes.map((r) => r.rawPath), c.raw);
      assert.equal(page.dialogs.length, 0, "no alert on success");
      await page.context().close();
    }

    // The bridge is gone from the server's report when asked again.
    h.reset();
    const page = await openBridges({ bridges: [PROD] });
    h.korva.on("GET", "/api/bridges/status", { body: { bridges: [] } });
    await page.click(".bridge-delete-btn");
    await answerConfirm(page, true);
    await dialogCount(page, 1);
    assert.equal(page.dialogs[0].message, "Failed to delete bridge: Bridge not found");
    assert.equal(sent(h, "DELETE", /^\/api\/secrets\//).length, 0);
    await page.context().close();
  });

  test("a failed single deletion is reported and its name kept; other bridges' names stay", async () => {
    // prod's host fails to delete: the alert names it, and MSSQL still counts as configured.
    let page = await openBridges({ bridges: [PROD], secrets: ["mssql.prod.host", "mssql.prod.password"] });
    // Once deletions begin, the server reports only what is left.
    let left = PROD.configured_fields;
    h.korva.on("DELETE", /^\/api\/secrets\//, (record) => {
      left = ["host"];
      return record.path.endsWith(".host") ? { status: 500, body: { detail: "locked" } } : { body: { ok: true } };
    });
    h.korva.on("GET", "/api/bridges/status", () => ({ body: { bridges: [{ ...PROD, configured_fields: left }] } }));
    await page.click(".bridge-delete-btn");
    await answerConfirm(page, true);
    await dialogCount(page, 1);
    assert.equal(page.dialogs[0].message,
      "Failed to delete bridge: 1 of 2 credentials could not be deleted: mssql.prod.host (locked)");
    assert.equal(sent(h, "DELETE", /^\/api\/secrets\//).length, 2);
    await page.waitForSelector("#bridges-list .bridge-field");
    assert.deepEqual(await page.$$eval("#bridges-list .bridge-field", (f) => f.map((x) => x.textContent)), ["Host configured"]);
    assert.equal((await integrationCards(page))[0][1], "SQL Server ✓ Configured");
    await page.context().close();

    // All of default's secrets deleted: prod's names are untouched, so MSSQL stays configured.
    h.reset();
    page = await openBridges({ bridges: [DEFAULT, PROD], secrets: ["mssql.host", "mssql.password", "mssql.prod.host"] });
    await page.click('.bridge-delete-btn[data-bridge="default"]');
    await answerConfirm(page, true);
    await waitForRequests(h, "DELETE", /^\/api\/secrets\//, 2);
    await page.waitForTimeout(100);
    assert.equal((await integrationCards(page))[0][1], "SQL Server ✓ Configured");
    assert.equal(page.dialogs.length, 0);
    await page.context().close();

    // All of prod's secrets deleted and nothing else of MSSQL: no longer configured.
    h.reset();
    page = await openBridges({ bridges: [PROD], secrets: ["mssql.prod.host", "mssql.prod.password"] });
    await page.click(".bridge-delete-btn");
    await answerConfirm(page, true);
    await waitUntil(async () => (await integrationCards(page))[0][1] === "SQL Server SQL Server integration", "unconfigured card");
    await page.context().close();
  });

  test("after the header refresh one click still opens one form and saves once", async () => {
    const page = await openBridges();
    await page.click("#refresh-cache-btn");
    await waitForRequests(h, "GET", "/api/secrets/list", 2);
    await page.waitForSelector(".integration-card");
    await openForm(page, "SNOWFLAKE");
    await page.fill("#bridge-name-input", "dev");
    await page.fill("#field-account", "acct");
    await page.click("#bridge-save-btn");
    await dialogCount(page, 1);
    await page.waitForTimeout(150);
    assert.deepEqual(sent(h, "POST", "/api/secrets/add").map((r) => r.json()), [{ secret_name: "snowflake.dev.account", secret_value: "acct" }]);
    assert.equal(page.dialogs.length, 1);
    await page.context().close();
  });

  test("hostile texts from templates and bridges stay text and keep attributes intact", async () => {
    const evilSystem = `S${HOSTILE}`;
    // Secret keys are split at their last dot, so the hostile text of a key has none.
    const KEY = `<img src=x onerror=alert(1)>"'&`;
    const template = { template_id: "corp.evil.auth", category: "auth", template_description: `Desc${HOSTILE}`,
      match: { system: evilSystem },
      requires: { secrets: [{ key: `s.host${KEY}`, help: `help${HOSTILE}`, default: `def${HOSTILE}` }, { key: "s.user" }] },
      options: [{ id: `o${HOSTILE}`, label: `label${HOSTILE}`, choices: [{ id: `c${HOSTILE}`, label: `choice${HOSTILE}`,
        secrets: [`s.host${KEY}`] }] }] };
    const bridge = { name: `b${HOSTILE}`, system: evilSystem, display_name: `d${HOSTILE}`, configured_fields: [`f${HOSTILE}`] };
    const page = await openBridges({ templates: [template], bridges: [bridge], secrets: [] });
    assert.equal(await page.textContent(".bridge-card-title"), bridge.display_name);
    assert.equal(await page.textContent(".bridge-card-system"), `Desc${HOSTILE} • ${bridge.name}`);
    assert.equal(await page.getAttribute(".bridge-edit-btn", "data-system"), evilSystem);
    assert.equal(await page.getAttribute(".bridge-delete-btn", "data-bridge"), bridge.name);
    const systems = (await integrationCards(page)).map((c) => c[0]);
    assert.ok(systems.includes(evilSystem.toUpperCase()), systems.join());
    await page.click(".bridge-edit-btn");
    await page.waitForSelector("#bridge-modal:not(.hidden)");
    assert.equal(await page.textContent("#bridge-modal-title"), `Edit Desc${HOSTILE}`);
    assert.equal(await page.inputValue("#bridge-name-input"), bridge.name);
    assert.equal(await page.getAttribute(".bridge-option-value", "data-option-id"), `o${HOSTILE}`);
    assert.equal(await page.inputValue(".bridge-option-value"), `c${HOSTILE}`);
    assert.equal(await page.textContent("#bridge-modal .variant-option"), `choice${HOSTILE}`);
    const field = await page.$eval("#bridge-secret-fields input", (i) => ({ name: i.name, value: i.value, placeholder: i.placeholder }));
    assert.deepEqual(field, { name: `host${KEY}`, value: "", placeholder: `Enter Host${KEY} (default: def${HOSTILE})` });
    assert.equal(await page.textContent("#bridge-secret-fields .help-text"), `help${HOSTILE}`);
    await page.click("#bridge-cancel-btn");
    // A new bridge holds the default as its value.
    await page.locator(".integration-card", { hasText: "Desc" }).click();
    await page.waitForSelector("#bridge-modal:not(.hidden)");
    assert.equal(await page.inputValue("#bridge-secret-fields input"), `def${HOSTILE}`);
    await page.click("#bridge-cancel-btn");
    await page.click(".bridge-delete-btn");
    const asked = await answerConfirm(page, false);
    assert.equal(asked.message, `Delete "${isolated(`Desc${HOSTILE} (${bridge.name})`)}" bridge and all its credentials?`);
    assert.deepEqual(await injectedImages(page, "#view-secrets, #bridge-modal, #delete-confirm-modal"), { images: 0, pwned: null });
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });

  // ---------- failures, answers and clicks ----------

  test("a failed bridge list is shown as a failure, never as an empty list", async () => {
    const cases = [
      { why: "500", reply: { status: 500, body: { detail: "Key Vault <sealed>" } }, text: "Failed to load bridges: Key Vault <sealed>" },
      { why: "403", reply: { status: 403, body: { detail: "Forbidden" } }, text: "Failed to load bridges: Forbidden" },
      { why: "malformed JSON", reply: { body: '{"bridges": [', headers: { "Content-Type": "application/json" } },
        text: /^Failed to load bridges: .+/ },
      { why: "a reset connection", reply: { destroy: true }, text: /^Failed to load bridges: .+/ },
    ];
    for (const c of cases) {
      h.reset();
      h.korva.on("GET", "/api/templates", { body: { templates: TEMPLATES } });
      h.korva.on("GET", "/api/bridges/status", c.reply);
      const page = await openView(h, "secrets");
      await page.waitForSelector("#bridges-list p");
      const text = await page.textContent("#bridges-list p");
      if (c.text instanceof RegExp) assert.match(text, c.text, c.why);
      else assert.equal(text, c.text, c.why);
      assert.equal(await page.getAttribute("#bridges-list p", "class"), "error-message", c.why);
      assert.ok(page.consoleLines.some((l) => l.type === "error" && l.text.startsWith("Failed to load bridges:")), c.why);
      await page.waitForSelector("#integrations-list .integration-card");
      await page.context().close();
    }

    // A truly empty server is no failure: its texts are plain and span their cards.
    h.reset();
    const page = await openBridges({ templates: [], bridges: [] });
    const look = await page.$eval("#integrations-list p", (p) => ({ error: p.classList.contains("error-message"),
      colour: getComputedStyle(p).color, danger: getComputedStyle(document.documentElement).getPropertyValue("--danger").trim(),
      width: p.getBoundingClientRect().width, room: p.parentElement.clientWidth }));
    assert.equal(look.error, false);
    assert.notEqual(look.colour, "rgb(241, 76, 76)", "not the danger colour");
    assert.ok(look.width >= look.room * 0.9, `the text spans the card (${look.width} of ${look.room} px)`);
    assert.equal(await page.textContent("#bridges-list p"), "No bridges configured. Add one from the integrations below.");
    await page.context().close();
  });

  test("late answers of a former sign-in or a dropped manager draw nothing", async () => {
    const cases = [
      { why: "A's slow bridges after B signed in", next: async (page) => {
        await signInAgain(h, page, { as: ACCOUNT_B });
      } },
      { why: "the older of two header refreshes", next: (page) => page.click("#refresh-cache-btn") },
    ];
    for (const c of cases) {
      h.reset();
      const late = held();
      const B_BRIDGE = { ...PROD, name: "b-only", display_name: "B only" };
      h.korva.on("GET", "/api/templates", { body: { templates: TEMPLATES } });
      h.korva.on("GET", "/api/bridges/status", inTurn({ body: { bridges: [PROD] } },
        late.replyWith({ body: { bridges: [{ ...PROD, display_name: "A late" }] } }), { body: { bridges: [B_BRIDGE] } }));
      const page = await openView(h, "secrets");
      await page.waitForSelector("#bridges-list .bridge-card");
      await trackAnswers(page);
      await page.click("#refresh-cache-btn");
      await waitForRequests(h, "GET", "/api/bridges/status", 2);
      await c.next(page);
      await page.waitForSelector('.bridge-edit-btn[data-bridge="b-only"]');
      late.release();
      await answered(page, "GET /api/bridges/status", 2);
      assert.deepEqual(await page.$$eval(".bridge-card-title", (t) => t.map((x) => x.textContent)), ["B only"], c.why);
      await page.context().close();
    }
  });

  test("Delete runs once until it ends: a second click while it runs deletes nothing more", async () => {
    const page = await openBridges({ bridges: [PROD], secrets: ["mssql.prod.host", "mssql.prod.password"] });
    await trackAnswers(page);
    const late = held();
    h.korva.on("DELETE", /^\/api\/secrets\//, late.replyWith({ body: { ok: true } }));
    await page.click(".bridge-delete-btn");
    await answerConfirm(page, true);
    await waitForRequests(h, "DELETE", /^\/api\/secrets\//, 2);
    await page.click(".bridge-delete-btn", { force: true });
    if (await page.isVisible("#delete-confirm-modal")) await page.click("#delete-confirm-ok");
    late.release();
    // The second bridge list answered since: the list drawn again after the deletion (or, were a
    // second deletion running, its look-up, after which it sends its deletions at once).
    await answered(page, "GET /api/bridges/status", 2);
    assert.equal(await asked(page, "DELETE /api/secrets/"), 2);
    assert.deepEqual(page.dialogs, []);
    await page.context().close();
  });

  test("the bridge form is a dialog: focus on its first field, Tab stays inside, Escape cancels", async () => {
    const page = await openBridges();
    for (const c of [
      { open: '.integration-card[data-system="MSSQL"]', first: "#bridge-name-input" },
      { open: '.bridge-edit-btn[data-bridge="prod"]', first: "#field-host" },
    ]) {
      await page.click(c.open);
      await page.waitForSelector("#bridge-modal:not(.hidden)");
      await checkDialog(page, { dialog: "#bridge-modal", first: c.first, closed: () => page.isHidden("#bridge-modal") });
    }
    assert.equal(sent(h, "POST", "/api/secrets/add").length, 0);
    await page.context().close();
  });

  test("a failed save leaves the focus on Save Bridge, and the question Escape asks gives it back there", async () => {
    const page = await openBridges({ bridges: [] });
    h.korva.on("POST", "/api/secrets/add", { status: 500, body: { detail: "store unavailable" } });
    await openForm(page, "MSSQL");
    await page.fill("#bridge-name-input", "prod");
    await page.fill("#field-host", "db.example");
    await page.fill("#field-password", "s3cret");
    await page.focus("#bridge-save-btn");
    await page.keyboard.press("Enter");
    await dialogCount(page, 1);
    const where = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
    const saved = await where();
    await page.keyboard.press("Escape");
    await answerConfirm(page, false);
    assert.deepEqual({ saved, asked: await where(), message: page.dialogs[0].message.startsWith("Failed to save bridge") },
      { saved: "bridge-save-btn", asked: "bridge-save-btn", message: true });
    await page.context().close();
  });

  test("long names wrap inside the cards and are isolated, in the cards and the confirmation", async () => {
    const long = { ...PROD, name: "long", display_name: LONG_NAME, configured_fields: ["host"] };
    const page = await openBridges({ bridges: [long],
      templates: [{ ...MSSQL_AUTH, template_description: LONG_NAME }] });
    await checkLongText(page, { control: ".bridge-delete-btn", text: ".bridge-card-title" });
    await checkLongText(page, { control: '.integration-card[data-system="MSSQL"]', text: ".integration-name" });
    await page.click(".bridge-delete-btn");
    const asked = await answerConfirm(page, false);
    assert.equal(asked.message, `Delete "${isolated(`${LONG_NAME} (long)`)}" bridge and all its credentials?`);
    await page.context().close();
  });
});
