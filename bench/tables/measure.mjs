// The cost of keeping the words of table cells whole (VykUtils.keepCellWords), in headless
// Chromium against the test host: a report result of BENCH_ROWS (5,000) rows x 8 columns drawn
// with the rule on and off in the same page, from the answer to the laid-out table; then a chat
// answer holding a table, streamed by the fake server and redrawn as it grows, on and off.
// "Off" replaces the pass with one that does nothing and the cell markup with the bare text, so
// the table is drawn as the browser would without the rule. The runs alternate between on and
// off so that both see the same machine.
import { Harness } from "../../tests/web/harness.mjs";
import { textAnswer, send, turnOver } from "../../tests/web/chat_support.mjs";
import { openView } from "../../tests/web/view_support.mjs";

const runs = Number(process.env.BENCH_RUNS || 5);
// BENCH_RTL=1: the customers and notes in Hebrew and Arabic, mixed with Latin, so that the pieces
// holding whole words and their direction marks are measured too.
const rtl = process.env.BENCH_RTL === "1";
const rows = Number(process.env.BENCH_ROWS || 5000);
const chatRows = Number(process.env.BENCH_CHAT_ROWS || 200);

const NOTES = ["Customer asked to hold the order until the new warehouse opens", "Bridge timed out",
  "Held for review by the finance team", "Delivered", "Address changed after the order was placed"];
const CUSTOMERS = ["Northwind Traders", "Contoso", "Fabrikam Inc", "Müller & Söhne GmbH"];
const RTL_NOTES = ["הלקוח ביקש לעכב את ההזמנה עד שהמחסן החדש ייפתח", "انتهت مهلة الجسر", "Held for review בידי צוות הכספים",
  "נמסר", "تم تغيير العنوان بعد تقديم الطلب"];
const RTL_CUSTOMERS = ["Tel Aviv תל אביב", "شركة النور", "Fabrikam Inc", "מילר ובניו בע\"מ"];
const REGIONS = ["EMEA", "APAC", "AMER"];
const STATUSES = ["rows_written", "validated", "failed"];

// One row as a report or an answer would hold it: hyphenated keys, times, numbers with
// separators, snake_case names and notes of several words.
function row(i) {
  return {
    region: REGIONS[i % 3], order_id: `SO-${104220 + i}`, created_at: `2026-12-${String(1 + (i % 28)).padStart(2, "0")}T07:${String(i % 60).padStart(2, "0")}`,
    status: STATUSES[i % 3], amount: (1000 + i * 7).toLocaleString("en-US"), batch: `b-${i % 97}`,
    customer: (rtl ? RTL_CUSTOMERS : CUSTOMERS)[i % 4], notes: (rtl ? RTL_NOTES : NOTES)[i % 5],
  };
}

// On first in one pair, off first in the next: the first draw of a pair may pay for what the
// page left behind.
const order = (i) => (i % 2 ? [false, true] : [true, false]);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${Math.round(value)} ms`.padStart(9);

// In the page: the rule on or off, as the benchmark asks.
const SWITCH = `(() => {
  const on = { keepCellWords: VykUtils.keepCellWords, keptCell: VykUtils.keptCell };
  const off = { keepCellWords: () => {}, keptCell: (tag, text) => \`<\${tag}>\${VykUtils.escapeHtml(text)}</\${tag}>\` };
  window.__setRule = (rule) => Object.assign(VykUtils, rule ? on : off);
})()`;

async function reportTimes(h) {
  const data = Array.from({ length: rows }, (_, i) => row(i));
  h.korva.on("GET", "/api/reports", { body: { reports: [{ report_id: "orders", report_name: "Orders", queries: [], parameters: [] }] } });
  h.korva.on("POST", "/api/reports/orders/execute", { body: { result_type: "table", data } });
  const page = await openView(h, "reports");
  await page.click('.execute-report-btn[data-report-id="orders"]');
  await page.click("#run-report-btn");
  await page.waitForSelector("#report-results table tbody tr", { timeout: 120000 });
  await page.evaluate(SWITCH);
  const held = await page.evaluate(() => document.querySelectorAll("#report-results tbody tr").length);
  if (held !== rows) throw new Error(`the result table holds ${held} rows, not ${rows}`);
  const times = { on: [], off: [] };
  // The first pair warms the page up and is not counted.
  for (let i = 0; i <= runs; i++) {
    for (const on of order(i)) {
      const took = await page.evaluate(async ([answer, rule]) => {
        const results = document.getElementById("report-results");
        results.replaceChildren();
        document.body.getBoundingClientRect();
        window.gc();
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        window.__setRule(rule);
        const started = performance.now();
        window.reportsManager.renderResults(answer);
        // Reading a box lays the page out.
        results.querySelector("tbody tr:last-child").getBoundingClientRect();
        const took = performance.now() - started;
        window.__setRule(true);
        return took;
      }, [{ result_type: "table", data }, on]);
      if (i > 0) times[on ? "on" : "off"].push(took);
    }
  }
  await page.context().close();
  return times;
}

// A chat answer: a line of text, then a table of chatRows rows, sent one row an event.
function chatAnswer() {
  const columns = Object.keys(row(0));
  const pieces = ["Here are the orders:\n\n", `| ${columns.join(" | ")} |\n|${columns.map(() => "---").join("|")}|\n`];
  for (let i = 0; i < chatRows; i++) pieces.push(`| ${Object.values(row(i)).join(" | ")} |\n`);
  return { pieces, text: pieces.join("") };
}

async function chatTimes(h) {
  const { pieces, text } = chatAnswer();
  const page = await openView(h, "chat");
  await page.evaluate(SWITCH);
  // Each redraw of the growing answer, with the layout its scrolling to the end forces.
  await page.evaluate(() => {
    const paint = Chat._paintStreaming;
    window.__paints = [];
    Chat._paintStreaming = function (...args) {
      const started = performance.now();
      paint.apply(this, args);
      window.__paints.push(performance.now() - started);
    };
  });
  const streamed = { on: [], off: [] };
  for (let i = 0; i <= runs; i++) {
    for (const on of order(i)) {
      h.korva.on("POST", "/api/ai/chat", { ...textAnswer(...pieces), eventDelay: 2 });
      await page.evaluate((rule) => { window.__setRule(rule); window.__paints = []; window.__sent = performance.now(); }, on);
      await send(page, `orders ${i}`);
      await turnOver(page, 120000);
      const seen = await page.evaluate(() => {
        const tables = document.querySelectorAll("#chat-messages .chat-bubble.assistant table");
        const paints = window.__paints;
        return { turn: performance.now() - window.__sent, paints: paints.length, busy: paints.reduce((a, b) => a + b, 0),
          rows: tables[tables.length - 1]?.querySelectorAll("tbody tr").length ?? 0 };
      });
      await page.evaluate(() => window.__setRule(true));
      if (seen.rows !== chatRows) throw new Error(`the streamed answer shows ${seen.rows} rows, not ${chatRows}`);
      // A fresh conversation, so the next turn draws only its own answer.
      await page.click("#clear-chat-btn");
      if (i > 0) streamed[on ? "on" : "off"].push(seen);
    }
  }
  // The answer drawn again at 20 lengths as it grows, each from the start of its text.
  const growth = { on: [], off: [] };
  for (let i = 0; i <= runs; i++) {
    for (const on of order(i)) {
      const took = await page.evaluate(([answer, rule]) => {
        const area = document.getElementById("chat-messages");
        area.insertAdjacentHTML("beforeend", '<div class="chat-message chat-message-assistant"><div class="chat-bubble assistant chat-markdown"></div></div>');
        const bubble = area.lastElementChild.firstElementChild;
        window.__setRule(rule);
        const started = performance.now();
        for (let step = 1; step <= 20; step++) {
          bubble.replaceChildren(Chat._markdownNodes(answer.slice(0, Math.round((answer.length * step) / 20))));
          area.scrollTop = area.scrollHeight;
        }
        const took = performance.now() - started;
        window.__setRule(true);
        area.lastElementChild.remove();
        return took;
      }, [text, on]);
      if (i > 0) growth[on ? "on" : "off"].push(took);
    }
  }
  await page.context().close();
  return { streamed, growth };
}

// The page collects its garbage before each draw, so that no draw pays for the one before.
const h = await Harness.start({ browserArgs: ["--js-flags=--expose-gc"] });
try {
  const report = await reportTimes(h);
  h.reset();
  const chat = await chatTimes(h);
  const ratio = (on, off) => (on / off).toFixed(2);
  console.log(`runs: ${runs} each, on and off alternating; medians${rtl ? "; Hebrew and Arabic customers and notes" : ""}`);
  const reportOn = median(report.on);
  const reportOff = median(report.off);
  console.log(`report result, ${rows} rows x 8 columns, answer to laid-out table:`);
  console.log(`  rule on ${ms(reportOn)}   off ${ms(reportOff)}   ratio ${ratio(reportOn, reportOff)} (target: at most 1.2)`);
  console.log(`chat answer with a table of ${chatRows} rows x 8 columns, ${chatAnswer().pieces.length} events:`);
  for (const on of [true, false]) {
    const list = chat.streamed[on ? "on" : "off"];
    const turn = median(list.map((s) => s.turn));
    const paints = median(list.map((s) => s.paints));
    const perPaint = median(list.map((s) => s.busy / s.paints));
    console.log(`  streamed, rule ${on ? "on " : "off"}: turn ${ms(turn)}, ${paints} redraws of ${ms(perPaint).trim()} each`);
  }
  const growthOn = median(chat.growth.on);
  const growthOff = median(chat.growth.off);
  console.log(`  drawn at 20 lengths as it grows: rule on ${ms(growthOn)}   off ${ms(growthOff)}   ratio ${ratio(growthOn, growthOff)}`);
} finally {
  await h.stop();
}
