// A small WebDriver client for the real window: starts WebKitWebDriver, opens a session that
// launches vyk-app (built with the automation switch) and speaks the W3C protocol over fetch.

import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

// The program under test: $VYK_APP, else the debug build (cmake --preset debug).
export const appBinary = path.resolve(process.env.VYK_APP || path.join(top, "build/debug/desktop/vyk-app"));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The processes whose parent is `pid`, read from /proc.
function childrenOf(pid) {
  const children = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The parent is the second field after the command's name, which may hold spaces.
      const fields = readFileSync(`/proc/${entry}/stat`, "utf8").split(")").pop().trim().split(" ");
      if (Number(fields[1]) === pid) children.push(Number(entry));
    } catch {
      // ended while read
    }
  }
  return children;
}

export class Driver {
  // A data folder of its own per start unless `env` names one, so tests never touch the
  // user's web storage and start from empty storage.
  static async start({ env = {}, binary = appBinary, args = ["--automation"] } = {}) {
    const data = mkdtempSync(path.join(tmpdir(), "vyk-e2e-"));
    if (!existsSync(binary)) {
      throw new Error(`${binary} does not exist: build it with the automation switch (cmake --preset debug) or set VYK_APP`);
    }
    const driver = await Driver.launch({ NO_COLOR: "1", XDG_DATA_HOME: `${data}/data`, XDG_CACHE_HOME: `${data}/cache`, ...env });
    driver.data = data;
    await driver.newSession({ "webkitgtk:browserOptions": { binary, args } });
    return driver;
  }

  // Opens the session, which starts the program. When that fails, WebKitWebDriver and the
  // program it started are ended here: no caller holds the driver yet to end them, and a program
  // left running would hold the proxy's port for every window after it.
  async newSession(alwaysMatch) {
    try {
      const created = await this.request("POST", "/session", { capabilities: { alwaysMatch } });
      this.session = created.sessionId;
    } catch (error) {
      await this.stop();
      throw error;
    }
  }

  // Starts WebKitWebDriver on a port the system had free. Another program on the machine (a
  // test of another suite, run at the same time) may bind that port between its release and
  // WebKitWebDriver's own bind: then WebKitWebDriver ends at once, and a fresh port is taken.
  static async launch(env) {
    for (;;) {
      const port = await freePort();
      const child = spawn("WebKitWebDriver", [`--port=${port}`], {
        env: { ...process.env, ...env },
        stdio: ["ignore", "pipe", "pipe"],
      });
      // What it printed is whole only once its output has closed, which may follow its exit.
      const closed = new Promise((resolve) => child.once("close", resolve));
      const driver = new Driver(child, `http://127.0.0.1:${port}`);
      child.stdout.on("data", (chunk) => (driver.output += chunk));
      child.stderr.on("data", (chunk) => (driver.output += chunk));
      try {
        await driver.listening();
        return driver;
      } catch (error) {
        await closed;
        if (!driver.output.includes("Unable to listen")) throw error;
      }
    }
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;
    this.output = "";
    this.session = null;
  }

  async request(method, route, body) {
    const response = await fetch(this.base + route, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const payload = await response.json();
    if (!response.ok) {
      const error = new Error(`${method} ${route}: ${payload.value?.error}: ${payload.value?.message}`);
      error.webdriver = payload.value;
      throw error;
    }
    return payload.value;
  }

  command(method, route, body) {
    return this.request(method, `/session/${this.session}${route}`, body);
  }

  execute(script, args = []) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  // `script` is an async function body; its result is what it returns (or throws, as text).
  executeAsync(script, args = []) {
    const wrapped = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${script} })(...Array.prototype.slice.call(arguments, 0, -1))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`;
    return this.command("POST", "/execute/async", { script: wrapped, args }).then((result) => {
      if (!result.ok) throw new Error(result.error);
      return result.value;
    });
  }

  // Waits until WebKitWebDriver answers on its port, however long a busy machine makes its start
  // take (the test's limit ends a hang); fails at once, with what it printed, if it ends first.
  // Only WebKitWebDriver's own status counts: whatever else holds the port answers otherwise.
  async listening() {
    for (;;) {
      if (this.child.exitCode !== null || this.child.signalCode !== null) {
        throw new Error(`WebKitWebDriver ended before it listened:\n${this.output}`);
      }
      try {
        const status = await (await fetch(`${this.base}/status`)).json();
        if (typeof status?.value?.ready === "boolean") return;
      } catch {
        // not listening yet
      }
      await sleep(50);
    }
  }

  // Asks for the window's size (and place, with x and y) and returns once the page has it and has
  // handled it: the window takes a new size a little after it is asked to, later still on a busy
  // machine, and the page's own handling of it (media queries, resize observers) runs on the
  // frames that follow, where a transition the new size starts is waited for to its end. The
  // place can come after the size: a test that puts the X pointer on the page from the window's
  // place, read before the window got there, would point beside what it means.
  async resize(rect) {
    await this.command("POST", "/window/rect", rect);
    const sized = "return innerWidth === arguments[0] && innerHeight === arguments[1]";
    while (!(await this.execute(sized, [rect.width, rect.height]))) await sleep(20);
    if (rect.x !== undefined && rect.y !== undefined) {
      for (;;) {
        const now = await this.command("GET", "/window/rect");
        if (now.x === rect.x && now.y === rect.y) break;
        await sleep(20);
      }
    }
    await this.executeAsync(`await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const transitions = document.getAnimations().filter((animation) => "transitionProperty" in animation);
      await Promise.all(transitions.map((transition) => transition.finished.catch(() => {})));`);
  }

  // Waits until the page's document has finished loading (the test's limit ends a hang).
  async ready() {
    while ((await this.execute("return document.readyState")) !== "complete") await sleep(25);
  }

  // Whether the text shows in what WebKitWebDriver and the program print, waited for (by default
  // as long as the test's limit allows, as a busy machine may print it late).
  async waitForOutput(text, timeoutMs = Infinity) {
    const until = Date.now() + timeoutMs;
    while (!this.output.includes(text)) {
      if (Date.now() > until) return false;
      await sleep(25);
    }
    return true;
  }

  async stop() {
    if (this.session) {
      try {
        await this.request("DELETE", `/session/${this.session}`);
      } catch {
        // the program may be gone already
      }
      this.session = null;
    }
    // A program whose session was never opened or closed outlives WebKitWebDriver otherwise.
    const started = childrenOf(this.child.pid);
    if (this.child.exitCode === null) {
      const exited = new Promise((resolve) => this.child.once("exit", resolve));
      this.child.kill("SIGTERM");
      await exited;
    }
    for (const pid of started) {
      try {
        process.kill(pid, "SIGTERM");
      } catch {
        // ended already
      }
    }
    if (this.data) rmSync(this.data, { recursive: true, force: true });
  }
}
