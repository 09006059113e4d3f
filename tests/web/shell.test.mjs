// The signed-in shell in the page served by the test host: the document, navigation, the
// view loaders and their failures, the five-minute cache, refresh, the health indicator, the
// administrator items, the shared confirmation dialog and the utilities every view uses; typed
// text kept (or not) across a refresh and a sign-out, and the keyboard on elements that say they
// are buttons.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, test } from "../support/bounded.mjs";

import { placeNavBar } from "../fixtures/nav_bar_probe.mjs";
import { brightestGrey, decodePng } from "../fixtures/png.mjs";
import { pauseClock, resizeWindow, useHarness } from "./harness.mjs";
import {
  ACCOUNT_B, answerConfirm, answered, openView, sent, signInAgain, trackAnswers, waitForRequests, waitForShell,
} from "./view_support.mjs";

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

async function openShell(h, options = {}) {
  const page = await h.open({ signedIn: true, ...options });
  await waitForShell(page);
  return page;
}

const text = (page, selector) => page.locator(selector).innerText();

const MSSQL_AUTH = { template_id: "corp.mssql.auth", category: "auth", template_description: "SQL Server",
  match: { system: "MSSQL", job: "auth" }, requires: { secrets: [{ key: "mssql.host" }, { key: "mssql.password" }] } };

// The Bridges view with one integration (SQL Server) and nothing stored yet.
function bridgesOfOneTemplate(h) {
  h.korva.on("GET", "/api/templates", { body: { templates: [MSSQL_AUTH] } });
  h.korva.on("GET", "/api/secrets/list", { body: { secrets: [] } });
  h.korva.on("GET", "/api/bridges/status", { body: { bridges: [] } });
}

describe("the application shell", () => {
  const h = useHarness();

  test("the document: head, containers, navigation table, views, scripts in order, identity library digest", async () => {
    const page = await h.open();
    const served = await (await page.request.get(`${h.host.origin}/index.html`)).text();

    const scripts = [...served.matchAll(/<script\b[^>]*>/g)].map((tag) => tag[0]);
    const external = scripts.shift();
    assert.match(external, /src="https:\/\/alcdn\.msauth\.net\/browser\/2\.38\.0\/js\/msal-browser\.min\.js"/);
    assert.match(external, /crossorigin="anonymous"/);
    assert.match(external, /nonce="\d+"/);
    assert.ok(!served.includes("__NATIVE_SCRIPT_NONCE__"));
    assert.equal((served.match(/nonce=/g) || []).length, 1, "one nonce, on the identity library's tag");
    const msalFile = readFileSync(path.join(top, "node_modules/@azure/msal-browser/lib/msal-browser.min.js"));
    const msalVersion = JSON.parse(readFileSync(path.join(top, "node_modules/@azure/msal-browser/package.json"), "utf8")).version;
    assert.equal(msalVersion, "2.38.0");
    assert.equal(/integrity="([^"]+)"/.exec(external)[1], `sha384-${createHash("sha384").update(msalFile).digest("base64")}`);
    assert.deepEqual(scripts.map((tag) => /src="([^"]+)"/.exec(tag)?.[1] ?? "inline"), [
      "js/lib/purify.min.js", "js/lib/marked.umd.js", "js/utils.js", "js/pipeline-runs.js", "js/pipeline-audit.js",
      "js/pipeline-files.js", "js/chat-tools.js", "js/chat-tool-executor.js", "js/templates.js", "js/updates.js",
      "js/config.js", "js/auth.js", "js/api.js", "js/bridges.js", "js/collections.js", "js/connected-apps.js", "js/chat.js",
      "js/reports.js", "js/pipelines.js", "js/files.js", "js/users.js", "js/applications.js", "js/tools.js",
      "js/file-references.js", "js/data-syncs.js", "js/app.js"]);

    const shape = await page.evaluate(() => {
      const ids = (selector) => [...document.querySelectorAll(selector)].map((element) => element.id);
      return {
        head: { charset: document.characterSet, viewport: document.querySelector("meta[name=viewport]").content,
          title: document.title, sheet: document.querySelector("link[rel=stylesheet]").getAttribute("href") },
        app: ids("#app > *"),
        auth: ids("#auth-container .auth-view"),
        afterApp: document.getElementById("app").nextElementSibling.id,
        shellHidden: !document.getElementById("app-shell").classList.contains("active"),
        nav: [...document.querySelectorAll("#main-nav .nav-item")].map((item) => [
          item.closest(".nav-group")?.querySelector(".nav-group-label")?.textContent ?? "",
          item.querySelector(".nav-label").textContent, item.querySelector(".nav-icon").textContent, item.dataset.view,
          item.id || "", item.classList.contains("active")]),
        toggle: [document.querySelector("#main-nav > :first-child").id, document.getElementById("nav-toggle-btn").textContent,
          document.getElementById("nav-toggle-btn").title],
        views: [...document.querySelectorAll(".main-view")].map((view) => [view.id, view.querySelector("h2")?.textContent ?? null]),
        firstInMain: document.querySelector("#main-content > :first-child").id,
        header: ["refresh-cache-btn", "header-settings-btn", "logout-btn"].map((id) => {
          const button = document.getElementById(id);
          return [button.textContent, button.title];
        }),
        status: document.getElementById("korva-status").textContent,
        confirm: ["delete-confirm-title", "delete-confirm-cancel", "delete-confirm-ok"]
          .map((id) => document.getElementById(id).textContent),
        libraries: [typeof window.DOMPurify?.sanitize, typeof window.marked?.parse],
      };
    });
    assert.deepEqual(shape.head, { charset: "UTF-8", viewport: "width=device-width, initial-scale=1.0", title: "Vyk",
      sheet: "styles.css" });
    assert.deepEqual(shape.app, ["auth-container", "app-shell", "bridge-modal", "context-modal", "loading"]);
    assert.deepEqual(shape.auth, ["url-view", "login-view", "callback-view"]);
    assert.equal(shape.afterApp, "delete-confirm-modal");
    assert.equal(shape.shellHidden, true);
    assert.deepEqual(shape.nav, [
      ["", "AI Chat", "❯", "chat", "", false],
      ["Data Sources", "Bridges", "↔", "secrets", "", true],
      ["Data Sources", "Tables", "▣", "collections", "", false],
      ["Data Sources", "Templates", "▦", "templates", "", false],
      ["Workflows", "Reports", "▤", "reports", "", false],
      ["Workflows", "Pipelines", "▶", "pipelines", "", false],
      ["Workflows", "App Registrations", "⬡", "applications", "nav-applications", false],
      ["Workflows", "Tools", "⚒", "tools", "nav-tools", false],
      ["Workflows", "Files", "□", "files", "", false],
      ["Workflows", "File Refs", "☰", "file-refs", "", false],
      ["Workflows", "Data Syncs", "⇄", "data-syncs", "", false],
      ["System", "Users", "○", "users", "nav-users", false],
      ["System", "Connected Apps", "⊕", "connected-apps", "", false],
      ["System", "Updates", "↻", "updates", "", false],
    ]);
    assert.deepEqual(shape.toggle, ["nav-toggle-btn", "«", "Toggle sidebar"]);
    assert.deepEqual(shape.views, [["view-templates", "Templates"], ["view-secrets", "Bridges"],
      ["view-collections", "Table Management"], ["view-settings", "Settings"], ["view-updates", "Updates"],
      ["view-connected-apps", "Connected Apps"], ["view-chat", null], ["view-pipelines", "Pipelines"], ["view-files", "Files"],
      ["view-file-refs", "File References"], ["view-data-syncs", "Data Syncs"], ["view-reports", "Reports"],
      ["view-users", "Users"], ["view-tools", "Tools"], ["view-applications", "Applications"]]);
    assert.equal(shape.firstInMain, "global-pending-approvals");
    assert.deepEqual(shape.header, [["↻", "Refresh data"], ["⚙", "Settings"], ["Sign out", ""]]);
    assert.equal(shape.status, "Connecting...");
    assert.deepEqual(shape.confirm, ["Delete Report", "Cancel", "Delete"]);
    assert.deepEqual(shape.libraries, ["function", "function"]);
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });

  test("signed in: header, administrator items by role, reset at the next sign-in, a failing whoami", async () => {
    h.korva.roles = ["User", "Admin"];
    const page = await openShell(h, { signedIn: { preferred_username: "ada@example.com" } });
    const visible = () => page.evaluate(() => ["nav-applications", "nav-tools", "nav-users"]
      .map((id) => document.getElementById(id).checkVisibility()));
    assert.deepEqual(await visible(), [true, true, true]);
    assert.equal(await text(page, "#header-tenant"), "Contoso");
    assert.equal(await text(page, "#header-user"), "ada@example.com");
    assert.equal(await text(page, "#korva-status"), "Online");
    assert.equal(await page.evaluate(() => document.querySelector(".main-view.active").id), "view-secrets");
    assert.deepEqual(await page.evaluate(() => window.App._cacheGet("whoami").roles), ["User", "Admin"]);

    h.korva.roles = ["User"];
    await signInAgain(h, page);
    assert.deepEqual(await visible(), [false, false, false]);

    h.korva.on("GET", "/api/whoami", { status: 500, body: { detail: "whoami is down" } });
    await signInAgain(h, page);
    assert.deepEqual(await visible(), [false, false, false]);
    assert.equal(await page.evaluate(() => window.App._cacheGet("whoami")), undefined);
    assert.ok(page.consoleLines.some((line) => line.text.startsWith("Could not check admin status for Users/Applications tabs:")));
    assert.equal(await text(page, "#korva-status"), "Online", "the sign-in still completes");
    await page.context().close();
  });

  test("hostile tenant and account names stay text in the header", async () => {
    const hostile = `<img src=x onerror="window.__hit=1">'"`;
    const tenant = h.korva.tenant;
    h.korva.tenant = `T${hostile}`;
    try {
      const page = await openShell(h, { signedIn: { preferred_username: `u${hostile}@example.com` } });
      assert.equal(await page.locator("#header-tenant").textContent(), `T${hostile}`);
      assert.equal(await page.locator("#header-user").textContent(), `u${hostile}@example.com`);
      assert.deepEqual(await page.evaluate(() => [document.querySelectorAll(".header img").length, window.__hit ?? null]), [0, null]);
      await page.context().close();
    } finally {
      h.korva.tenant = tenant;
    }
  });

  test("navigation width is kept across reloads; only \"true\" collapses", async () => {
    const page = await openShell(h);
    const state = () => page.evaluate(() => ({
      shell: document.getElementById("app-shell").classList.contains("nav-collapsed"),
      nav: document.getElementById("main-nav").classList.contains("nav-collapsed"),
      button: document.getElementById("nav-toggle-btn").textContent,
      stored: localStorage.getItem("nav_collapsed"),
    }));
    assert.deepEqual(await state(), { shell: false, nav: false, button: "«", stored: null });
    await page.click("#nav-toggle-btn");
    assert.deepEqual(await state(), { shell: true, nav: true, button: "»", stored: "true" });
    await page.reload();
    await waitForShell(page);
    assert.deepEqual(await state(), { shell: true, nav: true, button: "»", stored: "true" });
    assert.equal(await page.locator(".nav-label").first().isVisible(), false, "labels hidden when collapsed");
    await page.click("#nav-toggle-btn");
    assert.deepEqual(await state(), { shell: false, nav: false, button: "«", stored: "false" });
    await page.evaluate(() => localStorage.setItem("nav_collapsed", "yes"));
    await page.reload();
    await waitForShell(page);
    assert.deepEqual(await state(), { shell: false, nav: false, button: "«", stored: "yes" });
    await page.context().close();
  });

  test("one click, one action: after a refresh and after a second sign-in", async () => {
    const page = await openShell(h);
    const reportsLoads = () => h.korva.received("/api/reports").length;

    await page.click('.nav-item[data-view="reports"]');
    await h.korva.waitFor((r) => r.path === "/api/reports");
    await page.click('.nav-item[data-view="templates"]');
    await page.click('.nav-item[data-view="reports"]');
    assert.equal(reportsLoads(), 1, "coming back within five minutes costs no request");
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".nav-item.active")].map((i) => i.dataset.view)),
      ["reports"]);

    // The button spins for a moment on a timer of its own: seen as it starts, not looked for later.
    await page.evaluate(() => {
      const button = document.getElementById("refresh-cache-btn");
      window.__spun = false;
      new MutationObserver(() => { window.__spun ||= button.classList.contains("spinning"); })
        .observe(button, { attributes: true, attributeFilter: ["class"] });
    });
    await page.click("#refresh-cache-btn");
    assert.equal(await page.evaluate(() => window.__spun), true);
    await h.korva.waitFor(() => reportsLoads() === 2);
    await page.waitForFunction(() => !document.getElementById("refresh-cache-btn").classList.contains("spinning"));

    await signInAgain(h, page);
    await page.click("#nav-toggle-btn");
    assert.equal(await page.evaluate(() => localStorage.getItem("nav_collapsed")), "true", "the toggle ran once");
    const before = reportsLoads();
    await page.click('.nav-item[data-view="reports"]');
    await h.korva.waitFor(() => reportsLoads() === before + 1);
    await page.click("#refresh-cache-btn");
    await h.korva.waitFor(() => reportsLoads() === before + 2);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(reportsLoads(), before + 2, "one refresh, one reload");
    await page.click("#header-settings-btn");
    assert.deepEqual(await page.evaluate(() => ({ view: document.querySelector(".main-view.active").id,
      settings: document.getElementById("header-settings-btn").classList.contains("active"),
      navActive: document.querySelectorAll(".nav-item.active").length })), { view: "view-settings", settings: true, navActive: 0 });
    await page.context().close();
  });

  test("a view whose script is missing or whose load fails shows the failure in the view; flush stops managers", async () => {
    const page = await openShell(h);
    const outcome = await page.evaluate(async () => {
      const settle = () => new Promise((resolve) => setTimeout(resolve, 50));
      const stopped = [];
      window.reportsManager = {
        init: async () => { throw new Error('<img src=x onerror="window.__hit=1"> \'quoted\''); },
        destroy: () => stopped.push("reports"),
      };
      window.pipelinesManager = { init: async () => {}, destroy: () => stopped.push("pipelines") };
      window.App.switchView("reports");
      await settle();
      const failure = document.querySelector("#view-reports .error-message");
      const result = { text: failure?.textContent, injected: document.querySelectorAll("#view-reports img").length,
        hit: window.__hit ?? null };
      window.App.refreshCurrentView();
      result.stopped = stopped;
      result.pipelines = window.pipelinesManager;
      await settle();
      result.rebuilt = window.reportsManager instanceof ReportsManager;
      const api = window.App.api;
      window.App.api = null;
      window.reportsManager = null;
      window.App.switchView("reports");
      await settle();
      result.withoutApi = window.reportsManager;
      window.App.api = api;
      return result;
    });
    assert.deepEqual(outcome, {
      text: "Failed to load reports: <img src=x onerror=\"window.__hit=1\"> 'quoted'",
      injected: 0, hit: null, stopped: ["reports", "pipelines"], pipelines: null, rebuilt: true, withoutApi: null,
    });
    await page.context().close();

    // The script of a view is missing: its loader fails into the view and the rest works on.
    const missing = await h.open({ signedIn: true });
    await missing.context().route("**/js/reports.js", (route) => route.fulfill({ status: 404, body: "" }));
    await missing.reload();
    await waitForShell(missing);
    await missing.click('.nav-item[data-view="reports"]');
    await missing.waitForSelector("#view-reports .error-message");
    assert.equal(await text(missing, "#view-reports .error-message"), "Failed to load reports: ReportsManager is not defined");
    await missing.click('.nav-item[data-view="secrets"]');
    assert.equal(await missing.evaluate(() => document.querySelector(".main-view.active").id), "view-secrets");
    await missing.context().close();
  });

  test("health: Offline when the server fails or hangs past the limit, Online again; one check at a time", async () => {
    const page = await openShell(h, { clock: new Date("2030-03-04T05:06:07Z") });
    // Time moves only when the test moves it, and the ticks fall every 30 s from here.
    await pauseClock(page);
    await page.evaluate(() => window.App.startStatusMonitoring());
    const status = () => text(page, "#korva-status");
    const healthChecks = () => h.korva.received("/api/health").length;
    const untilStatus = (expected) => page.waitForFunction((want) =>
      document.querySelector("#korva-status .status-text").textContent === want, expected);
    assert.equal(await status(), "Online");
    assert.deepEqual(await page.evaluate(() => document.getElementById("korva-status").className), "status-indicator online");

    h.korva.on("GET", "/api/health", { status: 503, body: "down" });
    await page.clock.runFor(30000);
    await untilStatus("Offline");
    assert.equal(await page.evaluate(() => document.getElementById("korva-status").classList.contains("offline")), true);

    h.korva.routes = [];
    await page.clock.runFor(30000);
    await untilStatus("Online");

    h.korva.on("GET", "/api/health", { hang: true });
    const before = healthChecks();
    await page.clock.runFor(30000);
    await h.korva.waitFor(() => healthChecks() === before + 1);
    await page.evaluate(() => window.App._checkStatus());
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(healthChecks(), before + 1, "no second check while one is pending");
    await page.clock.runFor(9000);
    assert.equal(await status(), "Online", "still waiting within the limit");
    await page.clock.runFor(1000);
    await untilStatus("Offline");
    await page.clock.runFor(20000);
    await h.korva.waitFor(() => healthChecks() === before + 2);

    h.korva.routes = [];
    await page.clock.runFor(10000);
    await untilStatus("Offline");
    await page.clock.runFor(20000);
    await untilStatus("Online");
    assert.equal(healthChecks(), before + 3, "one call per tick");
    await page.click('.nav-item[data-view="templates"]');
    assert.equal(await page.evaluate(() => document.querySelector(".main-view.active").id), "view-templates");
    await page.context().close();
  });

  test("the cache serves an entry exactly 300,000 ms old and drops it 1 ms later", async () => {
    const page = await openShell(h, { clock: new Date("2030-03-04T05:06:07Z") });
    await page.clock.pauseAt(new Date("2030-03-04T06:00:00Z"));
    await page.evaluate(() => window.App._cacheSet("probe", { n: 1 }));
    await page.clock.fastForward(300000);
    assert.deepEqual(await page.evaluate(() => window.App._cacheGet("probe")), { n: 1 });
    await page.clock.fastForward(1);
    assert.deepEqual(await page.evaluate(() => [window.App._cacheGet("probe") ?? null, window.App._cache.has("probe")]),
      [null, false]);
    await page.context().close();
  });

  test("the confirmation dialog: text only, one answer per question, caption restored", async () => {
    const page = await h.open();
    const ask = (options) => page.evaluate((o) => { window.__answer = window.App.confirmAction(o); }, options);
    const answer = () => page.evaluate(() => window.__answer);
    const dialog = () => page.evaluate(() => ({
      open: !document.getElementById("delete-confirm-modal").classList.contains("hidden"),
      title: document.getElementById("delete-confirm-title").textContent,
      message: document.getElementById("delete-confirm-message").textContent,
      ok: document.getElementById("delete-confirm-ok").textContent,
      markup: document.querySelectorAll("#delete-confirm-modal img, #delete-confirm-modal b").length,
    }));

    await ask({ title: "Revoke App", message: "Revoke <b>x</b>?", confirmText: "Revoke" });
    assert.deepEqual(await dialog(), { open: true, title: "Revoke App", message: "Revoke <b>x</b>?", ok: "Revoke", markup: 0 });
    await page.click("#delete-confirm-ok");
    assert.equal(await answer(), true);
    assert.equal((await dialog()).open, false);

    const hostile = `Delete report "<img src=x onerror=window.__hit=1>" ('a' & b)?`;
    await ask({ title: "Delete Report", message: hostile });
    assert.deepEqual(await dialog(), { open: true, title: "Delete Report", message: hostile, ok: "Delete", markup: 0 });
    await page.click("#delete-confirm-cancel");
    assert.equal(await answer(), false);

    // A question left open is answered "no" when the next one is asked.
    await page.evaluate(() => {
      window.__first = window.App.confirmAction({ title: "Revoke App", message: "one", confirmText: "Revoke" });
      window.__second = window.App.confirmAction({ title: "Delete Tool", message: "two" });
    });
    assert.equal(await page.evaluate(() => window.__first), false);
    assert.deepEqual(await dialog(), { open: true, title: "Delete Tool", message: "two", ok: "Delete", markup: 0 });
    await page.click("#delete-confirm-ok");
    assert.equal(await page.evaluate(() => window.__second), true);
    assert.deepEqual(await page.evaluate(() => [document.getElementById("delete-confirm-ok").onclick,
      document.getElementById("delete-confirm-cancel").onclick, window.__hit ?? null]), [null, null, null]);
    await page.context().close();
  });

  test("the confirmation dialog takes the focus on Cancel, keeps Tab inside and does not close by Escape", async () => {
    const page = await openShell(h);
    await page.focus("#refresh-cache-btn");
    await page.evaluate(() => { window.__answer = window.App.confirmAction({ title: "Delete Report", message: "Delete it?" }); });
    const focused = () => page.evaluate(() => document.activeElement?.id ?? null);
    assert.equal(await focused(), "delete-confirm-cancel");
    const seen = [];
    for (const key of ["Tab", "Tab", "Shift+Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      seen.push(await focused());
    }
    assert.deepEqual(seen, ["delete-confirm-ok", "delete-confirm-cancel", "delete-confirm-ok", "delete-confirm-cancel"]);
    await page.keyboard.press("Escape");
    assert.equal(await page.isVisible("#delete-confirm-modal"), true, "Escape leaves the question open");
    await page.click("#delete-confirm-cancel");
    assert.equal(await page.evaluate(() => window.__answer), false);
    assert.equal(await focused(), "refresh-cache-btn", "the focus goes back where it was");
    await page.context().close();
  });

  // A label cut by the bar's right edge is drawn there as it is elsewhere, unless the bar shows
  // that more follows; scrolled to its end, the last label is drawn clear.
  test("in small windows the navigation bar shows that more items follow to its right, until it is scrolled to its end", async () => {
    const page = await openShell(h, { roles: ["Admin"] });
    const shown = () => page.$$eval(".nav-item", (items) => items.filter((item) => item.checkVisibility()).map((item) => item.dataset.view));
    const items = await shown();
    const brightest = async (clip) => brightestGrey(decodePng(await page.screenshot({ clip })));
    const seen = [];
    for (const [width, height] of [[480, 400], [400, 300]]) {
      await resizeWindow(page, { width, height });
      const cut = await page.evaluate(placeNavBar, false);
      const cutEdge = await brightest(cut.clip);
      const last = await brightest((await page.evaluate(placeNavBar, true)).clip);
      seen.push({ size: `${width}x${height}`, scrolls: cut.scrolls, clickable: cut.clickable, items: (await shown()).length,
        cutEdge: cutEdge < 90 ? "faded" : cutEdge, last: last > 150 ? "clear" : last });
    }
    assert.deepEqual(seen, ["480x400", "400x300"].map((size) => ({ size, scrolls: true, clickable: true, items: items.length,
      cutEdge: "faded", last: "clear" })));
    await page.context().close();
  });

  test("the approvals banner: long names wrap inside it, each isolated for bidirectional text", async () => {
    const long = "N".repeat(3000);
    h.korva.on("GET", "/api/pipelines/pending-approvals", { body: { pending_approvals: [
      { pipeline_id: "p1", pipeline_name: long }, { pipeline_id: "p2", pipeline_name: "Payroll\u202E" },
      { pipeline_id: "p3", pipeline_name: "c" }, { pipeline_id: "p4", pipeline_name: "d" }] } });
    const page = await openShell(h);
    await page.locator("#global-pending-approvals .pending-banner").waitFor();
    const got = await page.evaluate(() => {
      const banner = document.getElementById("global-pending-approvals");
      return { fits: banner.scrollWidth <= banner.clientWidth, width: banner.getBoundingClientRect().right <= window.innerWidth,
        isolated: [...banner.querySelectorAll(".pending-banner-names bdi")].map((b) => b.textContent.length),
        text: banner.querySelector(".pending-banner-names").textContent.endsWith(", c and 1 more") };
    });
    assert.deepEqual(got, { fits: true, width: true, isolated: [3000, 8, 1], text: true });
    await page.context().close();
  });

  test("utilities: escaping, formatting, badges; the diff table and file badge keep markup out", async () => {
    const page = await h.open();
    const hostile = `<img src=x onerror="window.__hit=1">'"&`;
    const got = await page.evaluate((bad) => {
      const U = window.VykUtils;
      const place = (html) => {
        const holder = document.createElement("div");
        holder.innerHTML = html;
        document.body.append(holder);
        return holder;
      };
      const diff = place(U.renderDiffTable("Before", [{ [bad]: bad, plain: 1, nested: { a: 1 } }, { plain: null }], "#111", "#222"));
      const icon = place(U.fileIcon(`CSV" onmouseover="window.__hit=2`));
      const log = place(U.formatLogLine({ level: "info", message: bad, timestamp: "2030-01-01T10:11:12Z" }));
      return {
        escape: [0, null, undefined, false, "a<b", "&lt;", bad].map((v) => U.escapeHtml(v)),
        duration: [null, 0, 59.4, 59.5, 61, 3599, 3600, 7322].map((v) => U.formatDuration(v)),
        size: [null, 0, 1023, 1024, 1536, 1048575, 1048576, 5 * 1048576].map((v) => U.formatFileSize(v)),
        timestamp: [null, "", "nonsense"].map((v) => U.formatTimestamp(v)).concat(
          U.formatTimestamp(0) === new Date(0).toLocaleString()),
        status: ["completed", "paused_approval", "never_run", "weird<"].map((s) => {
          const badge = place(U.statusBadge(s)).firstElementChild;
          return [badge.textContent, getComputedStyle(badge).backgroundColor];
        }),
        trigger: ["webhook", "other"].map((t) => getComputedStyle(place(U.triggerBadge(t)).firstElementChild).backgroundColor),
        operation: ["insert", "delete", "merge"].map((o) => getComputedStyle(place(U.operationBadge(o)).firstElementChild).backgroundColor),
        levels: ["ERROR", "warning", "Info", "debug", "trace"].map((l) => U.logLevelColor(l)),
        steps: ["completed", "failed", "skipped", "pending", "bogus"].map((s) => place(U.stepIcon(s)).textContent),
        runs: ["pending", "paused_approval", "bogus"].map((s) => place(U.runStatusIcon(s)).textContent),
        skeleton: [...place(U.skeleton(3)).children].map((c) => [c.className, c.style.animationDelay]),
        empty: [U.renderDiffTable("T", []), U.renderDiffTable("T", null)],
        diff: { heads: [...diff.querySelectorAll("th")].map((th) => th.textContent),
          cells: [...diff.querySelectorAll("tbody tr")].map((tr) => [...tr.children].map((td) => td.textContent)),
          title: diff.querySelector("td").getAttribute("title"), imgs: diff.querySelectorAll("img").length },
        icon: { className: icon.firstElementChild.className, text: icon.firstElementChild.textContent,
          attributes: icon.firstElementChild.getAttributeNames() },
        log: { text: log.textContent, imgs: log.querySelectorAll("img").length },
        segment: ["a/b", "x y"].map((v) => U.pathSegment(v)),
        hit: window.__hit ?? null,
      };
    }, hostile);
    assert.deepEqual(got.escape, ["0", "", "", "false", "a&lt;b", "&amp;lt;",
      "&lt;img src=x onerror=&quot;window.__hit=1&quot;&gt;&#39;&quot;&amp;"]);
    assert.deepEqual(got.duration, ["-", "0s", "59s", "1m 0s", "1m 1s", "59m 59s", "1h 0m", "2h 2m"]);
    assert.deepEqual(got.size, ["", "0 B", "1023 B", "1.0 KB", "1.5 KB", "1024.0 KB", "1.0 MB", "5.0 MB"]);
    assert.deepEqual(got.timestamp, ["-", "-", "-", true]);
    assert.deepEqual(got.status, [["completed", "rgb(40, 167, 69)"], ["awaiting approval", "rgb(253, 126, 20)"],
      ["never run", "rgb(85, 85, 85)"], ["weird<", "rgb(108, 117, 125)"]]);
    assert.deepEqual(got.trigger, ["rgb(111, 66, 193)", "rgb(108, 117, 125)"]);
    assert.deepEqual(got.operation, ["rgb(40, 167, 69)", "rgb(220, 53, 69)", "rgb(108, 117, 125)"]);
    assert.deepEqual(got.levels, ["#dc3545", "#ffc107", "#17a2b8", "#6c757d", "#d4d4d4"]);
    assert.deepEqual(got.steps, ["✓", "✗", "−", "○", "○"]);
    assert.deepEqual(got.runs, ["●", "⚠", "○"]);
    assert.deepEqual(got.skeleton, [["skeleton skeleton-block", "0s"], ["skeleton skeleton-block", "0.1s"],
      ["skeleton skeleton-block", "0.2s"]]);
    assert.deepEqual(got.empty, ["", ""]);
    assert.deepEqual(got.diff, { heads: [hostile, "plain", "nested"], cells: [[hostile, "1", '{"a":1}'], ["", "", ""]],
      title: hostile, imgs: 0 });
    assert.deepEqual(got.icon, { className: "file-type-badge file-type-csvonmouseoverwindow__hit2",
      text: 'csv" onmouseover="window.__hit=2', attributes: ["class"] });
    assert.ok(got.log.text.endsWith(` [INFO ] ${hostile}`), got.log.text);
    assert.equal(got.log.imgs, 0);
    assert.deepEqual(got.segment, ["a%2Fb", "x%20y"]);
    assert.equal(got.hit, null);
    await page.context().close();
  });
});

describe("text the user typed is never dropped without a choice", () => {
  const h = useHarness();
  const TYPED = "typed by the user, not saved";

  const REPORT = { report_id: "sales", report_name: "Sales", description: "All sales", queries: [], parameters: [] };
  const FILE_REF = { id: "r1", name: "research_prompt", display_name: "Research Prompt", description: "", file_type: "txt",
    content_size: 11 };

  // Gone from the page, or hidden.
  const isClosed = (page, selector) => page.evaluate((s) => {
    const element = document.querySelector(s);
    return !element || element.classList.contains("hidden") || element.getClientRects().length === 0;
  }, selector);
  const confirmation = (page) => page.evaluate(() => ({
    open: !document.getElementById("delete-confirm-modal").classList.contains("hidden"),
    title: document.getElementById("delete-confirm-title").textContent,
    ok: document.getElementById("delete-confirm-ok").textContent,
  }));

  // Every dialog that Escape closes.
  const DIALOGS = [
    { name: "the report JSON editor", view: "reports", roles: ["Admin"], ready: ".edit-report-btn",
      routes: () => h.korva.on("GET", "/api/reports", { body: { reports: [REPORT] } }),
      open: (page) => page.click('.edit-report-btn[data-report-id="sales"]'),
      dialog: "#edit-report-modal", field: "#edit-report-modal textarea" },
    { name: "the template editor", view: "templates", ready: ".template-group-header",
      routes: () => {
        h.korva.on("GET", "/api/templates", { body: { templates: [{ template_id: "x.mssql.auth", version: "1", category: "auth" }] } });
        h.korva.on("GET", /^\/api\/templates\/.+/, { body: { template_json: { a: 1 } } });
      },
      open: async (page) => {
        if (!(await page.isVisible(".edit-template-btn"))) await page.click(".template-group-header");
        await page.click(".edit-template-btn");
      },
      dialog: "#edit-template-modal", field: "#edit-template-modal textarea", backdrop: true },
    { name: "the bridge form", view: "secrets", ready: '.integration-card[data-system="MSSQL"]',
      routes: () => bridgesOfOneTemplate(h),
      open: (page) => page.click('.integration-card[data-system="MSSQL"]'),
      dialog: "#bridge-modal", field: "#bridge-name-input", backdrop: true },
    { name: "the pipeline start dialog", view: "pipelines", ready: "#pipelines-list .start-pipeline-btn",
      routes: () => h.korva.on("GET", "/api/pipelines", { body: { pipelines: [{ pipeline_id: "p", parameters: [{ name: "region" }] }] } }),
      open: (page) => page.click("#pipelines-list .start-pipeline-btn"),
      dialog: "#pipeline-start-modal", field: "#pipeline-start-param-0", backdrop: true },
  ];
  for (const c of DIALOGS) {
    test(`${c.name}: Escape closes it unchanged; changed, it asks first and Cancel keeps the text`, async () => {
      c.routes();
      const page = await openView(h, c.view, { roles: c.roles });
      await page.waitForSelector(c.ready);

      await c.open(page);
      await page.waitForSelector(c.field, { state: "visible" });
      await page.keyboard.press("Escape");
      assert.equal(await isClosed(page, c.dialog), true, "unchanged, Escape closes it");
      assert.equal((await confirmation(page)).open, false, "and asks nothing");

      await c.open(page);
      await page.waitForSelector(c.field, { state: "visible" });
      await page.fill(c.field, TYPED);
      await page.keyboard.press("Escape");
      assert.deepEqual(await confirmation(page), { open: true, title: "Discard Changes", ok: "Discard" });
      assert.equal(await isClosed(page, c.dialog), false, "changed, Escape leaves it open");
      await page.click("#delete-confirm-cancel");
      assert.equal(await isClosed(page, c.dialog), false);
      assert.equal(await page.inputValue(c.field), TYPED);
      assert.equal(await page.evaluate((s) => document.querySelector(s).contains(document.activeElement), c.dialog), true,
        "the focus is back in the dialog");
      // Escape on the question itself does not answer it.
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      assert.equal((await confirmation(page)).open, true);
      await answerConfirm(page, true);
      assert.equal(await isClosed(page, c.dialog), true, "Discard closes it");
      assert.equal((await confirmation(page)).ok, "Delete");
      assert.deepEqual(page.pageErrors, []);
      await page.context().close();
    });
  }

  // A click on the dark backdrop outside a dialog's box leaves it as Escape does.
  for (const c of DIALOGS.filter((dialog) => dialog.backdrop)) {
    test(`${c.name}: a click on its backdrop closes it unchanged; changed, it asks first`, async () => {
      c.routes();
      const page = await openView(h, c.view, { roles: c.roles });
      await page.waitForSelector(c.ready);
      const clickBackdrop = () => page.click(c.dialog, { position: { x: 3, y: 3 } });

      await c.open(page);
      await page.waitForSelector(c.field, { state: "visible" });
      await clickBackdrop();
      assert.equal(await isClosed(page, c.dialog), true, "unchanged, the backdrop closes it");
      assert.equal((await confirmation(page)).open, false, "and asks nothing");

      await c.open(page);
      await page.waitForSelector(c.field, { state: "visible" });
      await page.fill(c.field, TYPED);
      await clickBackdrop();
      assert.deepEqual(await confirmation(page), { open: true, title: "Discard Changes", ok: "Discard" });
      await page.click("#delete-confirm-cancel");
      assert.equal(await isClosed(page, c.dialog), false, "Cancel keeps it open");
      assert.equal(await page.inputValue(c.field), TYPED);
      await clickBackdrop();
      await answerConfirm(page, true);
      assert.equal(await isClosed(page, c.dialog), true, "Discard closes it");
      assert.deepEqual(page.pageErrors, []);
      await page.context().close();
    });
  }

  // Every editor that the header's refresh would draw away.
  const fileRefRoutes = () => {
    h.korva.on("GET", "/api/file-references", { body: [FILE_REF] });
    h.korva.on("GET", "/api/file-references/r1", { body: { ...FILE_REF, content: "stored text" } });
    h.korva.on("PUT", "/api/file-references/r1", { body: { ok: true } });
  };
  const EDITORS = [
    { name: "the file-reference editor", view: "file-refs", list: "/api/file-references", ready: ".file-ref-edit-btn",
      routes: fileRefRoutes, open: (page) => page.click('.file-ref-edit-btn[data-id="r1"]'),
      editor: "#file-ref-editor-section", field: "#file-ref-editor-text", save: "#save-file-ref-btn" },
    { name: "the file-reference editor, refreshed from another view", view: "file-refs", list: "/api/file-references",
      ready: ".file-ref-edit-btn", routes: fileRefRoutes, open: (page) => page.click('.file-ref-edit-btn[data-id="r1"]'),
      editor: "#file-ref-editor-section", field: "#file-ref-editor-text", save: "#save-file-ref-btn", from: "templates" },
    { name: "the file-reference create form", view: "file-refs", list: "/api/file-references", ready: ".file-ref-edit-btn",
      routes: fileRefRoutes, open: (page) => page.click("#create-file-ref-btn"),
      editor: "#create-file-ref-section", field: "#file-ref-display-name" },
    { name: "the report create form", view: "reports", roles: ["Admin"], list: "/api/reports", ready: "#create-report-btn",
      routes: () => {
        h.korva.on("GET", "/api/reports", { body: { reports: [REPORT] } });
        h.korva.on("GET", "/api/bridges/status", { body: { bridges: [] } });
      },
      open: (page) => page.click("#create-report-btn"),
      editor: "#create-report-section", field: '#create-form [name="report_name"]' },
    { name: "the tool create form", view: "tools", roles: ["Admin"], list: "/api/tools", ready: "#tools-list *",
      routes: () => h.korva.on("GET", "/api/tools", { body: { tools: [] } }),
      open: (page) => page.click("#create-tool-btn"), editor: "#create-tool-section", field: "#tool-display-name" },
    { name: "the invitation form", view: "users", roles: ["Admin"], list: "/api/admin/users",
      ready: '#users-list [data-assignment-id="a1"]',
      routes: () => h.korva.on("GET", "/api/admin/users", { body: { users: [{ assignment_id: "a1", display_name: "Ann Admin",
        email: "ann@example.com", role: "Admin", principal_type: "User" }] } }),
      open: (page) => page.click("#invite-user-btn"), editor: "#invite-user-section", field: "#invite-email",
      text: "someone@example.com",
      later: () => h.korva.on("GET", "/api/admin/users", { body: { users: [{ assignment_id: "a2", display_name: "New User",
        email: "new@example.com", role: "Reader", principal_type: "User" }] } }),
      shows: '#users-list [data-assignment-id="a2"]' },
    { name: "the application registration form", view: "applications", roles: ["Admin"], list: "/api/admin/applications",
      ready: "#applications-list *",
      routes: () => {
        h.korva.on("GET", "/api/admin/applications", { body: { applications: [] } });
        for (const [path, key] of [["/api/bridges/status", "bridges"], ["/api/pipelines", "pipelines"], ["/api/reports", "reports"]]) {
          h.korva.on("GET", path, { body: { [key]: [] } });
        }
      },
      open: (page) => page.click("#register-app-btn"), editor: "#register-app-section", field: "#app-name",
      later: () => h.korva.on("GET", "/api/admin/applications", { body: { applications: [{ id: "new-app", name: "New App",
        auth_type: "api_key", enabled: true }] } }),
      shows: '#applications-list [data-app-id="new-app"]' },
    { name: "the data sync preview", view: "data-syncs", list: "/api/data-syncs", ready: ".sync-preview-btn",
      routes: () => h.korva.on("GET", "/api/data-syncs", { body: [{ sync_id: "orders", sync_name: "Orders", collection: "o" }] }),
      open: (page) => page.click('.sync-preview-btn[data-sync-id="orders"]'), editor: "#sync-preview-section",
      field: "#sync-paste-data", text: '[{"id": 1}]',
      later: () => h.korva.on("GET", "/api/data-syncs", { body: [{ sync_id: "orders", sync_name: "Orders", collection: "o" },
        { sync_id: "later", sync_name: "Later", collection: "l" }] }),
      shows: '.sync-preview-btn[data-sync-id="later"]' },
    { name: "the table add form", view: "collections", list: "/api/bridges/status", ready: ".collections-bridge-item",
      routes: () => {
        h.korva.on("GET", "/api/templates", { body: { templates: [{ template_id: "corp.netsuite.discover", category: "discover",
          manual_collections: true, match: { system: "NETSUITE", job: "discover" } }] } });
        h.korva.on("GET", "/api/bridges/status", { body: { bridges: [{ name: "ns-prod", system: "NETSUITE" }] } });
        h.korva.on("GET", /^\/api\/collections\//, { body: { collections: [] } });
      },
      open: async (page) => {
        await page.click('.collections-bridge-item[data-bridge="ns-prod"]');
        await page.click("#add-collection-btn");
      },
      editor: "#collection-add-form", field: "#collection-add-id" },
  ];
  const refresh = async (page) => {
    await page.click("#refresh-cache-btn");
    await page.waitForSelector("#refresh-cache-btn.spinning", { state: "detached" });
  };
  for (const c of EDITORS) {
    test(`${c.name}: the refresh draws it away unchanged; changed, it stays open and intact beside its list loaded anew`, async () => {
      c.routes();
      const page = await openView(h, c.view, { roles: c.roles });
      await page.waitForSelector(c.ready);

      await c.open(page);
      await page.waitForSelector(c.field, { state: "visible" });
      let loads = sent(h, "GET", c.list).length;
      await page.click("#refresh-cache-btn");
      await waitForRequests(h, "GET", c.list, loads + 1);
      await page.waitForSelector(c.ready);
      assert.equal(await isClosed(page, c.editor), true, "unchanged, the view is loaded anew");

      await c.open(page);
      await page.waitForSelector(c.field, { state: "visible" });
      await page.fill(c.field, c.text ?? TYPED);
      if (c.from) await page.click(`.nav-item[data-view="${c.from}"]`);
      c.later?.();
      await trackAnswers(page);
      loads = sent(h, "GET", c.list).length;
      await refresh(page);
      if (c.from) await page.click(`.nav-item[data-view="${c.view}"]`);
      // The view's list still comes from the server, and is drawn beside the kept editor.
      await waitForRequests(h, "GET", c.list, loads + 1);
      await answered(page, c.list);
      if (c.shows) await page.waitForSelector(c.shows, { state: "attached" });
      assert.equal(await isClosed(page, c.editor), false, "changed, it stays open");
      assert.equal(await page.inputValue(c.field), c.text ?? TYPED);
      if (c.save) {
        // It still saves what it edits.
        const puts = sent(h, "PUT", "/api/file-references/r1").length;
        await page.click(c.save);
        await waitForRequests(h, "PUT", "/api/file-references/r1", puts + 1);
        assert.deepEqual(JSON.parse(sent(h, "PUT", "/api/file-references/r1").at(-1).text), { content: TYPED });
        // Saved, it is no longer a change: the next refresh loads the view anew. The save is over
        // once its button is no longer busy (it reloads the list after it says it saved), however
        // long that takes: a refresh while an action runs keeps the view as it is.
        await page.waitForSelector("#file-ref-editor-status.file-ref-status-ok");
        await page.waitForFunction((s) => document.querySelector(s)?.getAttribute("aria-busy") !== "true", c.save);
        loads = sent(h, "GET", c.list).length;
        await page.click("#refresh-cache-btn");
        await waitForRequests(h, "GET", c.list, loads + 1);
        await page.waitForFunction((s) => document.querySelector(s).classList.contains("hidden"), c.editor);
      }
      assert.deepEqual(page.pageErrors, []);
      await page.context().close();
    });
  }
});

describe("sign-out leaves none of the account's typed text for the next one", () => {
  const h = useHarness();

  // The shell's own fields, which no view builds anew.
  const FIELDS = [
    { name: "the chat's message box", view: "chat", field: "#chat-input", text: "A's draft, never sent" },
    { name: "the integrations search", view: "secrets", field: "#integration-search", text: "mssql" },
    { name: "the pairing code", view: "connected-apps", field: "#pairing-code-input", text: "12345678" },
  ];
  for (const c of FIELDS) {
    test(`${c.name} is empty after another account signed in`, async () => {
      const page = await openView(h, c.view);
      await page.waitForSelector(c.field, { state: "visible" });
      await page.fill(c.field, c.text);
      // A message not sent is typed text: the sign-out asks first.
      await signInAgain(h, page, { as: ACCOUNT_B, discard: c.view === "chat" });
      await page.click(`.nav-item[data-view="${c.view}"]`);
      await page.waitForSelector(c.field, { state: "visible" });
      assert.equal(await page.inputValue(c.field), "");
      if (c.view === "chat") {
        // Enter sends nothing under the new account: there is nothing to send.
        await trackAnswers(page);
        const asked = await page.evaluate(() => {
          const from = window.__asked.length;
          document.getElementById("chat-input").focus();
          document.getElementById("chat-input").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
          return window.__asked.slice(from);
        });
        assert.deepEqual(asked, []);
        assert.equal((await page.textContent("#chat-messages")).includes(c.text), false);
      }
      assert.deepEqual(page.pageErrors, []);
      await page.context().close();
    });
  }
});

describe("every element that says it is a button acts on Enter and Space", () => {
  const h = useHarness();

  const NETSUITE_DISCOVER = { template_id: "corp.netsuite.discover", category: "discover", manual_collections: true,
    match: { system: "NETSUITE", job: "discover" } };

  const CASES = [
    { name: "an integration card", view: "secrets", target: '.integration-card[data-system="MSSQL"]',
      routes: () => bridgesOfOneTemplate(h),
      acted: (page) => page.waitForSelector("#bridge-modal:not(.hidden) #bridge-name-input"),
      undo: (page) => page.keyboard.press("Escape") },
    { name: "a bridge of the table view", view: "collections", target: '.collections-bridge-item[data-bridge="ns-prod"]',
      routes: () => {
        h.korva.on("GET", "/api/templates", { body: { templates: [NETSUITE_DISCOVER] } });
        h.korva.on("GET", "/api/bridges/status", { body: { bridges: [{ name: "ns-prod", system: "NETSUITE" }] } });
        h.korva.on("GET", /^\/api\/collections\//, { body: { collections: [] } });
      },
      acted: async (page, n) => {
        await waitForRequests(h, "GET", "/api/collections/ns-prod", n);
        await page.waitForSelector('.collections-bridge-item.active[data-bridge="ns-prod"]');
      } },
    { name: "a template group header", view: "templates", target: ".template-group-header",
      routes: () => h.korva.on("GET", "/api/templates", { body: { templates: [MSSQL_AUTH] } }),
      acted: (page, n) => page.waitForSelector(`.template-group-items${n % 2 === 1 ? ":not(.hidden)" : ".hidden"}`,
        { state: "attached" }) },
    { name: "a sync diff tile", view: "data-syncs", target: '.sync-diff-stat[data-category="inserts"]',
      routes: () => {
        h.korva.on("GET", "/api/data-syncs", { body: [{ sync_id: "orders", sync_name: "Orders", collection: "o" }] });
        h.korva.on("POST", "/api/data-syncs/orders/preview", { body: { diff_id: "d-1", inserts: 1 } });
        h.korva.on("GET", "/api/data-syncs/orders/diff/d-1", { body: { rows: [{ id: 1 }] } });
      },
      prepare: async (page) => {
        await page.click('.sync-preview-btn[data-sync-id="orders"]');
        await page.fill("#sync-paste-data", '[{"id": 1}]');
        await page.click("#run-preview-btn");
      },
      acted: async (page, n) => {
        await waitForRequests(h, "GET", "/api/data-syncs/orders/diff/d-1", n);
        await page.waitForSelector("#sync-diff-detail table");
      },
      undo: (page) => page.$eval("#sync-diff-detail", (detail) => { detail.innerHTML = ""; }) },
  ];
  for (const c of CASES) {
    test(`${c.name}: Enter and Space act as a click, once each`, async () => {
      c.routes();
      const page = await openView(h, c.view, { roles: ["Admin"] });
      await c.prepare?.(page);
      await page.waitForSelector(c.target);
      for (const [index, key] of ["Enter", " "].entries()) {
        await page.focus(c.target);
        await page.keyboard.press(key);
        await c.acted(page, index + 1);
        await c.undo?.(page);
      }
      // One key, one action: nothing acted twice.
      if (c.view === "collections") assert.equal(sent(h, "GET", "/api/collections/ns-prod").length, 2);
      if (c.view === "data-syncs") assert.equal(sent(h, "GET", "/api/data-syncs/orders/diff/d-1").length, 2);
      assert.deepEqual(page.pageErrors, []);
      await page.context().close();
    });
  }
});
