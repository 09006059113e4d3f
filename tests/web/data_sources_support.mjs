// Shared by the browser tests of the Reports, Bridges, Tables and Templates views: answers in
// turn, the requests sent, and what the dialogs and long server texts of these views must do.
import assert from "node:assert/strict";

// A route reply that gives the n-th answer to the n-th request (the last one from then on).
export function inTurn(...answers) {
  let calls = 0;
  return (record) => {
    const answer = answers[Math.min(calls, answers.length - 1)];
    calls += 1;
    return typeof answer === "function" ? answer(record) : answer;
  };
}

// The requests the page has sent so far whose method and path start with `prefix`.
export const asked = (page, prefix) => page.evaluate((p) => window.__asked.filter((e) => e.startsWith(p)).length, prefix);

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
