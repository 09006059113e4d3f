// Updates: the desktop update box over the real updater plugin of the test host, pointed at a
// scripted feed (test builds read the endpoint and key from the environment).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, test } from "../support/bounded.mjs";

import { stopServer, trackSockets } from "../fixtures/sockets.mjs";
import { useHarness } from "./harness.mjs";
import { check, HOSTILE, openUpdates } from "./updates_support.mjs";

describe("Updates: the desktop program", () => {
  let feed;
  let scratch;
  let feedMode = "none";
  const feedRequests = [];
  // Filled before the harness starts: the host reads the feed's address and key from its environment.
  const hostEnv = {};

  before(async () => {
    scratch = mkdtempSync(path.join(os.tmpdir(), "vyk-updates-"));
    const run = (...args) => execFileSync("minisign", args, { cwd: scratch, stdio: "pipe" });
    run("-G", "-W", "-f", "-p", "good.pub", "-s", "good.key");
    run("-G", "-W", "-f", "-p", "other.pub", "-s", "other.key");
    const artifact = Buffer.from("#!/bin/sh\nexit 0\n");
    writeFileSync(path.join(scratch, "artifact"), artifact);
    run("-S", "-s", "other.key", "-m", "artifact", "-x", "other.sig");
    // Signed with a key the program does not trust: the install must fail before anything changes.
    const badSignature = Buffer.from(readFileSync(path.join(scratch, "other.sig"), "utf8")).toString("base64");
    let feedBase = "";
    // Its certificate is set once the harness has made the test certificates.
    feed = trackSockets(https.createServer({}, (req, res) => {
      feedRequests.push(req.url);
      if (req.url === "/artifact") {
        res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": artifact.length });
        res.end(artifact);
        return;
      }
      if (feedMode === "none") {
        res.writeHead(204);
        res.end();
        return;
      }
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ version: "0.2.0", notes: feedMode === "notes" ? `Faster ${HOSTILE}` : "",
        pub_date: "2026-12-01T10:00:00Z",
        platforms: { "linux-x86_64": { url: `${feedBase}/artifact`, signature: badSignature } } }));
    }));
    await new Promise((resolve) => feed.listen(0, "127.0.0.1", resolve));
    feedBase = `https://127.0.0.1:${feed.address().port}`;
    Object.assign(hostEnv, {
      VYK_TEST_UPDATER_ENDPOINT: `${feedBase}/vyk-desktop/{{target}}/{{arch}}/{{current_version}}`,
      VYK_TEST_UPDATER_PUBKEY: readFileSync(path.join(scratch, "good.pub"), "utf8"),
    });
  });
  const h = useHarness({ hostEnv });
  before(() => feed.setSecureContext({ key: h.certs.key, cert: h.certs.cert }));
  after(async () => {
    await stopServer(feed);
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  const box = (page) => page.locator("#desktop-update-area");
  beforeEach(() => {
    h.korva.on("GET", "/api/updates/check", { body: { update_available: false, current_version: "1.0" } });
  });

  test("no update: no box, and the server check still runs", async () => {
    feedMode = "none";
    const page = await openUpdates(h);
    await page.locator("#server-update-area").getByText("Current Version:").waitFor();
    assert.ok(feedRequests.some((url) => url.startsWith("/vyk-desktop/linux/x86_64/")), JSON.stringify(feedRequests));
    assert.equal(await box(page).innerHTML(), "");
    await page.context().close();
  });

  test("an update offered: version and notes as text; a failing install says so and stays disabled", async () => {
    feedMode = "notes";
    const page = await openUpdates(h);
    await box(page).getByText("Desktop App Update").waitFor();
    assert.equal(await box(page).locator(".desktop-update-text").innerText(), `Version 0.2.0 available — Faster ${HOSTILE}`);
    assert.equal(await box(page).locator("img").count(), 0);
    await page.locator("#server-update-area").getByText("Current Version:").waitFor();
    // The server area is drawn again by a check; the desktop box stays.
    await check(page);
    const install = box(page).getByRole("button", { name: "Install & Restart" });
    await install.click();
    await box(page).getByRole("button", { name: "Install failed" }).waitFor();
    assert.equal(await box(page).locator("button").isDisabled(), true);
    assert.ok(feedRequests.includes("/artifact"));
    await page.context().close();
  });

  test("an update without notes reads its version only", async () => {
    feedMode = "plain";
    const page = await openUpdates(h);
    await box(page).getByText("Desktop App Update").waitFor();
    assert.equal(await box(page).locator(".desktop-update-text").innerText(), "Version 0.2.0 available");
    await page.context().close();
  });
});
