// The pending-approvals list has one owner: the shell's poll and the Pipelines view's own fetch
// ask through it, and an answer to an earlier request never replaces what a later one drew.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { pauseClock, useHarness } from "./harness.mjs";
import { closePageAfterEach, openView, sent, waitForCount } from "./pipelines_support.mjs";
import { answered, trackAnswers } from "./view_support.mjs";

const START = new Date("2030-03-04T05:06:07Z");
const RUN = { run_id: "run-1", pipeline_id: "sync", pipeline_name: "Sync", approval_step: "write",
  approval_diff: { operation: "insert", affected_rows: 1, preview: [{ id: 1 }] } };
const APPROVALS = "/api/pipelines/pending-approvals";

describe("pending approvals", () => {
  const h = useHarness();
  let page;
  closePageAfterEach(() => page);

  test("a poll sent before an approval and answered after the view's fetch brings nothing back", async () => {
    let approvals = [RUN];
    // The answer a request gets is the list as it was when the request arrived; a held request
    // answers only once it is let go.
    const held = [];
    let holdNext = false;
    h.korva.on("GET", APPROVALS, () => {
      const body = { pending_approvals: approvals };
      if (!holdNext) return { body };
      holdNext = false;
      return new Promise((resolve) => held.push(() => resolve({ body })));
    });
    h.korva.on("POST", "/api/pipelines/sync/runs/run-1/approve", { body: { ok: true } });
    page = await openView(h, { clock: START, pipelines: [{ pipeline_id: "sync" }] });
    // The poll's timer moves only when the test moves it: however slow the machine, no poll of
    // its own comes between the held one and the view's fetch.
    await pauseClock(page);
    await trackAnswers(page);
    await page.waitForSelector("#global-pending-approvals:not(.hidden)");
    await page.click('.pending-approval-toggle[data-run-id="run-1"]');
    await page.waitForSelector(".pending-approve-btn");

    // The shell's poll goes out and is held while the run is approved.
    const polls = sent(h, "GET", APPROVALS).length;
    holdNext = true;
    await page.clock.runFor(10000);
    await waitForCount(h, "GET", APPROVALS, polls + 1);
    approvals = [];
    const fetched = await page.evaluate((key) => window.__answered.filter((entry) => entry === key).length, `GET ${APPROVALS}`);
    await page.click(".pending-approve-btn");
    await answered(page, `GET ${APPROVALS}`, fetched + 1);
    await page.waitForSelector("#global-pending-approvals.hidden", { state: "attached" });
    await page.waitForSelector("#pending-approvals-container.hidden", { state: "attached" });

    // The earlier poll's answer arrives last: it still names the approved run.
    held.shift()();
    await answered(page, `GET ${APPROVALS}`, fetched + 2);
    assert.deepEqual(await page.evaluate(() => ({
      banner: !document.getElementById("global-pending-approvals").classList.contains("hidden"),
      cards: document.querySelectorAll(".pending-approval-card").length,
      approve: document.querySelectorAll(".pending-approve-btn").length,
      kept: window.App._pendingApprovals?.length ?? null,
    })), { banner: false, cards: 0, approve: 0, kept: 0 });
    assert.equal(sent(h, "POST", /\/approve$/).length, 1);
  });
});
