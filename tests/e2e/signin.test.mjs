// Signing in inside the real window: Connect to the fake Korva server, Sign in through the
// loopback listener, the fake provider's redirect, the native code exchange, the shell, and the
// proxy's credential set at sign-in and cleared at sign-out.
import assert from "node:assert/strict";
import { after, before, describe, test } from "../support/bounded.mjs";

import { CDN_HOST, startWindow, until } from "./signed_in_window.mjs";

describe("sign-in in the real window", () => {
  let win;
  let driver;
  let idp;
  let korva;
  let network;

  before(async () => {
    win = await startWindow();
    ({ driver, idp, korva, network } = win);
  });

  after(async () => win?.stop());

  const view = () => win.view();
  const proxyAuth = () => driver.executeAsync(`return (await window.__NATIVE__.core.invoke("get_proxy_status")).has_korva_auth;`);
  const openedUrls = () => win.openedUrls();

  test("Connect, Sign in through the browser and the loopback listener, and Sign out", async () => {
    assert.equal(await driver.execute("return typeof window.msal?.PublicClientApplication"), "function");
    assert.deepEqual(network.requested, ["/browser/2.38.0/js/msal-browser.min.js"]);
    assert.deepEqual(network.tunnels.filter((t) => t !== `${CDN_HOST}:443`), []);

    await driver.execute(`document.getElementById("server-url").value = arguments[0];
      document.getElementById("connect-btn").click();`, [korva.origin]);
    await until("the login view", async () => (await view()) === "login-view");
    assert.equal(await driver.execute(`return document.getElementById("tenant-name").textContent`), "Contoso");

    await driver.execute(`document.getElementById("login-btn").click();`);
    const authorizeUrl = await until("the authorize URL", () => openedUrls().at(-1));
    const params = new URL(authorizeUrl).searchParams;
    assert.equal(`${new URL(authorizeUrl).origin}${new URL(authorizeUrl).pathname}`, `${idp.authority}/oauth2/v2.0/authorize`);
    assert.match(params.get("redirect_uri"), /^http:\/\/localhost:\d+$/);
    // The URL opens while the listener's answer is still on its way to the page.
    await until("the waiting view", async () => (await view()) === "callback-view");

    const landed = await idp.follow(authorizeUrl);
    assert.equal(landed.status, 200);
    assert.match(landed.body, /Sign In Successful/);
    await until("the shell", async () => (await view()) === "shell");
    assert.equal(await driver.execute(`return document.getElementById("header-user").textContent`), "test.user@example.com");
    const token = await driver.execute(`return sessionStorage.getItem("access_token")`);
    assert.ok(idp.isIssued(token));
    const exchange = new URLSearchParams(idp.received(idp.tokenPath).at(-1).text);
    assert.equal(exchange.get("redirect_uri"), params.get("redirect_uri"));
    await until("the proxy's credential", proxyAuth);
    const whoami = await korva.waitFor((r) => r.path === "/api/whoami");
    assert.equal(whoami.headers.authorization, `Bearer ${token}`);

    await driver.execute(`document.getElementById("logout-btn").click();`);
    await until("the login view after sign-out", async () => (await view()) === "login-view");
    await until("the proxy without credential", async () => !(await proxyAuth()));
    assert.equal(await driver.execute(`return sessionStorage.getItem("access_token")`), null);
  });
});
