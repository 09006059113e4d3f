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

// The fields of /proc/<pid>/stat after the command's name (which may hold spaces): the state is
// [0], the parent [1], the minor faults of the children it has waited for [8], the start time [19].
export function statOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8").split(")").pop().trim().split(" ");
  } catch {
    return null; // ended while read
  }
}

// The processes whose parent is `pid`, read from /proc.
function childrenOf(pid) {
  return readdirSync("/proc").filter((entry) => /^\d+$/.test(entry) && Number(statOf(entry)?.[1]) === pid).map(Number);
}

// Whether the process that started at `start` (its start time, [19]) as `pid` is gone, or has
// ended and waits to be collected by its parent. The start time tells a later process that was
// given the same number apart.
function hasEnded(pid, start) {
  const stat = statOf(pid);
  return stat === null || stat[19] !== start || stat[0] === "Z" || stat[0] === "X";
}

// Whether `pid` has collected the end of a child: every process makes minor faults, and the
// kernel adds those of each child to its parent's count once the parent has waited for it.
function reapedAChild(pid) {
  return Number(statOf(pid)?.[8] ?? 0) > 0;
}

export class Driver {
  // A data folder of its own per start unless `env` names one, so tests never touch the
  // user's web storage and start from empty storage. `capabilities` adds to the session's.
  static async start({ env = {}, binary = appBinary, args = ["--automation"], capabilities = {} } = {}) {
    if (!existsSync(binary)) {
      throw new Error(`${binary} does not exist: build it with the automation switch (cmake --preset debug) or set VYK_APP`);
    }
    const data = mkdtempSync(path.join(tmpdir(), "vyk-e2e-"));
    try {
      const driver = await Driver.open({ NO_COLOR: "1", XDG_DATA_HOME: `${data}/data`, XDG_CACHE_HOME: `${data}/cache`, ...env },
        { ...capabilities, "webkitgtk:browserOptions": { binary, args } });
      driver.data = data;
      return driver;
    } catch (error) {
      rmSync(data, { recursive: true, force: true });
      throw error;
    }
  }

  // Starts WebKitWebDriver and opens a session, which starts the program, until a session
  // opens. WebKitWebDriver gives the program a port the system had free for the window's
  // automation connection; another program on the machine may take that port before the window
  // binds it, and then the window starts without the connection and the session would wait for
  // it for ever. Such a start is ended and made again with a fresh port.
  static async open(env, alwaysMatch) {
    for (;;) {
      const driver = await Driver.launch(env);
      if (await driver.newSession(alwaysMatch)) return driver;
    }
  }

  // Opens the session; false when the window could not take its automation port. When the
  // session fails or stalls, WebKitWebDriver and the program it started are ended here: no
  // caller holds the driver yet to end them, and a program left running would hold the proxy's
  // port for every window after it.
  async newSession(alwaysMatch) {
    const settled = new AbortController();
    const opened = this.request("POST", "/session", { capabilities: { alwaysMatch } }, settled.signal)
      .then((created) => ({ created }), (error) => ({ error }));
    const outcome = await Promise.race([opened, this.sessionStalled(settled.signal)]);
    // Ends the watch, and the request when the watch came first.
    settled.abort();
    if (outcome.created) {
      this.session = outcome.created.sessionId;
      return true;
    }
    await this.stop();
    if (outcome.portTaken) return false;
    throw outcome.error ?? new Error(`${outcome.stalled}:\n${this.output}`);
  }

  // Resolves once the session being opened can no longer open: the window could not bind its
  // automation port, or the program or WebKitWebDriver ended first. Each is read from an event:
  // what the program printed, and the ends the system reports.
  async sessionStalled(settled) {
    while (!settled.aborted) {
      if (this.output.includes("Failed to start remote inspector server")) return { portTaken: true };
      if (this.child.exitCode !== null || this.child.signalCode !== null) {
        return { stalled: "WebKitWebDriver ended before the session opened" };
      }
      // The program is WebKitWebDriver's only child, and it waits for its end.
      if (reapedAChild(this.child.pid)) return { stalled: "the program ended before its window connected" };
      await sleep(50);
    }
    return {};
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

  async request(method, route, body, signal) {
    const response = await fetch(this.base + route, {
      method,
      signal,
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
    const started = childrenOf(this.child.pid).map((pid) => ({ pid, start: statOf(pid)?.[19] }));
    if (this.child.exitCode === null) {
      const exited = new Promise((resolve) => this.child.once("exit", resolve));
      this.child.kill("SIGTERM");
      await exited;
    }
    for (const { pid, start } of started) {
      if (hasEnded(pid, start)) continue;
      try {
        process.kill(pid, "SIGTERM");
      } catch {
        // ended already
      }
    }
    // Until they have ended, they may still hold the proxy's port the next window needs.
    for (const { pid, start } of started) {
      while (!hasEnded(pid, start)) await sleep(25);
    }
    if (this.data) rmSync(this.data, { recursive: true, force: true });
  }
}
