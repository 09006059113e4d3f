// The browser-test harness: the fake identity provider and Korva server, the test host (the
// real native side without a window) and headless Chromium driven by playwright-core.
//
//   const h = await Harness.start();                  // once per test file (before)
//   const page = await h.open({ signedIn: true });    // a fresh browser context per test
//   ... drive the page, then assert on h.korva.received(...), h.idp.received(...),
//       h.korva.receivedSince(mark, path) with a mark = h.korva.mark() taken before the action,
//       h.host.output (the native side's log lines), h.host.openedUrls(), page.dialogs ...
//   await h.stop();                                   // after
import { spawn } from "node:child_process";
import https from "node:https";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { after, afterEach, before, PATIENCE_MS } from "../support/bounded.mjs";

import { chromium } from "playwright-core";

import { makeCertificates } from "../fixtures/certificates.mjs";
import { FakeIdentityProvider } from "../fixtures/fake_identity_provider.mjs";
import { FakeKorvaServer } from "../fixtures/fake_korva_server.mjs";

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// $VYK_TEST_HOST, else $VYK_BUILD_DIR/desktop/tests/vyk-test-host, else the debug build.
export const hostBinary = path.resolve(process.env.VYK_TEST_HOST
  || path.join(process.env.VYK_BUILD_DIR || path.join(top, "build/debug"), "desktop/tests/vyk-test-host"));

// Debian's headless build of Chromium (the same engine, without the desktop browser around it):
// a fresh context and page, which nearly every test opens, costs it about a third of the
// processor time the full browser's headless mode takes. $VYK_CHROMIUM picks another binary.
export const chromiumBinary = process.env.VYK_CHROMIUM || "/usr/bin/chromium-headless-shell";

export const chromiumArgs = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  // Nothing leaves the machine: every name but the loopback ones fails to resolve.
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1"];

// The identity library's content network and the second script host cannot be reached here.
const CDN_HOSTS = ["https://alcdn.msauth.net/**", "https://alcdn.msftauth.net/**"];
const MSAL_CDN_HOST = "https://alcdn.msauth.net/**";
export const SIGN_IN_HOST = "https://login.microsoftonline.com/**";
export const msalBrowserFile = path.join(top, "node_modules/@azure/msal-browser/lib/msal-browser.min.js");

// The test host: the real native side, started with a home, XDG folders and a desktop
// "browser" of its own (shell.open lands in openedUrls()).
class TestHost {
  static async start({ scratch, caFile, env = {} }) {
    if (!existsSync(hostBinary)) {
      throw new Error(`${hostBinary} is missing: build it (cmake --build --preset debug) or set VYK_TEST_HOST`);
    }
    const home = path.join(scratch, "home");
    for (const dir of ["config", "data/applications", "cache", "Downloads"]) mkdirSync(path.join(home, dir), { recursive: true });
    const opened = path.join(scratch, "opened-urls.txt");
    writeFileSync(opened, "");
    const recorder = path.join(scratch, "record-url.sh");
    writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(recorder, 0o755);
    writeFileSync(path.join(home, "data/applications/vyk-test-browser.desktop"),
      `[Desktop Entry]\nType=Application\nName=Vyk test browser\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n`);
    writeFileSync(path.join(home, "config/mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/http=vyk-test-browser.desktop\nx-scheme-handler/https=vyk-test-browser.desktop\nx-scheme-handler/mailto=vyk-test-browser.desktop\n");
    writeFileSync(path.join(home, "config/user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${path.join(home, "Downloads")}"\n`);

    const child = spawn(hostBinary, [], {
      env: { PATH: process.env.PATH, HOME: home, XDG_CONFIG_HOME: path.join(home, "config"),
        XDG_DATA_HOME: path.join(home, "data"), XDG_CACHE_HOME: path.join(home, "cache"),
        GIO_USE_VFS: "local", NO_COLOR: "1", SSL_CERT_FILE: caFile, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    const host = new TestHost(child, opened, path.join(home, "Downloads"));
    child.stdout.on("data", (chunk) => (host.output += chunk));
    child.stderr.on("data", (chunk) => (host.output += chunk));
    const until = Date.now() + PATIENCE_MS;
    for (;;) {
      const ready = /vyk-test-host ready (\{.*\})/.exec(host.output);
      if (ready) {
        Object.assign(host, JSON.parse(ready[1]));
        break;
      }
      if (child.exitCode !== null || Date.now() > until) {
        throw new Error(`the test host did not start:\n${host.output}`);
      }
      await sleep(20);
    }
    const [pageScript, worldScript] = await Promise.all(["page.js", "world.js"].map(async (name) => {
      const response = await fetch(`${host.origin}/__vyk/bridge/${name}`);
      return response.text();
    }));
    host.pageScript = pageScript;
    host.worldScript = worldScript;
    return host;
  }

  constructor(child, opened, downloads) {
    this.child = child;
    this.opened = opened;
    this.downloads = downloads;
    this.output = "";
  }

  // URLs the native side handed to the desktop's default handler (shell.open).
  openedUrls() {
    return readFileSync(this.opened, "utf8").split("\n").filter(Boolean);
  }

  // The first URL opened after `since`, the count of openedUrls() taken before the action that
  // opens it: counted after the action, a URL that opened at once would go unseen.
  async waitForOpenedUrl(since, timeoutMs = PATIENCE_MS) {
    if (!Number.isInteger(since)) throw new Error("waitForOpenedUrl: pass openedUrls().length taken before the action");
    const until = Date.now() + timeoutMs;
    for (;;) {
      const urls = this.openedUrls();
      if (urls.length > since) return urls[since];
      if (Date.now() > until) throw new Error(`no URL was opened after the first ${since}`);
      await sleep(20);
    }
  }

  // Waits until the host writes `text` after `since`, the length of `output` taken before the
  // action that makes it write: a line of an earlier test or step does not count.
  async waitForOutput(text, since, timeoutMs = PATIENCE_MS) {
    if (!Number.isInteger(since)) throw new Error("waitForOutput: pass output.length taken before the action");
    const until = Date.now() + timeoutMs;
    while (!this.output.slice(since).includes(text)) {
      if (Date.now() > until) throw new Error(`the test host never wrote ${JSON.stringify(text)}:\n${this.output.slice(since)}`);
      await sleep(20);
    }
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    const exited = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.kill("SIGTERM");
    await exited;
  }
}

export class Harness {
  // Starts the fakes, the test host and Chromium. `hostEnv` adds to the host's environment.
  static async start({ hostEnv = {}, idp: idpOptions = {}, korva: korvaOptions = {}, browserArgs = [] } = {}) {
    const h = new Harness();
    h.scratch = mkdtempSync(path.join(os.tmpdir(), "vyk-web-"));
    try {
      h.certs = makeCertificates(h.scratch);
      h.idp = await new FakeIdentityProvider(h.certs, idpOptions).start();
      h.korva = await new FakeKorvaServer(h.certs, h.idp, korvaOptions).start();
      h.host = await TestHost.start({ scratch: h.scratch, caFile: h.certs.caFile, env: hostEnv });
      // Scroll bars shown, as in the real window: a layout's widths include them.
      h.browser = await chromium.launch({ executablePath: chromiumBinary,
        headless: true, args: [...chromiumArgs, ...browserArgs], ignoreDefaultArgs: ["--hide-scrollbars"] });
    } catch (error) {
      await h.stop();
      throw error;
    }
    h.msalStandIn = readFileSync(path.join(top, "tests/fixtures/msal_stand_in.js"), "utf8");
    return h;
  }

  // A fresh browser context (empty storage) on index.html of the test host, with the bridge.
  //   signedIn: true or a user's claims: the page starts as that user against the fake server
  //             (server URL saved with the old local-storage token that makes the page connect
  //             by itself, the account in the identity library's cache, tokens issued by the
  //             fake provider in session storage); the shell is up once #app-shell is .active.
  //   Requests for the provider's sign-in host (login.microsoftonline.com) go to the fake
  //   provider: set h.korva.authority to such an authority for the page's own token post.
  //   msal: false leaves the identity library out, as when its content network is unreachable;
  //         "real" serves the real MSAL Browser (the npm package's file) at the content
  //         network's address instead of the stand-in.
  //   clock: a time (Date, number or text) to install Playwright's fake clock at.
  //   path: the page to open ("/index.html").
  async open({ signedIn = false, msal = true, clock, path: pagePath = "/index.html" } = {}) {
    const context = await this.browser.newContext();
    // Playwright's own waits (a locator's, waitForFunction's) wait as long as the tests' helpers,
    // not its default 30 s, which a busy machine can pass without any fault.
    context.setDefaultTimeout(PATIENCE_MS);
    const page = await context.newPage();
    page.dialogs = [];
    page.dialogAnswers = [];
    page.on("dialog", async (dialog) => {
      page.dialogs.push({ type: dialog.type(), message: dialog.message(), defaultValue: dialog.defaultValue() });
      const answer = page.dialogAnswers.shift();
      const reply = answer === false || answer === null ? dialog.dismiss()
        : dialog.accept(typeof answer === "string" ? answer : undefined);
      // A test may close its page while a dialog still waits for the answer; nothing is left to
      // answer then, and the refusal must not fail the file after its tests have passed.
      await reply.catch((error) => {
        if (!/has been closed/.test(error.message)) throw error;
      });
    });
    page.consoleLines = [];
    page.on("console", (message) => page.consoleLines.push({ type: message.type(), text: message.text() }));
    page.pageErrors = [];
    page.on("pageerror", (error) => page.pageErrors.push(String(error)));
    page.chooseFiles = (files) => { page.nextFiles = files; };
    page.on("filechooser", async (chooser) => {
      if (page.nextFiles !== undefined) await chooser.setFiles(page.nextFiles);
      page.nextFiles = undefined;
    });
    for (const pattern of CDN_HOSTS) await page.route(pattern, (route) => route.abort("namenotresolved"));
    if (msal === "real") await page.route(MSAL_CDN_HOST, (route) => this.#serveRealMsal(route));
    // The provider's sign-in host is the fake provider (the manual mode's token post).
    await page.route(SIGN_IN_HOST, (route) => this.#forwardToIdp(route));

    await this.#installBridge(page);
    if (msal === true) await page.addInitScript({ content: this.#onlyOwnPage(this.msalStandIn) });
    if (signedIn) await page.addInitScript({ content: this.#onlyOwnPage(this.signedInSeed(signedIn === true ? undefined : signedIn)) });
    if (clock !== undefined) await page.clock.install({ time: clock });
    page.harness = this;
    await page.goto(this.host.origin + pagePath);
    return page;
  }

  // Forgets the scripted routes and recorded requests of both fakes (between tests of a file).
  reset() {
    for (const fake of [this.korva, this.idp]) {
      fake.routes = [];
      fake.requests = [];
    }
    this.idp.authorizeError = null;
    this.idp.tokenError = null;
    this.idp.withRefreshToken = true;
    this.korva.authority = null;
    this.korva.roles = ["User"];
    this.korva.user = null;
  }

  // The real MSAL Browser, answered for the script address of index.html.
  async #serveRealMsal(route) {
    if (!existsSync(msalBrowserFile)) {
      await route.abort("failed");
      throw new Error(`${msalBrowserFile} is missing: npm install`);
    }
    await route.fulfill({ status: 200, contentType: "application/javascript", body: readFileSync(msalBrowserFile),
      headers: { "Access-Control-Allow-Origin": "*" } });
  }

  // A request of the page for the provider's sign-in host, sent on to the fake provider.
  async #forwardToIdp(route) {
    const request = route.request();
    const target = new URL(request.url());
    const body = request.postDataBuffer();
    const headers = { ...request.headers() };
    delete headers.host;
    headers["x-forwarded-host"] = target.host;
    try {
      const answer = await new Promise((resolve, reject) => {
        const sent = https.request({ host: "127.0.0.1", port: this.idp.port, method: request.method(),
          path: target.pathname + target.search, headers, ca: readFileSync(this.certs.caFile), servername: "localhost" },
        (res) => {
          const chunks = [];
          res.on("data", (c) => chunks.push(c));
          res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
          res.on("error", reject);
        });
        sent.on("error", reject);
        if (body) sent.write(body);
        sent.end();
      });
      const { "content-length": _length, connection: _connection, ...headersOut } = answer.headers;
      await route.fulfill({ status: answer.status, headers: headersOut, body: answer.body });
    } catch {
      await route.abort("connectionrefused");
    }
  }

  // The script that makes a signed-in start for `user` (runs once per browser session).
  signedInSeed(user = this.idp.user) {
    const claims = { ...this.idp.user, ...user };
    const tokens = this.idp.issueTokens(claims);
    const account = { homeAccountId: `${claims.oid}.${claims.tid}`, environment: "login.microsoftonline.com",
      tenantId: claims.tid, username: claims.preferred_username, localAccountId: claims.oid, name: claims.name };
    const seed = { local: { vyk_server_url: this.korva.origin, access_token: tokens.access_token, id_token: tokens.id_token,
      "vyk-test-msal.accounts": JSON.stringify([account]) },
    session: { access_token: tokens.access_token, id_token: tokens.id_token, refresh_token: tokens.refresh_token } };
    this.lastTokens = tokens;
    return `(function (seed) {
      if (sessionStorage.getItem("vyk-test.seeded")) return;
      sessionStorage.setItem("vyk-test.seeded", "1");
      for (var k in seed.local) localStorage.setItem(k, seed.local[k]);
      for (var s in seed.session) if (seed.session[s]) sessionStorage.setItem(s, seed.session[s]);
    })(${JSON.stringify(seed)});`;
  }

  #onlyOwnPage(script) {
    return `if (location.origin === ${JSON.stringify(this.host.origin)} && window.top === window) {\n${script}\n}`;
  }

  // The framework's bridge as the window injects it: the page half in the page's world, the
  // transport half in a named world of its own, both for the host's own top frame only.
  async #installBridge(page) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Page.enable");
    await cdp.send("Page.addScriptToEvaluateOnNewDocument",
      { source: this.#onlyOwnPage(this.host.worldScript), worldName: "vyk-bridge" });
    await page.addInitScript({ content: this.#onlyOwnPage(this.host.pageScript) });
  }

  // Sign-in as the user's browser would finish it: the URL the page opened (the first after
  // `since`, host.openedUrls().length taken before the sign-in started) goes to the fake
  // provider, whose redirect lands on the loopback listener.
  async completeSignIn(since, timeoutMs = PATIENCE_MS) {
    const url = await this.host.waitForOpenedUrl(since, timeoutMs);
    return this.idp.follow(url);
  }

  async stop() {
    await this.browser?.close().catch(() => {});
    await this.host?.stop().catch(() => {});
    await this.korva?.stop().catch(() => {});
    await this.idp?.stop().catch(() => {});
    if (this.scratch) rmSync(this.scratch, { recursive: true, force: true });
  }
}

// The set-up every test file shares: one harness for the tests of the enclosing describe block,
// started before them, reset after each and stopped after all. The returned object stands for
// the harness once it has started, so a test writes `h.korva.on(...)` as with Harness itself.
export function useHarness(options = {}) {
  let started = null;
  before(async () => { started = await Harness.start(options); });
  after(async () => { await started?.stop(); });
  afterEach(() => started?.reset());
  return new Proxy({}, {
    get(_, name) {
      if (!started) throw new Error(`the harness is not started yet (asked for ${String(name)})`);
      const value = started[name];
      return typeof value === "function" ? value.bind(started) : value;
    },
    set(_, name, value) {
      started[name] = value;
      return true;
    },
  });
}

// Pauses the page's fake clock: from here its timers move only when the test moves them. With
// `at`, the clock stands at that time; else a second ahead of where it stood (that second's
// timers run). A time read or computed in an earlier call may have passed by the time the clock
// is moved on a busy machine: Playwright then refuses the move ("Cannot fast-forward to the
// past"), having stopped the clock first, so the clock is set to `at`, or moved a second on from
// where it stopped, which no longer moves under the test.
export async function pauseClock(page, { at } = {}) {
  const ahead = async () => (await page.evaluate(() => Date.now())) + 1000;
  try {
    await page.clock.pauseAt(at ?? await ahead());
  } catch (error) {
    if (!/Cannot fast-forward to the past/.test(error.message)) throw error;
    if (at !== undefined) await page.clock.setSystemTime(at);
    else await page.clock.pauseAt(await ahead());
  }
}

// Sets the page's window size as page.setViewportSize does, and returns once the page has been
// laid out and drawn at it: the size reaches the page's window after the call returns, the
// page's own resize handling (media queries, resize observers) runs on the frames that follow,
// and a transition the new size starts (the shell's columns) has ended.
export async function resizeWindow(page, { width, height }) {
  await page.setViewportSize({ width, height });
  await page.waitForFunction(([w, h]) => window.innerWidth === w && window.innerHeight === h, [width, height]);
  await page.evaluate(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const transitions = document.getAnimations().filter((animation) => animation instanceof CSSTransition);
    await Promise.all(transitions.map((transition) => transition.finished.catch(() => {})));
  });
}
