// The real window signed in against the fakes: the fake identity provider and Korva server, the
// identity library's content network behind a local proxy, a desktop "browser" that records the
// URLs the program opens, and WebKitWebDriver driving the program.
//
// The window reaches the content network through the proxy, which the web view takes from
// https_proxy; the test's own host for it has a certificate the web view does not know, which the
// session's acceptInsecureCerts lets through. The native side reaches the fakes directly
// (no_proxy) and trusts them through SSL_CERT_FILE.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { after, before, PATIENCE_MS } from "../support/bounded.mjs";
import { makeCertificates } from "../fixtures/certificates.mjs";
import { FakeIdentityProvider } from "../fixtures/fake_identity_provider.mjs";
import { FakeKorvaServer } from "../fixtures/fake_korva_server.mjs";
import { joinSockets, stopServer, trackSockets } from "../fixtures/sockets.mjs";
import { Driver } from "./webdriver.mjs";

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const msalFile = path.join(top, "node_modules/@azure/msal-browser/lib/msal-browser.min.js");
export const CDN_HOST = "alcdn.msauth.net";
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function until(what, predicate, timeoutMs = PATIENCE_MS) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// A notice of the page (alert) open now is accepted, as a user does, so the page goes on; false
// when none was open.
export async function acceptAlert(driver) {
  try {
    await driver.command("POST", "/alert/accept", {});
    return true;
  } catch {
    return false;
  }
}

// `script` run in the page. The driver closes a notice that is open when a script is run, and
// says so: the notice is accepted and the script run again.
export async function runPastNotices(driver, script, args = []) {
  for (let tries = 1; ; tries += 1) {
    try {
      return await driver.execute(script, args);
    } catch (error) {
      const closed = (await acceptAlert(driver)) || error.webdriver?.error === "unexpected alert open";
      if (!closed || tries === 5) throw error;
    }
  }
}

// Xvfb has no window manager: the X pointer decides which window has the keyboard, and the next
// file's window opens where its own size puts it. A file that moves the pointer therefore puts it
// back where it found it once it ends, so that the windows of the files after it get the keyboard
// as they would have without it. Called at the top of such a file: it sets the file's own hooks.
export function keepPointer() {
  const where = () => Object.fromEntries(execFileSync("xdotool", ["getmouselocation", "--shell"], { encoding: "utf8" })
    .trim().split("\n").map((line) => line.split("=")));
  let start;
  before(() => {
    start = where();
  });
  after(() => {
    if (!start) return;
    const now = where();
    // --sync waits for a motion, and there is none when the pointer is there already.
    if (now.X !== start.X || now.Y !== start.Y) execFileSync("xdotool", ["mousemove", "--sync", start.X, start.Y]);
  });
}

// The nav item of `view` clicked, and that view shown.
export async function showView(driver, view) {
  await driver.execute(`document.querySelector('.nav-item[data-view="' + arguments[0] + '"]').click();`, [view]);
  await until(`the ${view} view`, () => driver.execute(
    `return document.querySelector('.nav-item[data-view="' + arguments[0] + '"]').classList.contains("active")`, [view]));
}

// From the Reports view: the report `reportId` executed, and its result table drawn.
export async function runReport(driver, reportId) {
  const execute = `.execute-report-btn[data-report-id="${reportId}"]`;
  await until("the report list", () => driver.execute("return !!document.querySelector(arguments[0])", [execute]));
  await driver.execute("document.querySelector(arguments[0]).click();", [execute]);
  await until("the execute form", () => driver.execute(`return !!document.getElementById("run-report-btn")`));
  await driver.execute(`document.getElementById("run-report-btn").click();`);
  await until("the result table", () => driver.execute(`return !!document.querySelector("#report-results table")`));
}

// A certificate for the content network's host, signed by the test authority.
function cdnCertificate(dir) {
  const run = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "pipe" });
  run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "cdn.key", "-out", "cdn.csr", "-subj", `/CN=${CDN_HOST}`);
  writeFileSync(path.join(dir, "cdn.cnf"), `subjectAltName=DNS:${CDN_HOST}\n`);
  run("x509", "-req", "-in", "cdn.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "cdn.pem",
    "-days", "2", "-extfile", "cdn.cnf");
  return { key: readFileSync(path.join(dir, "cdn.key")), cert: readFileSync(path.join(dir, "cdn.pem")) };
}

// The content network (MSAL Browser from the npm package) behind a CONNECT proxy; any other
// host is refused, so nothing leaves the machine. `keepAliveMs` is how long the content host keeps
// an idle connection (Node's own 5 s unless a test wants it sooner).
export async function startContentNetwork(dir, { keepAliveMs } = {}) {
  const requested = [];
  const cdn = trackSockets(https.createServer(cdnCertificate(dir), (req, res) => {
    requested.push(req.url);
    if (req.url === "/browser/2.38.0/js/msal-browser.min.js") {
      res.writeHead(200, { "Content-Type": "application/javascript", "Access-Control-Allow-Origin": "*" });
      res.end(readFileSync(msalFile));
    } else {
      res.writeHead(404);
      res.end();
    }
  }));
  if (keepAliveMs !== undefined) cdn.keepAliveTimeout = keepAliveMs;
  await new Promise((resolve) => cdn.listen(0, "127.0.0.1", resolve));
  const tunnels = [];
  const proxy = trackSockets(http.createServer((req, res) => {
    res.writeHead(403);
    res.end();
  }));
  proxy.on("connect", (req, socket) => {
    tunnels.push(req.url);
    if (req.url !== `${CDN_HOST}:443`) {
      socket.end("HTTP/1.1 403 Forbidden\r\n\r\n");
      return;
    }
    const upstream = net.connect(cdn.address().port, "127.0.0.1", () => {
      socket.write("HTTP/1.1 200 Connection Established\r\n\r\n");
      joinSockets(socket, upstream);
    });
    // Until the tunnel is joined, a failure on either side ends both.
    upstream.once("error", () => socket.destroy());
    socket.once("error", () => upstream.destroy());
  });
  await new Promise((resolve) => proxy.listen(0, "127.0.0.1", resolve));
  return {
    requested,
    tunnels,
    url: `http://127.0.0.1:${proxy.address().port}`,
    // Ends every tunnel and connection the network still holds: the proxy's sockets are the
    // window's side of each tunnel, the content host's its other side.
    async stop() {
      await Promise.all([stopServer(proxy), stopServer(cdn)]);
    },
  };
}

// Starts the fakes and the window on the sign-in page. The returned object holds them
// (certs, idp, korva, network, driver) and knows what the page shows and what it opened.
// `args` are the program's switches; `tenant` the organisation's name the server gives.
export async function startWindow({ args = ["--automation"], tenant } = {}) {
  if (!existsSync(msalFile)) throw new Error(`${msalFile} is missing: npm install`);
  const scratch = mkdtempSync(path.join(os.tmpdir(), "vyk-e2e-signin-fakes-"));
  const opened = path.join(scratch, "opened-urls.txt");
  const win = {
    scratch,
    // The shell, or the sign-in container's view shown.
    view: () => win.driver.execute(`
      if (document.getElementById("app-shell").classList.contains("active")) return "shell";
      return document.querySelector("#auth-container .auth-view.active")?.id ?? null;`),
    openedUrls: () => readFileSync(opened, "utf8").split("\n").filter(Boolean),
    async stop() {
      await win.driver?.stop();
      await win.network?.stop();
      await win.korva?.stop();
      await win.idp?.stop();
      rmSync(scratch, { recursive: true, force: true });
    },
  };
  try {
    win.certs = makeCertificates(scratch);
    win.idp = await new FakeIdentityProvider(win.certs).start();
    win.korva = await new FakeKorvaServer(win.certs, win.idp, tenant === undefined ? {} : { tenant }).start();
    win.network = await startContentNetwork(scratch);
    // The desktop's browser: records the URL that shell.open hands it.
    const home = path.join(scratch, "home");
    for (const dir of ["config", "data/applications"]) mkdirSync(path.join(home, dir), { recursive: true });
    writeFileSync(opened, "");
    const recorder = path.join(scratch, "record-url.sh");
    writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(recorder, 0o755);
    writeFileSync(path.join(home, "data/applications/vyk-test-browser.desktop"),
      `[Desktop Entry]\nType=Application\nName=Vyk test browser\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
    writeFileSync(path.join(home, "config/mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/http=vyk-test-browser.desktop\nx-scheme-handler/https=vyk-test-browser.desktop\n");
    // acceptInsecureCerts for the content network's certificate.
    win.driver = await Driver.start({ args, capabilities: { acceptInsecureCerts: true },
      env: { XDG_DATA_HOME: path.join(home, "data"), XDG_CONFIG_HOME: path.join(home, "config"),
        SSL_CERT_FILE: win.certs.caFile, https_proxy: win.network.url, no_proxy: "127.0.0.1,localhost",
        GIO_USE_PROXY_RESOLVER: "libproxy" } });
    await win.driver.ready();
  } catch (error) {
    await win.stop();
    throw error;
  }
  return win;
}

// Connect to the fake server, then Sign in through the desktop's browser (the fake provider's
// redirect to the loopback listener), until the shell is done with its own start.
export async function signIn(win) {
  const { driver } = win;
  await driver.execute(`document.getElementById("server-url").value = arguments[0];
    document.getElementById("connect-btn").click();`, [win.korva.origin]);
  await until("the login view", async () => (await win.view()) === "login-view");
  const before = win.openedUrls().length;
  await driver.execute(`document.getElementById("login-btn").click();`);
  const authorizeUrl = await until("the authorize URL", () => win.openedUrls()[before]);
  await win.idp.follow(authorizeUrl);
  await until("the shell", () => driver.execute(`return document.getElementById("korva-status").classList.contains("online")`));
  return authorizeUrl;
}
