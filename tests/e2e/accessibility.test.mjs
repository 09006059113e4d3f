// The shared question as the window's engine exposes it to a screen reader: an alert dialog that
// is modal, named by its title and described by its question, read by WebKit's own accessibility
// computation (WebDriver's computed role and label) and by axe-core run in the window.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

import { after, before, describe, test } from "../support/bounded.mjs";

import { until } from "./signed_in_window.mjs";
import { Driver } from "./webdriver.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const QUESTION = { title: "Delete Pipeline", message: "Delete pipeline \"Nightly import\"? This cannot be undone." };

describe("the shared question in the window", () => {
  let driver;
  before(async () => {
    driver = await Driver.start();
    await driver.ready();
  });
  after(async () => driver?.stop());

  test("is a modal alert dialog named by its title and described by its question, with no axe fault", async () => {
    await driver.execute("window.App.confirmAction(arguments[0]); return true;", [QUESTION]);
    await until("the question", () => driver.execute(
      `return !document.getElementById("delete-confirm-modal").classList.contains("hidden")`));

    const found = await driver.command("POST", "/element", { using: "css selector", value: "#delete-confirm-modal .confirm-content" });
    const box = Object.values(found)[0];
    assert.equal(await driver.command("GET", `/element/${box}/computedrole`), "alertdialog");
    assert.equal(await driver.command("GET", `/element/${box}/computedlabel`), QUESTION.title);
    const held = await driver.execute(`const box = document.querySelector("#delete-confirm-modal .confirm-content");
      const described = (box.getAttribute("aria-describedby") || "").split(/\\s+/)
        .map((id) => document.getElementById(id)?.textContent ?? "").join(" ").trim();
      return { modal: box.getAttribute("aria-modal"), described, focusInside: box.contains(document.activeElement) };`);
    assert.deepEqual(held, { modal: "true", described: QUESTION.message, focusInside: true });

    await driver.execute(`${axeSource}\nreturn typeof window.axe;`);
    const faults = await driver.executeAsync(`
      const result = await window.axe.run(document.getElementById("delete-confirm-modal"),
        { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22a", "wcag22aa"] } });
      return result.violations.map((rule) => rule.id + " at " + rule.nodes.map((node) => node.target.join(" ")).join(", "));`);
    assert.deepEqual(faults, []);
  });
});
