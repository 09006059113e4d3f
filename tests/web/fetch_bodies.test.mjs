// The page's fetch keeps an answer's native request until its body is read, cancelled or
// dropped unread, whatever the garbage collector does meanwhile.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";

describe("__NATIVE__.http.fetch bodies under garbage collection", () => {
  // The browser with gc() exposed to the page.
  const h = useHarness({ browserArgs: ["--js-flags=--expose-gc"] });

  // Each answer is distinct; the longer ones arrive in several reads.
  const bodyOf = (n) => JSON.stringify({ n, pad: `${n}:`.repeat(n * 500) });

  test("40 concurrent fetches read by text, json, arrayBuffer and a stream reader arrive intact", async () => {
    h.reset();
    h.korva.on("GET", /^\/gc\/\d+$/, (record) => ({ body: bodyOf(Number(record.path.split("/").at(-1))),
      headers: { "Content-Type": "application/json" } }));
    const page = await h.open();
    const outcome = await page.evaluate(async (base) => {
      // The young-generation collections that steady allocation brings, and now and then a
      // full one.
      let junk = [];
      const pressure = setInterval(() => { junk = Array.from({ length: 20000 }, (_, i) => ({ i, s: `y${i}` })); }, 1);
      const collector = setInterval(() => gc(), 97);
      const f = window.__NATIVE__.http.fetch;
      const readers = [
        (r) => r.text(),
        async (r) => JSON.stringify(await r.json()),
        async (r) => new TextDecoder().decode(await r.arrayBuffer()),
        async (r) => {
          const reader = r.body.getReader();
          const decoder = new TextDecoder();
          let text = "";
          for (;;) {
            const { done, value } = await reader.read();
            if (done) return text + decoder.decode();
            text += decoder.decode(value, { stream: true });
          }
        },
      ];
      const read = (n, response) => readers[n % readers.length](response).then((text) => ({ n, text }),
        (error) => ({ n, error: String(error) }));
      const rounds = [];
      for (let round = 0; round < 2; round += 1) {
        // Read as each answer comes in, and read after all of them have come in.
        rounds.push(await Promise.all(Array.from({ length: 40 }, (_, n) =>
          f(`${base}/gc/${n}`).then((response) => read(n, response), (error) => ({ n, error: String(error) })))));
        const held = await Promise.all(Array.from({ length: 40 }, (_, n) => f(`${base}/gc/${n}`)));
        await new Promise((resolve) => setTimeout(resolve, 50));
        rounds.push(await Promise.all(held.map((response, n) => read(n, response))));
      }
      clearInterval(pressure);
      clearInterval(collector);
      junk = [];
      return rounds;
    }, h.korva.origin);
    outcome.forEach((results, round) => {
      const failed = results.filter((r) => r.error || r.text !== bodyOf(r.n));
      assert.deepEqual(failed.map((r) => ({ n: r.n, error: r.error, length: r.text?.length })), [], `round ${round}`);
    });
    assert.doesNotMatch(h.host.output, /not found/);
    await page.context().close();
  });

  test("a body taken as a stream and read after its Response is gone still arrives", async () => {
    h.reset();
    h.korva.on("GET", "/gc/late", { body: bodyOf(7) });
    const page = await h.open();
    const text = await page.evaluate(async (base) => {
      let body = (await window.__NATIVE__.http.fetch(`${base}/gc/late`)).body;
      for (let i = 0; i < 5; i += 1) {
        gc();
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      return new Response(body).text();
    }, h.korva.origin);
    assert.equal(text, bodyOf(7));
    await page.context().close();
  });

  test("answers dropped unread let their native requests go", async () => {
    h.reset();
    h.korva.on("GET", /^\/gc\/\d+$/, { body: "unread" });
    const page = await h.open();
    const released = await page.evaluate(async (base) => {
      for (let n = 0; n < 10; n += 1) await window.__NATIVE__.http.fetch(`${base}/gc/${n}`);
      // Give the registry's clean-up time to run after the answers became garbage.
      for (let i = 0; i < 20; i += 1) {
        gc();
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      // Ask the native side for every request id this host has handed out so far.
      const answers = [];
      for (let rid = 0; rid < 400; rid += 1) {
        try {
          await window.__NATIVE__.core.invoke("plugin:http|fetch_read_body", { rid });
          answers.push(rid);
        } catch (error) {
          if (!/not found/.test(String(error))) answers.push(`${rid}: ${error}`);
        }
      }
      return answers;
    }, h.korva.origin);
    assert.deepEqual(released, []);
    await page.context().close();
  });
});
