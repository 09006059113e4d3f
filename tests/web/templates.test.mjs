// The Templates view against the fake Korva server: grouping by system, the raw-JSON editor and
// the refresh of the template set.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { pauseClock, useHarness } from "./harness.mjs";
import {
  ACCOUNT_B, HOSTILE, ODD_ID, allAnswered, dialogCount, held, injectedImages, openShell, openView, sent, signInAgain, trackAnswers, waitForRequests, waitUntil,
} from "./view_support.mjs";
import { LONG_NAME, checkDialog, checkLongText, inTurn } from "./data_sources_support.mjs";

const TEMPLATES = [
  { template_id: "x.snowflake.basic", version: "1.0", category: "auth" },
  { template_id: "SNOWFLAKE/auth", version: "2", category: "" },
  { template_id: "plain", version: "3", category: "query" },
  { template_id: "x.mssql.discover", version: "4", category: "discover" },
  { template_id: "y.mssql.auth", version: "5", category: "auth" },
  { template_id: "z.abc.run", version: "6", category: "query" },
];

describe("the Templates view", () => {
  const h = useHarness();

  async function openTemplates(answer = { templates: TEMPLATES }, options = {}) {
    h.korva.on("GET", "/api/templates", { body: answer });
    const page = await openView(h, "templates", options);
    await page.waitForSelector("#templates-list .template-group, #templates-list p");
    return page;
  }

  const groups = (page) => page.$$eval("#templates-list .template-group", (nodes) => nodes.map((n) => ({
    name: n.querySelector(".template-group-name").textContent,
    count: n.querySelector(".template-group-count").textContent,
    items: [...n.querySelectorAll(".template-item")].map((i) =>
      `${i.querySelector(".template-item-title").textContent} :: ${i.querySelector(".template-item-meta").textContent}`),
  })));

  test("groups by the second dotted component, Other last; headers open and close their items", async () => {
    const page = await openTemplates();
    assert.deepEqual(await groups(page), [
      { name: "ABC", count: "1 template", items: ["z.abc.run :: Version: 6 | query"] },
      { name: "MSSQL", count: "2 templates", items: ["x.mssql.discover :: Version: 4 | discover", "y.mssql.auth :: Version: 5 | auth"] },
      { name: "SNOWFLAKE", count: "1 template", items: ["x.snowflake.basic :: Version: 1.0 | auth"] },
      { name: "Other", count: "2 templates", items: ["SNOWFLAKE/auth :: Version: 2 | No category", "plain :: Version: 3 | query"] },
    ]);
    const mssql = '.template-group:has(.template-group-name:text-is("MSSQL"))';
    assert.equal(await page.isVisible(`${mssql} .template-item`), false);
    await page.click(`${mssql} .template-group-header`);
    assert.equal(await page.isVisible(`${mssql} .template-item`), true);
    const turned = await page.$eval(`${mssql} .template-group-arrow`, (e) => getComputedStyle(e).transform);
    assert.notEqual(turned, "none");
    await page.click(`${mssql} .template-group-header`);
    assert.equal(await page.isVisible(`${mssql} .template-item`), false);

    // The list is kept in the shell's cache: a second visit asks nothing.
    await page.click('.nav-item[data-view="secrets"]');
    await page.click('.nav-item[data-view="templates"]');
    await page.waitForSelector("#templates-list .template-group");
    assert.equal(sent(h, "GET", "/api/templates").length, 2, "the Bridges view reads templates once itself");
    await page.context().close();
  });

  test("answer shapes: a bare array, an empty list, something else, a failure", async () => {
    const cases = [
      { answer: TEMPLATES.slice(0, 1), text: null, groups: ["SNOWFLAKE"] },
      { answer: { templates: [] }, text: "No templates available" },
      { answer: { other: 1 }, text: "No templates available" },
      { reply: { status: 500, body: { detail: "store down" } }, text: "Failed to load templates: store down" },
    ];
    for (const c of cases) {
      h.reset();
      h.korva.on("GET", "/api/templates", c.reply ?? { body: c.answer });
      const page = await openView(h, "templates");
      await page.waitForSelector("#templates-list .template-group, #templates-list p");
      if (c.text) assert.equal(await page.textContent("#templates-list p"), c.text);
      else assert.deepEqual((await groups(page)).map((g) => g.name), c.groups);
      await page.context().close();
    }
  });

  test("the JSON editor: loads one template, PUTs the parsed JSON, drops the cached list; bad JSON keeps it open", async () => {
    const odd = { template_id: ODD_ID, version: "1", category: "auth" };
    const page = await openTemplates({ templates: [odd] });
    const definition = { template_id: ODD_ID, match: { system: "X" }, steps: [1, 2] };
    h.korva.on("GET", `/api/templates/${encodeURIComponent(ODD_ID)}`, { body: { template_json: definition } });
    h.korva.on("PUT", `/api/templates/${encodeURIComponent(ODD_ID)}`, { body: { ok: true } });
    await page.click(".template-group-header");
    await page.click(".edit-template-btn");
    await page.waitForSelector("#edit-template-modal textarea");
    assert.equal(h.korva.received(`/api/templates/${encodeURIComponent(ODD_ID)}`)[0].rawPath,
      "/api/templates/a%2Fb%3Fc%23d%25e%20f");
    assert.equal(await page.textContent("#edit-template-modal h3"), `Edit: ${ODD_ID}`);
    assert.equal(await page.inputValue("#edit-template-modal textarea"), JSON.stringify(definition, null, 2));

    await page.fill("#edit-template-modal textarea", "{ not json");
    await page.click("#edit-template-modal >> text=Save Changes");
    await dialogCount(page, 1);
    assert.match(page.dialogs[0].message, /^Invalid JSON or update failed: /);
    assert.equal(sent(h, "PUT", /^\/api\/templates\//).length, 0);
    assert.equal(await page.isVisible("#edit-template-modal"), true);
    assert.equal(await page.textContent("#edit-template-modal .template-edit-save"), "Save Changes");
    assert.equal(await page.isEnabled("#edit-template-modal .template-edit-save"), true);

    // A refused PUT keeps the editor open as well.
    h.korva.on("PUT", `/api/templates/${encodeURIComponent(ODD_ID)}`, { status: 403, body: { detail: "Admins only" } });
    await page.fill("#edit-template-modal textarea", '{"edited": true}');
    await page.click("#edit-template-modal >> text=Save Changes");
    await dialogCount(page, 2);
    assert.equal(page.dialogs[1].message, "Invalid JSON or update failed: Admins only");
    assert.equal(await page.isVisible("#edit-template-modal"), true);

    h.korva.on("PUT", `/api/templates/${encodeURIComponent(ODD_ID)}`, { body: { ok: true } });
    const listsBefore = sent(h, "GET", "/api/templates").length;
    await page.click("#edit-template-modal >> text=Save Changes");
    await page.waitForSelector("#edit-template-modal", { state: "detached" });
    const put = sent(h, "PUT", `/api/templates/${encodeURIComponent(ODD_ID)}`).at(-1);
    assert.deepEqual(put.json(), { template_json: { edited: true } });
    await waitForRequests(h, "GET", "/api/templates", listsBefore + 1);
    await page.context().close();
  });

  test("the editor closes by Cancel, the close button and the backdrop; a failed load only alerts", async () => {
    const page = await openTemplates();
    h.korva.on("GET", /^\/api\/templates\/.+/, { body: { template_json: { a: 1 } } });
    await page.click(".template-group-header");
    for (const close of ["#edit-template-modal .template-edit-cancel", "#edit-template-modal .template-edit-close"]) {
      await page.click(".edit-template-btn");
      await page.waitForSelector("#edit-template-modal");
      await page.click(close);
      await page.waitForSelector("#edit-template-modal", { state: "detached" });
    }
    await page.click(".edit-template-btn");
    await page.waitForSelector("#edit-template-modal");
    await page.click("#edit-template-modal", { position: { x: 5, y: 5 } });
    await page.waitForSelector("#edit-template-modal", { state: "detached" });

    h.korva.on("GET", /^\/api\/templates\/.+/, { status: 404, body: { detail: "no such template" } });
    await page.click(".edit-template-btn");
    await dialogCount(page, 1);
    assert.equal(page.dialogs[0].message, "Failed to load template: no such template");
    assert.equal(await page.$("#edit-template-modal"), null);
    await page.context().close();
  });

  test("refresh: the message shown, the list reloaded after a second, the button restored", async () => {
    const cases = [
      { reply: { body: { message: "Pulled 7 templates" } }, text: "Pulled 7 templates" },
      { reply: { body: "\"done\"", headers: { "Content-Type": "application/json" } }, text: "done" },
      { reply: { body: {} }, text: "Templates refreshed" },
      { reply: { status: 502, body: { detail: "control plane unreachable" } }, text: "Failed to refresh: control plane unreachable" },
    ];
    const page = await openTemplates(undefined, { clock: new Date("2030-01-02T03:04:05Z") });
    // The reload waits a second on the page's clock, which stands still until the test moves it,
    // and each answer is held until the busy button has been seen: neither is over before it is
    // looked at, however long a busy machine takes.
    await pauseClock(page);
    for (const c of cases) {
      const refresh = held(c.reply);
      h.korva.on("POST", "/api/templates/refresh", refresh.reply);
      const listsBefore = sent(h, "GET", "/api/templates").length;
      const refreshes = sent(h, "POST", "/api/templates/refresh").length;
      await page.click("#refresh-templates-btn");
      await waitUntil(async () => (await page.textContent("#refresh-templates-btn")) === "Refreshing...", "Refreshing...");
      assert.equal(await page.isDisabled("#refresh-templates-btn"), true);
      refresh.release();
      await page.waitForSelector("#templates-list p");
      assert.equal(await page.textContent("#templates-list p"), c.text);
      assert.equal(await page.textContent("#refresh-templates-btn"), "Refresh");
      assert.equal(await page.isEnabled("#refresh-templates-btn"), true);
      assert.equal(sent(h, "POST", "/api/templates/refresh").length, refreshes + 1, "one click, one refresh");
      if (c.reply.status) continue;
      await page.clock.runFor(1000);
      await waitForRequests(h, "GET", "/api/templates", listsBefore + 1);
      await page.waitForSelector("#templates-list .template-group");
    }
    await page.context().close();
  });

  test("hostile template texts stay text", async () => {
    const evil = { template_id: `x.${HOSTILE}.q`, version: HOSTILE, category: HOSTILE };
    const page = await openTemplates({ templates: [evil] });
    await page.click(".template-group-header");
    assert.equal(await page.textContent(".template-group-name"), HOSTILE.split(".")[0].toUpperCase());
    assert.equal(await page.textContent(".template-item-title"), evil.template_id);
    assert.equal(await page.textContent(".template-item-meta"), `Version: ${HOSTILE} | ${HOSTILE}`);
    assert.equal(await page.getAttribute(".edit-template-btn", "data-template-id"), evil.template_id);
    h.korva.on("GET", /^\/api\/templates\/.+/, { body: { template_json: { name: HOSTILE } } });
    await page.click(".edit-template-btn");
    await page.waitForSelector("#edit-template-modal textarea");
    assert.equal(await page.textContent("#edit-template-modal h3"), `Edit: ${evil.template_id}`);
    assert.deepEqual(await injectedImages(page, "#view-templates, #edit-template-modal"), { images: 0, pwned: null });
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });

  // ---------- answers and sign-ins ----------

  test("the page-long object's answers belong to their sign-in: a late one draws and keeps nothing", async () => {
    const cases = [
      { why: "A's slow list", path: "/api/templates", start: (page) => page.click('.nav-item[data-view="templates"]') },
      { why: "A's slow template for the editor", path: "/api/templates/x.snowflake.basic",
        start: async (page) => {
          await page.click('.nav-item[data-view="templates"]');
          await page.click('.template-group:has(.template-group-name:text-is("SNOWFLAKE")) .template-group-header');
          await page.click('.edit-template-btn[data-template-id="x.snowflake.basic"]');
        } },
    ];
    for (const c of cases) {
      h.reset();
      const late = held();
      const A_LIST = { templates: [{ template_id: "a.secret.only", version: "1", category: "auth" }] };
      // The Bridges view at the start reads the templates first; the Templates view's read is held.
      h.korva.on("GET", "/api/templates", c.path === "/api/templates"
        ? inTurn({ body: { templates: TEMPLATES } }, late.replyWith({ body: A_LIST }), { body: { templates: TEMPLATES } })
        : { body: { templates: TEMPLATES } });
      if (c.path !== "/api/templates") h.korva.on("GET", c.path, late.replyWith({ body: { template_json: { secret: "A" } } }));
      const page = await openShell(h);
      await trackAnswers(page);
      await c.start(page);
      await waitForRequests(h, "GET", c.path, c.path === "/api/templates" ? 2 : 1);
      await signInAgain(h, page, { as: ACCOUNT_B });
      await page.click('.nav-item[data-view="templates"]');
      await page.waitForSelector("#templates-list .template-group");
      late.release();
      await allAnswered(page, `GET ${c.path}`);
      assert.equal(await page.$eval("#templates-list", (l) => l.textContent.includes("a.secret.only")), false, c.why);
      assert.equal(await page.evaluate(() => JSON.stringify(window.App._cacheGet("templates")).includes("a.secret.only")), false, c.why);
      assert.equal(await page.$("#edit-template-modal"), null, c.why);
      await page.context().close();
    }
  });

  test("an editor left open when the session ended is gone for the next account", async () => {
    const page = await openTemplates();
    h.korva.on("GET", /^\/api\/templates\/.+/, { body: { template_json: { secret: "A" } } });
    await page.click(".template-group-header");
    await page.click(".edit-template-btn");
    await page.waitForSelector("#edit-template-modal textarea");
    // The editor covers the header, so the sign-out comes from elsewhere (an expired session).
    await page.evaluate(() => window.App.logout());
    await page.waitForSelector("#login-view.active");
    assert.equal(await page.isVisible("#edit-template-modal"), false);
    const opened = h.host.openedUrls().length;
    await page.click("#login-btn");
    await waitUntil(() => h.host.openedUrls().length > opened, "the sign-in to open the browser");
    await h.idp.follow(h.host.openedUrls().at(-1));
    await page.waitForFunction(() => window.App?.api && window.App.statusCheckInterval);
    await page.click('.nav-item[data-view="templates"]');
    await page.waitForSelector("#templates-list .template-group");
    assert.equal(await page.$("#edit-template-modal"), null);
    await page.context().close();
  });

  // ---------- what users expect of a window ----------

  test("the editor is a dialog: focus on its text, Tab stays inside, Escape cancels", async () => {
    const page = await openTemplates();
    h.korva.on("GET", /^\/api\/templates\/.+/, { body: { template_json: { a: 1 } } });
    await page.click(".template-group-header");
    await page.click(".edit-template-btn");
    await page.waitForSelector("#edit-template-modal textarea");
    await checkDialog(page, { dialog: "#edit-template-modal", first: "#edit-template-modal textarea",
      closed: async () => (await page.$("#edit-template-modal")) === null });
    assert.equal(sent(h, "PUT", /^\/api\/templates\//).length, 0);
    await page.context().close();
  });

  test("a long template id wraps inside its row and is isolated", async () => {
    const page = await openTemplates({ templates: [{ template_id: `x.long.${LONG_NAME}`, version: "1", category: "auth" }] });
    await page.click(".template-group-header");
    await checkLongText(page, { control: ".edit-template-btn", text: ".template-item-title" });
    await page.context().close();
  });
});
