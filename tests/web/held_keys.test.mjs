// Keys as Chromium delivers them when the user holds Enter down or presses it twice: the first
// keydown, then keydowns marked as auto-repeat (Playwright's keyboard.down of a key already down
// sends them with autoRepeat, as the browser does for a held key), then the key's release and a
// second press. None of them may confirm what the user did not aim at: a question starts on its
// safe answer, a repeat confirms nothing, and an action that acts at once (an approval, an
// Enable) never leaves the focus on the same action of another item.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { Companion, connectedItem, openConnectedApps, pendingItem } from "./connected_apps_support.mjs";
import { useHarness } from "./harness.mjs";
import { openView, sent, waitUntil } from "./view_support.mjs";

// The first keydown of a held Enter, `repeats` auto-repeated ones, and the release.
async function holdEnter(page, repeats = 3) {
  await page.keyboard.down("Enter");
  for (let i = 0; i < repeats; i += 1) await page.keyboard.down("Enter");
  await page.keyboard.up("Enter");
}

const activeClass = (page) => page.evaluate(() => document.activeElement?.className ?? null);

describe("held and doubled keys", () => {
  const h = useHarness();

  test("an approval by Enter leaves the focus off every other request's Approve: held or pressed again, it approves one app", async () => {
    const { page, commands } = await openConnectedApps(h);
    // Named alike, as a second app asking at the same time may be.
    const wanted = new Companion(h.host.proxy, "Budget Add-in");
    const other = new Companion(h.host.proxy, "Budget Add-in (2)");
    await wanted.startPairing();
    await other.startPairing();
    await page.clock.runFor(2000);
    await pendingItem(page, "Budget Add-in (2)").waitFor();

    await page.locator(`[data-action="quickApprove"][data-pairing-code="${wanted.code}"]`).focus();
    await page.keyboard.down("Enter");
    await connectedItem(page, "Budget Add-in").waitFor();
    // The approval is over once the focus has been placed after the redraw.
    await page.waitForFunction((code) => !document.querySelector(`[data-pairing-code="${code}"]`)
      && document.activeElement !== document.body, wanted.code);
    const after = await page.evaluate(() => ({ approve: document.activeElement.matches('[data-action="quickApprove"]'),
      text: document.activeElement.textContent }));
    for (let i = 0; i < 3; i += 1) await page.keyboard.down("Enter");
    await page.keyboard.up("Enter");
    await page.keyboard.press("Enter");

    assert.deepEqual({ after, approvals: await commands.count("approve_pairing") },
      { after: { approve: false, text: "Pending Pairing Requests" }, approvals: 1 });
    assert.equal((await other.poll()).body.status, "pending");
    assert.equal((await wanted.poll()).body.status, "approved");
    await page.evaluate((appId) => window.__NATIVE__.core.invoke("revoke_app", { appId }), wanted.credentials.app_id);
    await page.context().close();
  });

  // Each inline question: the button that asks, its question's answers, what the confirmation
  // sends and the notice that says it was done.
  const INLINE = [
    { name: "Users' Remove", view: "users", ask: ".user-remove-btn", yes: ".user-remove-yes", no: "user-remove-cancel",
      method: "DELETE", path: /^\/api\/admin\/users\/u1$/, done: "Removed" },
    { name: "App Registrations' Rotate Secret", view: "applications", ask: ".app-rotate-btn", yes: ".confirm-rotate-yes",
      no: "confirm-rotate-no", method: "POST", path: /\/rotate-secret$/, done: "Secret rotated successfully." },
    { name: "App Registrations' Revoke", view: "applications", ask: ".app-revoke-btn", yes: ".confirm-revoke-yes",
      no: "confirm-revoke-no", method: "POST", path: /\/revoke$/, done: "Application revoked." },
    { name: "App Registrations' Delete", view: "applications", ask: ".app-delete-btn", yes: ".confirm-delete-yes",
      no: "confirm-delete-no", method: "DELETE", path: /^\/api\/admin\/applications\/app-1$/, done: "Application permanently deleted." },
  ];

  test("an inline question starts on Cancel: a held Enter and a second press confirm nothing", async () => {
    const seen = [];
    for (const c of INLINE) {
      h.reset();
      h.korva.on("GET", "/api/admin/users", { body: { users: [{ assignment_id: "u1", display_name: "Una User",
        email: "una@example.com", role: "Reader", principal_type: "User" }] } });
      h.korva.on("DELETE", /^\/api\/admin\/users\//, { body: {} });
      h.korva.on("GET", "/api/admin/applications", { body: { applications: [{ id: "app-1", name: "Nightly Export",
        auth_type: "api_key", enabled: true, revoked_at: null, permissions: {} }] } });
      h.korva.on("POST", /\/rotate-secret$/, { body: { api_key: "k" } });
      h.korva.on("POST", /\/revoke$/, { body: {} });
      h.korva.on("DELETE", /^\/api\/admin\/applications\//, { body: {} });
      const page = await openView(h, c.view, { roles: ["Admin"] });
      const ask = page.locator(c.ask);
      await ask.focus();
      await page.keyboard.down("Enter");
      const first = await activeClass(page);
      for (let i = 0; i < 3; i += 1) await page.keyboard.down("Enter");
      await page.keyboard.up("Enter");
      // The second press answers the question: Cancel, back to the button that asked.
      await page.keyboard.press("Enter");
      await page.waitForFunction(([selector, yes]) => !document.querySelector(yes)
        && document.activeElement?.matches(selector), [c.ask, c.yes]);
      // Asked again and confirmed by the pointer: its request is the first one sent.
      await ask.click();
      await page.locator(c.yes).click();
      await page.getByText(c.done).first().waitFor();
      seen.push({ name: c.name, first: first.split(" ").includes(c.no), sent: sent(h, c.method, c.path).length });
      await page.context().close();
    }
    assert.deepEqual(seen, INLINE.map((c) => ({ name: c.name, first: true, sent: 1 })));
  });

  test("Enable acts at once, so after it the focus stays on its own registration: Enter pressed again enables no other", async () => {
    h.reset();
    const enabled = new Set();
    const registration = (id, name) => ({ id, name, auth_type: "api_key", enabled: enabled.has(id),
      revoked_at: enabled.has(id) ? null : "2030-01-01T00:00:00Z", permissions: {} });
    h.korva.on("GET", "/api/admin/applications", () => ({ body: { applications: [registration("app-1", "Nightly Export"),
      registration("app-2", "Nightly Export (2)")] } }));
    h.korva.on("POST", /^\/api\/admin\/applications\/[^/]+\/enable$/, (record) => {
      enabled.add(record.path.split("/")[4]);
      return { body: {} };
    });
    const page = await openView(h, "applications", { roles: ["Admin"] });
    await page.locator('.app-enable-btn[data-app-id="app-1"]').focus();
    await page.keyboard.press("Enter");
    await page.getByText("Application re-enabled.").first().waitFor();
    const after = await page.evaluate(() => ({ action: document.activeElement?.dataset.action ?? null,
      app: document.activeElement?.dataset.appId ?? null }));
    // Whatever the second press does has been done once it asked (the registration's Revoke) or
    // sent (another registration's Enable).
    await page.keyboard.press("Enter");
    await waitUntil(async () => sent(h, "POST", /\/enable$/).length > 1 || await page.locator(".confirm-revoke-yes").count() > 0,
      "the second press to act");
    // The second press asked to revoke the registration just enabled, and the question is on Cancel.
    const asked = (await activeClass(page)).split(" ").includes("confirm-revoke-no");
    assert.deepEqual({ after, enabled: sent(h, "POST", /\/enable$/).map((r) => r.path), asked },
      { after: { action: "revoke", app: "app-1" }, enabled: ["/api/admin/applications/app-1/enable"], asked: true });
    await page.context().close();
  });

  test("a held Enter on a button that asks opens its question once, and it stays on Cancel", async () => {
    h.reset();
    h.korva.on("GET", "/api/reports", { body: { reports: [{ report_id: "r1", report_name: "Sales", queries: [], parameters: [] }] } });
    const page = await openView(h, "reports", { roles: ["Admin"] });
    await page.locator('.delete-report-btn[data-report-id="r1"]').focus();
    await page.evaluate(() => {
      window.__asked = 0;
      const modal = document.getElementById("delete-confirm-modal");
      new MutationObserver(() => {
        if (!modal.classList.contains("hidden") && modal.dataset.counted !== "1") window.__asked += 1;
        modal.dataset.counted = modal.classList.contains("hidden") ? "0" : "1";
      }).observe(modal, { attributes: true, attributeFilter: ["class"] });
    });
    await holdEnter(page, 4);
    await page.locator("#delete-confirm-modal:not(.hidden)").waitFor();
    const state = await page.evaluate(() => ({ asked: window.__asked, focus: document.activeElement?.id }));
    await page.keyboard.press("Enter");
    await page.locator("#delete-confirm-modal").waitFor({ state: "hidden" });
    assert.deepEqual(state, { asked: 1, focus: "delete-confirm-cancel" });
    assert.equal(sent(h, "DELETE", /^\/api\/reports\//).length, 0);
    await page.context().close();
  });

  test("a held Enter still types new lines in a text area, and a held Space spaces in a field", async () => {
    h.reset();
    const page = await openView(h, "chat");
    const input = page.locator("#chat-input");
    await input.focus();
    await page.keyboard.down("Shift");
    await holdEnter(page, 2);
    await page.keyboard.up("Shift");
    await page.keyboard.down(" ");
    await page.keyboard.down(" ");
    await page.keyboard.up(" ");
    await waitUntil(async () => (await input.inputValue()) === "\n\n\n  ", "the typed text");
    await page.context().close();
  });
});
