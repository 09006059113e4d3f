// Helpers shared by the pipelines, runs, audit and files browser tests.
import assert from "node:assert/strict";
import { afterEach } from "../support/bounded.mjs";

import { HOSTILE_INJECTED as HOSTILE } from "./view_support.mjs";

export { HOSTILE };
export { sent, waitForDialogs, waitForRequests as waitForCount } from "./view_support.mjs";

// After each test its page is closed; it must have shown no script error.
export function closePageAfterEach(current) {
  afterEach(async () => {
    const page = current();
    const errors = page?.pageErrors ?? [];
    await page?.context().close();
    assert.deepEqual(errors, [], "no script error in the page");
  });
}

// A signed-in page on the given view, with the pipeline list scripted.
export async function openView(h, { view = "pipelines", admin = false, pipelines = [], clock } = {}) {
  h.korva.roles = admin ? ["Admin"] : ["User"];
  h.korva.on("GET", "/api/pipelines", { body: { pipelines } });
  const page = await h.open({ signedIn: true, clock });
  await page.waitForSelector("#app-shell.active");
  await page.waitForFunction(() => window.App?.api);
  await page.click(`.nav-item[data-view="${view}"]`);
  if (view === "pipelines") {
    await page.waitForSelector("#pipelines-list .pipeline-row, #pipelines-list .pipelines-empty, #pipelines-list .error-message");
  }
  return page;
}

// Nothing of the hostile text became markup, and every attribute holding it stayed whole.
export async function assertNothingInjected(assert, page, selector, expectedAttribute) {
  const seen = await page.evaluate(({ selector, hostile }) => {
    const roots = [...document.querySelectorAll(selector)];
    const imgs = roots.flatMap((root) => [...root.querySelectorAll("img")]).length;
    const attributes = roots.flatMap((root) => [...root.querySelectorAll("[data-pipeline-id]")])
      .map((el) => el.getAttribute("data-pipeline-id"));
    const text = roots.map((root) => root.textContent).join(" ");
    return { imgs, injected: window.__injected === 1, attributes, hasText: text.includes(hostile) };
  }, { selector, hostile: HOSTILE });
  assert.equal(seen.imgs, 0, "no element was injected");
  assert.equal(seen.injected, false, "no handler ran");
  assert.ok(seen.hasText, "the hostile text is shown as text");
  if (expectedAttribute !== undefined) {
    assert.ok(seen.attributes.length > 0);
    for (const value of seen.attributes) assert.equal(value, expectedAttribute);
  }
}
