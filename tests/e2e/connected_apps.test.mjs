// A pairing approved in the real window: a companion asks the program's proxy on 127.0.0.1:8443
// for a pairing, the code is typed into Connected Apps and approved there, and the companion
// collects its credentials and is admitted with a signed request.
import assert from "node:assert/strict";
import { after, before, describe, test } from "../support/bounded.mjs";

import { Companion } from "../web/connected_apps_support.mjs";
import { until } from "./signed_in_window.mjs";
import { Driver } from "./webdriver.mjs";

describe("Connected Apps in the real window", () => {
  let driver;
  before(async () => {
    driver = await Driver.start();
    await driver.ready();
  });
  after(async () => driver?.stop());

  const element = async (css) => Object.values(await driver.command("POST", "/element", { using: "css selector", value: css }))[0];
  const text = (css) => driver.execute("return document.querySelector(arguments[0])?.innerText ?? null", [css]);

  test("a companion's code typed and approved in the window", async () => {
    assert.ok(await driver.waitForOutput("Local proxy server starting on http://127.0.0.1:8443"), driver.output);
    // The view's commands are the program's own and need no sign-in; the shell frame is shown
    // without one so the view can be reached.
    await driver.execute(`document.getElementById("auth-container").classList.add("hidden");
      document.getElementById("app-shell").classList.add("active");
      window.App.switchView("connected-apps");`);
    await until("the proxy status", async () => (await text("#proxy-status-indicator .status-text")) === "Running");
    assert.equal(await text("#proxy-korva-auth"), "Not configured");

    const companion = new Companion("127.0.0.1:8443", "Window Add-in");
    const { pairing_code: code } = await companion.startPairing();
    await until("the pending request", async () => (await text("#pending-pairings-list"))?.includes("Window Add-in"));
    assert.ok((await text("#pending-pairings-list .pairing-code")) === code);

    const input = await element("#pairing-code-input");
    await driver.command("POST", `/element/${input}/value`, { text: `${code.slice(0, 4)}-${code.slice(4)}` });
    assert.equal(await driver.execute("return document.getElementById('pairing-code-input').value"), code);
    // Enter approves (in this 480-px window the bottom navigation bar may cover the button).
    await driver.command("POST", `/element/${input}/value`, { text: "\uE007" });
    const success = await until("the approval", async () => {
      const shown = await text("#pairing-success");
      return shown && shown.startsWith("Pairing approved!") ? shown : null;
    });
    await until("the connected app", async () => (await text("#connected-apps-list"))?.includes("Window Add-in"));

    const polled = await companion.poll();
    assert.equal(polled.body.status, "approved");
    assert.equal(success, `Pairing approved! App ID: ${polled.body.app_id.slice(0, 8)}...`);
    // Admitted by the signature check; with nobody signed in the proxy has no server to forward to.
    assert.deepEqual(await companion.signed("GET", "/api/templates"),
      { status: 503, text: "Native app not authenticated with korva server" });
  });
});
