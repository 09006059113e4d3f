// The chat's event-stream reader, run in the page as the chat runs it: chunk boundaries that
// cut lines and characters, line ends, skipped lines, the end mark, error events, and the
// merging of tool-call pieces.
import assert from "node:assert/strict";
import { before, describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";

const bytes = (text) => [...Buffer.from(text, "utf8")];
const line = (payload) => `data: ${JSON.stringify(payload)}\n`;
const content = (text) => line({ choices: [{ delta: { content: text } }] });
const piece = (p) => line({ choices: [{ delta: { tool_calls: [p] } }] });

describe("the chat's stream reader", () => {
  const h = useHarness();
  let page;
  before(async () => {
    page = await h.open();
    await page.waitForFunction(() => typeof window.Chat?.readStream === "function");
  });

  // Feeds the chunks (byte arrays) through a streaming body, or, with `whole`, offers no
  // readable body and only the text.
  const read = (chunks, { whole = false } = {}) => page.evaluate(async ({ chunks, whole }) => {
    const parts = chunks.map((c) => new Uint8Array(c));
    const response = whole
      ? { body: null, text: async () => new TextDecoder().decode(new Uint8Array(parts.flatMap((p) => [...p]))) }
      : new Response(new ReadableStream({
        start(controller) {
          for (const part of parts) controller.enqueue(part);
          controller.close();
        },
      }));
    const seen = [];
    const out = await window.Chat.readStream(response, (text) => seen.push(text));
    return { ...out, seen };
  }, { chunks, whole });

  // Splits a text's bytes at the given byte offsets.
  const cut = (text, ...at) => {
    const all = bytes(text);
    const edges = [0, ...at, all.length];
    return edges.slice(1).map((end, i) => all.slice(edges[i], end));
  };

  const cases = [
    { name: "a line cut in the middle of its JSON is handled once, whole",
      chunks: cut(content("Hello") + content(" world"), 20, 41),
      text: "Hello world", seen: ["Hello", "Hello world"] },
    { name: "a character cut between its UTF-8 bytes is completed by the next chunk",
      // "é" is two bytes, "😀" four; cut inside both.
      chunks: (() => { const t = content("é😀"); const at = t.indexOf("é"); return cut(t, at + 1, at + 4); })(),
      text: "é😀", seen: ["é😀"] },
    { name: "CR LF line ends",
      chunks: [bytes(content("a").replace("\n", "\r\n") + "\r\n" + content("b").replace("\n", "\r\n"))],
      text: "ab", seen: ["a", "ab"] },
    { name: "a last line without a line end still counts",
      chunks: [bytes(content("first")), bytes(content("last").trimEnd())],
      text: "firstlast", seen: ["first", "firstlast"] },
    { name: "event names, comments, empty lines, data without the blank and bad JSON are skipped",
      chunks: [bytes(["event: message", ": keep-alive", "", `data:${JSON.stringify({ choices: [{ delta: { content: "no" } }] })}`,
        "data: {not json", "data: 42", "data: null", line({ choices: [] }).trimEnd(), line({ choices: [{}] }).trimEnd(),
        content("yes").trimEnd(), ""].join("\n"))],
      text: "yes", seen: ["yes"] },
    { name: "[DONE] is skipped and reading goes on to the end",
      chunks: [bytes(content("a") + "data: [DONE]\n" + content("b"))],
      text: "ab", seen: ["a", "ab"] },
    { name: "error events become text, with Unknown error when they say nothing more",
      chunks: [bytes(content("partial") + line({ error: "upstream", detail: "Quota exceeded" }) + line({ error: true }))],
      text: "partial\n\nError: Quota exceeded\n\nError: Unknown error", seen: ["partial"] },
    { name: "empty content pieces are not drawn",
      chunks: [bytes(content("") + content("x") + content(""))],
      text: "x", seen: ["x"] },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const out = await read(c.chunks);
      assert.equal(out.content, c.text);
      assert.deepEqual(out.seen, c.seen);
      assert.deepEqual(out.toolCalls, []);
    });
  }

  test("without a readable body the whole text is read and split at line feeds", async () => {
    const out = await read([bytes(content("one") + "event: x\n" + content("two").trimEnd())], { whole: true });
    assert.equal(out.content, "onetwo");
  });

  test("tool-call pieces are merged by index in arrival order and come out in index order", async () => {
    const stream = [
      // index 1 begins first; the pieces of both calls interleave.
      piece({ index: 1, id: "call_b", type: "function", function: { name: "vyk_list_", arguments: "" } }),
      piece({ index: 0, id: "call_a", type: "function", function: { name: "vyk_read", arguments: "{\"bridge" } }),
      piece({ index: 1, function: { name: "pipelines", arguments: "{}" } }),
      piece({ index: 0, function: { arguments: "_name\":\"sa" } }),
      piece({ index: 1, id: "" }),
      piece({ index: 0, id: "call_a2", function: { arguments: "les\"}" } }),
      content("Checking."),
      "data: [DONE]\n",
    ].join("");
    const out = await read(cut(stream, 17, 90, 200, 333));
    assert.deepEqual(out.toolCalls, [
      { id: "call_a2", type: "function", function: { name: "vyk_read", arguments: "{\"bridge_name\":\"sales\"}" } },
      { id: "call_b", type: "function", function: { name: "vyk_list_pipelines", arguments: "{}" } },
    ]);
    assert.equal(out.content, "Checking.");
  });

  test("a call that begins without an id starts with an empty one", async () => {
    const out = await read([bytes(piece({ index: 0, function: { name: "vyk_list_tools" } }))]);
    assert.deepEqual(out.toolCalls, [{ id: "", type: "function", function: { name: "vyk_list_tools", arguments: "" } }]);
  });
});
