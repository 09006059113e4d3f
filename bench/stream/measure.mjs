// The cost of drawing a long streamed chat answer, in headless Chromium against the test host:
// BENCH_PIECES (2000) pieces of Markdown, one every 5 ms and all at once, each run timing the
// page's long tasks (the longest, and their sum) while the answer streams, its drawings, and how
// long after the server's last piece the page has ended the answer. The tests hold the drawing's
// rules (one drawing a frame at most, as long again without one after each); this says what they
// cost in time on the machine it runs on.
import { Harness } from "../../tests/web/harness.mjs";
import { say, send, sse, textAnswer, turnOver } from "../../tests/web/chat_support.mjs";
import { openView } from "../../tests/web/view_support.mjs";

const runs = Number(process.env.BENCH_RUNS || 5);
const pieces = Number(process.env.BENCH_PIECES || 2000);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const piece = (i) => (i % 50 === 49 ? " end of part.\n\n" : i % 25 === 0 ? `**point ${i}** ` : `and words ${i} `);

// The server's stream, with the time its last piece was written.
function* timed(chunks, mark) {
  yield* chunks;
  mark.end = Date.now();
}

async function once(h, eventDelay) {
  const page = await openView(h, "chat");
  h.korva.on("POST", "/api/ai/chat", textAnswer("A **short** answer first."));
  await send(page, "hello");
  await turnOver(page);
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => window.__longTasks.push(...list.getEntries().map((e) => e.duration)))
      .observe({ type: "longtask" });
    window.__drawings = 0;
    const paint = window.Chat._paintStreaming;
    window.Chat._paintStreaming = function counted(...args) {
      window.__drawings += 1;
      return paint.apply(this, args);
    };
  });
  const mark = {};
  const texts = Array.from({ length: pieces }, (_, i) => piece(i));
  h.korva.on("POST", "/api/ai/chat", () => ({ events: timed([...sse(...texts.map(say)), "data: [DONE]\n\n"], mark), eventDelay }));
  await send(page, "tell me everything");
  await turnOver(page, 600000);
  const ended = Date.now() - mark.end;
  const { longTasks, drawings } = await page.evaluate(() => ({ longTasks: window.__longTasks, drawings: window.__drawings }));
  await page.context().close();
  h.reset();
  return { longest: Math.max(0, ...longTasks), blocked: longTasks.reduce((a, b) => a + b, 0), drawings, ended };
}

const h = await Harness.start();
try {
  console.log(`runs: ${runs} each, ${pieces} pieces; medians`);
  for (const [name, eventDelay] of [["one piece every 5 ms", 5], ["all pieces at once", 0]]) {
    const seen = [];
    for (let run = 0; run < runs; run++) seen.push(await once(h, eventDelay));
    const of = (key) => Math.round(median(seen.map((s) => s[key])));
    console.log(`${name}: longest task ${of("longest")} ms, long tasks ${of("blocked")} ms in all, `
      + `${of("drawings")} drawings, answer ended ${of("ended")} ms after the stream`);
  }
} finally {
  await h.stop();
}
