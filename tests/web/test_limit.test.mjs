// The limit every browser and real-window test runs under: a test that never ends fails under its
// own name within the limit, and the file goes on to its next test and ends.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { test } from "../support/bounded.mjs";

const neverEnds = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../support/never_ends.mjs");

// Runs the file as scripts/test-browser runs the suites, with a short limit per test.
function runBounded(limitMs) {
  // Without this runner's NODE_TEST_CONTEXT, so that the inner runner reports as a runner of its own.
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  return new Promise((resolve) => {
    execFile(process.execPath, ["--test", "--test-force-exit", "--test-reporter=tap", neverEnds],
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
