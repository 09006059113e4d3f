// The harness itself: the page from the test host under its policy, the real bridge to the
// native commands, the real http plugin to the fake Korva server, and the stand-ins.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";

describe("the test host in headless Chromium", () => {
  const h = useHarness();

  test("index.html loads under the window's policy and get_proxy_status answers through the bridge", async () => {
    const page = await h.open();
    const response = await page.request.get(h.host.origin + "/index.html");
    const policy = response.headers()["content-security-policy"];
    assert.match(policy, /script-src 'self' https:\/\/alcdn\.msauth\.net 'nonce-\d+'/);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.ready), "true");
    const status = await page.evaluate(() => window.__NATIVE__.core.invoke("get_proxy_status"));
    assert.deepEqual(status, { address: "http://127.0.0.1:8443", running: true, has_korva_auth: false,
      has_openai_key: false, connected_apps: 0, pending_pairings: 0 });
    assert.deepEqual(await page.evaluate(() => typeof window.webkit), "undefined");
    await page.context().close();
  });

  test("http.fetch reaches the fake Korva server through the real http plugin", async () => {
    const page = await h.open({ signedIn: true });
    h.korva.on("GET", "/api/templates", { body: [{ name: "t1" }], headers: { "X-Test": "yes" } });
    const result = await page.evaluate(async (base) => {
      const token = sessionStorage.getItem("access_token");
      const response = await window.__NATIVE__.http.fetch(base + "/api/templates?x=1", {
        headers: { Authorization: "Bearer " + token, "X-Client-Type": "desktop" } });
      return { status: response.status, test: response.headers.get("x-test"), body: await response.json() };
    }, h.korva.origin);
    assert.deepEqual(result, { status: 200, test: "yes", body: [{ name: "t1" }] });
    // The signed-in shell asks for /api/templates of its own at any moment: the test's request is
    // the one with its query.
    const own = h.korva.received("/api/templates").filter((record) => record.rawPath === "/api/templates?x=1");
    assert.equal(own.length, 1);
    const [seen] = own;
    assert.equal(seen.headers.authorization, `Bearer ${h.lastTokens.access_token}`);
    assert.equal(seen.headers["x-client-type"], "desktop");
    const unauthorized = await page.evaluate(async (base) => (await window.__NATIVE__.http.fetch(base + "/api/whoami")).status,
      h.korva.origin);
    assert.equal(unauthorized, 401);
    await page.context().close();
  });

  test("the policy refuses inline handlers and the page's own fetch to other hosts; plain http is out of scope", async () => {
    const page = await h.open();
    const outcome = await page.evaluate(async (base) => {
      const div = document.createElement("div");
      div.innerHTML = '<img src="data:," onerror="window.__ran = true">';
      document.body.append(div);
      await new Promise((resolve) => setTimeout(resolve, 50));
      let own = "sent";
      try { await fetch(base + "/api/health"); } catch (e) { own = "blocked"; }
      let plain = "sent";
      try { await window.__NATIVE__.http.fetch("http://127.0.0.1:9/"); } catch (e) { plain = String(e); }
      return { ran: window.__ran === true, own, plain };
    }, h.korva.origin);
    assert.equal(outcome.ran, false);
    assert.equal(outcome.own, "blocked");
    assert.notEqual(outcome.plain, "sent");
    await page.context().close();
  });

  test("a foreign origin gets no answer from the bridge endpoint", async () => {
    const refused = await fetch(h.host.origin + "/__vyk/bridge", { method: "POST", headers: { Origin: "http://127.0.0.1:1" },
      body: JSON.stringify({ cmd: "get_proxy_status", args: "{}" }) });
    assert.equal(refused.status, 403);
    assert.equal(await refused.text(), "The bridge answers only the application's own pages");
  });

  test("signed-in start: account cache, session tokens and saved server", async () => {
    const page = await h.open({ signedIn: { name: "Zoë Example", preferred_username: "zoe@example.com" } });
    const seen = await page.evaluate(async () => {
      const app = new window.msal.PublicClientApplication({ auth: { clientId: "x" } });
      await app.initialize();
      return { accounts: app.getAllAccounts().map((a) => a.username), url: localStorage.getItem("vyk_server_url"),
        token: sessionStorage.getItem("access_token") };
    });
    assert.deepEqual(seen.accounts, ["zoe@example.com"]);
    assert.equal(seen.url, h.korva.origin);
    assert.ok(h.idp.isIssued(seen.token));
    await page.context().close();
  });

  test("sign-in through the loopback listener: shell.open, the provider's redirect and the native code exchange", async () => {
    const page = await h.open();
    const opened = h.host.openedUrls().length;
    const tokens = page.evaluate(async (authority) => {
      const invoke = window.__NATIVE__.core.invoke;
      const port = await invoke("start_oauth_listener");
      const redirect = `http://localhost:${port}`;
      const verifier = "v".repeat(43);
      const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier)));
      const challenge = btoa(String.fromCharCode(...digest)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
      const query = new URLSearchParams({ client_id: "vyk-spa-client", response_type: "code", redirect_uri: redirect,
        scope: "openid profile offline_access api://korva/.default", state: "s".repeat(22), code_challenge: challenge,
        code_challenge_method: "S256", prompt: "select_account" });
      await window.__NATIVE__.shell.open(`${authority}/oauth2/v2.0/authorize?${query}`);
      const callback = await invoke("wait_for_oauth_callback");
      return invoke("exchange_oauth_code", { req: { token_endpoint: `${authority}/oauth2/v2.0/token`,
        client_id: "vyk-spa-client", code: callback.code, redirect_uri: redirect, code_verifier: verifier } });
    }, h.idp.authority);
    const landed = await h.completeSignIn(opened);
    assert.equal(landed.status, 200);
    const answer = await tokens;
    assert.ok(h.idp.isIssued(answer.access_token));
    const exchange = h.idp.received(h.idp.tokenPath).at(-1);
    assert.equal(new URLSearchParams(exchange.text).get("grant_type"), "authorization_code");
    await page.context().close();
  });

  test("dialogs and the page clock are captured", async () => {
    // The page's clock runs on from its start as time passes, never faster than here (a millisecond
    // is left for rounding).
    const opened = Date.now();
    const page = await h.open({ clock: new Date("2030-01-02T03:04:05Z") });
    page.dialogAnswers.push(true, false);
    const result = await page.evaluate(() => ({ now: Date.now(), confirmed: confirm("Delete it?"), second: confirm("Really?") }));
    const start = Date.parse("2030-01-02T03:04:05Z");
    assert.ok(result.now >= start && result.now <= start + (Date.now() - opened) + 1, `the page's clock reads ${result.now}`);
    assert.deepEqual([result.confirmed, result.second], [true, false]);
    assert.deepEqual(page.dialogs.map((d) => d.message), ["Delete it?", "Really?"]);
    await page.context().close();
  });
});
