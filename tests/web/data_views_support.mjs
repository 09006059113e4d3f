// Shared by the browser tests of the Reports, Bridges, Tables and Templates views: answers held
// back until the test lets them go, knowing when the page has taken an answer in, and what the
// dialogs and long server texts of these views must do.
import assert from "node:assert/strict";

// A server text as the page sets it into a plain-text sentence: isolated for bidirectional text.
export const iso = (value) => `\u2068${value}\u2069`;

// An answer held back until `release()`: `reply(answer)` is a route reply that waits for it.
export function held() {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  return { release, reply: (answer) => async () => { await released; return answer; } };
}

// A route reply that gives the n-th answer to the n-th request (the last one from then on).
export function inTurn(...answers) {
  let calls = 0;
  return (record) => {
    const answer = answers[Math.min(calls, answers.length - 1)];
    calls += 1;
    return typeof answer === "function" ? answer(record) : answer;
  };
}

// Counts, in the page, the API requests whose answer (or failure) has arrived. The count is
// taken before the caller's own code goes on, and that code runs in the same task, so once
// `answered` sees the count the page has drawn (or dropped) the answer.
export async function trackAnswers(page) {
  await page.evaluate(() => {
    const proto = window.APIClient.prototype;
    if (proto.__tracked) return;
    proto.__tracked = true;
    const request = proto.request;
    window.__asked = [];
    window.__answered = [];
    proto.request = function tracked(endpoint, options) {
      window.__asked.push(`${options?.method ?? "GET"} ${endpoint}`);
      const pending = request.call(this, endpoint, options);
      const done = () => window.__answered.push(`${options?.method ?? "GET"} ${endpoint}`);
      pending.then(done, done);
      return pending;
    };
  });
}

// The requests the page has sent so far whose method and path start with `prefix`.
export const asked = (page, prefix) => page.evaluate((p) => window.__asked.filter((e) => e.startsWith(p)).length, prefix);

// Every request of `what` the page has sent since trackAnswers has been answered and taken in.
export const allAnswered = (page, what) => page.waitForFunction((key) =>
  window.__asked.filter((e) => e === key).length === window.__answered.filter((e) => e === key).length, what);

export const answered = (page, what, n = 1) =>
  page.waitForFunction(([key, count]) => window.__answered.filter((e) => e === key).length >= count, [what, n]);

// What a dialog of these views does: focus on `first` when it opens, Tab and Shift+Tab stay
// inside it, Escape cancels it (`closed` is then true).
export async function checkDialog(page, { dialog, first, closed }) {
  assert.equal(await page.evaluate((s) => document.activeElement?.matches(s) ?? false, first), true,
    `${first} has the focus when ${dialog} opens`);
  for (const key of ["Tab", "Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
    await page.keyboard.press(key);
    assert.equal(await page.evaluate((s) => document.querySelector(s)?.contains(document.activeElement) ?? false, dialog),
      true, `${key} stays inside ${dialog}`);
  }
  await page.keyboard.press("Escape");
  assert.equal(await closed(), true, `Escape closes ${dialog}`);
}

// A long unbroken server text ending in a right-to-left override.
export const LONG_NAME = `${"N".repeat(3000)}\u202E`;

// The element lies inside the window's width and its text is isolated for bidirectional text.
export async function checkLongText(page, { control, text }) {
  const fits = await page.$eval(control, (e) => e.getBoundingClientRect().right <= window.innerWidth);
  assert.equal(fits, true, `${control} stays inside the window`);
  const isolated = await page.$eval(text, (e) => {
    const inner = e.matches("bdi, .server-text") ? e : e.querySelector("bdi, .server-text");
    return Boolean(inner) && getComputedStyle(inner).unicodeBidi === "isolate";
  });
  assert.equal(isolated, true, `${text} is isolated`);
}

// The element is (at least partly) inside the window.
export const inView = (page, selector) => page.$eval(selector, (e) => {
  const box = e.getBoundingClientRect();
  return box.bottom > 0 && box.top < window.innerHeight;
});
