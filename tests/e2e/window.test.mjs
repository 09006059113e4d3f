// The real window: title, size, and the page served under its security policy.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "../support/bounded.mjs";

import { appBinary, Driver, statOf } from "./webdriver.mjs";

describe("the main window", () => {
  let driver;
  before(async () => {
    driver = await Driver.start();
    await driver.ready();
  });
  after(async () => driver?.stop());

  test("shows the page under the application's origin, titled Vyk, 480 x 400", async () => {
    assert.equal(await driver.command("GET", "/url"), "vyk://localhost/index.html");
    assert.equal(await driver.command("GET", "/title"), "Vyk");
    const rect = await driver.command("GET", "/window/rect");
    assert.equal(rect.width, 480);
    assert.equal(rect.height, 400);
    assert.equal(await driver.execute("return location.origin"), "vyk://localhost");
    assert.equal(await driver.execute("return window.isSecureContext"), true);
  });

  test("the nonce'd script of index.html ran", async () => {
    assert.equal(await driver.execute("return document.documentElement.dataset.ready"), "true");
  });

  test("at start the server address has the focus: typed text lands in it without a click", async () => {
    const keys = [..."abc"].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
    await driver.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: keys }] });
    assert.equal(await driver.execute("return document.activeElement && document.activeElement.id"), "server-url");
    assert.equal(await driver.execute("return document.getElementById('server-url').value"), "abc");
  });

  test("two loads of index.html carry different nonces, each equal to its header's", async () => {
    const loads = await driver.executeAsync(`
      const loads = [];
      for (let i = 0; i < 2; i++) {
        const response = await fetch("/index.html", { cache: "no-store" });
        loads.push({ body: await response.text(), csp: response.headers.get("content-security-policy"),
                     type: response.headers.get("content-type") });
      }
      return loads;`);
    const nonces = loads.map(({ body, csp, type }) => {
      assert.match(type, /^text\/html/);
      const inBody = [...body.matchAll(/nonce="(\d+)"/g)].map((m) => m[1]);
      const inHeader = [...csp.matchAll(/'nonce-(\d+)'/g)].map((m) => m[1]);
      assert.equal(inBody.length, 1);
      assert.deepEqual(inHeader, inBody);
      assert.ok(!body.includes("__NATIVE_SCRIPT_NONCE__"));
      assert.match(csp, /script-src 'self' https:\/\/alcdn\.msauth\.net 'nonce-\d+'/);
      assert.match(csp, /connect-src 'self' https:\/\/\*\.azurecontainerapps\.io https:\/\/login\.microsoftonline\.com https:\/\/alcdn\.msftauth\.net/);
      return inBody[0];
    });
    assert.notEqual(nonces[0], nonces[1]);
  });

  test("an inline event handler inserted by script does not run", async () => {
    const outcome = await driver.executeAsync(`
      window.__inlineHandlerRan = false;
      const violations = [];
      let reported;
      const refused = new Promise((resolve) => { reported = resolve; });
      const listener = (event) => {
        violations.push(event.violatedDirective);
        if (event.violatedDirective.startsWith("script-src")) reported();
      };
      document.addEventListener("securitypolicyviolation", listener);
      const holder = document.createElement("div");
      holder.innerHTML = '<img src="data:," onerror="window.__inlineHandlerRan = true">' +
        '<button onclick="window.__inlineHandlerRan = true">x</button>';
      document.body.appendChild(holder);
      holder.querySelector("button").click();
      // The policy reports a refused handler in a task of its own: waited for, however late, and
      // then a while longer for the image's handler, which would run on its load error.
      await refused;
      await new Promise((resolve) => setTimeout(resolve, 300));
      document.removeEventListener("securitypolicyviolation", listener);
      holder.remove();
      return { ran: window.__inlineHandlerRan, violations };`);
    assert.equal(outcome.ran, false);
    assert.ok(outcome.violations.some((d) => d.startsWith("script-src")), JSON.stringify(outcome.violations));
  });

  test("eval is refused by the policy", async () => {
    const refused = await driver.executeAsync(`
      try { (0, eval)("1 + 1"); return false; } catch (e) { return e instanceof EvalError || String(e); }`);
    assert.equal(refused, true);
  });
});

describe("web storage", () => {
  test("localStorage persists across runs in the data folder", async () => {
    const folder = mkdtempSync(path.join(tmpdir(), "vyk-e2e-storage-"));
    const env = { XDG_DATA_HOME: `${folder}/data`, XDG_CACHE_HOME: `${folder}/cache` };
    const first = await Driver.start({ env });
    try {
      await first.ready();
      await first.execute(`localStorage.setItem("kept", "across runs")`);
    } finally {
      await first.stop();
    }
    const second = await Driver.start({ env });
    try {
      await second.ready();
      assert.equal(await second.execute(`return localStorage.getItem("kept")`), "across runs");
    } finally {
      await second.stop();
    }
    assert.ok(existsSync(`${folder}/data/com.vyk.app`));
    rmSync(folder, { recursive: true, force: true });
  });
});

// WebKitWebDriver gives each window a port for its automation connection that another program
// may take first; a start that cannot connect ends and is made again, and a program that ends
// before it connects fails the start at once instead of leaving the session waiting.
describe("the window's start", () => {
  let folder;
  before(() => {
    folder = mkdtempSync(path.join(tmpdir(), "vyk-e2e-start-"));
  });
  after(() => rmSync(folder, { recursive: true, force: true }));

  function script(name, body) {
    const file = path.join(folder, name);
    writeFileSync(file, `#!/bin/sh\n${body}\n`);
    chmodSync(file, 0o755);
    return file;
  }

  test("a window whose automation port was taken is started again on a fresh one", async () => {
    // The first start prints what the window prints then and stays, never connecting.
    const mark = path.join(folder, "first-start");
    const binary = script("port-taken-once.sh", `if [ ! -e "$VYK_MARK" ]; then
  echo $$ > "$VYK_MARK"
  echo "Failed to start remote inspector server on $WEBKIT_INSPECTOR_SERVER: Address already in use" >&2
  exec sleep 600
fi
exec "$VYK_REAL_APP" "$@"`);
    const driver = await Driver.start({ binary, env: { VYK_MARK: mark, VYK_REAL_APP: appBinary } });
    try {
      await driver.ready();
      assert.equal(await driver.command("GET", "/title"), "Vyk");
      const first = Number(readFileSync(mark, "utf8"));
      const state = statOf(first)?.[0] ?? "gone";
      assert.ok(state === "gone" || state === "Z", `the first start's program was ended (state ${state})`);
    } finally {
      await driver.stop();
    }
  });

  test("a program that ends before its window connects fails the start with the reason", async () => {
    const binary = script("ends.sh", "exit 3");
    await assert.rejects(Driver.start({ binary }), /the program ended before its window connected/);
  });
});
