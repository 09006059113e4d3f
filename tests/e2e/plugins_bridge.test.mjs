// The page's plugins in the real window: __NATIVE__.http.fetch against a local HTTPS server
// (trusted through SSL_CERT_FILE), shell.open through the desktop's default handler, and the
// updater against a local signed feed installing into a temporary copy of the program.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { after, before, describe, PATIENCE_MS, test } from "../support/bounded.mjs";

import { stopServer, trackSockets } from "../fixtures/sockets.mjs";
import { appBinary, Driver } from "./webdriver.mjs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A certificate authority and a server certificate for localhost and 127.0.0.1.
function makeCertificates(dir) {
  const run = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "pipe" });
  run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
    "-days", "2", "-subj", "/CN=Vyk plugin test CA");
  run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost");
  writeFileSync(path.join(dir, "ext.cnf"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
    "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf");
  return {
    ca: path.join(dir, "ca.pem"),
    key: readFileSync(path.join(dir, "server.key")),
    cert: readFileSync(path.join(dir, "server.pem")),
  };
}

// Listens on a port the system picks, keeping the server's sockets for stopServer; resolves with the port.
function listen(server) {
  trackSockets(server);
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks)));
  });
}

async function waitFor(predicate, timeoutMs = PATIENCE_MS) {
  const until = Date.now() + timeoutMs;
  while (!predicate()) {
    if (Date.now() > until) return false;
    await sleep(25);
  }
  return true;
}

const scratch = mkdtempSync(path.join(os.tmpdir(), "vyk-plugins-e2e-"));
const certs = makeCertificates(scratch);
after(() => rmSync(scratch, { recursive: true, force: true }));

describe("__NATIVE__.http.fetch", () => {
  let driver;
  let server;
  let base;
  let plain;
  let plainRequests = 0;
  const received = [];
  let releaseSecond;
  let clientGone;

  before(async () => {
    server = https.createServer({ key: certs.key, cert: certs.cert }, async (req, res) => {
      const body = await readBody(req);
      received.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (req.url === "/json") {
        res.writeHead(200, "Fine", { "Content-Type": "application/json", "X-Test": "yes" });
        res.end(JSON.stringify({ hello: "wörld" }));
      } else if (req.url === "/echo") {
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ method: req.method, contentType: req.headers["content-type"] ?? null,
          custom: req.headers["x-custom"] ?? null, body: body.toString("latin1") }));
      } else if (req.url === "/events") {
        res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
        res.write('data: {"n":1}\n\n');
        // The second event waits until the page has read the first one and said so.
        new Promise((resolve) => (releaseSecond = resolve)).then(() => res.end('data: {"n":2}\n\ndata: [DONE]\n\n'));
      } else if (req.url === "/ack") {
        releaseSecond?.();
        res.end("ok");
      } else if (req.url === "/hang") {
        req.socket.on("close", () => clientGone?.());
      } else if (req.url.startsWith("/sized/")) {
        const n = Number(req.url.slice("/sized/".length));
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ n, pad: `${n}:`.repeat(n * 500) }));
      } else if (req.url === "/bytes") {
        res.writeHead(200, { "Content-Type": "application/octet-stream" });
        res.end(Buffer.from(Array.from({ length: 256 }, (_, i) => i)));
      } else {
        res.writeHead(404);
        res.end("missing");
      }
    });
    base = `https://localhost:${await listen(server)}`;
    plain = http.createServer((req, res) => { plainRequests++; res.end("plain"); });
    plain.port = await listen(plain);
    driver = await Driver.start({ env: { SSL_CERT_FILE: certs.ca } });
    await driver.ready();
  });
  after(async () => {
    await driver?.stop();
    await stopServer(server);
    await stopServer(plain);
  });

  test("an https request returns a real Response with status, headers and body", async () => {
    const result = await driver.executeAsync(`
      const response = await window.__NATIVE__.http.fetch(arguments[0] + "/json", { headers: { Accept: "application/json" } });
      return { isResponse: response instanceof Response, status: response.status, ok: response.ok,
               statusText: response.statusText, url: response.url, type: response.headers.get("content-type"),
               test: response.headers.get("x-test"), json: await response.json(), same: window.__NATIVE_HTTP__.fetch === window.__NATIVE__.http.fetch };`,
    [base]);
    assert.deepEqual(result, { isResponse: true, status: 200, ok: true, statusText: "Fine", url: `${base}/json`,
      type: "application/json", test: "yes", json: { hello: "wörld" }, same: true });
    assert.equal(received.at(-1).headers.accept, "application/json");
  });

  test("text, blob, arrayBuffer and a 404 work like the page's own fetch", async () => {
    const result = await driver.executeAsync(`
      const f = window.__NATIVE__.http.fetch;
      const bytes = new Uint8Array(await (await f(arguments[0] + "/bytes")).arrayBuffer());
      const blob = await (await f(arguments[0] + "/bytes")).blob();
      const missing = await f(arguments[0] + "/nothing");
      return { length: bytes.length, last: bytes[255], blobSize: blob.size, missing: missing.status, ok: missing.ok, text: await missing.text() };`,
    [base]);
    assert.deepEqual(result, { length: 256, last: 255, blobSize: 256, missing: 404, ok: false, text: "missing" });
  });

  test("many concurrent answers read while the engine collects garbage all arrive intact", async () => {
    const failed = await driver.executeAsync(`
      const f = window.__NATIVE__.http.fetch;
      let junk = [];
      const pressure = setInterval(() => { junk = Array.from({ length: 20000 }, (_, i) => ({ i, s: "y" + i })); }, 1);
      const expected = (n) => JSON.stringify({ n, pad: (n + ":").repeat(n * 500) });
      const readers = [(r) => r.text(), async (r) => JSON.stringify(await r.json()),
        async (r) => new TextDecoder().decode(await r.arrayBuffer())];
      const failed = [];
      for (let round = 0; round < 3; round += 1) {
        const held = await Promise.all(Array.from({ length: 40 }, (_, n) => f(arguments[0] + "/sized/" + n)));
        await new Promise((resolve) => setTimeout(resolve, 50));
        await Promise.all(held.map(async (response, n) => {
          try {
            if (await readers[n % readers.length](response) !== expected(n)) failed.push(round + "/" + n + ": wrong body");
          } catch (error) { failed.push(round + "/" + n + ": " + error); }
        }));
      }
      clearInterval(pressure);
      junk = [];
      return failed;`, [base]);
    assert.deepEqual(failed, []);
  });

  test("string, URLSearchParams and typed-array bodies go out with their headers", async () => {
    const result = await driver.executeAsync(`
      const f = window.__NATIVE__.http.fetch;
      const post = async (body, headers) => (await f(arguments[0] + "/echo", { method: "POST", body, headers })).json();
      return [
        await post(JSON.stringify({ a: 1 }), { "Content-Type": "application/json", "X-Custom": "c" }),
        await post(new URLSearchParams({ q: "a b", r: "ü" })),
        await post(new Uint8Array([0, 1, 254, 255])),
        await post("plain text", new Headers({ "X-Custom": "from Headers" })),
        await post(new Blob(["<a/>"], { type: "application/xml" })),
        await (await f(new Request(arguments[0] + "/echo", { method: "PUT", body: "from a Request", headers: { "X-Custom": "r" } }))).json(),
      ];`, [base]);
    assert.deepEqual(result[0], { method: "POST", contentType: "application/json", custom: "c", body: '{"a":1}' });
    assert.equal(result[1].contentType, "application/x-www-form-urlencoded;charset=UTF-8");
    assert.equal(result[1].body, "q=a+b&r=%C3%BC");
    assert.equal(result[2].body, "\u0000\u0001\u00fe\u00ff");
    assert.equal(result[3].custom, "from Headers");
    assert.equal(result[3].contentType, "text/plain;charset=UTF-8");
    assert.deepEqual(result[4], { method: "POST", contentType: "application/xml", custom: null, body: "<a/>" });
    assert.deepEqual(result[5], { method: "PUT", contentType: "text/plain;charset=UTF-8", custom: "r", body: "from a Request" });
  });

  test("a FormData upload arrives as multipart with its boundary", async () => {
    const result = await driver.executeAsync(`
      const form = new FormData();
      form.append("name", "report.csv");
      form.append("file", new Blob(["a,b\\n1,2\\n"], { type: "text/csv" }), "report.csv");
      form.append("odd", new Blob([new Uint8Array([0, 255])]), 'say "hi".bin');
      return (await window.__NATIVE__.http.fetch(arguments[0] + "/echo", { method: "POST", body: form })).json();`,
    [base]);
    const boundary = /^multipart\/form-data; boundary=(.+)$/.exec(result.contentType)?.[1];
    assert.ok(boundary, result.contentType);
    const body = result.body;
    assert.ok(body.startsWith(`--${boundary}\r\n`), body);
    assert.ok(body.includes('Content-Disposition: form-data; name="name"\r\n\r\nreport.csv\r\n'), body);
    assert.ok(body.includes('Content-Disposition: form-data; name="file"; filename="report.csv"\r\nContent-Type: text/csv\r\n\r\na,b\n1,2\n\r\n'), body);
    assert.ok(body.includes('Content-Disposition: form-data; name="odd"; filename="say %22hi%22.bin"\r\nContent-Type: application/octet-stream\r\n\r\n\u0000\u00ff\r\n'), body);
    assert.ok(body.endsWith(`--${boundary}--\r\n`), body);
  });

  test("a streamed body arrives chunk by chunk through getReader()", async () => {
    const chunks = await driver.executeAsync(`
      const f = window.__NATIVE__.http.fetch;
      const response = await f(arguments[0] + "/events", { method: "POST", body: "{}" });
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      const seen = [];
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        seen.push(decoder.decode(value, { stream: true }));
        if (seen.length === 1) await (await f(arguments[0] + "/ack")).text();
      }
      return seen;`, [base]);
    assert.equal(chunks[0], 'data: {"n":1}\n\n');
    assert.equal(chunks.slice(1).join(""), 'data: {"n":2}\n\ndata: [DONE]\n\n');
  });

  test("http:// and other schemes are refused before anything is sent", async () => {
    const outcome = await driver.executeAsync(`
      const f = window.__NATIVE__.http.fetch;
      const results = [];
      for (const url of arguments[0]) {
        try { await f(url); results.push("resolved"); } catch (e) { results.push(typeof e === "string" ? e : "non-string: " + e); }
      }
      return results;`, [[`http://127.0.0.1:${plain.port}/health`, `http://localhost:${plain.port}/`, "file:///etc/passwd"]]);
    for (const text of outcome) assert.match(text, /^url not allowed on the configured scope: /);
    assert.equal(plainRequests, 0);
  });

  test("an aborted signal rejects with AbortError and ends the request", async () => {
    const gone = new Promise((resolve) => (clientGone = resolve));
    const outcome = await driver.executeAsync(`
      const controller = new AbortController();
      const pending = window.__NATIVE__.http.fetch(arguments[0] + "/hang", { signal: controller.signal });
      setTimeout(() => controller.abort(), 300);
      try { await pending; return "resolved"; } catch (e) { return e.name; }`, [base]);
    assert.equal(outcome, "AbortError");
    // The server sees the client go: waited for (a request left open fails under the test's limit).
    await gone;
    const early = await driver.executeAsync(`
      try { await window.__NATIVE__.http.fetch(arguments[0] + "/json", { signal: AbortSignal.abort() }); return "resolved"; }
      catch (e) { return e.name; }`, [base]);
    assert.equal(early, "AbortError");
  });

  test("with the shipped update settings check() rejects", async () => {
    const outcome = await driver.executeAsync(`
      try { return { resolved: await window.__NATIVE__.updater.check() }; } catch (e) { return { rejected: typeof e }; }`);
    assert.deepEqual(outcome, { rejected: "string" });
  });
});

describe("__NATIVE__.shell.open", () => {
  let driver;
  const dir = path.join(scratch, "shell");
  const opened = path.join(dir, "opened.txt");

  before(async () => {
    // A test browser as the desktop's default handler for web links.
    mkdirSync(path.join(dir, "data/applications"), { recursive: true });
    mkdirSync(path.join(dir, "config"), { recursive: true });
    const recorder = path.join(dir, "record-url");
    writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
    chmodSync(recorder, 0o755);
    writeFileSync(path.join(dir, "data/applications/vyk-test-browser.desktop"),
      `[Desktop Entry]\nType=Application\nName=Vyk Test Browser\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n`);
    writeFileSync(path.join(dir, "config/mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/http=vyk-test-browser.desktop\nx-scheme-handler/https=vyk-test-browser.desktop\nx-scheme-handler/mailto=vyk-test-browser.desktop\n");
    driver = await Driver.start({ env: { XDG_DATA_HOME: path.join(dir, "data"), XDG_CONFIG_HOME: path.join(dir, "config") } });
    await driver.ready();
  });
  after(async () => driver?.stop());

  test("an https URL reaches the default handler", async () => {
    const url = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=x&state=y";
    const outcome = await driver.executeAsync(`return { resolved: await window.__NATIVE__.shell.open(arguments[0]) };`, [url]);
    assert.deepEqual(outcome, { resolved: null });
    assert.ok(await waitFor(() => existsSync(opened) && readFileSync(opened, "utf8").includes(url)), "the handler was not started");
    assert.equal(readFileSync(opened, "utf8").trim(), url);
  });

  test("file:, javascript: and other URLs are refused with a clear text", async () => {
    const outcome = await driver.executeAsync(`
      const results = [];
      for (const url of arguments[0]) {
        try { await window.__NATIVE__.shell.open(url); results.push("opened"); } catch (e) { results.push(e); }
      }
      return results;`, [["file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "vyk://localhost/index.html"]]);
    assert.equal(outcome.length, 4);
    for (const text of outcome) assert.match(text, /^Refusing to open ".*": only http\(s\), mailto: and tel: links may be opened$/);
    await sleep(300);
    assert.equal(readFileSync(opened, "utf8").trim().split("\n").length, 1);
  });
});

describe("__NATIVE__.updater", () => {
  const dir = path.join(scratch, "updater");
  const marker = path.join(dir, "restarted.txt");
  let feed;
  let feedBase;
  let feedMode = "good";
  const feedRequests = [];
  let artifact;
  let goodSignature;
  let badSignature;
  let pubkey;

  before(async () => {
    mkdirSync(dir, { recursive: true });
    // The new "build": records that it was started, and with which arguments.
    artifact = Buffer.from(`#!/bin/sh\nprintf 'restarted %s\\n' "$*" > '${marker}'\n`);
    writeFileSync(path.join(dir, "artifact"), artifact);
    const run = (...args) => execFileSync("minisign", args, { cwd: dir, stdio: "pipe" });
    run("-G", "-W", "-f", "-p", "good.pub", "-s", "good.key");
    run("-G", "-W", "-f", "-p", "other.pub", "-s", "other.key");
    run("-S", "-s", "good.key", "-m", "artifact", "-x", "good.sig");
    run("-S", "-s", "other.key", "-m", "artifact", "-x", "other.sig");
    pubkey = readFileSync(path.join(dir, "good.pub"), "utf8");
    goodSignature = Buffer.from(readFileSync(path.join(dir, "good.sig"), "utf8")).toString("base64");
    badSignature = Buffer.from(readFileSync(path.join(dir, "other.sig"), "utf8")).toString("base64");

    feed = https.createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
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
      res.end(JSON.stringify({
        version: feedMode === "same" ? "0.1.0" : "0.2.0",
        notes: "Faster <b>reports</b>",
        pub_date: "2026-12-01T10:00:00Z",
        platforms: { "linux-x86_64": { url: `${feedBase}/artifact`, signature: feedMode === "bad" ? badSignature : goodSignature } },
      }));
    });
    feedBase = `https://localhost:${await listen(feed)}`;
  });
  after(async () => {
    await stopServer(feed);
  });

  async function startCopy(extraEnv = {}) {
    const copyDir = mkdtempSync(path.join(dir, "install-"));
    const copy = path.join(copyDir, "vyk-app");
    copyFileSync(appBinary, copy);
    chmodSync(copy, 0o750);
    const driver = await Driver.start({
      binary: copy,
      env: {
        SSL_CERT_FILE: certs.ca,
        VYK_TEST_UPDATER_ENDPOINT: `${feedBase}/vyk-desktop/{{target}}/{{arch}}/{{current_version}}`,
        VYK_TEST_UPDATER_PUBKEY: pubkey,
        ...extraEnv,
      },
    });
    await driver.ready();
    return { driver, copy };
  }

  test("no content or a version that is not newer means no update", async () => {
    const { driver } = await startCopy();
    try {
      for (const mode of ["none", "same"]) {
        feedMode = mode;
        assert.equal(await driver.executeAsync("return await window.__NATIVE__.updater.check();"), null, mode);
      }
      assert.equal(feedRequests.at(-1), "/vyk-desktop/linux/x86_64/0.1.0");
    } finally {
      feedMode = "good";
      await driver.stop();
    }
  });

  test("a non-https endpoint is refused", async () => {
    const { driver } = await startCopy({ VYK_TEST_UPDATER_ENDPOINT: `http://127.0.0.1:9/vyk-desktop/{{target}}` });
    try {
      const outcome = await driver.executeAsync(`
        try { await window.__NATIVE__.updater.check(); return "resolved"; } catch (e) { return e; }`);
      assert.match(outcome, /https/);
    } finally {
      await driver.stop();
    }
  });

  test("a badly signed build is refused and nothing is installed", async () => {
    feedMode = "bad";
    const { driver, copy } = await startCopy();
    const before = readFileSync(copy);
    try {
      const outcome = await driver.executeAsync(`
        const update = await window.__NATIVE__.updater.check();
        const events = [];
        try { await update.downloadAndInstall((e) => events.push(e.event)); return { installed: true, events }; }
        catch (e) { return { error: e, events }; }`);
      assert.match(outcome.error, /different key/);
      assert.deepEqual(outcome.events.filter((e) => e !== "Progress"), ["Started"]);
      assert.ok(readFileSync(copy).equals(before));
      assert.equal(existsSync(marker), false);
    } finally {
      feedMode = "good";
      await driver.stop();
    }
  });

  test("a signed build is found, downloaded, verified, installed, and the program restarts", async () => {
    const { driver, copy } = await startCopy();
    try {
      const update = await driver.executeAsync(`
        const update = await window.__NATIVE__.updater.check();
        window.__updateEvents = [];
        return { version: update.version, currentVersion: update.currentVersion, date: update.date, body: update.body,
                 install: typeof update.downloadAndInstall };`);
      assert.deepEqual(update, { version: "0.2.0", currentVersion: "0.1.0", date: "2026-12-01T10:00:00Z",
        body: "Faster <b>reports</b>", install: "function" });
      // The program replaces itself, so this call never answers: start it and watch the files.
      await driver.execute(`
        window.__NATIVE__.updater.check().then((u) => u.downloadAndInstall((e) => window.__updateEvents.push(e)));`);
      assert.ok(await waitFor(() => existsSync(marker)), `the new build did not start\n${driver.output}`);
      assert.ok(readFileSync(copy).equals(artifact));
      assert.equal(statSync(copy).mode & 0o777, 0o750);
      assert.match(readFileSync(marker, "utf8"), /^restarted /);
      assert.ok(feedRequests.includes("/artifact"));
    } finally {
      await driver.stop();
    }
  });
});
