// A companion app as it talks to the local proxy (pairing start, poll, signed requests), and a
// recorder of the page's command calls as they cross the bridge.
import { createHash, createHmac, randomUUID } from "node:crypto";
import http from "node:http";

import { pauseClock } from "./harness.mjs";

// The proxy admits only loopback Host values; under test it listens on a port of its own, so
// the requests name the host without a port.
function send(proxy, method, path, headers = {}, body = "") {
  const [host, port] = proxy.split(":");
  return new Promise((resolve, reject) => {
    const request = http.request({ host, port: Number(port), method, path,
      headers: { Host: "localhost", ...headers, ...(body ? { "Content-Length": Buffer.byteLength(body) } : {}) } },
    (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers,
        text: Buffer.concat(chunks).toString("utf8") }));
      response.on("error", reject);
    });
    request.on("error", reject);
    request.end(body || undefined);
  });
}

export class Companion {
  // `proxy` is "host:port" of the proxy under test.
  constructor(proxy, appName, instanceId = randomUUID()) {
    this.proxy = proxy;
    this.appName = appName;
    this.instanceId = instanceId;
    this.credentials = null;
  }

  async startPairing() {
    const response = await send(this.proxy, "POST", "/pair/init", { "Content-Type": "application/json" },
      JSON.stringify({ app_name: this.appName, instance_id: this.instanceId }));
    if (response.status !== 200) throw new Error(`pair/init answered ${response.status}: ${response.text}`);
    const answer = JSON.parse(response.text);
    this.code = answer.pairing_code;
    return answer;
  }

  // One poll; keeps the credentials when they are handed out.
  async poll() {
    const response = await send(this.proxy, "GET", `/pair/poll?instance_id=${encodeURIComponent(this.instanceId)}`);
    const body = response.headers["content-type"]?.includes("json") ? JSON.parse(response.text) : response.text;
    if (response.status === 200 && body.status === "approved") this.credentials = body;
    return { status: response.status, body };
  }

  // A request signed the way the proxy checks it: HMAC-SHA256 keyed with the secret's text over
  // timestamp, method, path with query and the body's SHA-256, joined by line feeds.
  async signed(method, pathWithQuery, body = "") {
    const { app_id: appId, local_token: token, signing_secret: secret } = this.credentials;
    const timestamp = String(Math.floor(Date.now() / 1000));
    const bodyHash = createHash("sha256").update(body).digest("hex");
    const signature = createHmac("sha256", secret)
      .update([timestamp, method, pathWithQuery, bodyHash].join("\n")).digest("hex");
    const response = await send(this.proxy, method, pathWithQuery, { "x-app-id": appId, "x-local-token": token,
      "x-request-timestamp": timestamp, "x-request-signature": signature,
      ...(body ? { "Content-Type": "application/json" } : {}) }, body);
    return { status: response.status, text: response.text };
  }
}

// How often the page invoked each command, counted in the page as each call leaves it: a count
// taken right after the clock moved holds the calls its timers made, where the browser's network
// events for them may still be on their way. `count(name)` resolves with the number.
export async function recordCommands(page) {
  await page.evaluate(() => {
    window.__commands = [];
    document.addEventListener("__vyk_bridge_call", (event) => {
      try {
        const { cmd } = JSON.parse(String(event.detail));
        if (cmd && !cmd.startsWith("plugin:")) window.__commands.push(cmd);
      } catch {
        // not a command call
      }
    });
  });
  return { count: (name) => page.evaluate((wanted) => window.__commands.filter((c) => c === wanted).length, name) };
}

const START = new Date("2026-12-15T09:00:00Z");

// The signed-in shell on Connected Apps, its first loads done, with the page's command calls
// recorded. With `paused`, the page clock stands still from here on, so only the test's runFor
// moves the 2-s polling.
export async function openConnectedApps(h, { paused = true } = {}) {
  const page = await h.open({ signedIn: true, clock: START });
  const commands = await recordCommands(page);
  // The shell is done with its own start (it ends on Bridges with the header status set).
  await page.locator("#korva-status.online").waitFor();
  // ... and has handed its session to the proxy: until then the proxy holds the one an earlier
  // test's page handed it, and a test that clears it would see it handed again.
  await page.evaluate(() => window.App._proxyAuthQueue);
  await page.click('.nav-item[data-view="connected-apps"]');
  await page.locator("#proxy-status-indicator.online .status-text", { hasText: "Running" }).waitFor();
  await page.locator("#connected-apps-list").getByText(/No apps connected|Revoke/).first().waitFor();
  // The view polls once its first three loads are done: the pending list may come last.
  await page.waitForFunction(() => window.ConnectedApps.pollInterval !== null);
  if (paused) await pauseClock(page);
  return { page, commands };
}

export const pendingItem = (page, name) => page.locator("#pending-pairings-list .pairing-item", { hasText: name });
export const connectedItem = (page, name) => page.locator("#connected-apps-list .pairing-item", { hasText: name });
