// Shared by the browser tests of the signed-in views: opening the shell, waiting, the hostile
// texts, the fake server's requests, and answering the shared confirmation dialog.

import { resizeWindow } from "./harness.mjs";
import { PATIENCE_MS } from "../support/limits.mjs";

// Markup and both quote kinds: nothing of it may become an element or break an attribute. The
// handler would set window.__pwned.
export const HOSTILE = `<img src=x onerror="window.__pwned=1">"'&`;

// The same attack without the ampersand; its handler would set window.__injected.
export const HOSTILE_INJECTED = `<img src=x onerror="window.__injected=1">"'`;

// An identifier that changes the request path unless it is sent as one encoded segment.
export const ODD_ID = "a/b?c#d%e f";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitUntil(check, what, timeoutMs = PATIENCE_MS) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

export const dialogCount = (page, n) => waitUntil(() => page.dialogs.length >= n, `${n} dialog(s)`);

// Waits for the dialog count to reach n and returns the messages so far.
export async function waitForDialogs(page, n) {
  await waitUntil(() => page.dialogs.length >= n, `${n} dialog(s), seen ${JSON.stringify(page.dialogs)}`);
  return page.dialogs.map((d) => d.message);
}

// Requests of the fake server with this method and path (exact or RegExp).
export const sent = (h, method, path) => h.korva.received(path).filter((r) => r.method === method);

// Waits until n requests of that method and path have arrived, and returns them.
export const waitForRequests = (h, method, path, n = 1) =>
  waitUntil(() => sent(h, method, path).length >= n && sent(h, method, path),
    `${n} ${method} ${path} (seen ${sent(h, method, path).length})`);

// A signed-in page whose shell is done with its own start (it ends on Bridges with the header
// status set). `roles`, when given, are the signed-in account's roles.
export async function openShell(h, { roles, ...options } = {}) {
  if (roles) h.korva.roles = roles;
  const page = await h.open({ signedIn: true, ...options });
  await page.locator("#korva-status.online").waitFor();
  return page;
}

// A signed-in page switched to `view` through its navigation item.
export async function openView(h, view, options = {}) {
  const page = await openShell(h, options);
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

// From now on the page's shared question is answered as the window's dialogs are: recorded in
// page.dialogs (type "question", its texts and where the focus was when it was shown), in turn
// with them, and answered by the next of page.dialogAnswers (true: its confirm button clicked;
// "Enter": that key pressed where the focus is; else Cancel clicked).
export async function answerQuestions(page) {
  await page.exposeBinding("__vykQuestionAsked", async (source, asked) => {
    page.dialogs.push({ type: "question", ...asked });
    const answer = page.dialogAnswers.shift();
    if (answer !== "Enter") return answer === true;
    await page.keyboard.press("Enter");
    return null;
  });
  await page.evaluate(() => {
    const modal = document.getElementById("delete-confirm-modal");
    let shown = false;
    const watch = async () => {
      const open = !modal.classList.contains("hidden");
      if (open === shown) return;
      shown = open;
      if (!open) return;
      const text = (id) => document.getElementById(id).textContent;
      const yes = await window.__vykQuestionAsked({ title: text("delete-confirm-title"), message: text("delete-confirm-message"),
        confirmText: text("delete-confirm-ok"), focus: document.activeElement?.id ?? null });
      if (yes !== null) document.getElementById(yes ? "delete-confirm-ok" : "delete-confirm-cancel").click();
    };
    new MutationObserver(watch).observe(modal, { attributes: true, attributeFilter: ["class"] });
  });
}

// Nothing of the hostile text turned into markup inside the given containers.
export const injectedImages = (page, selector) =>
  page.evaluate((s) => ({
    images: document.querySelectorAll(s.split(",").map((part) => `${part.trim()} img`).join(", ")).length,
    pwned: window.__pwned ?? null,
  }), selector);

// showApp has run to its end when the health timer is set.
export async function waitForShell(page) {
  await page.waitForFunction(() => window.App?.api && window.App.statusCheckInterval
    && document.getElementById("app-shell").classList.contains("active"));
}

// Signs out, then in again through the loopback sign-in; with `as`, the second sign-in is of
// another account (claims over the provider's user), so what the first one left can be checked.
// With `untilShown`, it returns once the shell shows, before its own start is over. With
// `discard`, a view holds typed text not saved yet: the sign-out asks first and is answered Discard.
export async function signInAgain(h, page, { as, untilShown = false, discard = false } = {}) {
  await page.click("#logout-btn");
  if (discard) await answerConfirm(page, true);
  await page.waitForSelector("#login-view.active");
  await signInFromLoginView(h, page, { as, untilShown });
}

// The loopback sign-in from the login view, as signInAgain goes on after its sign-out.
export async function signInFromLoginView(h, page, { as, untilShown = false } = {}) {
  const before = h.host.openedUrls().length;
  await page.click("#login-btn");
  await waitUntil(() => h.host.openedUrls().length > before, "the sign-in to open the browser");
  const saved = h.idp.user;
  if (as) h.idp.user = { ...saved, ...as };
  try {
    await h.idp.follow(h.host.openedUrls().at(-1));
  } finally {
    h.idp.user = saved;
  }
  if (untilShown) await page.waitForSelector("#app-shell.active");
  else await waitForShell(page);
}

// From now on the page records the ids of what it brings into view through VykUtils.reveal.
export async function recordReveals(page) {
  await page.evaluate(() => {
    window.__revealed = [];
    const reveal = window.VykUtils.reveal;
    window.VykUtils.reveal = (element) => {
      window.__revealed.push(typeof element === "string" ? element : element?.id);
      return reveal(element);
    };
  });
}

// The second account of the tests that sign one account out and another in.
export const ACCOUNT_B = { name: "Bea Other", preferred_username: "bea.other@example.com", oid: "b0000000-0000-4000-8000-00000000000b" };

// A server text as the page sets it into a plain-text sentence: isolated for bidirectional text.
export const isolated = (value) => `\u2068${value}\u2069`;

// A scripted answer held back until `release()`. `reply` is a route reply answering `answer`;
// `replyWith(other)` is one answering another, held by the same gate.
export function held(answer) {
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  const replyWith = (value) => async (record) => {
    await gate;
    return typeof value === "function" ? value(record) : value;
  };
  return { release, reply: replyWith(answer), replyWith };
}

// From now on the page counts, in its API clients (the old sign-in's as well as the new one's),
// the requests it sent and those whose answer (or failure) it has taken in, as "METHOD endpoint"
// (the signed-in ones and the public ones, such as the health checks). The count is taken before
// the awaiting code goes on in the same task, so once `answered` sees it the page has drawn (or
// dropped) the answer.
export async function trackAnswers(page) {
  await page.evaluate(() => {
    const proto = window.APIClient.prototype;
    if (proto.__tracked) return;
    proto.__tracked = true;
    window.__asked = [];
    window.__answered = [];
    const track = (call) => function tracked(endpoint, options) {
      const key = `${options?.method ?? "GET"} ${endpoint}`;
      window.__asked.push(key);
      const pending = call.call(this, endpoint, options);
      const done = () => window.__answered.push(key);
      pending.then(done, done);
      return pending;
    };
    proto.request = track(proto.request);
    proto.requestPublic = track(proto.requestPublic);
  });
}

// Waits until the page has taken in n answers of `what`: "METHOD endpoint", or a bare path that
// matches any method and query.
export const answered = (page, what, n = 1) => page.waitForFunction(([key, count]) => window.__answered
  .filter((entry) => entry === key || entry.slice(entry.indexOf(" ") + 1).split("?")[0] === key).length >= count, [what, n]);

// Waits until every request of `what` (as `answered` reads it) that the page has sent since
// trackAnswers has been answered and taken in: a late answer the test means to see dropped has
// arrived, however late a busy machine makes it.
export const allAnswered = (page, what) => page.waitForFunction((key) => {
  const matches = (entry) => entry === key || entry.slice(entry.indexOf(" ") + 1).split("?")[0] === key;
  return window.__asked.filter(matches).length === window.__answered.filter(matches).length;
}, what);

// The window sizes a layout is judged at: large, medium, the window's first size and its smallest.
export const WINDOW_SIZES = [[1280, 800], [800, 600], [480, 400], [400, 300]];

// How the tables matching `tableSelector` are drawn, as a user sees them, each inside its
// nearest `boxSelector` (the message or card it belongs to). Returns what is wrong, as texts:
//   a word of a cell drawn over more than one line though it alone fits the box;
//   a piece of a word wider than the box that is itself wider than the box;
//   a table (or the element it scrolls in) reaching out of its box;
//   a last column that cannot be scrolled fully into the box, or is covered there.
// tableFaultsIn runs in the page (the real window's suite runs it there too), given
// [tableSelector, boxSelector].
export function tableFaultsIn([tableSel, boxSel]) {
  const faults = [];
  const scrolls = (e, axis) => /auto|scroll/.test(getComputedStyle(e)[axis]);
  document.querySelectorAll(tableSel).forEach((table, t) => {
    const box = table.closest(boxSel);
    const style = getComputedStyle(box);
    const room = box.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    // A word ends at a space a line may break at; a no-break space belongs to it. A word may
    // run over several text nodes of its cell (the page may hold a part of it in an element).
    const words = [];
    for (const cell of table.querySelectorAll("td, th")) {
      const nodes = [];
      let text = "";
      const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        nodes.push({ node, start: text.length });
        text += node.data;
      }
      for (const m of text.matchAll(/[^ \t\n\r\f]+/g)) {
        const end = m.index + m[0].length;
        const parts = nodes.filter((n) => n.start < end && n.start + n.node.data.length > m.index);
        const rects = parts.flatMap(({ node, start }) => {
          const range = document.createRange();
          range.setStart(node, Math.max(0, m.index - start));
          range.setEnd(node, Math.min(node.data.length, end - start));
          return [...range.getClientRects()].filter((r) => r.width > 0);
        });
        // Each line the word takes, from the left of its first part there to the right of its last.
        const lines = new Map();
        for (const r of rects) {
          const top = Math.round(r.top);
          const line = lines.get(top) ?? { left: r.left, right: r.right };
          lines.set(top, { left: Math.min(line.left, r.left), right: Math.max(line.right, r.right) });
        }
        const parents = new Set(parts.map((n) => n.node.parentElement));
        words.push({ word: m[0], parent: parents.size === 1 ? [...parents][0] : cell, lines: lines.size,
          widest: Math.max(...[...lines.values()].map((l) => l.right - l.left)) });
      }
    }
    for (const w of words) {
      const probe = document.createElement("span");
      probe.style.cssText = "position: absolute; white-space: nowrap; visibility: hidden";
      probe.textContent = w.word;
      w.parent.append(probe);
      const natural = probe.getBoundingClientRect().width;
      probe.remove();
      const name = w.word.length > 20 ? `${w.word.slice(0, 12)}...(${w.word.length})` : w.word;
      if (natural <= room && w.lines > 1) faults.push(`table ${t}: "${name}" cut over ${w.lines} lines`);
      if (natural > room && w.widest > room + 1) faults.push(`table ${t}: a piece of "${name}" is wider than the box`);
    }
    let scroller = table;
    while (scroller !== box && !scrolls(scroller, "overflowX")) scroller = scroller.parentElement;
    const frame = box.getBoundingClientRect();
    const outer = (scroller === box ? table : scroller).getBoundingClientRect();
    if (outer.left < frame.left - 1 || outer.right > frame.right + 1) faults.push(`table ${t} reaches out of its box`);
    if (scroller !== box) scroller.scrollLeft = scroller.scrollWidth;
    const last = table.querySelector("tr").lastElementChild;
    let pane = box.parentElement;
    while (pane && !(scrolls(pane, "overflowY") && pane.scrollHeight > pane.clientHeight)) pane = pane.parentElement;
    if (pane) pane.scrollTop += last.getBoundingClientRect().top - pane.getBoundingClientRect().top - 4;
    const cell = last.getBoundingClientRect();
    const seen = (scroller === box ? box : scroller).getBoundingClientRect();
    const top = document.elementFromPoint(cell.left + cell.width / 2, cell.top + cell.height / 2);
    if (cell.left < seen.left - 1 || cell.right > seen.right + 1 || !last.contains(top)) {
      faults.push(`table ${t}: its last column "${last.textContent}" cannot be scrolled into view`);
    }
    if (scroller !== box) scroller.scrollLeft = 0;
  });
  return faults;
}

// Where the words of the cells of the tables matching `tableSel` stand on screen against the
// same text drawn plainly beside them: on each line of a cell, left to right, the words must
// come in the order the plain text shows them. Returns the cells where they do not, as texts.
// Runs in the page (the real window's suite runs it there too), given [tableSel].
export function wordOrderFaultsIn([tableSel]) {
  const faults = [];
  const marks = /[\u200e\u200f\u061c]/g;
  // Each word of the text nodes under `root`: its text and the left and top of its first box.
  const wordsIn = (root) => {
    const nodes = [];
    let text = "";
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      nodes.push({ node, start: text.length });
      text += node.data;
    }
    return [...text.matchAll(/[^ \t\n\r\f]+/g)].map((m) => {
      const end = m.index + m[0].length;
      const rects = nodes.filter((n) => n.start < end && n.start + n.node.data.length > m.index).flatMap(({ node, start }) => {
        const range = document.createRange();
        range.setStart(node, Math.max(0, m.index - start));
        range.setEnd(node, Math.min(node.data.length, end - start));
        return [...range.getClientRects()].filter((r) => r.width > 0);
      });
      return { word: m[0].replace(marks, ""), left: Math.min(...rects.map((r) => r.left)),
        top: Math.round(Math.min(...rects.map((r) => r.top))) };
    });
  };
  document.querySelectorAll(tableSel).forEach((table, t) => {
    for (const cell of table.querySelectorAll("td, th")) {
      const drawn = wordsIn(cell);
      if (drawn.length < 2) continue;
      const probe = document.createElement("span");
      probe.style.cssText = "position: absolute; white-space: nowrap; visibility: hidden";
      probe.textContent = cell.textContent.replace(marks, "");
      cell.append(probe);
      const plain = wordsIn(probe);
      probe.remove();
      const byLeft = (indices, words) => [...indices].sort((a, b) => words[a].left - words[b].left);
      const plainOrder = byLeft(plain.keys(), plain);
      for (const top of new Set(drawn.map((w) => w.top))) {
        const line = [...drawn.keys()].filter((i) => drawn[i].top === top);
        const seen = byLeft(line, drawn).map((i) => drawn[i].word).join(" ");
        const expected = plainOrder.filter((i) => line.includes(i)).map((i) => plain[i].word).join(" ");
        if (seen !== expected) faults.push(`table ${t}: "${probe.textContent}" drawn as "${seen}", plainly "${expected}"`);
      }
    }
  });
  return faults;
}

export const wordOrderFaults = (page, tableSelector) => page.evaluate(wordOrderFaultsIn, [tableSelector]);

export const tableFaults = (page, tableSelector, boxSelector) => page.evaluate(tableFaultsIn, [tableSelector, boxSelector]);

// The faults of tableFaults at each of WINDOW_SIZES, each text led by its size.
export async function tableFaultsAtEverySize(page, tableSelector, boxSelector) {
  const faults = [];
  for (const [width, height] of WINDOW_SIZES) {
    await resizeWindow(page, { width, height });
    const seen = await tableFaults(page, tableSelector, boxSelector);
    faults.push(...seen.map((fault) => `${width}x${height} ${fault}`));
  }
  return faults;
}
