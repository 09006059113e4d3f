// The signed-in window's content network stops whatever its tunnels went through: the content host
// closing an idle connection, then the window dropping its side, must not leave a socket behind
// that holds the network's stop (and with it the whole test file) for good.
import assert from "node:assert/strict";
import { once } from "node:events";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import tls from "node:tls";
import { after, before, describe, test } from "../support/bounded.mjs";

import { makeCertificates } from "../fixtures/certificates.mjs";
import { CDN_HOST, msalFile, startContentNetwork } from "./signed_in_window.mjs";

const LIBRARY = "/browser/2.38.0/js/msal-browser.min.js";

// A TLS connection to the content host through the network's CONNECT proxy, as the window opens.
async function openTunnel(network, caFile) {
  const connect = http.request(`${network.url}`, { method: "CONNECT", path: `${CDN_HOST}:443` });
  connect.end();
  const [answer, raw] = await once(connect, "connect");
  assert.equal(answer.statusCode, 200);
  const secure = tls.connect({ socket: raw, servername: CDN_HOST, ca: readFileSync(caFile) });
  await once(secure, "secureConnect");
  return { raw, secure };
}

// Fetches the identity library over the tunnel, keeping the connection for later requests.
async function fetchLibrary(secure) {
  const request = https.request({ host: CDN_HOST, path: LIBRARY, headers: { Connection: "keep-alive" },
    createConnection: () => secure });
  request.end();
  const [response] = await once(request, "response");
  const chunks = [];
  for await (const chunk of response) chunks.push(chunk);
  return { status: response.statusCode, body: Buffer.concat(chunks) };
}

describe("the content network", () => {
  let scratch;
  let caFile;
  let alive;
  before(() => {
    scratch = mkdtempSync(path.join(os.tmpdir(), "vyk-e2e-content-"));
    caFile = makeCertificates(scratch).caFile;
    // The window's processes keep a real test's event loop busy; without them a socket left
    // paused would let this file end early instead of holding it as it holds a window test.
    alive = setInterval(() => {}, 1000);
  });
  after(() => {
    clearInterval(alive);
    rmSync(scratch, { recursive: true, force: true });
  });

  test("stops after the content host closed an idle tunnel and the window dropped its side", async () => {
    const network = await startContentNetwork(scratch, { keepAliveMs: 50 });
    try {
      const { raw, secure } = await openTunnel(network, caFile);
      const fetched = await fetchLibrary(secure);
      assert.equal(fetched.status, 200);
      assert.ok(fetched.body.equals(readFileSync(msalFile)));
      // The content host ends the idle connection; the tunnel passes its end on to the window,
      // which then drops its side.
      await once(secure, "end");
      raw.destroy();
    } finally {
      await network.stop();
    }
    assert.deepEqual(network.tunnels, [`${CDN_HOST}:443`]);
  });

  test("stops while a tunnel is still open", async () => {
    const network = await startContentNetwork(scratch);
    const { raw, secure } = await openTunnel(network, caFile);
    assert.equal((await fetchLibrary(secure)).status, 200);
    await network.stop();
    if (!raw.destroyed) await once(raw, "close");
  });
});
