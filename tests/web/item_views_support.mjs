// Shared by the browser tests of the File References, Data Syncs and Tools views: double clicks,
// where a view's output stands in the window, a list's late answer and actions sent once.
import { ACCOUNT_B, answerConfirm, answered, held, openShell, sent, signInAgain, trackAnswers, waitUntil } from "./view_support.mjs";

// Two clicks in one task, as a double click lands before the page can answer the first.
export const clickTwice = (page, selector) => page.$eval(selector, (button) => {
  button.click();
  button.click();
});

// The element's box in the window, and the window's size.
export const boxOf = (page, selector) => page.$eval(selector, (element) => {
  const { top, bottom, left, right } = element.getBoundingClientRect();
  return { top, bottom, left, right, height: window.innerHeight, width: window.innerWidth };
});

// Whether the element is in sight: whole, or (when taller than what the window shows) from a top
// in the window's upper half.
export function inSight({ top, bottom, height }) {
  return top >= 0 && (bottom <= height || top < height / 2);
}

// A name ending in a right-to-left override, which turns the rest of a sentence around unless
// it is isolated.
export const TURNING_NAME = "payroll\u202E";

// One unbroken word far wider than the window.
export const LONG_WORD = "W".repeat(3000);

// A list view whose first list answer is held while the shell drops its manager, by a new
// sign-in (`renew` "sign-in") or the header's refresh ("refresh"); the next manager's answer is
// drawn, then the held one is let go. Resolves with the titles shown, the manager's items and the
// page's errors, as they stand once the page took the held answer in.
//   view: the navigation's data-view; open(page): how the test reaches it from the shell;
//   path: the list request; titles: the selector of the item titles; items(manager): its list;
//   former and current: the two answers' bodies.
export async function lateListAnswer(h, { renew, view, open, path, titles, items, former, current, roles }) {
  const late = held({ body: former });
  let first = true;
  h.korva.on("GET", path, () => {
    const reply = first ? late.reply() : { body: current };
    first = false;
    return reply;
  });
  const page = await openShell(h, { roles });
  await trackAnswers(page);
  await open(page);
  await waitUntil(() => h.korva.received(path).length >= 1, `the first GET ${path}`);
  if (renew === "sign-in") await signInAgain(h, page, { as: ACCOUNT_B });
  else await page.click("#refresh-cache-btn");
  if (!(await page.isVisible(`#view-${view}`))) await open(page);
  await page.waitForSelector(titles);
  late.release();
  await answered(page, path, 2);
  const seen = {
    titles: await page.$$eval(titles, (nodes) => nodes.map((node) => node.textContent.trim())),
    items: await page.evaluate(items),
    errors: page.pageErrors,
  };
  await page.context().close();
  return seen;
}

// Deletes through the shared question, then clicks Delete again while the request still runs; a
// question asked again is answered yes, as a user clicking on would.
export async function deleteAgainWhileRunning(page, selector) {
  await page.click(selector);
  await answerConfirm(page, true);
  await page.$eval(selector, (button) => button.click());
  if (await page.isVisible("#delete-confirm-modal")) await answerConfirm(page, true);
}

// Runs each case's action on a fresh page of the view (`open`) against its scripted answer and
// resolves, per case, with how often its request was sent, the alerts shown and the page's errors,
// once the view has no control left disabled or busy. The answer is held until the action is
// over, so its second click lands while the request still runs, however slow the machine.
export async function timesSent(h, { open, view, cases }) {
  const seen = [];
  for (const c of cases) {
    const page = await open();
    const answer = held(c.reply);
    h.korva.on(c.method, c.path, answer.reply);
    await c.act(page);
    answer.release();
    await waitUntil(() => sent(h, c.method, c.path).length >= 1, `${c.method} ${c.path}`);
    await page.waitForFunction((v) => !document.querySelector(`#view-${v} button:is(:disabled, [aria-busy="true"])`), view);
    seen.push({ why: c.why, sent: sent(h, c.method, c.path).length, alerts: page.dialogs.length, errors: page.pageErrors.length });
    await page.context().close();
    h.reset();
  }
  return seen;
}
