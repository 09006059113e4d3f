// The Data Syncs view against the fake Korva server: the list, the definition form with its
// discovery cascade, key columns and mapping, saving and deleting, the preview with its diff, and
// execution with its result; plus the faults mended here (a stale discovery answer, custom
// containers that are not JSON, a held diff after a new preview or an edited source, deletions
// executed unasked with or without a diff id, the "Create Sync" button kept for a later Reader,
// the identifier pattern).
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { resizeWindow, useHarness } from "./harness.mjs";
import {
  ACCOUNT_B, HOSTILE, ODD_ID, allAnswered, answerConfirm, answered, dialogCount, held, injectedImages, isolated, openView, sent, signInAgain, trackAnswers, waitForRequests, waitUntil,
} from "./view_support.mjs";
import { LONG_WORD, TURNING_NAME, boxOf, clickTwice, deleteAgainWhileRunning, inSight, lateListAnswer, timesSent } from "./item_views_support.mjs";

const ORDERS = { sync_id: "orders", sync_name: "Orders", description: "Nightly orders", bridge_name: "prod",
  containers: ["shop"], collection: "orders", key_columns: ["id", { name: "region" }],
  column_mappings: [{ source: "order_id", target: "id" }, { source: "", target: "total" }],
  delete_missing: true, batch_size: 250, last_synced_at: "2030-01-01T10:00:00Z" };
const BARE = { sync_id: "bare", sync_name: "", description: null, bridge_name: "prod", containers: [], collection: "items",
  last_synced_at: "not a date" };
const NEVER = { sync_id: "never", sync_name: "Never run", bridge_name: "ns", containers: ["a", "b"], collection: "t" };
const SYNCS = [ORDERS, BARE, NEVER];
const BRIDGES = [{ name: "prod", system: "MSSQL" }, { name: "ns", system: "NETSUITE" }];

// A discover answer as rows of columns, under two databases.
const ROWS = [
  { Database: "shop", Table: "orders", Column: "id", DataType: "int", writable: false },
  { Database: "shop", Table: "orders", Column: "total", DataType: "decimal" },
  { Database: "shop", Table: "orders", Column: "region", DataType: "text" },
  { Database: "crm", Table: "people", Column: "email", DataType: "text" },
];
const SCHEMA = { containers: [{ name: "shop", display_name: "Shop DB" }, "crm"],
  collections: [{ name: "orders", container_id: "shop", id: "t-1" }, { name: "people", container_id: "crm" },
    { name: "shared", container_id: "" }],
  fields: [{ name: "id", collection_id: "t-1", writable: false }, { name: "total", collection_id: "orders" },
    { name: "audit_ts", collection_id: "*" }, { name: "email", collection_id: "people" }] };

const syncPath = (id, rest = "") => `/api/data-syncs/${encodeURIComponent(id)}${rest}`;

describe("the Data Syncs view", () => {
  const h = useHarness();

  async function openSyncs({ syncs = SYNCS, roles = ["Admin"], discover = { body: { result: { data: SCHEMA } } }, clock } = {}) {
    h.korva.roles = roles;
    h.korva.on("GET", "/api/data-syncs", { body: syncs });
    h.korva.on("GET", "/api/bridges/status", { body: { bridges: BRIDGES } });
    h.korva.on("POST", "/api/execute", discover);
    const page = await openView(h, "data-syncs", { clock });
    await page.waitForSelector("#data-syncs-list .sync-item, #data-syncs-list p");
    return page;
  }

  async function openCreate(page) {
    await page.click("#create-sync-btn");
    await page.waitForSelector("#sync-def-form");
  }

  async function openEdit(page, id) {
    await page.click(`.sync-edit-btn[data-sync-id="${id}"]`);
    await page.waitForSelector("#sync-def-form");
    await waitUntil(async () => !(await page.textContent("#sync-container-select")).includes("Discovering..."), "the preset");
  }

  const options = (page, select) => page.$$eval(`${select} option`, (o) => o.map((x) => [x.value, x.textContent]));
  const visible = (page, selector) => page.isVisible(selector);
  const mappingRows = (page) => page.$$eval("#sync-mapping-table .mapping-row", (rows) => rows.map((r) => ({
    index: r.dataset.index, button: r.querySelector(".remove-mapping-btn").dataset.index,
    source: r.querySelector(".mapping-source").value, target: r.querySelector(".mapping-target").value,
    readOnly: r.querySelector(".read-only-note") !== null,
  })));
  const keyBoxes = (page) => page.$$eval("#sync-key-columns .sync-key-col-cb", (b) => b.map((x) => [x.value, x.checked]));

  // Refresh reloads the list; the old items stay until the new answer is rendered.
  async function reloadList(page, syncs) {
    h.korva.on("GET", "/api/data-syncs", { body: syncs });
    await page.$$eval("#data-syncs-list .sync-item", (items) => items.forEach((i) => { i.dataset.stale = "1"; }));
    await page.click("#refresh-syncs-btn");
    await page.waitForSelector("#data-syncs-list .sync-item:not([data-stale])");
  }

  async function chooseBridge(page, bridge) {
    await page.selectOption("#sync-bridge-select", bridge);
    await waitUntil(async () => !(await page.textContent("#sync-container-select")).includes("Discovering..."), "discovery");
  }

  test("the list: texts, role buttons, the Create button set on every load, failures and Refresh", async () => {
    const page = await openSyncs();
    const items = await page.$$eval("#data-syncs-list .sync-item", (nodes) => nodes.map((n) => ({
      title: n.querySelector(".sync-item-title").textContent,
      target: n.querySelector(".sync-item-target").textContent,
      meta: n.querySelector(".sync-item-meta").textContent,
      buttons: [...n.querySelectorAll("button")].map((b) => b.textContent),
    })));
    const when = await page.evaluate(() => new Date("2030-01-01T10:00:00Z").toLocaleString());
    const all = ["Preview", "Execute", "Edit", "Delete"];
    assert.deepEqual(items, [
      { title: "Orders", target: "Nightly orders — Target: prod / shop / orders", meta: `Last synced: ${when} | Deletes enabled | Batch: 250`, buttons: all },
      { title: "bare", target: "Target: prod / items", meta: "Last synced: not a date", buttons: all },
      { title: "Never run", target: "Target: ns / a.b / t", meta: "Last synced: Never", buttons: all },
    ]);
    assert.equal(await visible(page, "#create-sync-btn"), true);

    // The same page, a later load for a user without the Admin role.
    h.korva.roles = ["User"];
    h.korva.on("GET", "/api/data-syncs", { body: { syncs: [ORDERS] } });
    await page.click("#refresh-cache-btn");
    await waitUntil(async () => (await page.$$("#data-syncs-list .sync-item")).length === 1, "the reloaded list");
    assert.equal(await visible(page, "#create-sync-btn"), false);
    assert.deepEqual(await page.$$eval(".sync-item button", (b) => b.map((x) => x.textContent)), ["Preview", "Execute"]);

    // Refresh reloads at once; a failed load stays in place of the list.
    h.korva.on("GET", "/api/data-syncs", { status: 503, body: { detail: "db down" } });
    await page.click("#refresh-syncs-btn");
    await page.waitForSelector("#data-syncs-list p.error-message");
    assert.equal(await page.textContent("#data-syncs-list"), "Failed to load syncs: db down");
    h.korva.on("GET", "/api/data-syncs", { body: { other: [] } });
    await page.click("#refresh-syncs-btn");
    await page.waitForSelector("#data-syncs-list p.empty-state");
    assert.equal(await page.textContent("#data-syncs-list"), "No syncs defined. Create one to get started.");
    await page.context().close();
  });

  test("the conversion of discover answers, as a table of shapes", async () => {
    const page = await openSyncs({ syncs: [] });
    const cases = [
      { name: "a schema is used unchanged", answer: { containers: ["x"], extra: 1 }, schema: { containers: ["x"], extra: 1 } },
      { name: "rows under two databases; a table under both keeps the last database",
        answer: [
          { Database: "a", Table: "t", Column: "c1", DataType: "int" },
          { database: "b", TABLE_NAME: "u", COLUMN_NAME: "c2", DATA_TYPE: "text", writable: false },
          { CATALOG: "b", table: "t", column: "c3", dataType: "bool" },
        ],
        schema: { containers: [{ name: "a" }, { name: "b" }],
          collections: [{ name: "t", container_id: "b" }, { name: "u", container_id: "b" }],
          fields: [
            { name: "c1", collection_id: "t", container: "a", type: "int" },
            { name: "c2", collection_id: "u", container: "b", type: "text", writable: false },
            { name: "c3", collection_id: "t", container: "b", type: "bool" },
          ] } },
      { name: "rows without a database: fields only", answer: { columns: [{ TABLE_NAME: "t", COLUMN_NAME: "c", DATA_TYPE: "int" }] },
        schema: { containers: [], collections: [], fields: [{ name: "c", collection_id: "t", type: "int" }] } },
      { name: "rows under tables; empty values skipped", answer: { tables: [{ Database: "", database: "d", Table: "t" }, { Column: "" }] },
        schema: { containers: [{ name: "d" }], collections: [{ name: "t", container_id: "d" }], fields: [] } },
      { name: "anything else is an empty schema", answer: { rows: [] }, schema: { containers: [], collections: [], fields: [] } },
      { name: "null too", answer: null, schema: { containers: [], collections: [], fields: [] } },
    ];
    for (const c of cases) {
      const schema = await page.evaluate((answer) => JSON.parse(JSON.stringify(DataSyncManager.convertDiscover(answer))), c.answer);
      assert.deepEqual(schema, c.schema, c.name);
    }
    await page.context().close();
  });

  test("the cascade: discovery request, containers, tables, columns from the schema, the cache and a failure", async () => {
    const page = await openSyncs({ clock: new Date("2030-01-02T03:04:05Z") });
    await openCreate(page);
    assert.equal(await page.textContent("#sync-form-title"), "Create Sync");
    assert.deepEqual(await options(page, "#sync-bridge-select"), [["", "-- Select Bridge --"], ["prod", "prod (MSSQL)"], ["ns", "ns (NETSUITE)"]]);
    assert.deepEqual(await options(page, "#sync-container-select"), [["", "-- Select a bridge first --"], ["__custom__", "Custom..."]]);
    assert.equal(await page.textContent("#sync-key-columns"), 'No columns discovered yet. Use "Discover Columns" above.');

    await chooseBridge(page, "ns");
    assert.deepEqual(sent(h, "POST", "/api/execute").map((r) => r.json()),
      [{ vyk: { system: "NETSUITE", job: "discover", inputs: { bridge_name: "ns" } } }]);
    assert.deepEqual(await options(page, "#sync-container-select"),
      [["", "-- Select Container --"], ["shop", "Shop DB"], ["crm", "crm"], ["__custom__", "Custom..."]]);
    await page.selectOption("#sync-container-select", "shop");
    assert.deepEqual(await options(page, "#sync-collection-select"),
      [["", "-- Select Collection --"], ["orders", "orders"], ["shared", "shared"], ["__custom__", "Custom..."]]);

    // A table's columns: its own fields by name or id, and the "*" fields of every table.
    await page.click("#add-mapping-row-btn");
    await page.fill("#sync-mapping-table .mapping-source", "typed");
    await page.selectOption("#sync-collection-select", "orders");
    assert.equal(await page.textContent("#discover-columns-status"), "Found 3 column(s) from schema.");
    assert.deepEqual(await keyBoxes(page), [["id", false], ["total", false], ["audit_ts", false]]);
    assert.deepEqual((await mappingRows(page)).map((r) => [r.source, r.target, r.readOnly]),
      [["", "id", true], ["", "total", false], ["", "audit_ts", false]]);
    assert.equal(await page.getAttribute("#sync-mapping-table .mapping-target", "title"), "This column is read-only and cannot be written to");

    // Custom choices show their fields exactly while chosen.
    await page.selectOption("#sync-collection-select", "__custom__");
    assert.equal(await visible(page, "#sync-collection-custom"), true);
    await page.selectOption("#sync-container-select", "__custom__");
    assert.equal(await visible(page, "#sync-containers-custom"), true);
    await page.selectOption("#sync-container-select", "crm");
    assert.equal(await visible(page, "#sync-containers-custom"), false);

    // Within five minutes the same bridge is not discovered again; after that it is.
    await page.selectOption("#sync-bridge-select", "");
    assert.deepEqual(await options(page, "#sync-collection-select"), [["", "-- Select a container first --"], ["__custom__", "Custom..."]]);
    await chooseBridge(page, "ns");
    assert.equal(sent(h, "POST", "/api/execute").length, 1);
    await page.clock.fastForward(300001);
    await chooseBridge(page, "ns");
    assert.equal(sent(h, "POST", "/api/execute").length, 2);

    h.korva.on("POST", "/api/execute", { status: 500, body: { detail: "driver missing" } });
    await chooseBridge(page, "prod");
    assert.deepEqual(await options(page, "#sync-container-select"), [["", "Discovery failed"], ["__custom__", "Custom..."]]);
    await page.context().close();
  });

  test("a second bridge chosen while the first is discovered keeps its own containers", async () => {
    const page = await openSyncs();
    h.korva.on("POST", "/api/execute", (record) => (record.json().vyk.inputs.bridge_name === "prod"
      ? { delay: 600, body: { result: { data: { containers: ["prod-db"] } } } }
      : { body: { result: { data: { containers: ["ns-db"] } } } }));
    await openCreate(page);
    await trackAnswers(page);
    await page.selectOption("#sync-bridge-select", "prod");
    await page.selectOption("#sync-bridge-select", "ns");
    await waitForRequests(h, "POST", "/api/execute", 2);
    await waitUntil(async () => (await options(page, "#sync-container-select")).some(([v]) => v === "ns-db"), "ns containers");
    // prod's late containers have been answered and taken in.
    await allAnswered(page, "POST /api/execute");
    assert.deepEqual(await options(page, "#sync-container-select"), [["", "-- Select Container --"], ["ns-db", "ns-db"], ["__custom__", "Custom..."]]);
    await page.context().close();
  });

  test("edit presets: a matching container and table, no match, a custom table, a failed discovery saved unchanged", async () => {
    const page = await openSyncs({ discover: { body: { result: { data: ROWS } } }, clock: new Date("2030-01-02T03:04:05Z") });
    const targets = async () => ({
      container: await page.inputValue("#sync-container-select"), containersText: await page.inputValue("#sync-containers-custom"),
      containersShown: await visible(page, "#sync-containers-custom"), table: await page.inputValue("#sync-collection-select"),
      tableText: await page.inputValue("#sync-collection-custom"), tableShown: await visible(page, "#sync-collection-custom"),
    });
    const close = () => page.click("#cancel-sync-form-btn");

    await openEdit(page, "orders");
    assert.equal(await page.textContent("#sync-form-title"), "Edit Sync");
    assert.equal(await page.getAttribute("#sync-id-input", "readonly"), "");
    assert.equal(await page.textContent("#save-sync-btn"), "Save Changes");
    assert.deepEqual(await targets(), { container: "shop", containersText: '["shop"]', containersShown: false,
      table: "orders", tableText: "orders", tableShown: false });
    assert.deepEqual(await keyBoxes(page), [["id", true], ["region", true]]);
    assert.deepEqual((await mappingRows(page)).map((r) => [r.source, r.target]), [["order_id", "id"], ["", "total"]]);
    assert.equal(await page.inputValue("#sync-batch-size"), "250");
    assert.equal(await page.isChecked("#sync-delete-missing"), true);
    await close();

    // ["a", "b"] joins to a.b, which no discovered container is.
    await openEdit(page, "never");
    assert.deepEqual(await targets(), { container: "__custom__", containersText: '["a","b"]', containersShown: true,
      table: "", tableText: "t", tableShown: false });
    await close();

    await reloadList(page, [{ ...ORDERS, collection: "legacy_orders" }]);
    await openEdit(page, "orders");
    assert.deepEqual(await targets(), { container: "shop", containersText: '["shop"]', containersShown: false,
      table: "__custom__", tableText: "legacy_orders", tableShown: true });
    await close();

    // Discovery fails (the cached schemas have grown old): both targets stand on Custom... and
    // are saved as they were.
    await reloadList(page, [{ ...BARE, sync_name: "Bare" }, { ...NEVER, bridge_name: "gone" }]);
    h.korva.on("POST", "/api/execute", { status: 500, body: { detail: "no driver" } });
    await page.clock.fastForward(300001);
    await openEdit(page, "never");
    assert.equal(sent(h, "POST", "/api/execute").at(-1).json().vyk.system, "MSSQL", "a bridge not in the list is asked as MSSQL");
    assert.deepEqual(await options(page, "#sync-container-select"), [["", "Discovery failed"], ["__custom__", "Custom..."]]);
    assert.deepEqual(await targets(), { container: "__custom__", containersText: '["a","b"]', containersShown: true,
      table: "__custom__", tableText: "t", tableShown: true });
    await close();

    h.korva.on("PUT", syncPath("bare"), { body: {} });
    await openEdit(page, "bare");
    assert.deepEqual(await targets(), { container: "__custom__", containersText: "[]", containersShown: true,
      table: "__custom__", tableText: "items", tableShown: true });
    await page.click("#save-sync-btn");
    const [put] = await waitForRequests(h, "PUT", syncPath("bare"));
    assert.deepEqual(put.json(), { sync_id: "bare", sync_name: "Bare", description: null, bridge_name: "prod",
      containers: [], collection: "items", key_columns: [], column_mappings: [], delete_missing: false, batch_size: 500 });
    await page.waitForSelector("#data-syncs-list-section:not(.hidden)");
    assert.equal(await visible(page, "#sync-form-section"), false);
    await page.context().close();
  });

  test("custom containers that are not a JSON list of texts are refused by Save and Discover Columns", async () => {
    const page = await openSyncs();
    await openCreate(page);
    await page.fill("#sync-id-input", "s1");
    await page.fill("#sync-name-input", "S1");
    await chooseBridge(page, "prod");
    await page.selectOption("#sync-container-select", "__custom__");
    await page.selectOption("#sync-collection-select", "__custom__");
    await page.fill("#sync-collection-custom", " Orders ");
    const refusal = /^Custom containers must be a JSON array of texts, for example \["mydb\.dbo"\]/;
    for (const [index, text] of ["mydb.dbo", '{"db": "x"}', "[1, 2]"].entries()) {
      await page.fill("#sync-containers-custom", text);
      await page.click("#discover-columns-btn");
      assert.match(await page.textContent("#discover-columns-status"), refusal, text);
      await page.click("#save-sync-btn");
      await dialogCount(page, index + 1);
      assert.match(page.dialogs[index].message, refusal, text);
    }
    assert.equal(sent(h, "POST", "/api/data-syncs/discover-target").length, 0);
    assert.equal(sent(h, "POST", "/api/data-syncs").length, 0);
    assert.equal(await visible(page, "#sync-form-section"), true);
    assert.equal(await page.textContent("#save-sync-btn"), "Create Sync");

    h.korva.on("POST", "/api/data-syncs/discover-target", { body: { columns: ["id", "note"],
      fields: [{ name: "id", writable: true }, { name: "note", writable: false }] } });
    await page.fill("#sync-containers-custom", ' ["mydb", "dbo"] ');
    await page.click("#discover-columns-btn");
    await waitUntil(async () => (await page.textContent("#discover-columns-status")) === "Found 2 column(s).", "the columns");
    assert.deepEqual(sent(h, "POST", "/api/data-syncs/discover-target")[0].json(),
      { bridge_name: "prod", containers: ["mydb", "dbo"], collection: "Orders" });
    // An empty text is an empty list.
    await page.fill("#sync-containers-custom", "  ");
    await page.click("#discover-columns-btn");
    await waitForRequests(h, "POST", "/api/data-syncs/discover-target", 2);
    assert.deepEqual(sent(h, "POST", "/api/data-syncs/discover-target")[1].json().containers, []);
    await page.context().close();
  });

  test("Discover Columns and Auto-Map: statuses, the mapping filled only while empty, rows added and removed", async () => {
    const page = await openSyncs();
    await openCreate(page);
    await page.click("#discover-columns-btn");
    assert.equal(await page.textContent("#discover-columns-status"), "Bridge and collection are required.");
    await page.click("#auto-map-btn");
    assert.equal(await page.textContent("#mapping-status"), "Discover columns first.");
    assert.equal(await page.textContent("#sync-mapping-table tbody"), 'No mappings defined. Use "Auto-Map" or "+ Add Row".');

    await chooseBridge(page, "prod");
    await page.selectOption("#sync-container-select", "shop");
    await page.selectOption("#sync-collection-select", "__custom__");
    await page.fill("#sync-collection-custom", "plain_table");
    h.korva.on("POST", "/api/data-syncs/discover-target", { body: { columns: ["a", "b", "c"], fields: [{ name: "b", writable: false }] } });
    await page.click("#discover-columns-btn");
    await waitUntil(async () => (await page.textContent("#discover-columns-status")) === "Found 3 column(s).", "three columns");
    assert.deepEqual(await keyBoxes(page), [["a", false], ["b", false], ["c", false]]);
    assert.deepEqual(await mappingRows(page), [
      { index: "0", button: "0", source: "", target: "a", readOnly: false },
      { index: "1", button: "1", source: "", target: "b", readOnly: true },
      { index: "2", button: "2", source: "", target: "c", readOnly: false },
    ]);
    await page.click('#sync-mapping-table .remove-mapping-btn[data-index="1"]');
    assert.deepEqual((await mappingRows(page)).map((r) => [r.index, r.button, r.target]), [["0", "0", "a"], ["1", "1", "c"]]);
    await page.click("#add-mapping-row-btn");
    assert.deepEqual((await mappingRows(page)).map((r) => [r.index, r.target, r.readOnly]), [["0", "a", false], ["1", "c", false], ["2", "", false]]);

    // The mapping has values now: a second discovery leaves it alone.
    h.korva.on("POST", "/api/data-syncs/discover-target", { body: { columns: ["x"], fields: [] } });
    await page.click("#discover-columns-btn");
    await waitUntil(async () => (await page.textContent("#discover-columns-status")) === "Found 1 column(s).", "one column");
    assert.equal((await mappingRows(page)).length, 3);
    assert.deepEqual(await keyBoxes(page), [["x", false]]);

    const cases = [
      { reply: { body: { mappings: [{ source: "src_a", target: "a" }, { source: "src_c", target: "c" }] } }, status: "Mapped 2 column(s).",
        rows: [["src_a", "a"], ["src_c", "c"]] },
      { reply: { body: { mappings: [] } }, status: "No suggestions returned.", rows: [["src_a", "a"], ["src_c", "c"]] },
      { reply: { status: 500, body: { detail: "model busy" } }, status: "Failed: model busy", rows: [["src_a", "a"], ["src_c", "c"]] },
    ];
    for (const [index, c] of cases.entries()) {
      h.korva.on("POST", "/api/data-syncs/suggest-mapping", c.reply);
      await page.click("#auto-map-btn");
      await waitForRequests(h, "POST", "/api/data-syncs/suggest-mapping", index + 1);
      await waitUntil(async () => (await page.textContent("#mapping-status")) === c.status, c.status);
      assert.deepEqual((await mappingRows(page)).map((r) => [r.source, r.target]), c.rows);
    }
    assert.deepEqual(sent(h, "POST", "/api/data-syncs/suggest-mapping")[0].json(), { target_columns: ["a", "c"] });

    h.korva.on("POST", "/api/data-syncs/discover-target", { status: 404, body: { detail: "no such table" } });
    await page.click("#discover-columns-btn");
    await waitUntil(async () => (await page.textContent("#discover-columns-status")) === "Failed: no such table", "the failure");
    await page.context().close();
  });

  test("saving: the body with its defaults, mapping rows kept and dropped, the browser's and the script's checks", async () => {
    const page = await openSyncs();
    await openCreate(page);
    assert.equal(await page.getAttribute("#sync-id-input", "pattern"), "[a-z0-9_\\-]+");
    const validity = (selector, value) => page.$eval(selector, (input, v) => {
      input.value = v;
      return { pattern: input.validity.patternMismatch, under: input.validity.rangeUnderflow, over: input.validity.rangeOverflow };
    }, value);
    assert.deepEqual([await validity("#sync-id-input", "orders-eu_2"), await validity("#sync-id-input", "Orders"),
      await validity("#sync-id-input", "a b")].map((v) => v.pattern), [false, true, true]);
    assert.deepEqual([await validity("#sync-batch-size", "0"), await validity("#sync-batch-size", "10001"),
      await validity("#sync-batch-size", "10000")].map((v) => [v.under, v.over]), [[true, false], [false, true], [false, false]]);

    await page.fill("#sync-id-input", "new-sync");
    await page.fill("#sync-name-input", " New ");
    await chooseBridge(page, "prod");
    await page.selectOption("#sync-container-select", "shop");
    await page.selectOption("#sync-collection-select", "orders");
    await page.check('.sync-key-col-cb[value="id"]');
    const sources = await page.$$("#sync-mapping-table .mapping-source");
    await sources[0].fill(" order_id ");
    await page.fill('#sync-mapping-table .mapping-row[data-index="1"] .mapping-target', "");
    await page.click("#add-mapping-row-btn");
    await page.fill('#sync-mapping-table .mapping-row[data-index="3"] .mapping-source', "only_source");
    await page.click("#add-mapping-row-btn");
    await page.fill("#sync-batch-size", "");
    h.korva.on("POST", "/api/data-syncs", { status: 409, body: { detail: "exists" } });
    await page.click("#save-sync-btn");
    await dialogCount(page, 1);
    assert.equal(page.dialogs[0].message, "Failed to save sync: exists");
    assert.equal(await visible(page, "#sync-form-section"), true);
    assert.equal(await page.textContent("#save-sync-btn"), "Create Sync");
    assert.deepEqual(sent(h, "POST", "/api/data-syncs")[0].json(), {
      sync_id: "new-sync", sync_name: "New", description: null, bridge_name: "prod", containers: ["shop"], collection: "orders",
      key_columns: ["id"], column_mappings: [{ source: "order_id", target: "id" }, { source: "", target: "audit_ts" },
        { source: "only_source", target: "" }],
      delete_missing: false, batch_size: 500,
    });

    // With the browser's validation out of the way the script still refuses a bad id and no table.
    await page.$eval("#sync-def-form", (form) => { form.noValidate = true; });
    await page.fill("#sync-id-input", "Bad Id");
    await page.click("#save-sync-btn");
    await dialogCount(page, 2);
    assert.equal(page.dialogs[1].message, "Sync ID: Unique slug (lowercase, hyphens, underscores)");
    await page.fill("#sync-id-input", "new-sync");
    await page.selectOption("#sync-collection-select", "");
    await page.click("#save-sync-btn");
    await dialogCount(page, 3);
    assert.equal(page.dialogs[2].message, "Collection is required.");
    assert.equal(sent(h, "POST", "/api/data-syncs").length, 1);

    h.korva.on("POST", "/api/data-syncs", { body: {} });
    await page.selectOption("#sync-collection-select", "orders");
    await page.fill("#sync-batch-size", "0");
    await page.fill("#sync-description-input", "  daily  ");
    const lists = sent(h, "GET", "/api/data-syncs").length;
    await page.click("#save-sync-btn");
    await page.waitForSelector("#data-syncs-list-section:not(.hidden)");
    const saved = sent(h, "POST", "/api/data-syncs")[1].json();
    assert.deepEqual([saved.batch_size, saved.description], [500, "daily"]);
    await waitForRequests(h, "GET", "/api/data-syncs", lists + 1);
    await page.context().close();
  });

  test("deleting asks first; odd sync ids reach every path as one segment", async () => {
    const odd = { ...ORDERS, sync_id: ODD_ID, sync_name: "" };
    const page = await openSyncs({ syncs: [odd] });
    await page.click(".sync-delete-btn");
    assert.deepEqual(await answerConfirm(page, false),
      { title: "Delete Sync", message: `Delete sync "${isolated(ODD_ID)}"? This cannot be undone.`, ok: "Delete" });
    await page.waitForTimeout(100);
    assert.equal(sent(h, "DELETE", /^\/api\/data-syncs\//).length, 0);
    h.korva.on("DELETE", /^\/api\/data-syncs\//, { status: 403, body: { detail: "Admins only" } });
    await page.click(".sync-delete-btn");
    await answerConfirm(page, true);
    await dialogCount(page, 1);
    assert.equal(page.dialogs[0].message, "Failed to delete sync: Admins only");
    h.korva.on("DELETE", /^\/api\/data-syncs\//, { body: {} });
    const lists = sent(h, "GET", "/api/data-syncs").length;
    await page.click(".sync-delete-btn");
    await answerConfirm(page, true);
    await waitForRequests(h, "GET", "/api/data-syncs", lists + 1);

    h.korva.on("PUT", /^\/api\/data-syncs\//, { body: {} });
    h.korva.on("POST", /^\/api\/data-syncs\/.+\/(preview|execute)$/, { body: { diff_id: ODD_ID, inserts: 1 } });
    h.korva.on("GET", /^\/api\/data-syncs\/.+\/diff\//, { body: { rows: [] } });
    await openEdit(page, ODD_ID);
    await page.fill("#sync-name-input", "Odd");
    await page.click("#save-sync-btn");
    await waitForRequests(h, "PUT", /^\/api\/data-syncs\//);
    await page.waitForSelector("#data-syncs-list-section:not(.hidden)");
    await page.click(".sync-preview-btn");
    await page.fill("#sync-paste-data", "[]");
    await page.click("#run-preview-btn");
    await page.waitForSelector("#sync-execute-area:not(.hidden)");
    await page.click('.sync-diff-stat[data-category="inserts"]');
    await waitForRequests(h, "GET", /\/diff\//);
    await page.click("#execute-sync-btn");
    await waitForRequests(h, "POST", /\/data-syncs\/.+\/execute$/);
    const seg = "a%2Fb%3Fc%23d%25e%20f";
    assert.deepEqual([
      ...sent(h, "DELETE", /^\/api\/data-syncs\//), ...sent(h, "PUT", /^\/api\/data-syncs\//),
      ...sent(h, "POST", /\/preview$/), ...sent(h, "GET", /\/diff\//), ...sent(h, "POST", /\/data-syncs\/.+\/execute$/),
    ].map((r) => `${r.method} ${r.rawPath}`), [
      `DELETE /api/data-syncs/${seg}`, `DELETE /api/data-syncs/${seg}`, `PUT /api/data-syncs/${seg}`,
      `POST /api/data-syncs/${seg}/preview`, `GET /api/data-syncs/${seg}/diff/${seg}?category=inserts`,
      `POST /api/data-syncs/${seg}/execute`,
    ]);
    await page.context().close();
  });

  test("preview: the inputs refused, the bodies sent, the summary and the rows of a category", async () => {
    const page = await openSyncs();
    await page.click('.sync-execute-btn[data-sync-id="orders"]');
    await page.waitForSelector("#sync-preview-section:not(.hidden)");
    assert.equal(await visible(page, "#data-syncs-list-section"), false);
    assert.equal(await page.textContent("#sync-preview-title"), "Preview: Orders");
    const status = () => page.textContent("#sync-preview-status");
    const refused = [
      ["paste", {}, "Paste some JSON data first."],
      ["paste", { "#sync-paste-data": "[{id: 1}]" }, /^Invalid JSON: /],
      ["report", {}, "Report ID is required."],
      ["report", { "#sync-report-id": "r1", "#sync-report-params": "{x}" }, /^Invalid parameters JSON: /],
      ["file_ref", {}, "File reference name is required."],
    ];
    for (const [type, fill, message] of refused) {
      await page.selectOption("#sync-source-type", type);
      for (const selector of ["#sync-paste-data", "#sync-report-id", "#sync-report-params", "#sync-file-ref-name"]) {
        await page.$eval(selector, (e, v) => { e.value = v; }, fill[selector] ?? "");
      }
      assert.deepEqual(await page.$$eval(".sync-source-part", (p) => p.filter((x) => !x.classList.contains("hidden")).map((x) => x.dataset.source)), [type]);
      await page.click("#run-preview-btn");
      if (message instanceof RegExp) assert.match(await status(), message);
      else assert.equal(await status(), message);
    }
    assert.equal(sent(h, "POST", syncPath("orders", "/preview")).length, 0);

    h.korva.on("POST", syncPath("orders", "/preview"), { body: { diff_id: "d1", inserts: 2, updates: 1, unchanged: 9 } });
    const accepted = [
      ["paste", { "#sync-paste-data": " {} " }, { source_type: "paste", data: {} }],
      ["report", { "#sync-report-id": " r1 ", "#sync-report-params": '{"year": 2030}' }, { source_type: "report", report_id: "r1", parameters: { year: 2030 } }],
      ["report", { "#sync-report-id": "r2" }, { source_type: "report", report_id: "r2" }],
      ["file_ref", { "#sync-file-ref-name": "ref" }, { source_type: "file_ref", file_ref_name: "ref" }],
    ];
    for (const [index, [type, fill, body]] of accepted.entries()) {
      await page.selectOption("#sync-source-type", type);
      for (const selector of ["#sync-paste-data", "#sync-report-id", "#sync-report-params", "#sync-file-ref-name"]) {
        await page.$eval(selector, (e, v) => { e.value = v; }, fill[selector] ?? "");
      }
      await page.click("#run-preview-btn");
      await waitForRequests(h, "POST", syncPath("orders", "/preview"), index + 1);
      await page.waitForSelector("#sync-execute-area:not(.hidden)");
      assert.deepEqual(sent(h, "POST", syncPath("orders", "/preview"))[index].json(), body);
    }
    assert.equal(await status(), "");
    const tiles = await page.$$eval("#sync-diff-summary .sync-stat", (t) => t.map((x) => [x.textContent.replace(/\s+/g, " ").trim(), x.classList.contains("sync-diff-stat")]));
    assert.deepEqual(tiles, [["+2 Inserts", true], ["~1 Updates", true], ["-0 Deletes", true], ["=9 Unchanged", false]]);

    const detail = () => page.textContent("#sync-diff-detail h4");
    h.korva.on("GET", syncPath("orders", "/diff/d1"), (record) => {
      const category = record.searchParams.get("category");
      if (category === "inserts") return { body: { rows: [{ id: 1, name: "A", extra: { k: 1 } }, { id: 2, name: null }] } };
      if (category === "updates") return { body: { rows: [{ id: 3 }] } };
      return { status: 500, body: { detail: "diff expired" } };
    });
    await page.click('.sync-diff-stat[data-category="inserts"] .sync-stat-label');
    await waitUntil(async () => (await detail()) === "Inserts (2 rows)", "the inserts");
    assert.deepEqual(await page.$$eval("#sync-diff-detail tr", (r) => r.map((x) => [...x.children].map((c) => c.textContent))),
      [["id", "name", "extra"], ["1", "A", '{"k":1}'], ["2", "", ""]]);
    await page.click('.sync-diff-stat[data-category="updates"]');
    await waitUntil(async () => (await detail()) === "Updates (1 row)", "the updates");
    await page.click('.sync-diff-stat[data-category="deletes"]');
    await waitUntil(async () => (await page.textContent("#sync-diff-detail")) === "Failed to load diff detail: diff expired", "the failure");
    h.korva.on("GET", syncPath("orders", "/diff/d1"), { body: { rows: [] } });
    await page.click('.sync-diff-stat[data-category="deletes"]');
    await waitUntil(async () => (await page.textContent("#sync-diff-detail")) === "DeletesNo rows in this category.", "no rows");

    await page.click("#cancel-sync-preview-btn");
    assert.equal(await visible(page, "#data-syncs-list-section"), true);
    assert.equal(await visible(page, "#sync-preview-section"), false);
    await page.context().close();
  });

  test("execution: the held diff sent twice, deletions asked first, a new preview drops the diff, the results", async () => {
    const page = await openSyncs();
    await page.click('.sync-preview-btn[data-sync-id="orders"]');
    await page.waitForSelector("#sync-preview-section:not(.hidden)");
    const preview = async (reply, text = "[]") => {
      h.korva.on("POST", syncPath("orders", "/preview"), reply);
      const before = sent(h, "POST", syncPath("orders", "/preview")).length;
      await page.fill("#sync-paste-data", text);
      await page.click("#run-preview-btn");
      await waitForRequests(h, "POST", syncPath("orders", "/preview"), before + 1);
    };
    const execute = async () => {
      const before = sent(h, "POST", syncPath("orders", "/execute")).length;
      await page.click("#execute-sync-btn");
      await waitForRequests(h, "POST", syncPath("orders", "/execute"), before + 1);
      await page.waitForSelector("#sync-results-section:not(.hidden)");
      return sent(h, "POST", syncPath("orders", "/execute")).at(-1).json();
    };

    h.korva.on("POST", syncPath("orders", "/execute"), { body: { inserts: 3, updates: 1, deletes: 0, errors: 0, duration_ms: 1234 } });
    await preview({ body: { diff_id: "d-1", inserts: 3, updates: 1, deletes: 0 } });
    await page.waitForSelector("#sync-execute-area:not(.hidden)");
    const lists = sent(h, "GET", "/api/data-syncs").length;
    assert.deepEqual(await execute(), { diff_id: "d-1" });
    assert.deepEqual(await execute(), { diff_id: "d-1" });
    await waitForRequests(h, "GET", "/api/data-syncs", lists + 2);
    assert.equal(await page.textContent("#sync-results-container .sync-duration"), "Duration: 1.23s");

    // A failed re-preview drops the held diff and hides Execute.
    await preview({ status: 500, body: { detail: "source gone" } });
    await waitUntil(async () => (await page.textContent("#sync-preview-status")) === "Preview failed: source gone", "the failure");
    assert.equal(await visible(page, "#sync-execute-area"), false);
    assert.equal(await visible(page, "#sync-diff-summary"), false);
    // So does an edited source that is refused before anything is sent.
    await preview({ body: { diff_id: "d-2", deletes: 4 } });
    await page.waitForSelector("#sync-execute-area:not(.hidden)");
    await page.fill("#sync-paste-data", "[{broken");
    await page.click("#run-preview-btn");
    assert.equal(await visible(page, "#sync-execute-area"), false);

    // A diff with deletions asks before it is applied.
    await preview({ body: { diff_id: "d-3", inserts: 0, updates: 0, deletes: 4, unchanged: 1 } });
    await page.waitForSelector("#sync-execute-area:not(.hidden)");
    const executions = sent(h, "POST", syncPath("orders", "/execute")).length;
    await page.click("#execute-sync-btn");
    assert.deepEqual(await answerConfirm(page, false),
      { title: "Execute Sync", message: "This sync deletes 4 rows from the target table. Execute it?", ok: "Execute" });
    await page.waitForTimeout(100);
    assert.equal(sent(h, "POST", syncPath("orders", "/execute")).length, executions);
    assert.equal(await page.textContent("#delete-confirm-ok"), "Delete", "the caption is restored");

    const results = [
      { reply: { body: { inserts: 1, updates: 2, deletes: 4, errors: 2, duration: 2,
        error_details: [{ row: 7, message: "bad date" }, { error: "constraint" }, { other: 1 }, "plain"] } },
      tiles: ["+1 Inserted", "~2 Updated", "-4 Deleted", "2 Errors"], duration: "Duration: 2s",
      details: ["Row 7: bad date", "constraint", '{"other":1}', "plain"] },
      { reply: { body: { inserts: 0, errors: 0 } }, tiles: ["+0 Inserted", "~0 Updated", "-0 Deleted"], duration: "Duration: N/A", details: [] },
      { reply: { status: 409, body: { detail: "diff already applied" } }, error: "diff already applied" },
    ];
    for (const c of results) {
      h.korva.on("POST", syncPath("orders", "/execute"), c.reply);
      const before = sent(h, "POST", syncPath("orders", "/execute")).length;
      await page.click("#execute-sync-btn");
      await answerConfirm(page, true);
      await waitForRequests(h, "POST", syncPath("orders", "/execute"), before + 1);
      assert.deepEqual(sent(h, "POST", syncPath("orders", "/execute")).at(-1).json(), { diff_id: "d-3" });
      if (c.error) {
        await waitUntil(async () => (await page.textContent("#sync-results-container")).trim() === c.error, "the error alone");
        continue;
      }
      await waitUntil(async () => (await page.$$eval("#sync-results-container .sync-stat", (t) => t.map((x) => x.textContent.replace(/\s+/g, " ").trim()))).join() === c.tiles.join(), c.tiles.join());
      assert.equal(await page.textContent("#sync-results-container .sync-duration"), c.duration);
      assert.deepEqual(await page.$$eval("#sync-results-container .sync-error-line", (l) => l.map((x) => x.textContent)), c.details);
      assert.equal(await visible(page, "#sync-results-container h4"), c.details.length > 0);
    }
    await page.click("#close-sync-results-btn");
    assert.equal(await visible(page, "#sync-results-section"), false);
    assert.equal(await visible(page, "#sync-preview-section"), true);
    await page.context().close();
  });

  test("deletions counted by the preview are asked about, with or without a diff id", async () => {
    const cases = [
      { why: "a held diff", preview: { diff_id: "d-9", deletes: 2 }, asked: "This sync deletes 2 rows from the target table. Execute it?",
        body: { diff_id: "d-9" } },
      { why: "no diff id", preview: { inserts: 1, deletes: 500 }, asked: "This sync deletes 500 rows from the target table. Execute it?",
        body: { source_type: "paste", data: [{ id: 1 }] } },
      { why: "no diff id, the count as text", preview: { deletes: "1" }, asked: "This sync deletes 1 row from the target table. Execute it?",
        body: { source_type: "paste", data: [{ id: 1 }] } },
      { why: "no diff id and no deletions", preview: { inserts: 1, deletes: 0 }, body: { source_type: "paste", data: [{ id: 1 }] } },
    ];
    for (const c of cases) {
      h.reset();
      const page = await openSyncs();
      h.korva.on("POST", syncPath("orders", "/preview"), { body: c.preview });
      h.korva.on("POST", syncPath("orders", "/execute"), { body: { inserts: 1, deletes: 0 } });
      await page.click('.sync-execute-btn[data-sync-id="orders"]');
      await page.waitForSelector("#sync-preview-section:not(.hidden)");
      await page.fill("#sync-paste-data", '[{"id": 1}]');
      await page.click("#run-preview-btn");
      await page.waitForSelector("#sync-execute-area:not(.hidden)");
      assert.equal(await page.textContent(".sync-stat-deletes .sync-stat-value"), `-${c.preview.deletes}`, c.why);
      const before = sent(h, "POST", syncPath("orders", "/execute")).length;
      if (c.asked) {
        await page.click("#execute-sync-btn");
        // Whichever comes first: the question, or an execution sent unasked.
        await waitUntil(async () => sent(h, "POST", syncPath("orders", "/execute")).length > before
          || visible(page, "#delete-confirm-modal"), "the question or an execution");
        assert.equal(sent(h, "POST", syncPath("orders", "/execute")).length, before, `${c.why}: executed unasked`);
        assert.deepEqual(await answerConfirm(page, false), { title: "Execute Sync", message: c.asked, ok: "Execute" }, c.why);
        // Cancel ends it: the button is free again and nothing was executed.
        await page.waitForSelector("#execute-sync-btn:not([disabled])");
        assert.equal(sent(h, "POST", syncPath("orders", "/execute")).length, before, c.why);
        assert.equal(await visible(page, "#sync-results-section"), false, c.why);
      }
      await page.click("#execute-sync-btn");
      if (c.asked) await answerConfirm(page, true);
      const executed = await waitForRequests(h, "POST", syncPath("orders", "/execute"), before + 1);
      assert.deepEqual(executed.slice(before).map((r) => r.json()), [c.body], c.why);
      await page.waitForSelector("#sync-results-section:not(.hidden)");
      assert.equal(await visible(page, "#delete-confirm-modal"), false, c.why);
      await page.context().close();
    }
  });

  test("any change of the previewed source drops the preview: Execute applies only what the summary on screen shows", async () => {
    const fillAll = async (page, fields) => {
      for (const [selector, value] of Object.entries(fields)) await page.fill(selector, value);
    };
    const cases = [
      { why: "pasted rows replaced by [], no diff id", first: { inserts: 2, deletes: 0 },
        source: { "#sync-paste-data": '[{"id": 1}, {"id": 2}]' }, change: (page) => page.fill("#sync-paste-data", "[]"),
        second: { deletes: 2 }, body: { source_type: "paste", data: [] }, asked: true },
      { why: "pasted rows replaced, with a diff id", first: { diff_id: "d-1", inserts: 2 },
        source: { "#sync-paste-data": '[{"id": 1}, {"id": 2}]' }, change: (page) => page.fill("#sync-paste-data", '[{"id": 3}]'),
        second: { diff_id: "d-2", inserts: 1 }, body: { diff_id: "d-2" } },
      { why: "a character typed into the pasted rows", first: { inserts: 1 },
        source: { "#sync-paste-data": '[{"id": 1}]' },
        change: async (page) => {
          await page.focus("#sync-paste-data");
          await page.keyboard.press("End");
          await page.keyboard.type(" ");
        },
        second: { inserts: 1 }, body: { source_type: "paste", data: [{ id: 1 }] } },
      { why: "the source type switched", first: { diff_id: "d-1", inserts: 2 },
        source: { "#sync-paste-data": '[{"id": 1}]' }, change: (page) => page.selectOption("#sync-source-type", "report"),
        next: (page) => page.fill("#sync-report-id", "sales"),
        second: { inserts: 5 }, body: { source_type: "report", report_id: "sales" } },
      { why: "the report id edited", type: "report", first: { diff_id: "d-1" }, source: { "#sync-report-id": "sales" },
        change: (page) => page.fill("#sync-report-id", "costs"), second: { diff_id: "d-2" }, body: { diff_id: "d-2" } },
      { why: "the report parameters edited", type: "report", first: { inserts: 1 },
        source: { "#sync-report-id": "sales", "#sync-report-params": '{"year": 2029}' },
        change: (page) => page.fill("#sync-report-params", '{"year": 2030}'), second: { inserts: 1 },
        body: { source_type: "report", report_id: "sales", parameters: { year: 2030 } } },
      { why: "the file reference name edited", type: "file_ref", first: { diff_id: "d-1" }, source: { "#sync-file-ref-name": "ref_a" },
        change: (page) => page.fill("#sync-file-ref-name", "ref_b"), second: { inserts: 1 },
        body: { source_type: "file_ref", file_ref_name: "ref_b" } },
    ];
    for (const c of cases) {
      h.reset();
      const page = await openSyncs();
      h.korva.on("POST", syncPath("orders", "/execute"), { body: { inserts: 1, deletes: 0 } });
      await page.click('.sync-preview-btn[data-sync-id="orders"]');
      await page.waitForSelector("#sync-preview-section:not(.hidden)");
      if (c.type) await page.selectOption("#sync-source-type", c.type);
      await fillAll(page, c.source);
      h.korva.on("POST", syncPath("orders", "/preview"), { body: c.first });
      await page.click("#run-preview-btn");
      await page.waitForSelector("#sync-execute-area:not(.hidden)");
      if (c.first.diff_id) {
        h.korva.on("GET", syncPath("orders", `/diff/${c.first.diff_id}`), { body: { rows: [{ id: 1 }] } });
        await page.click('.sync-diff-stat[data-category="inserts"]');
        await page.waitForSelector("#sync-diff-detail table");
      }

      const mark = h.korva.mark();
      await c.change(page);
      const shown = await page.evaluate(() => ({
        summary: !document.getElementById("sync-diff-summary").classList.contains("hidden"),
        detail: document.getElementById("sync-diff-detail").textContent.trim(),
        execute: !document.getElementById("sync-execute-area").classList.contains("hidden"),
      }));
      assert.deepEqual(shown, { summary: false, detail: "", execute: false }, c.why);
      // Not even a click that reaches the hidden button applies the earlier preview or the new
      // source: the client is asked for nothing (it is asked at once, in the click's own task).
      await trackAnswers(page);
      const asked = await page.evaluate(() => {
        const from = window.__asked.length;
        document.getElementById("execute-sync-btn").click();
        return window.__asked.slice(from);
      });
      assert.deepEqual(asked, [], c.why);
      assert.equal(await visible(page, "#delete-confirm-modal"), false, c.why);
      assert.deepEqual(h.korva.receivedSince(mark, syncPath("orders", "/execute")), [], c.why);

      // A new Preview shows the source on screen, and Execute applies exactly that.
      if (c.next) await c.next(page);
      h.korva.on("POST", syncPath("orders", "/preview"), { body: c.second });
      const previews = sent(h, "POST", syncPath("orders", "/preview")).length;
      await page.click("#run-preview-btn");
      await waitForRequests(h, "POST", syncPath("orders", "/preview"), previews + 1);
      await page.waitForSelector("#sync-execute-area:not(.hidden)");
      const before = sent(h, "POST", syncPath("orders", "/execute")).length;
      await page.click("#execute-sync-btn");
      if (c.asked) await answerConfirm(page, true);
      const executed = await waitForRequests(h, "POST", syncPath("orders", "/execute"), before + 1);
      assert.deepEqual(executed.slice(before).map((r) => r.json()), [c.body], c.why);
      await page.context().close();
    }
  });

  test("a source changed while its preview is computed: the late summary is not drawn and Execute stays hidden", async () => {
    const page = await openSyncs();
    await page.click('.sync-preview-btn[data-sync-id="orders"]');
    await page.waitForSelector("#sync-preview-section:not(.hidden)");
    await page.fill("#sync-paste-data", '[{"id": 1}]');
    const slow = held({ body: { diff_id: "d-old", inserts: 1 } });
    h.korva.on("POST", syncPath("orders", "/preview"), slow.reply);
    await trackAnswers(page);
    await page.click("#run-preview-btn");
    await waitForRequests(h, "POST", syncPath("orders", "/preview"));
    await page.fill("#sync-paste-data", "[]");
    slow.release();
    await answered(page, `POST ${syncPath("orders", "/preview")}`);
    assert.equal(await visible(page, "#sync-diff-summary"), false);
    assert.equal(await visible(page, "#sync-execute-area"), false);
    assert.equal(await page.textContent("#sync-preview-status"), "");
    await page.context().close();
  });

  test("a preview abandoned by a corrected source, or by closing the panel, no longer holds Preview; its answer is never drawn", async () => {
    const path = syncPath("orders", "/preview");
    const cases = [
      { why: "the source corrected", abandon: (page) => page.fill("#sync-paste-data", '[{"id": 2}]') },
      { why: "the panel closed and opened again",
        abandon: async (page) => {
          await page.click("#cancel-sync-preview-btn");
          await page.click('.sync-preview-btn[data-sync-id="orders"]');
          await page.fill("#sync-paste-data", '[{"id": 2}]');
        } },
    ];
    for (const c of cases) {
      h.reset();
      const page = await openSyncs();
      await page.click('.sync-preview-btn[data-sync-id="orders"]');
      await page.fill("#sync-paste-data", '[{"id": 1}]');
      const slow = held({ body: { diff_id: "d-old", inserts: 7 } });
      h.korva.on("POST", path, slow.reply);
      await trackAnswers(page);
      await page.click("#run-preview-btn");
      await waitForRequests(h, "POST", path);
      await c.abandon(page);
      h.korva.on("POST", path, { body: { diff_id: "d-new", inserts: 1 } });
      assert.equal(await page.isEnabled("#run-preview-btn"), true, `${c.why}: Preview is enabled`);
      await page.click("#run-preview-btn");
      await waitForRequests(h, "POST", path, 2);
      assert.deepEqual(sent(h, "POST", path).map((r) => r.json().data), [[{ id: 1 }], [{ id: 2 }]], `${c.why}: the corrected source is sent at once`);
      await page.waitForSelector("#sync-execute-area:not(.hidden)");
      assert.equal(await page.textContent(".sync-stat-inserts .sync-stat-value"), "+1", c.why);
      slow.release();
      await answered(page, `POST ${path}`, 2);
      assert.equal(await page.textContent(".sync-stat-inserts .sync-stat-value"), "+1", `${c.why}: the abandoned answer is not drawn`);
      assert.equal(await page.isEnabled("#run-preview-btn"), true, c.why);
      await page.context().close();
    }
  });

  test("hostile texts in syncs, bridges, schemas, diffs and results stay text", async () => {
    const evil = { sync_id: `id${HOSTILE}`, sync_name: `n${HOSTILE}`, description: `d${HOSTILE}`, bridge_name: `b${HOSTILE}`,
      containers: [`c${HOSTILE}`], collection: `t${HOSTILE}`, key_columns: [`k${HOSTILE}`],
      column_mappings: [{ source: `s${HOSTILE}`, target: `k${HOSTILE}` }], batch_size: `9${HOSTILE}`,
      // Without digits: the browser's date parser makes a date of almost any text holding one.
      last_synced_at: `<img src=x onerror=alert()>"'&` };
    h.korva.roles = ["Admin"];
    h.korva.on("GET", "/api/data-syncs", { body: [evil] });
    h.korva.on("GET", "/api/bridges/status", { body: [{ name: evil.bridge_name, system: `sys${HOSTILE}` }] });
    h.korva.on("POST", "/api/execute", { body: { result: { data: { containers: [{ name: `c${HOSTILE}`, display_name: `cd${HOSTILE}` }],
      collections: [{ name: evil.collection, container_id: evil.containers[0] }], fields: [{ name: `k${HOSTILE}`, collection_id: "*" }] } } } });
    const page = await openView(h, "data-syncs");
    await page.waitForSelector(".sync-item");
    assert.equal(await page.textContent(".sync-item-title"), evil.sync_name);
    assert.equal(await page.textContent(".sync-item-target"), `${evil.description} — Target: ${evil.bridge_name} / ${evil.containers[0]} / ${evil.collection}`);
    assert.equal(await page.textContent(".sync-item-meta"), `Last synced: ${evil.last_synced_at} | Batch: ${evil.batch_size}`);
    assert.deepEqual(await page.$$eval(".sync-item button", (b) => b.map((x) => x.dataset.syncId)), [evil.sync_id, evil.sync_id, evil.sync_id, evil.sync_id]);

    await page.click(".sync-edit-btn");
    await page.waitForSelector("#sync-def-form");
    await waitUntil(async () => (await page.inputValue("#sync-collection-select")) === evil.collection, "the preset");
    assert.equal(await page.inputValue("#sync-id-input"), evil.sync_id);
    assert.equal(await page.inputValue("#sync-bridge-select"), evil.bridge_name);
    assert.deepEqual((await options(page, "#sync-container-select"))[1], [evil.containers[0], `cd${HOSTILE}`]);
    assert.deepEqual(await keyBoxes(page), [[`k${HOSTILE}`, true]]);
    assert.deepEqual((await mappingRows(page)).map((r) => [r.source, r.target]), [[`s${HOSTILE}`, `k${HOSTILE}`]]);
    await page.click("#cancel-sync-form-btn");

    h.korva.on("POST", /\/preview$/, { body: { diff_id: `x${HOSTILE}`, inserts: HOSTILE } });
    h.korva.on("GET", /\/diff\//, { body: { rows: [{ [HOSTILE]: HOSTILE }] } });
    h.korva.on("POST", /\/data-syncs\/.+\/execute$/, { body: { inserts: HOSTILE, errors: 1, duration: HOSTILE, error_details: [{ row: HOSTILE, message: HOSTILE }] } });
    await page.click(".sync-preview-btn");
    await page.fill("#sync-paste-data", "[]");
    await page.click("#run-preview-btn");
    await page.waitForSelector("#sync-execute-area:not(.hidden)");
    assert.equal(await page.textContent(".sync-stat-inserts .sync-stat-value"), `+${HOSTILE}`);
    await page.click('.sync-diff-stat[data-category="inserts"]');
    await page.waitForSelector("#sync-diff-detail td");
    assert.deepEqual(await page.$$eval("#sync-diff-detail th, #sync-diff-detail td", (c) => c.map((x) => x.textContent)), [HOSTILE, HOSTILE]);
    await page.click("#execute-sync-btn");
    await page.waitForSelector("#sync-results-container .sync-error-line");
    assert.equal(await page.textContent("#sync-results-container .sync-error-line"), `Row ${HOSTILE}: ${HOSTILE}`);
    assert.equal(await page.textContent("#sync-results-container .sync-duration"), `Duration: ${HOSTILE}s`);
    assert.equal(await page.textContent("#sync-preview-title"), `Preview: ${evil.sync_name}`);
    assert.deepEqual(await injectedImages(page, "#view-data-syncs, #delete-confirm-modal"), { images: 0, pwned: null });
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });
  // ----- what a sign-in, an item and a click own -----

  // Opens the preview of "orders" and runs it on the pasted text, the preview answering `summary`.
  async function previewOrders(page, summary, text = "[]") {
    h.korva.on("POST", syncPath("orders", "/preview"), { body: summary });
    await page.click('.sync-preview-btn[data-sync-id="orders"]');
    await page.fill("#sync-paste-data", text);
    await page.click("#run-preview-btn");
    await page.waitForSelector("#sync-execute-area:not(.hidden)");
  }

  test("after sign-out and another sign-in nothing of the former account's preview, results or form is left", async () => {
    const cases = [
      { why: "a preview with its results", open: async (page) => {
        h.korva.on("POST", syncPath("orders", "/execute"), { body: { inserts: 7, duration_ms: 10 } });
        await previewOrders(page, { diff_id: "d-a", inserts: 7 }, '[{"secret": "A"}]');
        await page.click("#execute-sync-btn");
        await page.waitForSelector("#sync-results-section:not(.hidden)");
      }, typed: true },
      { why: "the definition form of a sync", open: (page) => openEdit(page, "orders") },
    ];
    for (const c of cases) {
      const page = await openSyncs();
      await c.open(page);
      await signInAgain(h, page, { as: ACCOUNT_B, discard: c.typed });
      await page.click('.nav-item[data-view="data-syncs"]');
      await page.waitForSelector("#data-syncs-list .sync-item", { state: "attached" });
      const view = await page.evaluate(() => ({
        shown: ["data-syncs-list-section", "sync-form-section", "sync-preview-section", "sync-results-section"]
          .filter((id) => !document.getElementById(id).classList.contains("hidden")),
        left: ["sync-form-container", "sync-preview-container", "sync-results-container"]
          .filter((id) => document.getElementById(id).innerHTML.trim() !== ""),
        titles: [document.getElementById("sync-form-title").textContent, document.getElementById("sync-preview-title").textContent],
      }));
      assert.deepEqual(view, { shown: ["data-syncs-list-section"], left: [], titles: ["Create Sync", "Preview"] }, c.why);
      await page.context().close();
      h.reset();
    }
  });

  test("a late list answer of a manager the shell dropped draws nothing", async () => {
    for (const renew of ["sign-in", "refresh"]) {
      const seen = await lateListAnswer(h, { renew, view: "data-syncs", path: "/api/data-syncs", titles: ".sync-item-title",
        open: (page) => page.click('.nav-item[data-view="data-syncs"]'),
        items: () => window.dataSyncManager.syncs.map((sync) => sync.sync_id),
        former: [{ ...BARE, sync_id: "old", sync_name: "Former answer" }], current: [{ ...BARE, sync_id: "new", sync_name: "Current answer" }] });
      assert.deepEqual(seen, { titles: ["Current answer"], items: ["new"], errors: [] }, renew);
      h.reset();
    }
  });

  test("an answer for the sync shown before draws nothing under the sync shown now", async () => {
    const cases = [
      { why: "a preview", path: syncPath("orders", "/preview"), slow: { diff_id: "d-a", inserts: 11, updates: 12 },
        start: (page) => page.click("#run-preview-btn") },
      { why: "an execution", path: syncPath("orders", "/execute"), slow: { inserts: 13, duration_ms: 5 },
        start: async (page) => {
          h.korva.on("POST", syncPath("orders", "/preview"), { body: { diff_id: "d-a", inserts: 1 } });
          await page.click("#run-preview-btn");
          await page.waitForSelector("#sync-execute-area:not(.hidden)");
          await page.click("#execute-sync-btn");
        } },
    ];
    for (const c of cases) {
      const page = await openSyncs();
      await trackAnswers(page);
      const slow = held({ body: c.slow });
      h.korva.on("POST", c.path, slow.reply);
      await page.click('.sync-preview-btn[data-sync-id="orders"]');
      await page.fill("#sync-paste-data", "[]");
      await c.start(page);
      await waitForRequests(h, "POST", c.path);
      await page.click("#cancel-sync-preview-btn");
      await page.click('.sync-preview-btn[data-sync-id="never"]');
      slow.release();
      await answered(page, c.path, 1);
      assert.equal(await page.textContent("#sync-preview-title"), "Preview: Never run", c.why);
      assert.deepEqual(await page.evaluate(() => ["sync-diff-summary", "sync-execute-area", "sync-results-section"]
        .filter((id) => !document.getElementById(id).classList.contains("hidden"))), [], c.why);
      assert.equal(await page.evaluate(() => window.dataSyncManager._currentDiffId), null, c.why);
      await page.context().close();
      h.reset();
    }
  });

  test("double clicks: each action runs once while its request is in flight", async () => {
    const toTable = async (page) => {
      await openCreate(page);
      await chooseBridge(page, "prod");
      await page.selectOption("#sync-container-select", "shop");
      await page.selectOption("#sync-collection-select", "orders");
    };
    const toPreview = async (page) => {
      await page.click('.sync-preview-btn[data-sync-id="orders"]');
      await page.fill("#sync-paste-data", "[]");
    };
    const cases = [
      { why: "Preview", method: "POST", path: syncPath("orders", "/preview"), reply: { delay: 300, body: { diff_id: "d" } },
        act: async (page) => {
          await toPreview(page);
          await clickTwice(page, "#run-preview-btn");
        } },
      { why: "Execute Sync", method: "POST", path: syncPath("orders", "/execute"), reply: { delay: 300, body: { inserts: 1 } },
        act: async (page) => {
          await previewOrders(page, { diff_id: "d", inserts: 1 });
          await clickTwice(page, "#execute-sync-btn");
        } },
      { why: "Discover Columns", method: "POST", path: "/api/data-syncs/discover-target", reply: { delay: 300, body: { columns: ["id"] } },
        act: async (page) => {
          await toTable(page);
          await clickTwice(page, "#discover-columns-btn");
        } },
      { why: "Auto-Map", method: "POST", path: "/api/data-syncs/suggest-mapping", reply: { delay: 300, body: { mappings: [] } },
        act: async (page) => {
          await toTable(page);
          await clickTwice(page, "#auto-map-btn");
        } },
      { why: "Delete, clicked again while its request runs", method: "DELETE", path: syncPath("orders"), reply: { delay: 300, body: {} },
        act: (page) => deleteAgainWhileRunning(page, '.sync-delete-btn[data-sync-id="orders"]') },
    ];
    const seen = await timesSent(h, { open: () => openSyncs(), view: "data-syncs", cases });
    assert.deepEqual(seen, cases.map((c) => ({ why: c.why, sent: 1, alerts: 0, errors: 0 })));
  });

  test("bridges that fail to load for the form say so instead of reading as none", async () => {
    const page = await openSyncs();
    h.korva.on("GET", "/api/bridges/status", { status: 500, body: { detail: "bridges down" } });
    await openCreate(page);
    assert.equal(await page.textContent("#sync-bridges-error"), "Failed to load bridges: bridges down");
    assert.deepEqual(await options(page, "#sync-bridge-select"), [["", "-- Select Bridge --"]]);
    await page.context().close();
  });

  test("long and right-to-left names: the row wraps, names are isolated, the question too", async () => {
    const page = await openSyncs({ syncs: [{ ...ORDERS, sync_id: "long", sync_name: LONG_WORD, description: LONG_WORD },
      { ...BARE, sync_id: "rtl", sync_name: TURNING_NAME }] });
    await resizeWindow(page, { width: 1000, height: 800 });
    for (const action of ["preview", "delete"]) {
      const box = await boxOf(page, `.sync-${action}-btn[data-sync-id="long"]`);
      assert.ok(box.right <= box.width, `${action} ends at x = ${box.right}`);
    }
    assert.deepEqual(await page.$$eval(".sync-item-title bdi", (names) => names.map((name) => name.textContent)), [LONG_WORD, TURNING_NAME]);
    await page.click('.sync-delete-btn[data-sync-id="rtl"]');
    const { message } = await answerConfirm(page, false);
    assert.equal(message, `Delete sync "${isolated(TURNING_NAME)}"? This cannot be undone.`);
    await page.context().close();
  });

  test("the preview's outcome and the execution's results are brought into view", async () => {
    const page = await openSyncs();
    await resizeWindow(page, { width: 1000, height: 800 });
    h.korva.on("POST", syncPath("orders", "/execute"), { body: { inserts: 2, duration_ms: 10 } });
    await previewOrders(page, { diff_id: "d", inserts: 2 });
    assert.ok(inSight(await boxOf(page, "#sync-execute-area")), "Execute Sync");
    await page.click("#execute-sync-btn");
    await page.waitForSelector("#sync-results-section:not(.hidden)");
    const box = await boxOf(page, "#sync-results-section");
    assert.ok(inSight(box), `the results card at y = ${box.top}..${box.bottom}`);
    await page.context().close();
  });
});
