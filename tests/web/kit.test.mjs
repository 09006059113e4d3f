// The seams of the page's kit (js/utils.js): it leaves the page nothing but its thirteen machines,
// no script, the kit's own parts included, reaches a machine's private members, and the focus
// keeper waits for a dropped control's replacement only as long as a redraw takes.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

const MACHINES = ["ListManager", "VykActions", "VykAnswers", "VykBusy", "VykDialog", "VykEvents", "VykFocus",
  "VykFocusKeeper", "VykInView", "VykLifetime", "VykScrollBoxes", "VykUtils", "VykAnnouncer"].sort();

// The names a page's scripts have left: the window's own properties and the declarations of the
// scripts' shared scope (which are no properties of window), as the inspector lists them.
async function pageNames(page, inspector) {
  const own = await page.evaluate(() => Object.getOwnPropertyNames(window));
  const { names } = await inspector.send("Runtime.globalLexicalScopeNames");
  return new Set([...own, ...names]);
}

// Each `Machine._member` in `text`, with its line.
function privateReaches(text) {
  const pattern = new RegExp(`\\b(${MACHINES.join("|")})\\._[A-Za-z]\\w*`, "g");
  return text.split("\n").flatMap((line, at) => [...line.matchAll(pattern)]
    .map((match) => ({ machine: match[1], reach: match[0], line: at + 1 })));
}

// In the kit itself a machine is written as one declaration at the parts' depth (`  const X = {`
// or `  class X`), ended by the first line closing it at that depth: the lines it spans are its own.
function ownLines(text) {
  const owner = [];
  let current = null;
  text.split("\n").forEach((line, at) => {
    const opened = /^ {2}(?:const|class) (\w+)\b/.exec(line);
    if (!current && opened && MACHINES.includes(opened[1])) current = opened[1];
    owner[at + 1] = current;
    if (current && /^ {2}\}/.test(line)) current = null;
  });
  return owner;
}

// A page of the test host that holds `body` and, once `kit` is called, js/utils.js alone.
async function kitAlone(h, body = "") {
  const context = await h.browser.newContext();
  const page = await context.newPage();
  await page.route(`${h.host.origin}/kit-alone.html`, (route) => route.fulfill({
    status: 200, contentType: "text/html", body: `<!doctype html><html><head></head><body>${body}</body></html>` }));
  await page.goto(`${h.host.origin}/kit-alone.html`);
  return { page, kit: () => page.addScriptTag({ url: `${h.host.origin}/js/utils.js` }) };
}

describe("the kit's seams", () => {
  const h = useHarness();

  test("js/utils.js leaves no name on the page but its thirteen machines", async () => {
    const { page, kit } = await kitAlone(h);
    const inspector = await page.context().newCDPSession(page);
    const before = await pageNames(page, inspector);
    await kit();
    const after = await pageNames(page, inspector);
    assert.deepEqual([...after].filter((name) => !before.has(name)).sort(), MACHINES);
    assert.equal(await page.evaluate(() => typeof VykUtils.escapeHtml), "function");
    await page.context().close();
  });

  // The focus keeper looks for a dropped control's replacement in the task that removed it and
  // the next frame, then forgets it: a control like it drawn later is not given the focus.
  test("a focus a redraw dropped goes to the control drawn in its place in the same task or the next frame, not later", async () => {
    const { page, kit } = await kitAlone(h, '<div id="list"></div>');
    await kit();
    const cases = [["the same task", 0, true], ["the next frame", 1, true], ["three frames on", 3, false]];
    for (const [when, frames, taken] of cases) {
      const focused = await page.evaluate(async (wait) => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
        const list = document.getElementById("list");
        const row = '<button data-action="runItem" data-item-id="7">Run</button>';
        list.innerHTML = row;
        list.firstElementChild.focus();
        await frame();
        list.replaceChildren();
        if (wait > 0) {
          // The removal is seen (the focus found lost) before the frames are counted.
          await null;
          for (let i = 0; i < wait; i += 1) await frame();
        }
        list.innerHTML = row;
        await null;
        return document.activeElement === list.firstElementChild;
      }, frames);
      assert.equal(focused, taken, when);
    }
    await page.context().close();
  });

  test("no script reaches a machine's private member, nor one part of the kit another's", () => {
    const files = [
      ...readdirSync(path.join(top, "src/js")).filter((name) => name.endsWith(".js")).map((name) => `src/js/${name}`),
      ...["tests/web", "tests/e2e"].flatMap((dir) => readdirSync(path.join(top, dir))
        .filter((name) => name.endsWith(".mjs")).map((name) => `${dir}/${name}`)),
    ];
    const found = [];
    for (const file of files) {
      const text = readFileSync(path.join(top, file), "utf8");
      const owner = file === "src/js/utils.js" ? ownLines(text) : [];
      for (const { machine, reach, line } of privateReaches(text)) {
        if (owner[line] !== machine) found.push(`${file}:${line} ${reach}`);
      }
    }
    assert.deepEqual(found, []);
  });
});
