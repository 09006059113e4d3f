// With the proxy's port taken by another process the window and the commands keep working and
// the failure is logged once.
import assert from "node:assert/strict";
import net from "node:net";
import { after, before, describe, test } from "../support/bounded.mjs";

import { stopServer, trackSockets } from "../fixtures/sockets.mjs";
import { Driver } from "./webdriver.mjs";

describe("port 8443 taken", () => {
  let blocker;
  let driver;
  before(async () => {
    blocker = trackSockets(net.createServer((socket) => socket.destroy()));
    await new Promise((resolve, reject) => {
      blocker.once("error", reject);
      blocker.listen(8443, "127.0.0.1", resolve);
    });
    driver = await Driver.start();
    await driver.ready();
  });
  after(async () => {
    await driver?.stop();
    await stopServer(blocker);
  });

  test("logs the ERROR line with target vyk_app", async () => {
    assert.ok(await driver.waitForOutput("ERROR vyk_app: Failed to start proxy server: "), driver.output);
    assert.equal(driver.output.split("Failed to start proxy server").length - 1, 1);
  });

  test("the window and the page work", async () => {
    assert.equal(await driver.command("GET", "/title"), "Vyk");
    assert.equal(await driver.execute("return document.documentElement.dataset.ready"), "true");
  });

  // Waits on the commands: get_proxy_status must answer.
  test("the commands still answer", async () => {
    const outcome = await driver.executeAsync(`return await window.__NATIVE__.core.invoke("get_proxy_status")`);
    assert.equal(typeof outcome, "object");
  });
});
