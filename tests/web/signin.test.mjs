// Connecting to a Korva server and signing in: start-up, Connect, the automatic sign-in through
// the loopback listener and the native code exchange, the manual fallback, sign-out and Back,
// against the fake server and provider through the real native side.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { beforeEach, describe, PATIENCE_MS, test } from "../support/bounded.mjs";

import { makeIdToken } from "../fixtures/fake_identity_provider.mjs";
import { useHarness } from "./harness.mjs";

const HOSTILE = `<img src=x onerror="window.__injected=1">"'`;
const GENERIC_CONNECT = "Could not connect. Check the URL and try again.";
const MISMATCH = "State mismatch - possible CSRF attack";
const b64url = (buffer) => Buffer.from(buffer).toString("base64url");

// What the user sees: the active sign-in view (or "shell") and the three error paragraphs.
async function screen(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id)?.textContent ?? null;
    const shell = document.getElementById("app-shell").classList.contains("active");
    const part = document.getElementById("callback-manual").classList.contains("hidden") ? "waiting" : "manual";
    const view = shell ? "shell" : document.querySelector("#auth-container .auth-view.active")?.id ?? null;
    return { view: view === "callback-view" ? `callback-view/${part}` : view, urlError: text("url-error"),
      loginError: text("login-error"), callbackError: text("callback-error"), tenant: text("tenant-name") };
  });
}

async function waitForView(page, view, timeoutMs = PATIENCE_MS) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const seen = await screen(page);
    if (seen.view === view) return seen;
    if (Date.now() > until) assert.fail(`the page shows ${JSON.stringify(seen)}, not ${view}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

const proxyStatus = (page) => page.evaluate(() => window.__NATIVE__.core.invoke("get_proxy_status"));
// The hand-over to the proxy is the last step of entering the shell; sign-out's runs at once.
// Polled from here: a predicate given to waitForFunction that returns a promise counts as true at once.
async function waitForProxyAuth(page, expected, timeoutMs = PATIENCE_MS) {
  const until = Date.now() + timeoutMs;
  while ((await proxyStatus(page)).has_korva_auth !== expected) {
    if (Date.now() > until) assert.fail(`the proxy's has_korva_auth stayed ${!expected}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
const storage = (page) => page.evaluate(() => ({ local: { ...localStorage }, session: { ...sessionStorage } }));

async function connect(page, url) {
  await page.fill("#server-url", url);
  await page.click("#connect-btn");
}

// The authorize URL the page handed to the desktop's browser, and its parameters in order.
function authorizeParams(url) {
  const parsed = new URL(url);
  return { base: parsed.origin + parsed.pathname, keys: [...parsed.searchParams.keys()],
    params: Object.fromEntries(parsed.searchParams), raw: parsed.search };
}

// The URL that `action` makes the page hand to the desktop's browser.
async function opens(h, action) {
  const before = h.host.openedUrls().length;
  await action();
  const until = Date.now() + PATIENCE_MS;
  for (;;) {
    const urls = h.host.openedUrls();
    if (urls.length > before) return urls.at(-1);
    if (Date.now() > until) assert.fail("no URL was opened");
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Makes one command fail with `text` (as the native side rejects, with a text); every other
// command stays real.
async function failCommand(page, command, text) {
  await page.evaluate(([failing, rejection]) => {
    const real = window.__NATIVE__.core.invoke;
    window.__NATIVE__.core = { invoke: (name, args) => (name === failing ? Promise.reject(rejection) : real(name, args)) };
  }, [command, text]);
}

// As a failed bind would.
const failListener = (page) => failCommand(page, "start_oauth_listener", "Failed to bind listener: Address already in use");

describe("server connection and sign-in", () => {
  const h = useHarness();
  beforeEach(async () => {
    // Each test starts with a proxy that knows no user.
    const cleared = await fetch(`${h.host.origin}/__vyk/bridge`, { method: "POST", headers: { Origin: h.host.origin },
      body: JSON.stringify({ cmd: "clear_korva_auth", args: "{}" }) });
    assert.equal(cleared.status, 200);
  });

  test("a signed-in start lands in the shell and hands the session to the proxy", async () => {
    const logged = h.host.output.length;
    const page = await h.open({ signedIn: { preferred_username: "ada@example.com", name: "Ada" } });
    await waitForView(page, "shell");
    const shown = await page.evaluate(() => ({ user: document.getElementById("header-user").textContent,
      url: document.getElementById("korva-url-display")?.value }));
    assert.deepEqual(shown, { user: "ada@example.com", url: h.korva.origin });
    await waitForProxyAuth(page, true);
    await h.host.waitForOutput(`Korva auth configured for: ${h.korva.origin}`, logged);
    const config = h.korva.received("/api/pconfig").at(-1);
    assert.equal(config.headers.accept, "application/json");
    assert.equal(config.headers.authorization, undefined);

    // Sign out: the identity library forgets the account without leaving the window.
    await page.click("#logout-btn");
    await waitForView(page, "login-view");
    await waitForProxyAuth(page, false);
    const library = await page.evaluate(() => ({ calls: window.__msalStandIn.calls,
      accounts: new window.msal.PublicClientApplication({}).getAllAccounts() }));
    assert.ok(library.calls.includes("logoutRedirect"));
    assert.ok(!library.calls.includes("navigated"));
    assert.deepEqual(library.accounts, []);
    assert.equal(page.url(), `${h.host.origin}/index.html`);
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });

  test("start-up without a session token, without the old token or with an unreachable server", async () => {
    const page = await h.open({ signedIn: true });
    await waitForView(page, "shell");
    // The shell's own hand-over comes last; cleared before it lands, it would land after.
    await waitForProxyAuth(page, true);
    await page.evaluate(() => window.__NATIVE__.core.invoke("clear_korva_auth"));
    const cases = [
      // The account is still in the identity library's cache, but this window has no session.
      { name: "no session token", change: () => sessionStorage.removeItem("access_token"), view: "login-view",
        configRequests: 1 },
      { name: "no old local token: no automatic connection", change: () => localStorage.removeItem("access_token"),
        view: "url-view", configRequests: 0 },
      { name: "unreachable server", view: "url-view", configRequests: 0,
        change: () => { localStorage.setItem("vyk_server_url", "https://127.0.0.1:9"); localStorage.setItem("access_token", "old"); } },
      { name: "older installations' key", view: "url-view", configRequests: 0, field: "https://old.example",
        change: () => { localStorage.removeItem("vyk_server_url"); localStorage.setItem("vyk_nerith_url", "https://old.example"); } },
    ];
    for (const c of cases) {
      const before = h.korva.received("/api/pconfig").length;
      await page.evaluate(c.change);
      await page.reload();
      const seen = await waitForView(page, c.view);
      if (c.view === "login-view") assert.equal(seen.tenant, "Contoso", c.name);
      assert.equal(seen.urlError, "", c.name);
      assert.equal(h.korva.received("/api/pconfig").length - before, c.configRequests, c.name);
      if (c.field) assert.equal(await page.inputValue("#server-url"), c.field, c.name);
      assert.equal((await proxyStatus(page)).has_korva_auth, false, c.name);
    }
    assert.ok(page.consoleLines.some((l) => l.type === "error" && l.text.startsWith("Auto-connect failed:")));
    await page.context().close();
  });

  test("the server address is normalised, and plain http is allowed for this machine only", async () => {
    const page = await h.open();
    const table = [
      ["  HTTPS://Korva.Example.IO/Path/  ", "https://korva.example.io/path"],
      ["https://korva.example.io//", "https://korva.example.io/"],
      ["korva.example.io", "https://korva.example.io"],
      ["localhost:8080", "https://localhost:8080"],
      ["http://localhost", "http://localhost"],
      ["http://localhost:8000/korva/", "http://localhost:8000/korva"],
      ["HTTP://127.0.0.1:8000", "http://127.0.0.1:8000"],
      ["http://127.0.0.1/api", "http://127.0.0.1/api"],
      ["http://localhost.evil.example", null],
      ["http://localhost@evil.example", null],
      ["http://127.0.0.1.evil.example:80", null],
      ["http://user@localhost", null],
      ["http://192.168.1.10", null],
      ["http://korva.example.io", null],
    ];
    const results = await page.evaluate((inputs) => inputs.map((input) => {
      try {
        return Config.setBaseUrl(input);
      } catch (error) {
        return `refused: ${error.message}`;
      }
    }), table.map(([input]) => input));
    table.forEach(([input, expected], i) => assert.equal(results[i],
      expected ?? "refused: HTTP URLs are not allowed — use HTTPS to prevent credential interception", input));

    // Typed with blanks, capitals and a slash, the fake server's address connects and is saved normalised.
    await connect(page, `  ${h.korva.origin.toUpperCase()}/ `);
    assert.equal((await waitForView(page, "login-view")).tenant, "Contoso");
    assert.equal((await storage(page)).local.vyk_server_url, h.korva.origin);

    await page.click("#back-btn");
    await waitForView(page, "url-view");
    const before = h.korva.mark();
    await connect(page, "http://localhost@evil.example");
    await page.waitForFunction(() => document.getElementById("url-error").textContent !== "");
    assert.equal((await screen(page)).urlError, GENERIC_CONNECT);
    assert.deepEqual(h.korva.receivedSince(before, "/api/pconfig"), []);
    await page.context().close();
  });

  test("Connect failures show one generic message and save nothing", async () => {
    const cases = [
      { name: "empty", url: "   ", message: "Please enter a URL" },
      { name: "404", route: { status: 404, body: { detail: "no" } }, message: GENERIC_CONNECT },
      { name: "not JSON", route: { status: 200, body: "<html>hello</html>", headers: { "Content-Type": "text/html" } },
        message: GENERIC_CONNECT },
      { name: "unreachable", url: "https://127.0.0.1:9", message: GENERIC_CONNECT },
    ];
    const page = await h.open();
    for (const c of cases) {
      h.reset();
      if (c.route) h.korva.on("GET", "/api/pconfig", c.route);
      await page.evaluate(() => { document.getElementById("url-error").textContent = ""; });
      await connect(page, c.url ?? h.korva.origin);
      await page.waitForFunction(() => document.getElementById("url-error").textContent !== "");
      const seen = await screen(page);
      assert.deepEqual([seen.view, seen.urlError], ["url-view", c.message], c.name);
      assert.equal((await storage(page)).local.vyk_server_url, undefined, c.name);
    }
    const errors = page.consoleLines.filter((l) => l.type === "error").map((l) => l.text);
    assert.ok(errors.some((t) => t.startsWith("Failed to load /api/pconfig:") && t.includes("Failed to load config: 404")));
    assert.ok(errors.some((t) => t.startsWith("Connect failed:")));
    await page.context().close();
  });

  test("Connect fails when the identity library never loads, although the server answered", async () => {
    const page = await h.open({ msal: false, clock: Date.now() });
    await connect(page, h.korva.origin);
    await h.korva.waitFor((r) => r.path === "/api/pconfig");
    // The page looks for the library for five seconds on its clock once the configuration's answer
    // is in, which a busy machine may deliver late: the clock moves on until the failure shows.
    while ((await screen(page)).urlError === "") await page.clock.runFor(250);
    const seen = await screen(page);
    assert.deepEqual([seen.view, seen.urlError], ["url-view", GENERIC_CONNECT]);
    assert.ok(page.consoleLines.some((l) => l.type === "error" && l.text === "MSAL not found"));
    // Saved once the configuration loaded, before the library was looked for.
    assert.equal((await storage(page)).local.vyk_server_url, h.korva.origin);
    await page.context().close();
  });

  test("automatic sign-in: loopback listener, authorize URL, native code exchange, sign-out and sign-in again", async () => {
    const page = await h.open();
    await connect(page, h.korva.origin);
    await waitForView(page, "login-view");
    const opened = await opens(h, () => page.click("#login-btn"));
    // The URL opens while the listener's answer is still on its way to the page.
    await waitForView(page, "callback-view/waiting");
    const { base, keys, params, raw } = authorizeParams(opened);
    assert.equal(base, `${h.idp.authority}/oauth2/v2.0/authorize`);
    assert.deepEqual(keys, ["client_id", "response_type", "redirect_uri", "scope", "state", "code_challenge",
      "code_challenge_method", "prompt"]);
    assert.match(params.redirect_uri, /^http:\/\/localhost:\d+$/);
    assert.match(raw, /&scope=openid\+profile\+offline_access\+api%3A%2F%2Fkorva%2F.default&/);
    const saved = (await storage(page)).local;
    assert.match(saved.pkce_code_verifier, /^[A-Za-z0-9_-]{43}$/);
    assert.match(params.state, /^[A-Za-z0-9_-]{22}$/);
    assert.deepEqual(params, { client_id: h.idp.clientId, response_type: "code", redirect_uri: params.redirect_uri,
      scope: "openid profile offline_access api://korva/.default", state: saved.auth_state,
      code_challenge: b64url(createHash("sha256").update(saved.pkce_code_verifier).digest()),
      code_challenge_method: "S256", prompt: "select_account" });

    const landed = await h.idp.follow(opened);
    assert.equal(landed.status, 200);
    assert.match(landed.body, /Sign In Successful/);
    await waitForView(page, "shell");
    const exchange = new URLSearchParams(h.idp.received(h.idp.tokenPath).at(-1).text);
    assert.deepEqual(Object.fromEntries(exchange), { client_id: h.idp.clientId, grant_type: "authorization_code",
      code: new URL(landed.location).searchParams.get("code"), redirect_uri: params.redirect_uri,
      code_verifier: saved.pkce_code_verifier });
    const after = await storage(page);
    assert.ok(h.idp.isIssued(after.session.access_token));
    assert.match(after.session.id_token, /^[\w-]+\.[\w-]+\.[\w-]+$/);
    assert.match(after.session.refresh_token, /^rt-/);
    assert.equal(after.local.pkce_code_verifier, undefined);
    assert.equal(after.local.auth_state, undefined);
    assert.equal(await page.textContent("#header-user"), "test.user@example.com");
    await waitForProxyAuth(page, true);
    const whoami = await h.korva.waitFor((r) => r.path === "/api/whoami");
    assert.equal(whoami.headers.authorization, `Bearer ${after.session.access_token}`);
    const msal = await page.evaluate(() => window.__msalStandIn.configs.at(-1));
    assert.deepEqual([msal.auth, msal.cache], [{ clientId: h.idp.clientId, authority: h.idp.authority,
      redirectUri: "https://localhost/auth/callback" }, { cacheLocation: "localStorage", storeAuthStateInCookie: false }]);

    // Sign out: the proxy forgets the user too; the server stays chosen for the next Sign in.
    const signedOut = h.host.output.length;
    await page.click("#logout-btn");
    assert.equal((await waitForView(page, "login-view")).tenant, "Contoso");
    const out = (await storage(page)).session;
    assert.deepEqual([out.access_token, out.id_token, out.refresh_token], [undefined, undefined, undefined]);
    await waitForProxyAuth(page, false);
    await h.host.waitForOutput("Korva auth cleared", signedOut);
    const configs = h.korva.received("/api/pconfig").length;
    await h.idp.follow(await opens(h, () => page.click("#login-btn")));
    await waitForView(page, "shell");
    assert.equal(h.korva.received("/api/pconfig").length, configs);
    await waitForProxyAuth(page, true);
    const lines = page.consoleLines.map((l) => l.text).join("\n");
    for (const secret of [after.session.access_token, saved.pkce_code_verifier, exchange.get("code")]) {
      assert.ok(!lines.includes(secret), "no token, code or verifier on the console");
    }
    await page.context().close();
  });

  test("a failed automatic wait shows its message above the manual part", async () => {
    const cases = [
      { name: "provider error", arrange: () => h.idp.failNextAuthorize({ error: "access_denied",
        error_description: "The user declined" }), message: "access_denied: The user declined", exchanges: 0 },
      { name: "exchange refused", arrange: () => h.idp.failNextToken({ error: "invalid_grant",
        error_description: "AADSTS70008: The code has expired." }), message: "AADSTS70008: The code has expired.",
      exchanges: 1 },
      { name: "state changed meanwhile", page: () => localStorage.setItem("auth_state", "x".repeat(22)),
        message: MISMATCH, exchanges: 0 },
      { name: "no saved state", page: () => localStorage.removeItem("auth_state"), message: MISMATCH, exchanges: 0 },
      { name: "redirect without state", direct: (port) => `http://localhost:${port}/?code=abc`, message: MISMATCH,
        exchanges: 0 },
      // The listener's five minutes, as the wait reports them: the manual part without a message.
      // Last, since the failing wait stays in place.
      { name: "timed out", before: (page) => failCommand(page, "wait_for_oauth_callback",
        "Authentication timed out (5 minutes). Please try again."), message: "", exchanges: 0, noBrowser: true },
    ];
    const page = await h.open();
    await connect(page, h.korva.origin);
    await waitForView(page, "login-view");
    for (const c of cases) {
      h.reset();
      c.arrange?.();
      await c.before?.(page);
      const opened = await opens(h, () => page.click("#login-btn"));
      if (c.page) await page.evaluate(c.page);
      if (c.direct) await fetch(c.direct(new URL(authorizeParams(opened).params.redirect_uri).port));
      else if (!c.noBrowser) await h.idp.follow(opened);
      const seen = await waitForView(page, "callback-view/manual");
      assert.equal(seen.callbackError, c.message, c.name);
      assert.equal(h.idp.received(h.idp.tokenPath).length, c.exchanges, c.name);
      assert.equal(await page.evaluate(() => document.activeElement.id), "callback-url", c.name);
      assert.equal((await storage(page)).session.access_token, undefined, c.name);
      await page.click("#callback-manual-cancel-btn");
      await waitForView(page, "login-view");
    }
    assert.ok(page.consoleLines.some((l) => l.type === "warning" && l.text.startsWith("Auto callback failed, showing manual input:")));
    await page.context().close();
  });

  test("a stale automatic wait neither switches views nor signs in; Cancel keeps the wait", async () => {
    const page = await h.open();
    await connect(page, h.korva.origin);
    await waitForView(page, "login-view");

    // Cancel only changes the view: finishing in the browser afterwards still signs in.
    const first = await opens(h, () => page.click("#login-btn"));
    await page.click("#callback-cancel-btn");
    await waitForView(page, "login-view");
    await h.idp.follow(first);
    await waitForView(page, "shell");
    await page.click("#logout-btn");
    await waitForView(page, "login-view");

    // A second Sign in shuts the first listener down; its rejection is not shown.
    await opens(h, () => page.click("#login-btn"));
    await page.click("#callback-cancel-btn");
    const second = await opens(h, () => page.click("#login-btn"));
    await waitForView(page, "callback-view/waiting");
    assert.equal((await screen(page)).callbackError, "");
    assert.equal((await screen(page)).view, "callback-view/waiting");
    await h.idp.follow(second);
    await waitForView(page, "shell");
    await page.click("#logout-btn");
    await waitForView(page, "login-view");

    // Back while waiting: the redirect that arrives later changes nothing.
    h.reset();
    const third = await opens(h, () => page.click("#login-btn"));
    await page.click("#callback-cancel-btn");
    await page.click("#back-btn");
    await waitForView(page, "url-view");
    const landed = await h.idp.follow(third);
    assert.equal(landed.status, 200);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal((await screen(page)).view, "url-view");
    assert.equal(h.idp.received(h.idp.tokenPath).length, 0);
    assert.equal((await storage(page)).session.access_token, undefined);
    assert.equal((await proxyStatus(page)).has_korva_auth, false);
    await page.context().close();
  });

  test("manual mode: fallback when the listener fails, pasted URL checks, and the page's own exchange", async () => {
    h.korva.authority = `https://login.microsoftonline.com/${h.idp.tenantId}`;
    const page = await h.open();
    await connect(page, h.korva.origin);
    await waitForView(page, "login-view");
    await failListener(page);
    const opened = await opens(h, () => page.click("#login-btn"));
    assert.equal((await waitForView(page, "callback-view/manual")).callbackError, "");
    assert.equal(authorizeParams(opened).params.redirect_uri, "https://localhost/auth/callback");
    assert.equal(authorizeParams(opened).base, `${h.korva.authority}/oauth2/v2.0/authorize`);
    assert.ok(page.consoleLines.some((l) => l.type === "warning"
      && l.text.startsWith("Auto OAuth listener failed, falling back to manual:")));
    const { state } = authorizeParams(opened).params;

    const paste = async (text) => {
      await page.evaluate(() => { document.getElementById("callback-error").textContent = ""; });
      await page.fill("#callback-url", text);
      await page.press("#callback-url", "Enter");
      await page.waitForFunction(() => document.getElementById("callback-error").textContent !== ""
        || document.getElementById("app-shell").classList.contains("active"));
      return screen(page);
    };
    const callback = (query) => `https://localhost/auth/callback?${new URLSearchParams(query)}`;
    const cases = [
      { name: "empty", text: "  ", message: "Please paste the callback URL" },
      { name: "provider error with description", text: callback({ error: "access_denied", error_description: "Denied <b>here</b>", state }),
        message: "Denied <b>here</b>" },
      { name: "provider error only", text: callback({ error: "access_denied" }), message: "access_denied" },
      { name: "other state", text: callback({ code: "c", state: "y".repeat(22) }), message: MISMATCH },
      { name: "no state", text: callback({ code: "c" }), message: MISMATCH },
      { name: "refused with a description", text: callback({ code: "unknown", state }),
        message: "AADSTS70008: The provided authorization code is invalid or has expired." },
      { name: "refused without one", arrange: () => h.idp.failNextToken({ error: "server_error" }),
        text: callback({ code: "unknown", state }), message: "Token exchange failed" },
    ];
    for (const c of cases) {
      c.arrange?.();
      const seen = await paste(c.text);
      assert.deepEqual([seen.view, seen.callbackError], ["callback-view/manual", c.message], c.name);
    }
    assert.equal(await page.evaluate(() => document.querySelector("#callback-error b")), null);

    // The browser's redirect, pasted, signs in; a token answer without refresh token stores none.
    h.idp.withRefreshToken = false;
    const { location } = h.idp.authorize(opened);
    assert.equal((await paste(location)).view, "shell");
    const post = h.idp.received(h.idp.tokenPath).at(-1);
    assert.deepEqual([...new URLSearchParams(post.text).keys()], ["client_id", "grant_type", "code", "redirect_uri",
      "code_verifier"]);
    assert.equal(new URLSearchParams(post.text).get("redirect_uri"), "https://localhost/auth/callback");
    assert.equal(post.headers.origin, h.host.origin);
    const saved = await storage(page);
    assert.ok(h.idp.isIssued(saved.session.access_token));
    assert.equal(saved.session.refresh_token, undefined);
    await waitForProxyAuth(page, true);
    await page.context().close();
  });

  test("typed text lands at once: each sign-in view's first field has the focus, the manual part its address", async () => {
    const page = await h.open();
    const focusIs = (id) => page.waitForFunction((wanted) => document.activeElement?.id === wanted, id);
    await focusIs("server-url");
    await page.keyboard.type(h.korva.origin);
    await page.keyboard.press("Enter");
    await waitForView(page, "login-view");
    await focusIs("login-btn");
    await failListener(page);
    await opens(h, () => page.keyboard.press("Enter"));
    await waitForView(page, "callback-view/manual");
    await focusIs("callback-url");
    await page.keyboard.type("typed");
    assert.equal(await page.inputValue("#callback-url"), "typed");
    await page.context().close();
  });

  test("manual mode: with no saved state even a URL without state fails", async () => {
    h.korva.authority = `https://login.microsoftonline.com/${h.idp.tenantId}`;
    const page = await h.open();
    await connect(page, h.korva.origin);
    await waitForView(page, "login-view");
    await failListener(page);
    const opened = await opens(h, () => page.click("#login-btn"));
    await waitForView(page, "callback-view/manual");
    await page.evaluate(() => localStorage.removeItem("auth_state"));
    const code = new URL(h.idp.authorize(opened).location).searchParams.get("code");
    await page.fill("#callback-url", `https://localhost/auth/callback?code=${code}`);
    await page.click("#callback-btn");
    await page.waitForFunction(() => document.getElementById("callback-error").textContent !== ""
      || document.getElementById("app-shell").classList.contains("active"));
    assert.equal((await screen(page)).callbackError, MISMATCH);
    assert.equal(h.idp.received(h.idp.tokenPath).length, 0);
    await page.context().close();
  });

  test("after a failed native exchange, the pasted loopback redirect completes the sign-in", async () => {
    // The provider's sign-in host is out of the native side's reach here, so the exchange fails.
    h.korva.authority = `https://login.microsoftonline.com/${h.idp.tenantId}`;
    const page = await h.open();
    await connect(page, h.korva.origin);
    await waitForView(page, "login-view");
    const landed = await h.idp.follow(await opens(h, () => page.click("#login-btn")));
    const seen = await waitForView(page, "callback-view/manual", 30000);
    assert.match(seen.callbackError, /^Token exchange request failed: /);
    await page.fill("#callback-url", landed.location);
    await page.click("#callback-btn");
    await waitForView(page, "shell");
    const post = new URLSearchParams(h.idp.received(h.idp.tokenPath).at(-1).text);
    assert.equal(post.get("redirect_uri"), authorizeParams(await h.host.openedUrls().at(-1)).params.redirect_uri);
    await page.context().close();
  });

  test("Back forgets the session and takes it out of the proxy; the address stays", async () => {
    const page = await h.open({ signedIn: true });
    await waitForView(page, "shell");
    await page.evaluate(() => sessionStorage.removeItem("access_token"));
    await page.reload();
    await waitForView(page, "login-view");
    // The proxy still holds the session of the page before the reload.
    const token = h.lastTokens.access_token;
    await page.evaluate(([accessToken, baseUrl]) => window.__NATIVE__.core.invoke("set_korva_auth", { accessToken, baseUrl }),
      [token, h.korva.origin]);
    await page.click("#back-btn");
    await waitForView(page, "url-view");
    await waitForProxyAuth(page, false);
    const saved = await storage(page);
    assert.deepEqual([saved.session.access_token, saved.session.id_token, saved.session.refresh_token, saved.local.access_token,
      saved.local.id_token], [undefined, undefined, undefined, undefined, undefined]);
    assert.equal(saved.local.vyk_server_url, h.korva.origin);
    assert.equal(await page.inputValue("#server-url"), h.korva.origin);
    assert.equal(await page.evaluate(() => Config.isLoaded()), false);
    await page.context().close();
  });

  test("with the real MSAL Browser: the cached account, sign-out and a new sign-in", async () => {
    h.korva.authority = `https://login.microsoftonline.com/${h.idp.tenantId}`;
    const page = await h.open({ msal: "real" });
    assert.equal(await page.evaluate(() => window.msal.version), "2.38.0");
    // An account in the library's own cache from an earlier sign-in, and this window's session.
    const tokens = h.idp.issueTokens();
    const { oid, tid } = h.idp.user;
    await page.evaluate(([entity, accessToken]) => {
      localStorage.setItem(`${entity.homeAccountId}-${entity.environment}-${entity.realm}`, JSON.stringify(entity));
      sessionStorage.setItem("access_token", accessToken);
    }, [{ homeAccountId: `${oid}.${tid}`, environment: "login.microsoftonline.com", realm: tid, localAccountId: oid,
      username: "cached@example.com", name: "Cached User", authorityType: "MSSTS" }, tokens.access_token]);
    await connect(page, h.korva.origin);
    await waitForView(page, "shell");
    assert.equal(await page.textContent("#header-user"), "cached@example.com");
    assert.equal(await page.evaluate(() => Auth.msalInstance.getActiveAccount()?.username), "cached@example.com");
    await waitForProxyAuth(page, true);

    await page.click("#logout-btn");
    await waitForView(page, "login-view");
    assert.deepEqual(await page.evaluate(() => Auth.msalInstance.getAllAccounts()), []);
    assert.equal(page.url(), `${h.host.origin}/index.html`);
    await waitForProxyAuth(page, false);

    await failListener(page);
    const opened = await opens(h, () => page.click("#login-btn"));
    await waitForView(page, "callback-view/manual");
    await page.fill("#callback-url", h.idp.authorize(opened).location);
    await page.click("#callback-btn");
    await waitForView(page, "shell");
    assert.equal(await page.textContent("#header-user"), "test.user@example.com");
    await waitForProxyAuth(page, true);
    const problems = page.consoleLines.filter((l) => l.text.startsWith("MSAL:") || l.text.startsWith("Clearing"));
    assert.deepEqual(problems, []);
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });

  test("id tokens: non-ASCII names and base64url characters", async () => {
    const page = await h.open();
    const tokens = [
      { claims: { preferred_username: "zoë@example.com", name: "Zoë Ünïcødé 日本", tid: "t", oid: "o" },
        expected: { username: "zoë@example.com", name: "Zoë Ünïcødé 日本", tenantId: "t", homeAccountId: "o" } },
      // "??>" and "?>>" in the payload encode to base64url "-" and "_".
      { claims: { email: "e@example.com", name: "a??>?>>~", oid: "x" },
        expected: { username: "e@example.com", name: "a??>?>>~", tenantId: undefined, homeAccountId: "x" } },
    ];
    for (const { claims, expected } of tokens) {
      const token = makeIdToken(claims);
      assert.deepEqual(await page.evaluate((t) => Auth._parseIdToken(t), token), expected);
    }
    assert.ok(tokens.some(({ claims }) => /[-_]/.test(makeIdToken(claims).split(".")[1])));
    await page.context().close();
  });

  test("hostile tenant, user and provider texts are shown as text", async () => {
    h.korva.tenant = HOSTILE;
    h.idp.user = { ...h.idp.user, preferred_username: HOSTILE, name: HOSTILE };
    try {
      const page = await h.open();
      await connect(page, h.korva.origin);
      assert.equal((await waitForView(page, "login-view")).tenant, HOSTILE);
      h.idp.failNextAuthorize({ error: "x", error_description: HOSTILE });
      await h.idp.follow(await opens(h, () => page.click("#login-btn")));
      assert.equal((await waitForView(page, "callback-view/manual")).callbackError, `x: ${HOSTILE}`);
      await page.click("#callback-manual-cancel-btn");
      await h.idp.follow(await opens(h, () => page.click("#login-btn")));
      await waitForView(page, "shell");
      assert.equal(await page.textContent("#header-user"), HOSTILE);
      assert.equal(await page.evaluate(() => document.querySelectorAll("#app img, #auth-container img").length), 0);
      assert.equal(await page.evaluate(() => window.__injected), undefined);
      await page.context().close();
    } finally {
      h.korva.tenant = "Contoso";
      h.idp.user = { name: "Test User", preferred_username: "test.user@example.com",
        oid: "00000000-0000-4000-8000-000000000001", tid: h.idp.tenantId };
    }
  });
});
