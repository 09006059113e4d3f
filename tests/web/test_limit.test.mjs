// The limit every browser and real-window test runs under: a test that never ends fails under its
// own name within the limit, and the file goes on to its next test and ends.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { test } from "../support/bounded.mjs";

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const neverEnds = path.join(top, "tests/support/never_ends.mjs");
const shorthands = path.join(top, "tests/support/shorthands.mjs");

// Runs the file as scripts/test-browser runs the suites, with a short limit per test.
function runBounded(limitMs, file = neverEnds, args = []) {
  // Without this runner's NODE_TEST_CONTEXT, so that the inner runner reports as a runner of its own.
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  return new Promise((resolve) => {
    execFile(process.execPath, ["--test", "--test-force-exit", "--test-reporter=tap", ...args, file],
      { env: { ...env, VYK_TEST_LIMIT_MS: String(limitMs) }, timeout: 60000 },
      (error, stdout) => resolve({ code: error?.code ?? 0, killed: error?.killed ?? false, stdout }));
  });
}

test("a test that never ends fails under its name within the limit and the file goes on", async () => {
  const run = await runBounded(500);
  assert.equal(run.killed, false, run.stdout);
  assert.equal(run.code, 1, run.stdout);
  assert.match(run.stdout, /not ok 2 - never ends\n[^]*?test timed out after 500ms/);
  assert.match(run.stdout, /\nok 1 - ends at once\n/);
  assert.match(run.stdout, /\nok 3 - runs after the hang\n/);
});

test("skip, todo and only are node's, and what runs of them is bounded", async () => {
  const run = await runBounded(500, shorthands);
  assert.equal(run.killed, false, run.stdout);
  assert.equal(run.code, 1, run.stdout);
  for (const name of ["skipped", "skipped with options", "a skipped suite", "skipped though its options say not",
    "skippedWithoutName", "skippedBodyFirst", "a skipped suite though its options say not", "skipped by the default",
    "a skipped suite by its other name"]) {
    assert.match(run.stdout, new RegExp(`\nok \\d+ - ${name} # SKIP\n`), name);
  }
  for (const name of ["hangs, its options without a limit", "hangs, by the default's it", "hangs, in the suite by the default's describe"]) {
    assert.match(run.stdout, new RegExp(`not ok \\d+ - ${name}\n[^]*?test timed out after 500ms`), name);
  }
  assert.match(run.stdout, /\nnot ok \d+ - a suite whose hook hangs\n[^]*?failed running before hook/);
  assert.match(run.stdout, /\nok \d+ - to do, without a body # TODO\n/);
  // A hanging test to do fails under the limit, which a test to do does not count as a failure.
  assert.match(run.stdout, /\nnot ok \d+ - to do, and hangs # TODO\n[^]*?test timed out after 500ms/);
  assert.match(run.stdout, /not ok \d+ - only, and hangs\n[^]*?test timed out after 500ms/);
  assert.match(run.stdout, /ok \d+ - plain, after them\n/);
  assert.doesNotMatch(run.stdout, /ran"?\n|a skipped (test|suite) ran/);

  // With --test-only, only the test marked so runs, and still under the limit.
  const only = await runBounded(500, shorthands, ["--test-only"]);
  assert.match(only.stdout, /not ok \d+ - only, and hangs\n[^]*?test timed out after 500ms/);
  assert.match(only.stdout, /ok \d+ - plain, after them # SKIP/);
});

// Runs the check of direct node:test use on `folders` from `cwd`: its exit status and the files it lists.
const findUnbounded = (folders, cwd) => new Promise((resolve) => execFile(process.execPath,
  [path.join(top, "scripts/find-unbounded-tests.mjs"), ...folders], { cwd },
  (error, stdout, stderr) => resolve({ code: error?.code ?? 0, listed: stdout.split("\n").filter(Boolean).sort(), stderr })));

test("the runner refuses every file that takes node's test functions directly, and no other", async () => {
  const folder = mkdtempSync(path.join(os.tmpdir(), "vyk-unbounded-"));
  // A helper beside the checked folder, not in it, that a checked file takes its tests from.
  const outside = mkdtempSync(path.join(os.tmpdir(), "vyk-helpers-"));
  try {
    // MODULE and BARE stand for node's test module and its bare name, so that this file itself
    // takes nothing the check would refuse.
    const files = {
      "double.test.mjs": 'import { test } from "MODULE";',
      "single.test.mjs": "import { test } from 'MODULE';",
      "whole.test.mjs": "import * as t from 'MODULE';",
      "reexport.mjs": 'export { test, describe } from "MODULE";',
      "side_effect.test.mjs": "import 'MODULE';",
      "dynamic.test.mjs": 'const { test } = await import("MODULE");',
      "template.test.mjs": "const { test } = await import(`MODULE`);",
      "required.test.cjs": "const { test } = require('MODULE');",
      "bare.test.mjs": "import test from 'BARE';",
      "bare_required.test.cjs": 'const test = require("BARE");',
      "builtin.test.mjs": 'const { test } = process.getBuiltinModule("MODULE");',
      "nested/deep.test.mjs": "import {test} from'MODULE'",
      "bounded.test.mjs": 'import { test } from "../support/bounded.mjs";\nconst name = "a test"; // MODULE bounds no test\nimport "MODULE/reporters";',
      "words.test.mjs": 'const text = "the test of MODULE";\nconst from = "BARE"; import("./BARE.mjs");',
      "via_helper.test.mjs": `import { test } from "../${path.basename(outside)}/helper.mjs";`,
      "via_required_helper.test.cjs": `const { test } = require("../${path.basename(outside)}/required_helper");`,
    };
    const helpers = { "helper.mjs": 'export * from "MODULE";', "required_helper.js": "module.exports = require('MODULE');" };
    for (const [name, text] of Object.entries(files)) {
      mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
      writeFileSync(path.join(folder, name), `${text.replaceAll("MODULE", ["node", "test"].join(":")).replaceAll("BARE", "test")}\n`);
    }
    for (const [name, text] of Object.entries(helpers)) {
      writeFileSync(path.join(outside, name), `${text.replaceAll("MODULE", ["node", "test"].join(":"))}\n`);
    }
    const { code, listed } = await findUnbounded([folder], folder);
    assert.equal(code, 1);
    const direct = Object.keys(files).filter((name) => !["bounded.test.mjs", "words.test.mjs", "via_helper.test.mjs",
      "via_required_helper.test.cjs"].includes(name));
    assert.deepEqual(listed, [...direct, ...Object.keys(helpers).map((name) => `../${path.basename(outside)}/${name}`)].sort());
    // The project's own test files pass, so the runner starts them.
    assert.deepEqual(await findUnbounded([path.join(top, "tests")], top), { code: 0, listed: [], stderr: "" });
    // A check that cannot read its folder says so with a status of its own, not as a pass or a list.
    const unreadable = await findUnbounded([path.join(folder, "missing")], folder);
    assert.equal(unreadable.code, 2, unreadable.stderr);
    assert.deepEqual(unreadable.listed, []);
  } finally {
    rmSync(folder, { recursive: true, force: true });
    rmSync(outside, { recursive: true, force: true });
  }
});
