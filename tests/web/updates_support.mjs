// Shared by the Updates tests: opening the view in the signed-in shell, a finished check, and
// moving the page clock past timers that the page sets only after an answer has arrived.
import { trackAnswers } from "./view_support.mjs";

export const HOSTILE = `<img src=x onerror="window.__injected=1">"'`;
export const DIGEST = `sha256:${"0123456789ab".repeat(5)}abcd`;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Moves the page clock in steps until `predicate` holds: the page schedules its next timer only
// once the previous answer has arrived, so one big jump could pass over it. Before each step the
// page has taken in the answer of every request it has sent since trackAnswers(page), which the
// test calls before the first of them: a request still on its way is waited for, however long a
// busy machine makes it take, and the clock never moves past a timer not set yet.
export async function advanceUntil(page, predicate, stepMs = 10000, maxMs = 40000) {
  await trackAnswers(page);
  for (let moved = 0; ; moved += stepMs) {
    await page.waitForFunction(() => window.__answered.length === window.__asked.length);
    if (predicate()) return;
    if (moved >= maxMs) throw new Error("the page clock moved on, the condition never came true");
    await page.clock.runFor(stepMs);
  }
}

// "Check for Updates" clicked and its check finished.
export async function check(page) {
  await page.click("#check-updates-btn");
  await page.locator("#check-updates-btn:not([disabled])").waitFor();
}

export async function openUpdates(h, options = {}) {
  const page = await h.open({ signedIn: true, ...options });
  // The shell is done with its own start (it ends on Bridges with the header status set).
  await page.locator("#korva-status.online").waitFor();
  await page.click('.nav-item[data-view="updates"]');
  return page;
}
