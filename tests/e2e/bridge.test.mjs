// The bridge: __NATIVE__ in the application's own top frame, the command calls and their
// refusals, and no bridge for foreign pages or frames.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, test } from "../support/bounded.mjs";

import { stopServer, trackSockets } from "../fixtures/sockets.mjs";
import { Driver } from "./webdriver.mjs";

async function invoke(driver, cmd, args) {
  return driver.executeAsync(
    `try { return { resolved: await window.__NATIVE__.core.invoke(arguments[0], arguments[1]) }; }
     catch (e) { return { rejected: e, type: typeof e }; }`,
    args === undefined ? [cmd] : [cmd, args],
  );
}

describe("the bridge", () => {
  let driver;
  before(async () => {
    driver = await Driver.start();
    await driver.ready();
  });
  after(async () => driver?.stop());

  test("exists before the page's scripts with core, http, shell and updater", async () => {
    const shape = await driver.execute(`
      const n = window.__NATIVE__;
      return { core: typeof n.core.invoke, http: typeof n.http, shell: typeof n.shell, updater: typeof n.updater,
               sameHttp: window.__NATIVE_HTTP__ === n.http,
               handlerVisible: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vyk) };`);
    assert.deepEqual(shape, {
      core: "function", http: "object", shell: "object", updater: "object", sameHttp: true, handlerVisible: false,
    });
  });

  // Waits on the commands: answers once dispatch_command runs get_proxy_status.
  test("an own command answers with its JSON result", async () => {
    const outcome = await invoke(driver, "get_proxy_status");
    assert.ok("resolved" in outcome, JSON.stringify(outcome));
    assert.equal(typeof outcome.resolved, "object");
  });

  test("an unknown name rejects with a plain string", async () => {
    assert.deepEqual(await invoke(driver, "Get_Proxy_Status", {}), {
      rejected: "Command Get_Proxy_Status not found", type: "string",
    });
    assert.deepEqual(await invoke(driver, "no_such_command"), {
      rejected: "Command no_such_command not found", type: "string",
    });
  });

  test("a plugin command without a grant is refused", async () => {
    for (const name of ["plugin:shell|execute", "plugin:window|set_title", "plugin:http|fetch_everything"]) {
      const outcome = await invoke(driver, name, {});
      assert.equal(outcome.type, "string");
      assert.equal(outcome.rejected, `Command ${name} not allowed: no permission grants it to window "main" at vyk://localhost`);
    }
  });

  test("many concurrent calls each get their own answer", async () => {
    const answers = await driver.executeAsync(`
      const calls = [];
      for (let i = 0; i < 200; i++) calls.push(window.__NATIVE__.core.invoke("missing_" + i).catch((e) => e));
      return Promise.all(calls);`);
    assert.equal(answers.length, 200);
    answers.forEach((answer, i) => assert.equal(answer, `Command missing_${i} not found`));
  });

  test("an iframe sees neither __NATIVE__ nor the message handler", async () => {
    const seen = await driver.executeAsync(`
      const frame = document.createElement("iframe");
      document.body.appendChild(frame);
      await new Promise((resolve) => setTimeout(resolve, 200));
      const w = frame.contentWindow;
      const result = { native: typeof w.__NATIVE__, http: typeof w.__NATIVE_HTTP__,
                       handler: !!(w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.vyk) };
      frame.remove();
      return result;`);
    assert.deepEqual(seen, { native: "undefined", http: "undefined", handler: false });
  });

  describe("foreign content", () => {
    let server;
    let requests = [];
    let origin;
    before(async () => {
      server = trackSockets(http.createServer((req, res) => {
        requests.push(req.url);
        res.setHeader("Content-Type", "text/html");
        res.end(`<!DOCTYPE html><title>foreign</title><script>
          fetch("/report?native=" + typeof window.__NATIVE__ + "&handler=" +
            !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vyk));
        </script>`);
      }));
      await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
      origin = `http://127.0.0.1:${server.address().port}`;
    });
    after(() => stopServer(server));

    test("a foreign iframe is not loaded and reaches no bridge", async () => {
      requests = [];
      const seen = await driver.executeAsync(`
        const frame = document.createElement("iframe");
        frame.src = arguments[0] + "/frame";
        document.body.appendChild(frame);
        await new Promise((resolve) => setTimeout(resolve, 500));
        let native = "inaccessible";
        try { native = typeof frame.contentWindow.__NATIVE__; } catch (e) {}
        frame.remove();
        return native;`, [origin]);
      assert.notEqual(seen, "object");
      assert.deepEqual(requests.filter((r) => r.startsWith("/report?native=object")), []);
    });

    test("navigating to a foreign page is refused and the window stays on the application", async () => {
      requests = [];
      await driver.execute(`location.href = arguments[0] + "/page"`, [origin]);
      await new Promise((resolve) => setTimeout(resolve, 700));
      assert.equal(await driver.execute("return location.href"), "vyk://localhost/index.html");
      assert.deepEqual(requests, []);
      assert.equal(await driver.execute("return typeof window.__NATIVE__.core.invoke"), "function");
      assert.ok(await driver.waitForOutput(`Refused navigation away from the application: ${origin}/page`), driver.output);
    });

    test("window.open opens nothing", async () => {
      requests = [];
      const opened = await driver.execute(`return window.open(arguments[0] + "/popup") === null`, [origin]);
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(opened, true);
      assert.deepEqual(requests, []);
      assert.equal((await driver.command("GET", "/window/handles")).length, 1);
    });
  });
});
