// The page's announcer (VykAnnouncer in js/utils.js) on a page of its own: what its live regions
// are given, line by line, as outcomes are drawn, redrawn, renewed and said in words.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";

const PAGE = `<!doctype html><html><head><link rel="stylesheet" href="styles.css"></head><body>
  <div id="list"></div><p id="line" class="success-message hidden"></p>
  <div id="modal" class="modal hidden"><div class="modal-content" role="dialog" aria-modal="true"><button>OK</button></div></div>
  <div id="vyk-announcer" class="vyk-announcer">
    <div id="vyk-announcer-status" role="status" aria-live="polite" aria-relevant="additions"></div>
    <div id="vyk-announcer-alert" role="alert" aria-live="assertive" aria-relevant="additions"></div>
  </div></body></html>`;

describe("the announcer", () => {
  const h = useHarness();

  // The page with the kit, and a record of every line any live region is given.
  async function open() {
    const context = await h.browser.newContext();
    const page = await context.newPage();
    await page.route(`${h.host.origin}/announcer.html`, (route) => route.fulfill({ status: 200, contentType: "text/html", body: PAGE }));
    await page.goto(`${h.host.origin}/announcer.html`);
    await page.addScriptTag({ url: `${h.host.origin}/js/utils.js` });
    await page.evaluate(() => {
      window.told = [];
      new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.addedNodes) {
            const region = record.target.closest("[aria-live]");
            window.told.push(`${region.getAttribute("aria-live")}${region.closest("#modal") ? " in the dialog" : ""}: ${node.textContent}`);
          }
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    return { context, page };
  }

  // Runs `script` in the page and returns what was told once the page's turn is over (the
  // announcer tells at the end of the turn; a later task sees it).
  const told = (page, script) => page.evaluate(async (source) => {
    const before = window.told.length;
    new Function(source)();
    await new Promise((resolve) => setTimeout(resolve, 0));
    return window.told.slice(before);
  }, script);

  test("an outcome is told once when drawn, not when redrawn in the same words, again when renewed or changed", async () => {
    const { context, page } = await open();
    const draw = (text) => `document.getElementById("list").innerHTML = '<p class="error-message">${text}</p>';`;
    assert.deepEqual(await told(page, draw("Failed to load reports: down")), ["assertive: Failed to load reports: down"]);
    // A poll drawing the same failure again, and a change of something else.
    assert.deepEqual(await told(page, draw("Failed to load reports: down")), []);
    assert.deepEqual(await told(page, `document.getElementById("list").insertAdjacentHTML("beforeend", "<span>x</span>")`), []);
    // An action that draws its outcome anew, in the same words.
    assert.deepEqual(await told(page, `VykAnnouncer.renew(document.getElementById("list")); ${draw("Failed to load reports: down")}`),
      ["assertive: Failed to load reports: down"]);
    assert.deepEqual(await told(page, draw("Failed to load reports: gone")), ["assertive: Failed to load reports: gone"]);
    // Gone, then drawn again: it appears again.
    await told(page, `document.getElementById("list").replaceChildren()`);
    assert.deepEqual(await told(page, draw("Failed to load reports: gone")), ["assertive: Failed to load reports: gone"]);
    await context.close();
  });

  test("a notice shown by its section is told politely; words said twice in one turn are told once", async () => {
    const { context, page } = await open();
    assert.deepEqual(await told(page, `const line = document.getElementById("line"); line.textContent = "Pairing approved!";`), []);
    assert.deepEqual(await told(page, `document.getElementById("line").classList.remove("hidden")`), ["polite: Pairing approved!"]);
    assert.deepEqual(await told(page, `VykAnnouncer.status("Results, 2 rows"); VykAnnouncer.status("Results, 2 rows");
      VykAnnouncer.alert("Failed")`), ["polite: Results, 2 rows", "assertive: Failed"]);
    // The same words said again by a later action are a new message, and so is a second notice
    // of the same words beside the first.
    assert.deepEqual(await told(page, `VykAnnouncer.status("Results, 2 rows")`), ["polite: Results, 2 rows"]);
    const notice = `document.getElementById("list").insertAdjacentHTML("beforeend", '<div class="users-notice users-notice-success">Invitation sent</div>')`;
    assert.deepEqual(await told(page, notice), ["polite: Invitation sent"]);
    assert.deepEqual(await told(page, notice), ["polite: Invitation sent"]);
    await context.close();
  });

  test("while a modal dialog is open its own regions speak; sign-out's clear leaves nothing to read", async () => {
    const { context, page } = await open();
    assert.deepEqual(await told(page, `const modal = document.getElementById("modal"); modal.classList.remove("hidden");
      VykDialog.opened(modal)`), []);
    assert.deepEqual(await told(page, `VykAnnouncer.alert("Failed to start pipeline: busy")`),
      ["assertive in the dialog: Failed to start pipeline: busy"]);
    await told(page, `const modal = document.getElementById("modal"); modal.classList.add("hidden"); VykDialog.closed(modal)`);
    assert.deepEqual(await told(page, `VykAnnouncer.status("Saved")`), ["polite: Saved"]);
    await told(page, "VykAnnouncer.clear()");
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("[aria-live]")].map((region) => region.textContent)),
      ["", "", "", ""]);
    await context.close();
  });
});
