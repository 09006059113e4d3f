// Settings against the fake Korva server: the connection and user cards, the uptime, and the
// administrators' signing secret and telemetry switch.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { pauseClock, useHarness } from "./harness.mjs";
import { ACCOUNT_B, answered, held, sent, signInAgain, trackAnswers, waitForRequests } from "./view_support.mjs";

const HOSTILE = `<img src=x onerror="window.__injected=1">"'`;

describe("Settings", () => {
  const h = useHarness();

  async function openSettings(options = {}) {
    const page = await h.open({ signedIn: true, ...options });
    // The shell is done with its own start (it ends on Bridges with the header status set).
    await page.locator("#korva-status.online").waitFor();
    await page.click("#header-settings-btn");
    await page.locator("#user-info strong").first().waitFor();
    return page;
  }

  const lines = (page, id) => page.locator(`#${id} > div`).allInnerTexts();
  const visible = async (page, id) => page.locator(`#${id}`).isVisible();

  test("connection and user cards, with the fallbacks of a sparse whoami answer", async () => {
    const cases = [
      { whoami: { email: "ana@contoso.test", preferred_username: "ana.p@contoso.test", name: "Ana", oid: "oid-1", sub: "sub-1",
        tid: "tid-1", tenant_id: "tenant-1", roles: [] },
      user: ["Email: ana@contoso.test", "Name: Ana", "Object ID: oid-1", "Tenant ID: tid-1"] },
      { whoami: { preferred_username: "ana.p@contoso.test", sub: "sub-1", tenant_id: "tenant-1" },
        user: ["Email: ana.p@contoso.test", "Name: Signed-in Name", "Object ID: sub-1", "Tenant ID: tenant-1"] },
      { whoami: {}, user: ["Email: account@contoso.test", "Name: Signed-in Name", "Object ID: N/A", "Tenant ID: N/A"] },
    ];
    for (const { whoami, user } of cases) {
      h.korva.on("GET", "/api/whoami", { body: whoami });
      const page = await openSettings({ signedIn: { name: "Signed-in Name", preferred_username: "account@contoso.test" } });
      assert.deepEqual(await lines(page, "user-info"), user, JSON.stringify(whoami));
      assert.deepEqual(await lines(page, "connection-details"),
        ["Status: Connected", "Tenant Domain: 127.0.0.1", `API Base: ${h.korva.origin}/api`]);
      assert.equal(await page.locator("#korva-url-display").inputValue(), h.korva.origin);
      // The shell's sign-in answer serves the visit: no second whoami request.
      assert.equal(h.korva.received("/api/whoami").length, 1);
      await page.context().close();
      h.reset();
    }
  });

  test("a failing whoami leaves the signed-in account's e-mail and name", async () => {
    h.korva.on("GET", "/api/whoami", { status: 500, body: { detail: "down" } });
    const page = await openSettings({ signedIn: { name: "Signed-in Name", preferred_username: "account@contoso.test" } });
    assert.deepEqual(await lines(page, "user-info"), ["Email: account@contoso.test", "Name: Signed-in Name"]);
    assert.equal(h.korva.received("/api/whoami").length, 2, "not cached by the shell, so fetched by the visit");
    assert.equal(await visible(page, "settings-telemetry-card"), false);
    await page.context().close();
  });

  test("uptime as days and hours, hours and minutes, or minutes; a failing status call changes nothing", async () => {
    h.korva.roles = ["Admin"];
    h.korva.on("GET", "/api/admin/telemetry", { body: { enabled: true, env_enabled: true } });
    const page = await openSettings();
    const uptime = page.locator("#settings-uptime");
    const rows = [
      [{ uptime_seconds: 90061 }, "1d 1h"],
      [{ uptime_seconds: 3660 }, "1h 1m"],
      [{ uptime_seconds: 59 }, "0m"],
      [{ uptime_seconds: 0 }, "-"],
      [{ uptime_seconds: 3660 }, "1h 1m"],
      [{}, "-"],
      [{ uptime_seconds: 86400 }, "1d 0h"],
    ];
    for (const [body, shown] of rows) {
      h.korva.on("GET", "/api/status", { body });
      await page.click('.nav-item[data-view="reports"]');
      await page.click("#header-settings-btn");
      await uptime.filter({ hasText: new RegExp(`^${shown}$`) }).waitFor();
    }
    const telemetryCalls = h.korva.received("/api/admin/telemetry").length;
    h.korva.on("GET", "/api/status", { status: 503, body: { detail: "busy" } });
    await page.click('.nav-item[data-view="reports"]');
    await page.click("#header-settings-btn");
    await h.korva.waitFor((r) => r.path === "/api/admin/telemetry" && h.korva.received("/api/admin/telemetry").length > telemetryCalls);
    await page.locator("#telemetry-status-text", { hasText: "Enabled" }).waitFor();
    assert.equal(await uptime.innerText(), "1d 0h");
    assert.equal(await page.locator("#view-settings .error-message:visible").count(), 0);
    await page.context().close();
  });

  test("administrator cards: shown for Admin only, and hidden again for a later non-administrator", async () => {
    h.korva.roles = ["Admin"];
    h.korva.on("GET", "/api/admin/telemetry", { body: { enabled: false, env_enabled: true } });
    const page = await openSettings();
    await page.locator("#telemetry-status-text", { hasText: "Disabled" }).waitFor();
    assert.equal(await visible(page, "settings-signing-secret-card"), true);
    assert.equal(await visible(page, "settings-telemetry-card"), true);
    assert.equal(await visible(page, "telemetry-env-warning"), false);

    // Same page life, new whoami after the header's refresh: a plain user.
    h.korva.roles = ["User"];
    await page.click("#refresh-cache-btn");
    await h.korva.waitFor((r) => r.path === "/api/whoami" && h.korva.received("/api/whoami").length === 2);
    await page.locator("#settings-telemetry-card").waitFor({ state: "hidden" });
    assert.equal(await visible(page, "settings-signing-secret-card"), false);
    await page.context().close();

    const user = await openSettings();
    assert.equal(await visible(user, "settings-signing-secret-card"), false);
    assert.equal(await visible(user, "settings-telemetry-card"), false);
    assert.equal(h.korva.received("/api/admin/telemetry").length, 1);
    await user.context().close();
  });

  test("telemetry: one toggle request after five visits, the server's answer shown, a failure put back", async () => {
    h.korva.roles = ["Admin"];
    h.korva.on("GET", "/api/admin/telemetry", { body: { enabled: false, env_enabled: true } });
    const page = await openSettings();
    const status = page.locator("#telemetry-status-text");
    const track = page.locator("#telemetry-track");
    const toggle = page.locator("#telemetry-toggle");
    for (let i = 0; i < 4; i++) {
      await page.click('.nav-item[data-view="reports"]');
      await page.click("#header-settings-btn");
    }
    await h.korva.waitFor(() => h.korva.received("/api/admin/telemetry").length === 5);
    await status.filter({ hasText: "Disabled" }).waitFor();
    assert.equal(await track.evaluate((e) => e.style.backgroundColor), "var(--border-color)");

    // Held until "Saving..." has been seen.
    const saved = held({ body: { enabled: true } });
    h.korva.on("POST", "/api/admin/telemetry/toggle", saved.reply);
    await page.click(".telemetry-switch");
    await status.filter({ hasText: "Saving..." }).waitFor();
    saved.release();
    await status.filter({ hasText: "Enabled" }).waitFor();
    const toggles = h.korva.received("/api/admin/telemetry/toggle");
    assert.equal(toggles.length, 1);
    assert.deepEqual(toggles[0].json(), { enabled: true });
    assert.equal(await toggle.isChecked(), true);
    assert.equal(await track.evaluate((e) => e.style.backgroundColor), "rgb(74, 158, 255)");

    h.korva.on("POST", "/api/admin/telemetry/toggle", { status: 500, body: { detail: "no" } });
    await page.click(".telemetry-switch");
    await status.filter({ hasText: "Error" }).waitFor();
    assert.equal(await toggle.isChecked(), true, "put back to its state before the click");
    assert.equal(await track.evaluate((e) => e.style.backgroundColor), "rgb(74, 158, 255)");
    assert.deepEqual(h.korva.received("/api/admin/telemetry/toggle").at(-1).json(), { enabled: false });
    await page.context().close();
  });

  test("telemetry switched off at the server level, or unreadable", async () => {
    h.korva.roles = ["Admin"];
    h.korva.on("GET", "/api/admin/telemetry", { body: { enabled: false, env_enabled: false } });
    const page = await openSettings();
    await page.locator("#telemetry-env-warning").waitFor();
    assert.equal(await page.locator("#telemetry-toggle").isDisabled(), true);
    assert.equal(await page.locator("#telemetry-env-warning").innerText(),
      "Telemetry is disabled at the server level (TELEMETRY_ENABLED=false). This toggle has no effect.");

    h.korva.on("GET", "/api/admin/telemetry", { status: 403, body: { detail: "nope" } });
    await page.click('.nav-item[data-view="reports"]');
    await page.click("#header-settings-btn");
    await page.locator("#telemetry-status-text", { hasText: "Unavailable" }).waitFor();
    await page.context().close();
  });

  test("signing secret: fetched on the click only, copied, and gone at the next visit", async () => {
    h.korva.roles = ["Admin"];
    h.korva.on("GET", "/api/admin/telemetry", { body: { enabled: true, env_enabled: true } });
    h.korva.on("GET", "/api/admin/signing-secret", { body: { signing_secret: "s3cr3t-value" } });
    const page = await openSettings({ clock: new Date("2026-12-15T09:00:00Z") });
    // "Copied!" goes back to "Copy" on a timer: the clock stands still until the test moves it,
    // so the button is read while it says so, however long a busy machine takes to look.
    await pauseClock(page);
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: h.host.origin });
    const card = page.locator("#settings-signing-secret-card");
    await card.getByRole("button", { name: "Reveal Signing Secret" }).waitFor();
    assert.equal(h.korva.received("/api/admin/signing-secret").length, 0);

    await card.getByRole("button", { name: "Reveal Signing Secret" }).click();
    await page.locator("#signing-secret-value", { hasText: "s3cr3t-value" }).waitFor();
    assert.match(await card.locator(".signing-secret-warning").innerText(), /Do not share this secret\. It authenticates your Korva with the control plane\.\s+Only use it to sync with your DynamoDB tenant record if needed\./);
    const copy = card.getByRole("button", { name: "Copy" });
    await copy.click();
    await card.getByRole("button", { name: "Copied!" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "s3cr3t-value");
    await page.clock.runFor(2000);
    await card.getByRole("button", { name: "Copy" }).waitFor();

    await page.click('.nav-item[data-view="reports"]');
    await page.click("#header-settings-btn");
    await card.getByRole("button", { name: "Reveal Signing Secret" }).waitFor();
    assert.equal(await page.locator("#signing-secret-value").count(), 0);
    assert.equal(h.korva.received("/api/admin/signing-secret").length, 1);

    h.korva.on("GET", "/api/admin/signing-secret", { status: 500, body: { detail: "vault sealed" } });
    await card.getByRole("button", { name: "Reveal Signing Secret" }).click();
    await card.getByText("Failed to load signing secret: vault sealed").waitFor();
    await page.context().close();
  });

  test("the signing secret is asked once however often Reveal is clicked, and never drawn for the next account", async () => {
    h.korva.roles = ["Admin"];
    h.korva.on("GET", "/api/admin/telemetry", { body: { enabled: true, env_enabled: true } });
    // A's answer is held until B's card is shown.
    const secret = held({ body: { signing_secret: "secret-of-a" } });
    h.korva.on("GET", "/api/admin/signing-secret", secret.reply);
    const page = await openSettings();
    await page.locator("#reveal-signing-secret-btn").waitFor();
    await trackAnswers(page);
    await page.evaluate(() => {
      const button = document.getElementById("reveal-signing-secret-btn");
      button.click();
      button.click();
    });
    await waitForRequests(h, "GET", "/api/admin/signing-secret");
    await signInAgain(h, page, { as: ACCOUNT_B });
    await page.click("#header-settings-btn");
    await page.locator("#reveal-signing-secret-btn").waitFor();
    // A's answer arrives while B's card is shown.
    secret.release();
    await answered(page, "/api/admin/signing-secret");
    assert.equal(await page.locator("#signing-secret-value").count(), 0, "A's secret is not drawn for B");
    assert.equal(sent(h, "GET", "/api/admin/signing-secret").length, 1);
    await page.context().close();
  });

  test("hostile server strings stay text", async () => {
    h.korva.roles = ["Admin"];
    h.korva.on("GET", "/api/whoami", { body: { email: HOSTILE, name: HOSTILE, oid: HOSTILE, tid: HOSTILE, roles: ["Admin"] } });
    h.korva.on("GET", "/api/admin/telemetry", { body: { enabled: true, env_enabled: true } });
    h.korva.on("GET", "/api/admin/signing-secret", { body: { signing_secret: HOSTILE } });
    const page = await openSettings();
    assert.deepEqual(await lines(page, "user-info"),
      [`Email: ${HOSTILE}`, `Name: ${HOSTILE}`, `Object ID: ${HOSTILE}`, `Tenant ID: ${HOSTILE}`]);
    await page.click("#reveal-signing-secret-btn");
    await page.locator("#signing-secret-value").waitFor();
    assert.equal(await page.locator("#signing-secret-value").innerText(), HOSTILE);
    assert.equal(await page.locator("#view-settings img").count(), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    await page.context().close();
  });
});
