// Shared by the data-source view tests (templates, bridges, tables, data syncs): waiting, the
// hostile text, and the opening of a signed-in page on one view.

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Markup and both quote kinds: nothing of it may become an element or break an attribute.
export const HOSTILE = `<img src=x onerror="window.__pwned=1">"'&`;

// An identifier that changes the request path unless it is sent as one encoded segment.
export const ODD_ID = "a/b?c#d%e f";

export async function waitUntil(check, what, timeoutMs = 10000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

export const dialogCount = (page, n) => waitUntil(() => page.dialogs.length >= n, `${n} dialog(s)`);

// Requests of the fake server with this method and path (exact or RegExp).
export const sent = (h, method, path) => h.korva.received(path).filter((r) => r.method === method);

export const waitForRequests = (h, method, path, n = 1) =>
  waitUntil(() => sent(h, method, path).length >= n && sent(h, method, path), `${n} ${method} ${path}`);

// A signed-in page in the shell; `view` switches to that view through its navigation item.
export async function openView(h, view, options = {}) {
  const page = await h.open({ signedIn: true, ...options });
  await page.waitForSelector("#app-shell.active");
  if (view !== "secrets") await page.click(`.nav-item[data-view="${view}"]`);
  return page;
}

// The shared confirmation dialog: its texts, then the answer.
export async function answerConfirm(page, confirm) {
  await page.waitForSelector("#delete-confirm-modal:not(.hidden)");
  const texts = {
    title: await page.textContent("#delete-confirm-title"),
    message: await page.textContent("#delete-confirm-message"),
    ok: await page.textContent("#delete-confirm-ok"),
  };
  await page.click(confirm ? "#delete-confirm-ok" : "#delete-confirm-cancel");
  return texts;
}

// Nothing of the hostile text turned into markup inside the given containers.
export const injectedImages = (page, selector) =>
  page.evaluate((s) => ({
    images: document.querySelectorAll(s.split(",").map((part) => `${part.trim()} img`).join(", ")).length,
    pwned: window.__pwned ?? null,
  }), selector);
