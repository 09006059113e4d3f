// The Tables view against the fake Korva server: which bridges are listed, their tables, adding
// and removing a table, the selection across reloads, and identifiers sent as one segment.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import {
  ACCOUNT_B, HOSTILE, ODD_ID, answerConfirm, answered, held, injectedImages, isolated, openView, sent, signInAgain, trackAnswers, waitForRequests, waitUntil,
} from "./view_support.mjs";
import { LONG_NAME, checkLongText, inView } from "./data_sources_support.mjs";

const DISCOVER = (system, extra = {}) => ({ template_id: `corp.${system.toLowerCase()}.discover`, category: "discover",
  manual_collections: true, match: { system, job: "discover" }, ...extra });
const TEMPLATES = [
  DISCOVER("NETSUITE"),
  DISCOVER("sage", { match: JSON.stringify({ system: "sage", job: "discover" }) }),
  DISCOVER("MSSQL", { manual_collections: false }),
  DISCOVER("MYSQL", { match: { system: "MYSQL", job: "query" } }),
];
const NS = { name: "ns-prod", system: "NETSUITE", display_name: "NetSuite Production" };
const SAGE = { name: "books", system: "SAGE" };
const BRIDGES = [NS, SAGE, { name: "sql", system: "MSSQL" }, { name: "my", system: "MYSQL" }];
const TABLES = [
  { collection_id: "transaction", display_name: "Transactions", container_id: "NETSUITE", added_by: "ann@example.com" },
  { collection_id: "item", display_name: "", container_id: "default" },
];

const tablesPath = (bridge) => `/api/collections/${encodeURIComponent(bridge)}`;

describe("the Tables view", () => {
  const h = useHarness();

  async function openTables({ templates = TEMPLATES, bridges = BRIDGES, tables = TABLES, clock } = {}) {
    h.korva.on("GET", "/api/templates", { body: { templates } });
    h.korva.on("GET", "/api/bridges/status", { body: { bridges } });
    h.korva.on("GET", /^\/api\/collections\//, { body: { collections: tables } });
    const page = await openView(h, "collections", { clock });
    await page.waitForSelector("#collections-bridge-selector .collections-bridge-item, #collections-bridge-selector p");
    return page;
  }

  const items = (page) => page.$$eval("#collections-bridge-selector .collections-bridge-item", (nodes) =>
    nodes.map((n) => [n.dataset.bridge, n.textContent.replace(/\s+/g, " ").trim(), n.classList.contains("active")]));

  const rows = (page) => page.$$eval("#collections-list .collections-table-row", (nodes) =>
    nodes.map((n) => n.querySelector(".collections-table-info").textContent.replace(/\s+/g, " ").trim()));

  async function select(page, bridge) {
    const before = sent(h, "GET", tablesPath(bridge)).length;
    await page.click(`.collections-bridge-item[data-bridge="${bridge}"]`);
    await waitForRequests(h, "GET", tablesPath(bridge), before + 1);
    await page.waitForSelector("#collections-list .collections-table-row, #collections-list p");
  }

  test("eligible bridges, their tables, the empty and failed lists", async () => {
    const page = await openTables();
    assert.deepEqual(await items(page), [
      ["ns-prod", "NetSuite Production NETSUITE", false],
      ["books", "books SAGE", false],
    ]);
    assert.equal(await page.isVisible("#collections-manager-card"), false);
    await select(page, "ns-prod");
    assert.deepEqual(await items(page), [
      ["ns-prod", "NetSuite Production NETSUITE", true],
      ["books", "books SAGE", false],
    ]);
    assert.equal(await page.textContent("#collections-manager-title"), "Tables — NetSuite Production");
    assert.deepEqual(await rows(page), [
      "Transactions ID: transaction Container: NETSUITE by ann@example.com",
      "item ID: item",
    ]);
    assert.equal(await page.getAttribute('#collections-list [data-remove="item"]', "title"), "Remove");

    h.korva.on("GET", tablesPath("books"), { body: { collections: [] } });
    await select(page, "books");
    assert.equal(await page.textContent("#collections-manager-title"), "Tables — books");
    assert.equal(await page.textContent("#collections-list p"), 'No tables configured yet. Click "+ Add Table" to add one.');
    h.korva.on("GET", tablesPath("books"), { status: 500, body: { detail: "catalog offline" } });
    await select(page, "books");
    await page.waitForSelector("#collections-list p.error-message");
    assert.equal(await page.textContent("#collections-list p"), "Failed to load tables: catalog offline");
    await page.context().close();
  });

  test("no eligible bridge shows the empty text and failed reads a failure, both without the table card", async () => {
    for (const options of [{ templates: [] }, { bridges: [{ name: "sql", system: "MSSQL" }] }]) {
      h.reset();
      const page = await openTables(options);
      assert.equal(await page.textContent("#collections-bridge-selector p"), "No bridges with manual table configuration found.");
      assert.equal(await page.isVisible("#collections-manager-card"), false);
      await page.context().close();
    }
    h.korva.on("GET", "/api/templates", { status: 500 });
    h.korva.on("GET", "/api/bridges/status", { status: 500 });
    const page = await openView(h, "collections");
    await page.waitForSelector("#collections-bridge-selector p");
    assert.match(await page.textContent("#collections-bridge-selector p"), /^Failed to load collections: API Error: 500$/);
    assert.equal(await page.isVisible("#collections-manager-card"), false);
    const errors = page.consoleLines.filter((l) => l.type === "error").map((l) => l.text);
    assert.ok(errors.some((t) => t.startsWith("[Collections] Failed to load templates:")), errors.join("\n"));
    assert.ok(errors.some((t) => t.startsWith("[Collections] Failed to load bridges:")), errors.join("\n"));
    await page.context().close();
  });

  test("adding a table: the form toggles, the id is required, the body, Enter, and a refusal", async () => {
    const page = await openTables();
    await select(page, "ns-prod");
    await page.click("#add-collection-btn");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "collection-add-id");
    assert.equal(await page.$eval("#collection-add-form", (f) => f.nextElementSibling?.id), "collections-list");
    await page.click("#add-collection-btn");
    assert.equal(await page.$("#collection-add-form"), null, "a second click removes the form");
    await page.click("#add-collection-btn");

    await page.fill("#collection-add-id", "   ");
    await page.click("#collection-add-submit");
    assert.equal(await page.textContent("#collection-add-error"), "Table ID is required");
    assert.equal(sent(h, "POST", /^\/api\/collections\//).length, 0);

    h.korva.on("POST", tablesPath("ns-prod"), { status: 409, body: { detail: "already there" } });
    await page.fill("#collection-add-id", " customer ");
    await page.press("#collection-add-id", "Enter");
    await waitUntil(async () => (await page.textContent("#collection-add-error")) === "already there", "the refusal");
    assert.equal(await page.textContent("#collection-add-submit"), "Add");
    assert.equal(await page.isEnabled("#collection-add-submit"), true);

    h.korva.on("POST", tablesPath("ns-prod"), { body: { ok: true } });
    const lists = sent(h, "GET", tablesPath("ns-prod")).length;
    await page.fill("#collection-add-name", "  Customers ");
    await page.press("#collection-add-name", "Enter");
    await page.waitForSelector("#collection-add-form", { state: "detached" });
    await waitForRequests(h, "GET", tablesPath("ns-prod"), lists + 1);
    assert.deepEqual(sent(h, "POST", tablesPath("ns-prod")).map((r) => r.json()), [
      { collections: [{ collection_id: "customer", display_name: "customer", container_id: "NETSUITE" }] },
      { collections: [{ collection_id: "customer", display_name: "Customers", container_id: "NETSUITE" }] },
    ]);

    // Without a display name the id stands in; a bridge without a system uses "default".
    h.reset();
    const bare = { name: "bare", system: "", display_name: "Bare" };
    const page2 = await openTables({ templates: [...TEMPLATES, DISCOVER("")], bridges: [bare] });
    h.korva.on("POST", tablesPath("bare"), { body: {} });
    await select(page2, "bare");
    await page2.click("#add-collection-btn");
    await page2.fill("#collection-add-id", "ledger");
    await page2.click("#collection-add-submit");
    await waitForRequests(h, "POST", tablesPath("bare"));
    assert.deepEqual(sent(h, "POST", tablesPath("bare"))[0].json(),
      { collections: [{ collection_id: "ledger", display_name: "ledger", container_id: "default" }] });
    await page2.context().close();
    await page.context().close();
  });

  test("removing a table asks first; identifiers with / ? # % and blanks reach the server as one segment", async () => {
    const odd = { name: ODD_ID, system: "NETSUITE" };
    const page = await openTables({ bridges: [odd], tables: [{ collection_id: ODD_ID }] });
    await page.click(".collections-bridge-item");
    await page.waitForSelector("#collections-list .collections-table-row");
    assert.equal(h.korva.received(/^\/api\/collections\//)[0].rawPath, "/api/collections/a%2Fb%3Fc%23d%25e%20f");

    await page.click("#collections-list [data-remove]");
    assert.deepEqual(await answerConfirm(page, false),
      { title: "Remove Table", message: `Remove table "${isolated(ODD_ID)}" from this bridge?`, ok: "Delete" });
    await page.waitForTimeout(100);
    assert.equal(sent(h, "DELETE", /^\/api\/collections\//).length, 0);

    h.korva.on("DELETE", /^\/api\/collections\//, { body: {} });
    const lists = sent(h, "GET", /^\/api\/collections\//).length;
    await page.click("#collections-list [data-remove]");
    await answerConfirm(page, true);
    const [removal] = await waitForRequests(h, "DELETE", /^\/api\/collections\//);
    assert.equal(removal.rawPath, "/api/collections/a%2Fb%3Fc%23d%25e%20f/a%2Fb%3Fc%23d%25e%20f");
    await waitForRequests(h, "GET", /^\/api\/collections\//, lists + 1);

    h.korva.on("POST", /^\/api\/collections\//, { body: {} });
    await page.click("#add-collection-btn");
    await page.fill("#collection-add-id", ODD_ID);
    await page.click("#collection-add-submit");
    const [added] = await waitForRequests(h, "POST", /^\/api\/collections\//);
    assert.equal(added.rawPath, "/api/collections/a%2Fb%3Fc%23d%25e%20f");

    // A refused removal leaves the list as it was and says so in the table card; the next fetch clears it.
    for (const [status, detail] of [[500, "nope"], [403, "Forbidden: not an admin"]]) {
      h.korva.on("DELETE", /^\/api\/collections\//, { status, body: { detail } });
      await page.click("#collections-list [data-remove]");
      await answerConfirm(page, true);
      await waitUntil(() => page.consoleLines.some((l) => l.text === `Failed to remove table: ${detail}`), "the console line");
      await page.waitForSelector("#collections-manager-card .error-message");
      assert.equal(await page.textContent("#collections-manager-card .error-message"), `Failed to remove table: ${detail}`, String(status));
      assert.equal(await page.isVisible("#collections-manager-card .error-message"), true);
      assert.equal((await rows(page)).length, 1, `${status}: the table stays listed`);
    }
    h.korva.on("DELETE", /^\/api\/collections\//, { body: {} });
    await page.click("#collections-list [data-remove]");
    await answerConfirm(page, true);
    await page.locator("#collections-manager-card .error-message").waitFor({ state: "detached" });
    await page.context().close();
  });

  test("after a reload the selection stays while the bridge is eligible and is lost when it is not", async () => {
    const start = new Date("2030-01-02T03:04:05Z");
    const page = await openTables({ clock: start });
    await select(page, "books");
    const revisit = async () => {
      await page.clock.fastForward(300001);
      await page.click('.nav-item[data-view="secrets"]');
      await page.click('.nav-item[data-view="collections"]');
    };
    await revisit();
    await waitForRequests(h, "GET", tablesPath("books"), 2);
    await waitUntil(async () => (await items(page)).find((i) => i[0] === "books")?.[2], "books selected again");

    h.korva.on("GET", "/api/templates", { body: { templates: [DISCOVER("NETSUITE")] } });
    const templateReads = sent(h, "GET", "/api/templates").length;
    await revisit();
    await waitForRequests(h, "GET", "/api/templates", templateReads + 1);
    await waitUntil(async () => (await items(page)).length === 1, "only ns-prod left");
    assert.deepEqual(await items(page), [["ns-prod", "NetSuite Production NETSUITE", false]]);
    assert.equal(await page.isVisible("#collections-manager-card"), false);
    assert.equal(sent(h, "GET", tablesPath("books")).length, 2);
    await page.context().close();
  });

  test("two bridges of one name in different systems are told apart", async () => {
    const page = await openTables({ bridges: [{ name: "prod", system: "NETSUITE" }, { name: "prod", system: "SAGE" }] });
    await page.click('.collections-bridge-item[data-system="SAGE"]');
    await page.waitForSelector("#collections-list .collections-table-row");
    assert.deepEqual((await items(page)).map((i) => i[2]), [false, true]);
    h.korva.on("POST", tablesPath("prod"), { body: {} });
    await page.click("#add-collection-btn");
    await page.fill("#collection-add-id", "ledger");
    await page.click("#collection-add-submit");
    const [added] = await waitForRequests(h, "POST", tablesPath("prod"));
    assert.equal(added.json().collections[0].container_id, "SAGE");
    await page.context().close();
  });

  test("hostile bridge and table texts stay text", async () => {
    const bridge = { name: `b${HOSTILE}`, system: "NETSUITE", display_name: `d${HOSTILE}` };
    const table = { collection_id: `id${HOSTILE}`, display_name: `n${HOSTILE}`, container_id: `c${HOSTILE}`, added_by: `u${HOSTILE}` };
    const page = await openTables({ bridges: [bridge], tables: [table] });
    assert.equal(await page.getAttribute(".collections-bridge-item", "data-bridge"), bridge.name);
    await page.click(".collections-bridge-item");
    await page.waitForSelector("#collections-list .collections-table-row");
    assert.equal(await page.textContent("#collections-manager-title"), `Tables — ${bridge.display_name}`);
    assert.deepEqual(await rows(page), [`n${HOSTILE} ID: id${HOSTILE} Container: c${HOSTILE} by u${HOSTILE}`]);
    assert.equal(await page.getAttribute("#collections-list [data-remove]", "data-remove"), table.collection_id);
    await page.click("#collections-list [data-remove]");
    const asked = await answerConfirm(page, false);
    assert.equal(asked.message, `Remove table "${isolated(table.collection_id)}" from this bridge?`);
    assert.deepEqual(await injectedImages(page, "#view-collections, #delete-confirm-modal"), { images: 0, pwned: null });
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });

  // ---------- failures, answers and clicks ----------

  test("a failed read is shown as a failure, never as \"no bridges\"", async () => {
    const cases = [
      { why: "templates 500", path: "/api/templates", reply: { status: 500, body: { detail: "store <down>" } },
        text: "Failed to load collections: store <down>" },
      { why: "bridges 403", path: "/api/bridges/status", reply: { status: 403, body: { detail: "Forbidden" } },
        text: "Failed to load collections: Forbidden" },
      { why: "bridges: a reset connection", path: "/api/bridges/status", reply: { destroy: true },
        text: /^Failed to load collections: .+/ },
    ];
    for (const c of cases) {
      h.reset();
      h.korva.on("GET", "/api/templates", { body: { templates: TEMPLATES } });
      h.korva.on("GET", "/api/bridges/status", { body: { bridges: BRIDGES } });
      h.korva.on("GET", c.path, c.reply);
      const page = await openView(h, "collections");
      await page.waitForSelector("#collections-bridge-selector p");
      const text = await page.textContent("#collections-bridge-selector p");
      if (c.text instanceof RegExp) assert.match(text, c.text, c.why);
      else assert.equal(text, c.text, c.why);
      assert.equal(await page.getAttribute("#collections-bridge-selector p", "class"), "error-message", c.why);
      await page.context().close();
    }
  });

  test("late answers of a former sign-in draw nothing", async () => {
    const late = held();
    h.korva.on("GET", tablesPath("ns-prod"), late.replyWith({ body: { collections: [{ collection_id: "a_secret_table" }] } }));
    const page = await openTables();
    await trackAnswers(page);
    await page.click('.collections-bridge-item[data-bridge="ns-prod"]');
    await waitForRequests(h, "GET", tablesPath("ns-prod"));
    await signInAgain(h, page, { as: ACCOUNT_B });
    await page.click('.nav-item[data-view="collections"]');
    await page.waitForSelector("#collections-bridge-selector .collections-bridge-item");
    late.release();
    await answered(page, `GET ${tablesPath("ns-prod")}`);
    assert.equal(await page.isVisible("#collections-manager-card"), false);
    assert.equal(await page.$eval("#view-collections", (v) => v.textContent.includes("a_secret_table")), false);

    // Of two bridges chosen one after the other, only the second one's tables are shown.
    const slow = held();
    h.korva.on("GET", tablesPath("ns-prod"), slow.replyWith({ body: { collections: [{ collection_id: "ns_table" }] } }));
    h.korva.on("GET", tablesPath("books"), { body: { collections: [{ collection_id: "books_table" }] } });
    await page.click('.collections-bridge-item[data-bridge="ns-prod"]');
    await page.click('.collections-bridge-item[data-bridge="books"]');
    await page.waitForSelector('#collections-list [data-remove="books_table"]');
    slow.release();
    await answered(page, `GET ${tablesPath("ns-prod")}`, 2);
    assert.deepEqual(await rows(page), ["books_table ID: books_table"]);
    await page.context().close();
  });

  test("Remove runs once until it ends: a second click while it runs removes nothing more", async () => {
    const page = await openTables();
    await select(page, "ns-prod");
    const late = held();
    h.korva.on("DELETE", /^\/api\/collections\//, late.replyWith({ body: {} }));
    await page.click('#collections-list [data-remove="item"]');
    await answerConfirm(page, true);
    await waitForRequests(h, "DELETE", /^\/api\/collections\//);
    await page.click('#collections-list [data-remove="item"]', { force: true });
    if (await page.isVisible("#delete-confirm-modal")) await page.click("#delete-confirm-ok");
    const lists = sent(h, "GET", tablesPath("ns-prod")).length;
    late.release();
    // The first removal's end: the tables fetched again.
    await waitForRequests(h, "GET", tablesPath("ns-prod"), lists + 1);
    assert.equal(sent(h, "DELETE", /^\/api\/collections\//).length, 1);
    await page.context().close();
  });

  test("the chosen bridge's tables and the add form open in view", async () => {
    const many = Array.from({ length: 120 }, (_, i) => ({ name: `ns-${i}`, system: "NETSUITE" }));
    const page = await openTables({ bridges: many });
    await page.click('.collections-bridge-item[data-bridge="ns-119"]');
    await page.waitForSelector("#collections-list .collections-table-row");
    assert.equal(await inView(page, "#collections-manager-title"), true, "the tables card");
    await page.evaluate(() => document.querySelector(".main-content").scrollTo(0, 0));
    await page.click("#add-collection-btn");
    assert.equal(await inView(page, "#collection-add-form"), true, "the add form");
    await page.context().close();
  });

  test("long names wrap inside the rows and are isolated, in the rows and the confirmation", async () => {
    const page = await openTables({ bridges: [{ ...NS, display_name: LONG_NAME }],
      tables: [{ collection_id: LONG_NAME, display_name: LONG_NAME }] });
    await checkLongText(page, { control: ".collections-bridge-item", text: ".collections-bridge-title" });
    await select(page, "ns-prod");
    await checkLongText(page, { control: "#collections-list [data-remove]", text: ".collections-table-info strong" });
    await page.click("#collections-list [data-remove]");
    const asked = await answerConfirm(page, false);
    assert.equal(asked.message, `Remove table "${isolated(LONG_NAME)}" from this bridge?`);
    await page.context().close();
  });
});
