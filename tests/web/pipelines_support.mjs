// Helpers shared by the pipelines, runs and files browser tests.

export const HOSTILE = `<img src=x onerror="window.__injected=1">"'`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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

// The requests of one method and path (exact or RegExp) so far.
export function sent(h, method, path) {
  return h.korva.received(path).filter((r) => r.method === method);
}

// Waits until `count` requests of that method and path have arrived.
export async function waitForCount(h, method, path, count, timeoutMs = 15000) {
  const until = Date.now() + timeoutMs;
  while (sent(h, method, path).length < count) {
    if (Date.now() > until) throw new Error(`${method} ${path}: ${sent(h, method, path).length} of ${count} requests`);
    await sleep(20);
  }
  return sent(h, method, path);
}

// Waits for the dialog count to reach n and answers the messages so far.
export async function waitForDialogs(page, n, timeoutMs = 15000) {
  const until = Date.now() + timeoutMs;
  while (page.dialogs.length < n) {
    if (Date.now() > until) throw new Error(`dialogs: ${JSON.stringify(page.dialogs)}`);
    await sleep(20);
  }
  return page.dialogs.map((d) => d.message);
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
