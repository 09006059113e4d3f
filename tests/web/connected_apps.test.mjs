// Connected Apps against the real native side: companions pair through the test host's proxy,
// the page lists, approves and revokes them through the real commands.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import { Companion, connectedItem, openConnectedApps, pendingItem } from "./connected_apps_support.mjs";
import { waitUntil } from "./view_support.mjs";

describe("Connected Apps", () => {
  const h = useHarness();

  const openView = (options) => openConnectedApps(h, options);

  test("a companion pairs by its typed code, collects its credentials once, is admitted, and is revoked", async () => {
    const { page } = await openView();
    const companion = new Companion(h.host.proxy, "Budget Add-in");
    const started = await companion.startPairing();
    assert.match(started.pairing_code, /^\d{8}$/);
    assert.equal((await companion.poll()).body.status, "pending");

    await page.clock.runFor(2000);
    const item = pendingItem(page, "Budget Add-in");
    await item.waitFor();
    assert.equal(await item.locator(".pairing-code").innerText(), started.pairing_code);
    assert.match(await item.locator(".badge").innerText(), /^Expires in (29\d|300)s$/);

    // Letters, blanks and hyphens fall out as they are typed; digits beyond eight are cut.
    const noisy = [...started.pairing_code].map((digit, i) => digit + ["a", " ", "-", ""][i % 4]).join("");
    const input = page.locator("#pairing-code-input");
    await input.pressSequentially(`${noisy}99`);
    assert.equal(await input.inputValue(), started.pairing_code);
    await input.press("Enter");

    const success = page.locator("#pairing-success");
    await success.filter({ hasText: "Pairing approved!" }).waitFor();
    assert.equal(await input.inputValue(), "");
    assert.equal(await page.locator("#pairing-error").innerText(), "");
    await page.locator("#pending-pairings-list", { hasText: "No pending requests" }).waitFor();
    const connected = connectedItem(page, "Budget Add-in");
    await connected.waitFor();
    assert.match(await connected.locator(".pairing-meta").innerText(), /^Connected \ds ago • 0 requests • Active \ds ago$/);

    const collected = await companion.poll();
    assert.equal(collected.body.status, "approved");
    assert.equal(await success.innerText(), `Pairing approved! App ID: ${collected.body.app_id.slice(0, 8)}...`);
    assert.equal((await companion.poll()).status, 404, "the credentials are handed out once");
    await page.clock.runFor(4900);
    assert.equal(await success.isVisible(), true);
    await page.clock.runFor(100);
    await success.waitFor({ state: "hidden" });

    h.korva.on("GET", "/api/templates", { body: [{ name: "seen by the companion" }] });
    // The query tells the companion's request from the shell's own ones for the same path.
    const admitted = await companion.signed("GET", "/api/templates?from=companion");
    assert.equal(admitted.status, 200);
    assert.deepEqual(JSON.parse(admitted.text), [{ name: "seen by the companion" }]);
    const forwarded = h.korva.received("/api/templates").filter((record) => record.rawPath === "/api/templates?from=companion");
    assert.deepEqual(forwarded.map((record) => record.headers.authorization), [`Bearer ${h.lastTokens.access_token}`]);
    await page.click("#refresh-pending-btn");
    await connected.filter({ hasText: "2 requests" }).waitFor();

    // Revoke: Cancel keeps the app; confirming removes it and gives the dialog back its caption.
    const revoke = () => connected.getByRole("button", { name: "Revoke" }).click();
    await revoke();
    const modal = page.locator("#delete-confirm-modal");
    await modal.waitFor();
    assert.equal(await page.locator("#delete-confirm-title").innerText(), "Revoke App");
    assert.equal(await page.locator("#delete-confirm-message").innerText(), "Revoke this app? It will need to pair again to reconnect.");
    assert.equal(await page.locator("#delete-confirm-ok").innerText(), "Revoke");
    await page.click("#delete-confirm-cancel");
    await modal.waitFor({ state: "hidden" });
    assert.equal(await page.locator("#delete-confirm-ok").innerText(), "Delete");
    assert.equal(await connected.count(), 1);
    assert.equal((await companion.signed("GET", "/api/templates")).status, 200);

    await revoke();
    await page.click("#delete-confirm-ok");
    await page.locator("#connected-apps-list", { hasText: "No apps connected" }).waitFor();
    assert.equal(await page.locator("#delete-confirm-ok").innerText(), "Delete");
    assert.deepEqual(await companion.signed("GET", "/api/templates"), { status: 401, text: "Credentials expired. Please re-pair." });
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });

  test("the code form refuses what is not a live 8-digit code and keeps it for correcting", async () => {
    const { page, commands } = await openView();
    const input = page.locator("#pairing-code-input");
    const error = page.locator("#pairing-error");
    const cases = [
      { typed: "1234567", shown: "Please enter an 8-digit code", invoked: 0 },
      { typed: "", shown: "Please enter an 8-digit code", invoked: 0 },
      { typed: "00000000", shown: "Invalid or expired pairing code", invoked: 1 },
    ];
    for (const { typed, shown, invoked } of cases) {
      const before = await commands.count("approve_pairing");
      await input.fill(typed);
      await page.click("#approve-pairing-btn");
      await error.filter({ hasText: shown }).waitFor();
      assert.equal(await error.innerText(), shown, typed);
      assert.equal(await commands.count("approve_pairing") - before, invoked, typed);
      assert.equal(await input.inputValue(), typed);
      assert.equal(await page.locator("#pairing-success").isVisible(), false);
    }
    await page.context().close();
  });

  test("list buttons: a stale Approve alerts, Approve pairs, a failing Revoke shows its error; names stay text", async () => {
    const { page } = await openView();
    const hostile = `<img src=x onerror="window.__injected=1">"'&amp;`;
    const stale = new Companion(h.host.proxy, "Stale App");
    const wanted = new Companion(h.host.proxy, hostile);
    await stale.startPairing();
    await wanted.startPairing();
    await page.clock.runFor(2000);
    await pendingItem(page, "Stale App").waitFor();

    // Approved elsewhere since the list was drawn: the button still carries its code.
    await page.evaluate((code) => window.__NATIVE__.core.invoke("approve_pairing", { pairingCode: code }), stale.code);
    await pendingItem(page, "Stale App").getByRole("button", { name: "Approve" }).click();
    await waitUntil(() => page.dialogs.length === 1, "the alert");
    assert.deepEqual(page.dialogs.map((d) => d.message), ["Failed to approve: Invalid or expired pairing code"]);

    const item = pendingItem(page, hostile);
    assert.equal(await item.locator(".pairing-title").innerText(), hostile);
    assert.equal(await item.getByRole("button", { name: "Approve" }).getAttribute("data-pairing-code"), wanted.code);
    await item.getByRole("button", { name: "Approve" }).click();
    const connected = connectedItem(page, hostile);
    await connected.waitFor();
    assert.equal(await connected.locator(".pairing-title").innerText(), hostile);
    await pendingItem(page, hostile).waitFor({ state: "detached" });
    assert.equal((await wanted.poll()).body.status, "approved");
    assert.equal(await connected.getByRole("button", { name: "Revoke" }).getAttribute("data-app-id"), wanted.credentials.app_id);
    assert.equal(await page.locator("#view-connected-apps img").count(), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);

    // Revoked elsewhere: the view's own revoke fails, says so, and leaves the list alone.
    await page.evaluate((appId) => window.__NATIVE__.core.invoke("revoke_app", { appId }), wanted.credentials.app_id);
    await connected.getByRole("button", { name: "Revoke" }).click();
    await page.click("#delete-confirm-ok");
    await page.locator("#connected-apps-error", { hasText: "Failed to revoke: App not found" }).waitFor();
    assert.equal(await connected.count(), 1);
    assert.ok(page.consoleLines.some((l) => l.type === "error" && l.text.startsWith("Failed to revoke:")));
    await page.click("#refresh-pending-btn");
    await connected.waitFor({ state: "detached" });
    assert.equal((await stale.poll()).body.status, "approved");
    await page.evaluate((appId) => window.__NATIVE__.core.invoke("revoke_app", { appId }), stale.credentials.app_id);
    await page.context().close();
  });

  test("an approval from the list clears the code form's error from an earlier bad code", async () => {
    const { page } = await openView();
    const error = page.locator("#pairing-error");
    await page.locator("#pairing-code-input").fill("1234567");
    await page.click("#approve-pairing-btn");
    await error.filter({ hasText: "Please enter an 8-digit code" }).waitFor();

    const companion = new Companion(h.host.proxy, "Forecast Add-in");
    await companion.startPairing();
    await page.clock.runFor(2000);
    await pendingItem(page, "Forecast Add-in").getByRole("button", { name: "Approve" }).click();
    await connectedItem(page, "Forecast Add-in").waitFor();
    assert.equal(await error.innerText(), "");
    assert.equal((await companion.poll()).body.status, "approved");
    await page.evaluate((appId) => window.__NATIVE__.core.invoke("revoke_app", { appId }), companion.credentials.app_id);
    await page.context().close();
  });

  test("polling: pending list and status every 2 s on any view, connected list only on Refresh", async () => {
    const { page, commands } = await openView();
    const counts = async () => ({ pending: await commands.count("get_pending_pairings"),
      status: await commands.count("get_proxy_status"), apps: await commands.count("get_connected_apps") });
    const first = await counts();
    assert.equal(first.apps, 1);

    await page.clock.runFor(6000);
    await waitUntil(async () => { const now = await counts(); return now.pending === first.pending + 3 && now.status === first.status + 3; }, "three polls");
    await page.click('.nav-item[data-view="reports"]');
    await page.clock.runFor(2000);
    await waitUntil(async () => { const now = await counts(); return now.pending === first.pending + 4 && now.status === first.status + 4; }, "the fourth poll");
    await page.click('.nav-item[data-view="connected-apps"]');
    await page.click("#refresh-cache-btn");
    await page.waitForTimeout(300);
    const settled = await counts();
    assert.deepEqual(settled, { pending: first.pending + 4, status: first.status + 4, apps: 1 },
      "neither a second visit nor the header's refresh reloads the view");

    await page.click("#refresh-pending-btn");
    // The refresh's three calls may cross the bridge in any order: each is waited for.
    await waitUntil(async () => {
      const now = await counts();
      return now.apps === 2 && now.pending > settled.pending && now.status > settled.status;
    }, "the refresh's three calls");
    assert.deepEqual(await counts(), { pending: settled.pending + 1, status: settled.status + 1, apps: 2 });
    await page.context().close();
  });

  test("the proxy status card follows the proxy's credentials", async () => {
    const { page } = await openView();
    const auth = page.locator("#proxy-korva-auth");
    assert.equal(await page.locator("#proxy-status-details").innerText().then((t) => t.includes("http://127.0.0.1:8443")), true);
    assert.equal(await auth.innerText(), "Configured");
    assert.equal(await auth.getAttribute("class"), "proxy-auth-configured");
    await page.evaluate(() => window.__NATIVE__.core.invoke("clear_korva_auth"));
    await page.clock.runFor(2000);
    await auth.filter({ hasText: "Not configured" }).waitFor();
    assert.equal(await auth.getAttribute("class"), "proxy-auth-missing");

    await page.evaluate(() => window.App.setKorvaAuthForProxy());
    await page.context().close();
  });

  test("durations read in whole seconds, minutes, hours and days", async () => {
    const page = await h.open();
    const table = [[0, "0s"], [59, "59s"], [60, "1m"], [3599, "59m"], [3600, "1h"], [3700, "1h"], [86399, "23h"],
      [86400, "1d"], [200000, "2d"]];
    const read = await page.evaluate((values) => values.map((v) => window.ConnectedApps.formatDuration(v)), table.map(([v]) => v));
    assert.deepEqual(read, table.map(([, text]) => text));
    await page.context().close();
  });
});

