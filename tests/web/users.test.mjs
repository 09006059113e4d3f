// The Users view against the fake Korva server: the admin gate, the list, role changes with
// their timed notices, inline removal and invitations.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { pauseClock, useHarness } from "./harness.mjs";
import {
  ACCOUNT_B, HOSTILE, allAnswered, answerConfirm, held, isolated, openShell, openView, recordReveals, signInAgain, sleep,
  trackAnswers, waitUntil,
} from "./view_support.mjs";

const ANN = { assignment_id: "a1", display_name: "Ann Admin", email: "ann@example.com", role: "Admin", principal_type: "User" };
const BOB = { assignment_id: "grp/7", email: "bob@example.com", role: "Reader", principal_type: "User" };
const TEAM = { assignment_id: "a3", role: null, principal_type: "Group" };

describe("the Users view", () => {
  const h = useHarness();

  async function openUsers({ users = [ANN, BOB, TEAM], roles = ["Admin"], clock } = {}) {
    h.korva.on("GET", "/api/admin/users", { body: { users } });
    const page = await openShell(h, { roles, clock });
    if (roles.includes("Admin")) {
      await page.click('.nav-item[data-view="users"]');
      await page.waitForFunction(() => {
        const text = document.getElementById("users-list").textContent;
        return text.trim() !== "" && !/Loading users/.test(text);
      });
    }
    return page;
  }

  const items = (page) => page.$$eval("#users-list .user-item", (nodes) => nodes.map((n) => ({
    name: n.querySelector(".user-name").textContent,
    email: n.querySelector(".user-email").textContent,
    badge: [n.querySelector(".badge").textContent, n.querySelector(".badge").classList.contains("user-role-admin")],
    group: n.querySelector(".user-group")?.textContent ?? null,
    selected: n.querySelector("select").value,
  })));
  const notices = (page) => page.$$eval("#users-list .users-notice", (nodes) =>
    nodes.map((n) => [n.textContent, n.classList.contains("users-notice-error") ? "red" : "green"]));
  const patches = () => h.korva.received().filter((r) => r.method === "PATCH");

  test("the admin gate: a reader gets nothing loaded, an admin the list", async () => {
    const reader = await openUsers({ roles: ["User"] });
    assert.ok(await reader.isHidden("#nav-users"));
    await reader.evaluate(() => window.App.switchView("users"));
    await reader.waitForFunction(() => window.usersManager !== null);
    await sleep(300);
    assert.equal(h.korva.received("/api/admin/users").length, 0);
    assert.equal(await reader.locator("#users-list .user-item").count(), 0);
    await reader.context().close();

    h.reset();
    const admin = await openUsers();
    assert.ok(await admin.isVisible("#nav-users"));
    assert.deepEqual(await items(admin), [
      { name: "Ann Admin", email: "ann@example.com", badge: ["Admin", true], group: null, selected: "Admin" },
      { name: "bob@example.com", email: "bob@example.com", badge: ["Reader", false], group: null, selected: "Reader" },
      { name: "Unknown", email: "No email", badge: ["None", false], group: "(Group)", selected: "Reader" },
    ]);
    await admin.context().close();
  });

  test("an empty directory and a failed load read differently", async () => {
    for (const [reply, expected] of [
      [{ body: {} }, "No users found. Invite someone to get started."],
      [{ body: { users: [] } }, "No users found. Invite someone to get started."],
      [{ status: 502, body: { detail: "Graph <unavailable>" } }, "Failed to load users: Graph <unavailable>"],
    ]) {
      h.reset();
      h.korva.on("GET", "/api/admin/users", reply);
      const page = await openView(h, "users", { roles: ["Admin"] });
      await page.waitForFunction(() => /No users|Failed/.test(document.getElementById("users-list").textContent));
      assert.equal((await page.textContent("#users-list")).trim(), expected);
      await page.context().close();
    }
  });

  test("role changes: the same role sends nothing; success and failure notices on their timers", async () => {
    const page = await openUsers({ clock: Date.now() });
    await pauseClock(page);
    const lists = h.korva.received("/api/admin/users").length;

    await page.selectOption('select[data-assignment-id="a1"]', "Admin");
    await sleep(200);
    assert.equal(patches().length, 0, "choosing the role it already has sends nothing");

    h.korva.on("PATCH", /\/role$/, { status: 403, body: { detail: "Cannot demote the last admin" } });
    await page.selectOption('select[data-assignment-id="a1"]', "Reader");
    await answerConfirm(page, true);
    await page.waitForSelector(".users-notice-error");
    assert.deepEqual(await notices(page), [["Failed to change role: Cannot demote the last admin", "red"]]);
    assert.equal(await page.inputValue('select[data-assignment-id="a1"]'), "Admin", "the selector shows the stored role again");
    assert.equal(h.korva.received("/api/admin/users").length, lists, "a failure does not reload");

    h.korva.on("PATCH", /\/role$/, { body: { ok: true } });
    h.korva.on("GET", "/api/admin/users", { body: { users: [ANN, { ...BOB, role: "Admin" }, TEAM] } });
    await page.selectOption('select[data-assignment-id="grp/7"]', "Admin");
    await answerConfirm(page, true);
    await page.waitForSelector(".users-notice-success");
    const sent = patches().at(-1);
    assert.equal(sent.rawPath, "/api/admin/users/grp%2F7/role");
    assert.equal(sent.text, '{"role":"Admin"}');
    assert.equal(h.korva.received("/api/admin/users").length, lists + 1);
    assert.equal(await page.inputValue('select[data-assignment-id="grp/7"]'), "Admin");
    assert.deepEqual(await notices(page), [["Failed to change role: Cannot demote the last admin", "red"],
      ["Role changed to Admin", "green"]], "both notices stand at once, also across the re-render");

    await page.clock.runFor(2900);
    assert.equal((await notices(page)).length, 2);
    await page.clock.runFor(200);
    assert.deepEqual(await notices(page), [["Failed to change role: Cannot demote the last admin", "red"]]);
    await page.clock.runFor(2800);
    assert.equal((await notices(page)).length, 1, "the red notice stands for six seconds");
    await page.clock.runFor(200);
    assert.deepEqual(await notices(page), []);
    await page.context().close();
  });

  test("a role changes only once the user agrees: one arrow key asks, naming the user and the role; Cancel puts it back", async () => {
    const page = await openUsers();
    const cases = [
      { why: "Reader to Admin by ArrowDown", id: "grp/7", key: "ArrowDown", from: "Reader", to: "Admin", name: "bob@example.com" },
      { why: "Admin to Reader by ArrowUp", id: "a1", key: "ArrowUp", from: "Admin", to: "Reader", name: "Ann Admin" },
      { why: "a group without a role, to Admin", id: "a3", key: "ArrowDown", from: "Reader", to: "Admin", name: "Unknown" },
    ];
    for (const c of cases) {
      const select = page.locator(`select[data-assignment-id="${c.id}"]`);
      const mark = h.korva.mark();
      await select.focus();
      await page.keyboard.press(c.key);
      const asked = await answerConfirm(page, false);
      assert.deepEqual(asked, { title: "Change Role", message: `Change the role of "${isolated(c.name)}" to ${c.to}?`, ok: "Change Role" }, c.why);
      await page.locator("#delete-confirm-modal").waitFor({ state: "hidden" });
      assert.equal(await select.inputValue(), c.from, `${c.why}: Cancel puts the selector back`);
      assert.deepEqual(h.korva.receivedSince(mark, /\/role$/), [], `${c.why}: nothing is sent`);
    }
    h.korva.on("PATCH", /\/role$/, { body: { ok: true } });
    const mark = h.korva.mark();
    await page.locator('select[data-assignment-id="grp/7"]').focus();
    await page.keyboard.press("ArrowDown");
    await page.waitForSelector("#delete-confirm-modal:not(.hidden)");
    assert.deepEqual(h.korva.receivedSince(mark, /\/role$/), [], "nothing is sent while it asks");
    await answerConfirm(page, true);
    await page.waitForSelector(".users-notice-success");
    assert.deepEqual(h.korva.receivedSince(mark, /\/role$/).map((r) => [r.rawPath, r.text]),
      [["/api/admin/users/grp%2F7/role", '{"role":"Admin"}']]);
    await page.context().close();
  });

  test("removal asks inline; Cancel restores, Yes removes, a failure is a red notice", async () => {
    // The notices go on timers: the page's clock stands still, so each is read while it is shown.
    const page = await openUsers({ clock: Date.now() });
    await pauseClock(page);
    await page.click('.user-remove-btn[data-assignment-id="a1"]');
    const actions = '.user-item[data-user-index="0"] .user-actions';
    assert.equal((await page.textContent(`${actions} .user-remove-confirm`)).replace(/\s+/g, " ").trim(), "Remove? Yes Cancel");
    assert.equal(await page.locator(`${actions} .user-remove-btn`).count(), 0);
    await page.click(`${actions} .user-remove-cancel`);
    assert.equal(await page.locator('.user-remove-btn[data-assignment-id="a1"]').count(), 1);

    h.korva.on("DELETE", /^\/api\/admin\/users\//, { status: 500, body: { message: "Graph timeout" } });
    await page.click('.user-remove-btn[data-assignment-id="a1"]');
    await page.click(`${actions} .user-remove-yes`);
    await page.waitForSelector(".users-notice-error");
    assert.deepEqual(await notices(page), [["Failed to remove user: Graph timeout", "red"]]);
    assert.equal(await page.locator('.user-remove-btn[data-assignment-id="a1"]').count(), 1, "the list is rendered again");

    h.korva.on("DELETE", /^\/api\/admin\/users\//, { status: 204 });
    h.korva.on("GET", "/api/admin/users", { body: { users: [BOB, TEAM] } });
    await page.click('.user-remove-btn[data-assignment-id="a1"]');
    await page.click(`${actions} .user-remove-yes`);
    await page.waitForSelector(".users-notice-success");
    assert.deepEqual((await notices(page)).at(-1), ["Removed Ann Admin", "green"]);
    assert.deepEqual(h.korva.received().filter((r) => r.method === "DELETE").map((r) => r.rawPath),
      ["/api/admin/users/a1", "/api/admin/users/a1"]);
    assert.deepEqual((await items(page)).map((u) => u.name), ["bob@example.com", "Unknown"]);
    await page.context().close();
  });

  test("invitations: the form, the busy button, errors in the card, success", async () => {
    const page = await openUsers();
    await page.click("#invite-user-btn");
    await page.waitForSelector("#invite-user-form");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "invite-email");
    assert.equal(await page.inputValue("#invite-role"), "Reader");

    await page.click("#invite-submit-btn");
    await sleep(200);
    assert.equal(h.korva.received("/api/admin/users/invite").length, 0, "an empty address sends nothing");

    // Held until the busy button has been read.
    const refused = held({ status: 400, body: { detail: "Domain not allowed" } });
    h.korva.on("POST", "/api/admin/users/invite", refused.reply);
    await page.fill("#invite-email", "guest@partner.example");
    await page.selectOption("#invite-role", "Admin");
    await page.click("#invite-submit-btn");
    await page.waitForFunction(() => document.getElementById("invite-submit-btn").textContent === "Inviting...");
    assert.equal(await page.isDisabled("#invite-submit-btn"), true);
    refused.release();
    await page.waitForSelector("#invite-error:not(.hidden)");
    assert.equal(await page.textContent("#invite-error"), "Domain not allowed");
    assert.equal(await page.textContent("#invite-submit-btn"), "Send Invitation");
    h.korva.on("POST", "/api/admin/users/invite", { status: 500, body: "" });
    await page.click("#invite-submit-btn");
    await page.waitForFunction(() => document.getElementById("invite-error").textContent === "API Error: 500");
    assert.equal(await page.locator("#invite-user-section .error-message").count(), 1, "one error box, reused");

    h.korva.on("POST", "/api/admin/users/invite", { body: { ok: true } });
    const lists = h.korva.received("/api/admin/users").length;
    await page.click("#invite-submit-btn");
    await page.waitForSelector(".users-notice-success");
    assert.equal(h.korva.received("/api/admin/users/invite").at(-1).text, '{"email":"guest@partner.example","role":"Admin"}');
    assert.deepEqual(await notices(page), [["Invited guest@partner.example as Admin", "green"]]);
    assert.ok(await page.isHidden("#invite-user-section"));
    assert.equal(h.korva.received("/api/admin/users").length, lists + 1);

    await page.click("#invite-user-btn");
    await page.click("#cancel-invite-btn");
    assert.ok(await page.isHidden("#invite-user-section"));
    await page.click("#refresh-users-btn");
    await h.korva.waitFor(() => h.korva.received("/api/admin/users").length === lists + 2);
    await page.context().close();
  });

  test("hostile server strings are shown as text everywhere", async () => {
    const evil = { assignment_id: `id${HOSTILE}`, display_name: `n${HOSTILE}`, email: `e${HOSTILE}`, role: `r${HOSTILE}`, principal_type: "Group" };
    const page = await openUsers({ users: [evil] });
    assert.deepEqual(await items(page), [{ name: evil.display_name, email: evil.email, badge: [evil.role, false], group: "(Group)", selected: "Reader" }]);
    assert.deepEqual(await page.$eval(".user-remove-btn", (b) => [b.dataset.assignmentId, b.dataset.name]), [evil.assignment_id, evil.display_name]);
    assert.equal(await page.$eval(".user-role-select", (s) => s.dataset.currentRole), evil.role);
    h.korva.on("PATCH", /\/role$/, { status: 400, body: { detail: HOSTILE } });
    await page.selectOption(".user-role-select", "Admin");
    assert.equal((await answerConfirm(page, true)).message, `Change the role of "${isolated(evil.display_name)}" to Admin?`);
    await page.waitForSelector(".users-notice-error");
    assert.equal(await page.textContent(".users-notice-error"), `Failed to change role: ${HOSTILE}`);
    assert.equal(h.korva.received().find((r) => r.method === "PATCH").rawPath, `/api/admin/users/${encodeURIComponent(evil.assignment_id)}/role`);
    await page.click(".user-remove-btn");
    assert.deepEqual(await page.$eval(".user-remove-yes", (b) => [b.dataset.assignmentId, b.dataset.name]), [evil.assignment_id, evil.display_name]);
    assert.deepEqual(await page.evaluate(() => ({ images: document.querySelectorAll("#view-users img").length, pwned: window.__pwned ?? null })),
      { images: 0, pwned: null });
    await page.context().close();
  });
  // What the list shows by name, or its one other text.
  const listNames = (page) => page.$$eval("#users-list .user-name", (nodes) => nodes.map((n) => n.textContent));
  const deletes = () => h.korva.received().filter((r) => r.method === "DELETE");

  test("a new sign-in sees nothing of the former account's users, and the former one's late answer draws nothing", async () => {
    const cases = [
      // A leaves the invite card open with an address typed; B, an admin, waits for a slow list.
      { name: "open invite card", slowB: true, typed: true, steps: async (page) => {
        await page.click("#invite-user-btn");
        await page.fill("#invite-email", "secret.partner@a.example");
      } },
      // A's refresh is still under way when A signs out; B's list arrives first.
      { name: "late list of A", lateA: true, steps: async (page) => {
        await page.click("#refresh-users-btn");
        await waitUntil(() => h.korva.received("/api/admin/users").length === 2, "the refresh");
      } },
    ];
    for (const { name, slowB, lateA, typed, steps } of cases) {
      h.reset();
      h.korva.roles = ["Admin"];
      let aToken = null;
      let aCalls = 0;
      h.korva.on("GET", "/api/admin/users", (record) => {
        if (record.headers.authorization === `Bearer ${aToken}`) {
          aCalls += 1;
          return { body: { users: [ANN] }, delay: lateA && aCalls > 1 ? 1500 : 0 };
        }
        return { body: { users: [BOB] }, delay: slowB ? 800 : 0 };
      });
      const page = await openView(h, "users");
      aToken = h.lastTokens.access_token;
      await page.waitForSelector("#users-list .user-item");
      await trackAnswers(page);
      await steps(page);
      await signInAgain(h, page, { as: ACCOUNT_B, discard: typed });
      await page.click('.nav-item[data-view="users"]');
      if (slowB) {
        await page.waitForFunction(() => /Loading users/.test(document.getElementById("users-list").textContent));
        assert.deepEqual(await listNames(page), [], name);
        assert.equal(await page.isHidden("#invite-user-section"), true, name);
        assert.equal(await page.locator("#invite-email").count(), 0, name);
      }
      await page.waitForFunction(() => document.querySelector("#users-list .user-name")?.textContent === "bob@example.com");
      if (lateA) await waitUntil(() => aCalls === 2, "A's late answer");
      // Every list asked for (A's late one too) has been answered and taken in before B's is judged.
      await allAnswered(page, "GET /api/admin/users");
      assert.deepEqual(await listNames(page), ["bob@example.com"], name);
      assert.deepEqual(page.pageErrors, [], name);
      await page.context().close();
    }
  });

  test("each action runs once at a time: a double click sends one request and shows one outcome", async () => {
    const cases = [
      { name: "Yes on removing", route: ["DELETE", /^\/api\/admin\/users\//, { status: 204, delay: 400 }],
        start: async (page) => {
          await page.click('.user-remove-btn[data-assignment-id="a1"]');
          await page.locator(".user-remove-yes").dblclick();
        },
        requests: () => deletes().length, outcome: [["Removed Ann Admin", "green"]] },
      { name: "Send Invitation", route: ["POST", "/api/admin/users/invite", { body: { ok: true }, delay: 400 }],
        start: async (page) => {
          await page.click("#invite-user-btn");
          await page.fill("#invite-email", "new@example.com");
          await page.locator("#invite-submit-btn").dblclick();
        },
        requests: () => h.korva.received("/api/admin/users/invite").length, outcome: [["Invited new@example.com as Reader", "green"]] },
    ];
    for (const { name, route, start, requests, outcome } of cases) {
      h.reset();
      // The answer is held until both clicks have landed, however slow the machine.
      const [method, path, reply] = route;
      const answer = held(reply);
      h.korva.on(method, path, answer.reply);
      // The notice goes on a timer: the page's clock stands still, so it is still there however
      // long a busy machine takes to look.
      const page = await openUsers({ clock: Date.now() });
      await pauseClock(page);
      await start(page);
      answer.release();
      await page.waitForSelector(".users-notice");
      await sleep(600);
      assert.equal(requests(), 1, name);
      assert.deepEqual(await notices(page), outcome, name);
      await page.context().close();
    }
  });

  test("a failed role check reads as a failure, not as an empty directory", async () => {
    h.korva.on("GET", "/api/whoami", { status: 503, body: { detail: "directory unavailable" } });
    const page = await openShell(h);
    await page.evaluate(() => window.App.switchView("users"));
    await page.locator("#users-list .error-message").waitFor();
    assert.equal((await page.textContent("#users-list")).trim(), "Failed to load users: directory unavailable");
    assert.equal(h.korva.received("/api/admin/users").length, 0);
    await page.context().close();
  });

  test("the invite card is brought into view the one way; long names wrap and are isolated", async () => {
    const long = `${"W".repeat(3000)}\u202E`;
    const page = await openUsers({ users: [{ ...ANN, display_name: long }] });
    await recordReveals(page);
    await page.click("#invite-user-btn");
    assert.deepEqual(await page.evaluate(() => window.__revealed), ["invite-user-section"]);
    assert.equal(await page.evaluate(() => document.activeElement?.id), "invite-email");
    const layout = await page.evaluate(() => ({
      width: document.documentElement.clientWidth,
      right: document.querySelector(".user-remove-btn").getBoundingClientRect().right,
      isolated: document.querySelector(".user-name bdi")?.textContent.length,
    }));
    assert.ok(layout.right <= layout.width, JSON.stringify(layout));
    assert.equal(layout.isolated, long.length);
    h.korva.on("DELETE", /^\/api\/admin\/users\//, { status: 204 });
    await page.click(".user-remove-btn");
    await page.click(".user-remove-yes");
    await page.waitForSelector(".users-notice-success bdi");
    assert.equal(await page.textContent(".users-notice-success bdi"), long);
    await page.context().close();
  });
});
