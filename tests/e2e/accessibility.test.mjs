// The shared question as the window's engine exposes it to a screen reader: an alert dialog that
// is modal, named by its title and described by its question, read by WebKit's own accessibility
// computation (WebDriver's computed role and label), by axe-core run in the window, and in the
// window's AT-SPI tree, which is what Orca reads: there the page behind it is gone.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { after, before, describe, test } from "../support/bounded.mjs";

import { until } from "./signed_in_window.mjs";
import { Driver } from "./webdriver.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// Debian's python3-pyatspi serves the system's own Python.
const ATSPI_TREE = path.join(path.dirname(fileURLToPath(import.meta.url)), "atspi_tree.py");
async function screenReaderTree() {
  const { stdout } = await promisify(execFile)("/usr/bin/python3", [ATSPI_TREE, "com.vyk.app"]);
  return JSON.parse(stdout);
}

const QUESTION = { title: "Delete Pipeline", message: "Delete pipeline \"Nightly import\"? This cannot be undone." };

describe("the shared question in the window", () => {
  let driver;
  before(async () => {
    driver = await Driver.start();
    await driver.ready();
  });
  after(async () => driver?.stop());

  test("is a modal alert dialog named by its title and described by its question, with no axe fault", async () => {
    const before = await until("the window in the accessibility tree", async () => {
      const tree = await screenReaderTree();
      return tree.found.some((node) => node.name === "Connect") && tree;
    });
    assert.ok(before.app);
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

    // Once its buttons are in the tree: the alert with its title and question, and nothing of the
    // page behind (the sign-in page's Connect).
    const tree = await until("the question in the accessibility tree", async () => {
      const now = await screenReaderTree();
      return now.found.some((node) => node.name === "Cancel") && now;
    });
    assert.deepEqual(tree.found, [{ role: "alert", name: QUESTION.title, description: QUESTION.message },
      { role: "push button", name: "Cancel" }, { role: "push button", name: "Delete" }]);
  });
});
