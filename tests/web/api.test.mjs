// The page's server client against the fake Korva server, through the real bridge and http
// plugin: error mapping of every variant, the headers sent, refusals before anything is sent.
import assert from "node:assert/strict";
import { before, describe, test } from "../support/bounded.mjs";

import { pauseClock, useHarness } from "./harness.mjs";

const OUTDATED = "Your desktop client is outdated. Please update to continue.";
const AUTH_AGAIN = "Authentication required - please log in again";

// Runs one client call in the page; answers {ok, value} or {ok: false, message, status}.
function call(page, variant, endpoint, options) {
  return page.evaluate(async ({ variant, endpoint, options }) => {
    try {
      const answer = await window.App.api[variant](endpoint, options);
      return { ok: true, value: variant === "requestStream" ? { status: answer.status, text: await answer.text() } : answer };
    } catch (error) {
      return { ok: false, message: error.message, status: error.status ?? null };
    }
  }, { variant, endpoint, options });
}

async function openSignedIn(h, options = {}) {
  const page = await h.open({ signedIn: true, ...options });
  await page.waitForFunction(() => window.App?.api && window.App.statusCheckInterval);
  return page;
}

describe("APIClient", () => {
  const h = useHarness();
  let page;
  before(async () => { page = await openSignedIn(h); });

  test("error answers map to messages and statuses, success bodies to data", async () => {
    const html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
    const rows = [
      // [variant, reply, expected]
      ["request", { status: 401, body: { detail: "token expired" } }, { message: AUTH_AGAIN, status: 401 }],
      ["request", { status: 426, body: { detail: "Update to 2.0" } }, { message: "Update to 2.0", status: 426 }],
      ["request", { status: 426, body: { detail: 7 } }, { message: "7", status: 426 }],
      ["request", { status: 426, body: { detail: "" } }, { message: OUTDATED, status: 426 }],
      ["request", { status: 426, body: "upgrade required" }, { message: OUTDATED, status: 426 }],
      ["request", { status: 403, body: { detail: { code: "forbidden", scope: ["a"] } } },
        { message: '{"code":"forbidden","scope":["a"]}', status: 403 }],
      ["request", { status: 403, body: { message: "No access to this bridge" } }, { message: "No access to this bridge", status: 403 }],
      ["request", { status: 403, body: { detail: 0, message: "", error: false } }, { message: "false", status: 403 }],
      ["request", { status: 404, body: { error: null } }, { message: "null", status: 404 }],
      ["request", { status: 409, body: { error: "" } }, { message: "API Error: 409", status: 409 }],
      ["request", { status: 403, body: {} }, { message: "API Error: 403", status: 403 }],
      ["request", { status: 403, body: "" }, { message: "API Error: 403", status: 403 }],
      ["request", { status: 500, body: "null" }, { message: "null", status: 500 }],
      ["request", { status: 502, body: html, headers: { "Content-Type": "text/html" } }, { message: html, status: 502 }],
      ["request", { status: 200, body: "not json" }, { message: /JSON/, status: null }],
      ["request", { status: 204 }, { value: null }],
      ["request", { status: 205 }, { value: null }],
      ["request", { status: 200, body: "" }, { message: /JSON/, status: null }],
      ["request", { status: 201, body: " " }, { message: /JSON/, status: null }],
      ["requestRaw", { status: 200, body: "" }, { message: /JSON/, status: null }],
      ["requestPublic", { status: 200, body: "" }, { message: /JSON/, status: null }],
      ["request", { status: 201, body: { id: 5 } }, { value: { id: 5 } }],
      ["requestRaw", { status: 401, body: { detail: "x" } }, { message: AUTH_AGAIN, status: 401 }],
      ["requestRaw", { status: 426, body: "" }, { message: "API Error: 426", status: 426 }],
      ["requestRaw", { status: 426, body: { detail: "too old" } }, { message: "too old", status: 426 }],
      ["requestRaw", { status: 413, body: { message: "File too large" } }, { message: "File too large", status: 413 }],
      ["requestRaw", { status: 200, body: { uploaded: true } }, { value: { uploaded: true } }],
      ["requestStream", { status: 401, body: { detail: "Not authenticated" } }, { message: "Not authenticated", status: 401 }],
      ["requestStream", { status: 426, body: { message: "upgrade" } }, { message: "upgrade", status: 426 }],
      ["requestStream", { status: 500, body: "<html>oops</html>" }, { message: "API Error: 500", status: 500 }],
      ["requestStream", { status: 200, events: ["data: one\n\n", "data: two\n\n"] },
        { value: { status: 200, text: "data: one\n\ndata: two\n\n" } }],
      ["requestPublic", { status: 503, body: { detail: "down" } }, { message: "API Error: 503", status: 503 }],
      ["requestPublic", { status: 200, body: "<p>" }, { message: /JSON/, status: null }],
      ["requestPublic", { status: 200, body: { status: "healthy" } }, { value: { status: "healthy" } }],
    ];
    for (const [index, [variant, reply, expected]] of rows.entries()) {
      // The public call goes to the one unauthenticated route the fake server lets through; its
      // query tells it from the shell's own health checks, which may come at any moment.
      const path = variant === "requestPublic" ? "/api/health" : `/api/case/${index}`;
      const endpoint = variant === "requestPublic" ? `${path}?case=${index}` : path;
      const ours = () => h.korva.received(path).filter((r) => r.rawPath === endpoint).length;
      const sent = ours();
      h.korva.on(null, path, reply);
      const got = await call(page, variant, endpoint, variant === "requestRaw" ? { body: "raw" } : undefined);
      const label = `${variant} ${JSON.stringify(reply)}`;
      if ("value" in expected) {
        assert.deepEqual(got, { ok: true, value: expected.value }, label);
      } else {
        assert.equal(got.ok, false, label);
        if (expected.message instanceof RegExp) assert.match(got.message, expected.message, label);
        else assert.equal(got.message, expected.message, label);
        assert.equal(got.status, expected.status, label);
      }
      assert.equal(ours(), sent + 1, `${label}: sent once`);
    }
    const token = h.lastTokens.access_token;
    const lines = page.consoleLines.map((line) => line.text);
    assert.ok(!lines.some((line) => line.includes(token)), "no console line carries the token");
    assert.ok(!lines.some((line) => line.includes('"uploaded"') || line.includes("id: 5")), "no console line carries a body");
  });

  test("Deprecation is reported with its Sunset date, or soon, and the data still returns", async () => {
    h.korva.on("GET", "/api/old", { body: { n: 1 }, headers: { Deprecation: "true" } });
    h.korva.on("GET", "/api/older", { body: { n: 2 }, headers: { Deprecation: "true", Sunset: "Sat, 01 Aug 2026 00:00:00 GMT" } });
    h.korva.on("GET", "/api/fine", { body: { n: 3 }, headers: { Deprecation: "false" } });
    const before = page.consoleLines.length;
    assert.deepEqual(await call(page, "request", "/api/old"), { ok: true, value: { n: 1 } });
    assert.deepEqual(await call(page, "request", "/api/older"), { ok: true, value: { n: 2 } });
    assert.deepEqual(await call(page, "request", "/api/fine"), { ok: true, value: { n: 3 } });
    const warnings = page.consoleLines.slice(before).filter((line) => line.type === "warning").map((line) => line.text);
    assert.deepEqual(warnings, [
      "[API] DEPRECATED endpoint: /api/old — will be removed: soon",
      "[API] DEPRECATED endpoint: /api/older — will be removed: Sat, 01 Aug 2026 00:00:00 GMT",
    ]);
  });

  test("headers: token, JSON type, whole-second timestamp, client identity; the caller's override in any case", async () => {
    h.korva.on(null, /^\/api\/echo/, { body: {} });
    const span = await page.evaluate(async () => {
      const from = Date.now();
      await window.App.api.request("/api/echo/a");
      await window.App.api.request("api/echo/b", { method: "POST", body: "{\"x\":1}",
        headers: { "content-type": "text/plain", "x-client-version": "9.9.9", "X-Extra": "yes" } });
      await window.App.api.requestRaw("/api/echo/c", { body: "plain" });
      // The query tells this request from the shell's own health checks.
      await window.App.api.requestPublic("/api/health?from=test");
      return { from, to: Date.now() };
    });
    const [a, b, c] = ["a", "b", "c"].map((name) => h.korva.received(`/api/echo/${name}`).at(-1));
    const d = h.korva.received("/api/health").find((record) => record.rawPath === "/api/health?from=test");
    assert.equal(a.method, "GET");
    assert.equal(a.headers.authorization, `Bearer ${h.lastTokens.access_token}`);
    assert.equal(a.headers["content-type"], "application/json");
    assert.equal(a.headers["x-client-type"], "desktop");
    assert.equal(a.headers["x-client-version"], "1.1.0");
    const stamp = Number(a.headers["x-request-timestamp"]);
    assert.match(a.headers["x-request-timestamp"], /^\d+$/);
    assert.ok(stamp >= Math.floor(span.from / 1000) && stamp <= Math.floor(span.to / 1000), `timestamp ${stamp}`);

    // The endpoint without a slash got one; a lower-case spelling replaces the client's header
    // (a duplicate would reach the server joined or shadowing the caller's).
    assert.equal(b.rawPath, "/api/echo/b");
    assert.equal(b.method, "POST");
    assert.equal(b.text, "{\"x\":1}");
    assert.equal(b.headers["content-type"], "text/plain");
    assert.equal(b.headers["x-client-version"], "9.9.9");
    assert.equal(b.headers["x-extra"], "yes");

    assert.equal(c.method, "POST");
    assert.equal(c.text, "plain");
    assert.notEqual(c.headers["content-type"], "application/json");
    assert.equal(c.headers["x-client-type"], "desktop");
    assert.ok(c.headers["x-request-timestamp"]);

    assert.equal(d.headers.authorization, undefined);
    assert.equal(d.headers.accept, "application/json");
    assert.equal(d.headers["x-client-type"], undefined);
  });

  test("the timestamp is the page clock's whole seconds", async () => {
    const clocked = await openSignedIn(h, { clock: new Date("2031-05-06T07:08:09.000Z") });
    h.korva.on("GET", "/api/stamp", { body: {} });
    await pauseClock(clocked, { at: new Date("2031-05-06T07:10:00.999Z") });
    await clocked.evaluate(() => window.App.api.request("/api/stamp"));
    assert.equal(h.korva.received("/api/stamp").at(-1).headers["x-request-timestamp"],
      String(Math.floor(Date.parse("2031-05-06T07:10:00.999Z") / 1000)));
    await clocked.context().close();
  });

  test("identifiers: one encoded segment; empty, dot and dot-dot refused with nothing sent", async () => {
    h.korva.on("DELETE", /^\/api\/secrets\//, { body: { deleted: true } });
    // Whatever these calls would reach once the client had folded their dot segments: any DELETE,
    // and any method on the paths of the endpoints (the shell's own polls are GETs elsewhere).
    const underTest = (r) => r.method === "DELETE" || /^\/api\/(x|admin)(\/|$)/.test(r.path);
    const mark = h.korva.mark();
    const refused = await page.evaluate(async () => {
      const out = [];
      for (const name of ["", ".", "..", null]) {
        try {
          await window.App.api.deleteSecret(name);
          out.push("sent");
        } catch (error) {
          out.push(error.message);
        }
      }
      for (const endpoint of ["/api/x/../admin", "/api/x/%2e%2E/admin", "/api/x//y", "/api/./x"]) {
        try {
          await window.App.api.request(endpoint);
          out.push("sent");
        } catch (error) {
          out.push(error.message.startsWith("Invalid request path") ? "refused" : error.message);
        }
      }
      return out;
    });
    assert.deepEqual(refused, ['Invalid identifier ""', 'Invalid identifier "."', 'Invalid identifier ".."',
      'Invalid identifier ""', "refused", "refused", "refused", "refused"]);
    assert.deepEqual(h.korva.receivedSince(mark, underTest).map((r) => `${r.method} ${r.rawPath}`), [], "nothing reached the server");

    assert.deepEqual(await page.evaluate(() => window.App.api.deleteSecret("team/a b?c#d")), { deleted: true });
    // The deletion's own request: the signed-in shell lists /api/secrets/ of its own.
    assert.deepEqual(h.korva.receivedSince(mark, /^\/api\/secrets\//).filter((r) => r.method === "DELETE").map((r) => r.rawPath),
      ["/api/secrets/team%2Fa%20b%3Fc%23d"]);
  });

  test("convenience calls: method, path and body", async () => {
    h.korva.on(null, /^\/api\//, (record) => ({ body: { method: record.method, path: record.rawPath, body: record.text } }));
    const got = await page.evaluate(async () => {
      const api = window.App.api;
      return [await api.addSecret("s1", "v\"1"), await api.executeQuery("sys", "job"), await api.executeQuery("sys", "j", { a: 1 }),
        await api.pullUpdate(), await api.listSecrets(), await api.checkForUpdates(), await api.getStatus()];
    });
    assert.deepEqual(got, [
      { method: "POST", path: "/api/secrets/add", body: '{"secret_name":"s1","secret_value":"v\\"1"}' },
      { method: "POST", path: "/api/execute", body: '{"vyk":{"system":"sys","job":"job","inputs":{}}}' },
      { method: "POST", path: "/api/execute", body: '{"vyk":{"system":"sys","job":"j","inputs":{"a":1}}}' },
      { method: "POST", path: "/api/updates/pull", body: "" },
      { method: "GET", path: "/api/secrets/list", body: "" },
      { method: "GET", path: "/api/updates/check", body: "" },
      { method: "GET", path: "/api/status", body: "" },
    ]);
  });

  test("without a usable session token nothing is sent", async () => {
    const other = await openSignedIn(h);
    const sent = h.korva.received().length;
    const got = await other.evaluate(async () => {
      const api = window.App.api;
      const attempt = async () => {
        const out = [];
        for (const run of [() => api.request("/api/a"), () => api.requestRaw("/api/a"), () => api.requestStream("/api/a")]) {
          try {
            await run();
            out.push("sent");
          } catch (error) {
            out.push(error.message);
          }
        }
        return out;
      };
      const results = {};
      for (const token of ["null", "undefined", "   "]) {
        sessionStorage.setItem("access_token", token);
        results[JSON.stringify(token)] = await attempt();
      }
      sessionStorage.removeItem("access_token");
      results.none = await attempt();
      return results;
    });
    const noToken = "No access token available - please log in";
    assert.deepEqual(got, { '"null"': [noToken, noToken, noToken], '"undefined"': [noToken, noToken, noToken],
      '"   "': [noToken, noToken, noToken], none: ["Not authenticated", "Not authenticated", "Not authenticated"] });
    assert.equal(h.korva.received().filter((r) => r.path === "/api/a").length, 0);
    assert.ok(h.korva.received().length >= sent);
    await other.context().close();
  });

  test("a request whose body is still being read when its sign-in ends is never sent", async () => {
    const other = await openSignedIn(h);
    const got = await other.evaluate(async () => {
      // An upload's bytes, handed over only once the sign-in has ended.
      let reading;
      const read = new Promise((resolve) => { reading = resolve; });
      let release;
      const body = new ReadableStream({
        pull: (controller) => new Promise((resolve) => {
          reading();
          release = () => {
            controller.enqueue(new TextEncoder().encode("the file's bytes"));
            controller.close();
            resolve();
          };
        }),
      }, { highWaterMark: 0 });
      const upload = window.App.api.requestRaw("/api/upload-of-ended", { body })
        .then(() => ({ sent: true }), (error) => ({ message: error.message, stale: error.stale === true }));
      await read;
      await window.App.logout();
      release();
      return upload;
    });
    assert.deepEqual(got, { message: "The sign-in that started this has ended", stale: true });
    assert.deepEqual(h.korva.received("/api/upload-of-ended"), []);
    await other.context().close();
  });
});
