// Connected Apps as a hostile tester drives it: double clicks, overlapping polls, answers that
// are no list, and long or bidirectional names, against the real native side of the test host.
// (Its own file: the proxy admits only a few pairing starts per host and minutes.)
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import { Companion, connectedItem, openConnectedApps, pendingItem } from "./connected_apps_support.mjs";

describe("Connected Apps: guards", () => {
  const h = useHarness();
  const openView = (options) => openConnectedApps(h, options);

  test("an approval runs once: a double click approves once and alerts nothing", async () => {
    const cases = [
      { name: "Approve in the pending list", start: async (page, code) => {
        await page.clock.runFor(2000);
        await page.locator(`button[data-pairing-code="${code}"]`).dblclick();
      } },
      { name: "Approve of the typed code", start: async (page, code) => {
        await page.fill("#pairing-code-input", code);
        await page.locator("#approve-pairing-btn").dblclick();
      } },
    ];
    for (const { name, start } of cases) {
      const { page, commands } = await openView();
      const companion = new Companion(h.host.proxy, `Twice ${name}`);
      await companion.startPairing();
      await start(page, companion.code);
      await page.locator("#pending-pairings-list", { hasText: "No pending requests" }).waitFor();
      await connectedItem(page, `Twice ${name}`).waitFor();
      await page.waitForTimeout(300);
      assert.equal(await commands.count("approve_pairing"), 1, name);
      assert.deepEqual(page.dialogs, [], name);
      assert.equal(await page.locator("#pairing-error").innerText(), "", name);
      assert.equal((await companion.poll()).body.status, "approved", name);
      await page.evaluate((appId) => window.__NATIVE__.core.invoke("revoke_app", { appId }), companion.credentials.app_id);
      await page.context().close();
    }
  });

  test("an older poll's late answer never brings back a pairing approved meanwhile", async () => {
    const { page, commands } = await openView();
    const companion = new Companion(h.host.proxy, "Late Poll");
    await companion.startPairing();
    await page.clock.runFor(2000);
    await pendingItem(page, "Late Poll").waitFor();
    // The next tick's answer is held back until the approval and its refresh are drawn.
    await page.evaluate(() => {
      const invoke = window.ConnectedApps._invoke.bind(window.ConnectedApps);
      window.ConnectedApps._invoke = (command, args) => {
        const answer = invoke(command, args);
        if (command !== "get_pending_pairings" || window.__held) return answer;
        window.__held = true;
        return new Promise((resolve, reject) => { window.__release = () => answer.then(resolve, reject); });
      };
    });
    await page.clock.runFor(2000);
    await page.waitForFunction(() => typeof window.__release === "function");
    await pendingItem(page, "Late Poll").getByRole("button", { name: "Approve" }).click();
    await page.locator("#pending-pairings-list", { hasText: "No pending requests" }).waitFor();
    await page.evaluate(() => window.__release());
    await page.waitForTimeout(300);
    assert.equal(await page.locator("#pending-pairings-list").innerText(), "No pending requests");
    assert.equal(await commands.count("approve_pairing"), 1);
    await companion.poll();
    await page.evaluate((appId) => window.__NATIVE__.core.invoke("revoke_app", { appId }), companion.credentials.app_id);
    await page.context().close();
  });

  test("a list command that answers no list reads as its failure, never as an empty list", async () => {
    const { page } = await openView();
    await page.evaluate(() => {
      window.ConnectedApps._invoke = (command) => Promise.resolve(command === "get_proxy_status" ? { running: true } : { error: "odd" });
    });
    await page.click("#refresh-pending-btn");
    await page.locator("#pending-pairings-list", { hasText: "Failed to load pending requests" }).waitFor();
    await page.locator("#connected-apps-list", { hasText: "Failed to load connected apps" }).waitFor();
    await page.context().close();
  });

  test("the code field shows all eight digits in the view's font and spacing; names are isolated", async () => {
    const { page } = await openView();
    const input = page.locator("#pairing-code-input");
    await input.fill("05817462");
    const field = await input.evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth,
      font: getComputedStyle(el).fontSize, spacing: getComputedStyle(el).letterSpacing, family: getComputedStyle(el).fontFamily }));
    assert.ok(field.scroll <= field.client, JSON.stringify(field));
    assert.equal(field.font, "18px");
    assert.equal(field.spacing, "3.6px");
    assert.match(field.family, /mono/i);

    const long = `${"L".repeat(3000)}\u202E`;
    const companion = new Companion(h.host.proxy, long);
    await companion.startPairing();
    await page.clock.runFor(2000);
    await page.locator("#pending-pairings-list .pairing-title bdi").waitFor();
    const layout = await page.evaluate(() => ({ width: document.documentElement.clientWidth,
      right: document.querySelector("#pending-pairings-list button").getBoundingClientRect().right,
      isolated: document.querySelector("#pending-pairings-list .pairing-title bdi").textContent.length }));
    assert.ok(layout.right <= layout.width, JSON.stringify(layout));
    assert.equal(layout.isolated, long.length);
    await page.context().close();
  });
});
