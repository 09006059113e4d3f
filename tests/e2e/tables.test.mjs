// Tables of server values in the real window (WebKitGTK, whose layout the headless browser tests
// only stand in for): a report result keeps its words whole, a word wider than its box gives
// way, and the table scrolls sideways inside its card, at every window size.
import assert from "node:assert/strict";
import { after, before, describe, test } from "../support/bounded.mjs";

import { WINDOW_SIZES, tableFaultsIn, wordOrderFaultsIn } from "../web/view_support.mjs";
import { Driver } from "./webdriver.mjs";

const NOTES = "Customer asked to hold the order until the new warehouse opens";
const RESULT = { result_type: "table", data: [
  { region: "EMEA", order_id: "SO-104220", created_at: "2026-12-16T07:05", status: "rows_written", amount: "12,840",
    batch: "b-77", query: "status=open?limit=5", notes: NOTES },
  { region: "APAC", order_id: "SO-104221", created_at: "2026-12-16T07:09", status: "validated", amount: "9\u00a0310,50",
    batch: "W".repeat(150), query: "{\"ids\":[1,2]}", notes: "Bridge timed out" },
] };

// In the page: the report card shown in a content area of its own over the sign-in page, as
// `content` and `card`.
const reportCardOnTop = (zIndex) => `const content = document.createElement("div");
      content.className = "main-content";
      content.style.cssText = "position: fixed; inset: 0; z-index: ${zIndex}; background: var(--bg-primary)";
      const card = document.getElementById("execute-report-section");
      card.classList.remove("hidden");
      content.append(card);`;

describe("tables in the real window", () => {
  let driver;
  before(async () => {
    driver = await Driver.start();
    await driver.ready();
  });
  after(async () => driver?.stop());

  // The page is judged once it has the size asked for and has handled it.
  const resize = (width, height) => driver.resize({ width, height });

  test("a report result keeps its words whole and scrolls sideways inside its card at every window size", async () => {
    // The Reports view's own drawing, in its card, shown in the content area over the sign-in page.
    await driver.execute(`
      const reports = new ReportsManager(null);
      ${reportCardOnTop(10000)}
      document.body.append(content);
      reports.renderResults(arguments[0]);`, [RESULT]);
    const faults = [];
    for (const [width, height] of WINDOW_SIZES) {
      await resize(width, height);
      const seen = await driver.execute(`return (${tableFaultsIn})(arguments[0])`,
        [["#report-results table", "#execute-report-section"]]);
      const drawn = await driver.execute("return document.querySelector('#report-results table').getBoundingClientRect().width");
      assert.ok(drawn > 0, `${width}x${height}: the table is drawn`);
      faults.push(...seen.map((fault) => `${width}x${height} ${fault}`));
    }
    assert.deepEqual(faults, []);
  });

  // Right-to-left words alone, mixed with left-to-right ones, around a word of another script and
  // around a word with a break chance, as header and as cell: drawn as a report result (its markup
  // written kept) and as a table marked once it is in the document (a chat answer's).
  test("right-to-left words stand in the order of the same text drawn plainly", async () => {
    const headers = ["שם הלקוח", "اسم العميل", "city עיר"];
    const rows = [["שלום עולם", "مرحبا بالعالم", "Tel Aviv תל אביב"], ["שלום 東京 עולם", "طلب رقم 42 SO-104220", "הזמנה (SO-104220) נשלחה"]];
    await resize(1280, 800);
    await driver.execute(`
      const [headers, rows] = arguments;
      ${reportCardOnTop(10001)}
      const esc = VykUtils.escapeHtml;
      const marked = document.createElement("div");
      marked.id = "bidi-marked";
      marked.innerHTML = "<table><thead><tr>" + headers.map((h) => "<th>" + esc(h) + "</th>").join("") + "</tr></thead><tbody>"
        + rows.map((row) => "<tr>" + row.map((c) => "<td>" + esc(c) + "</td>").join("") + "</tr>").join("") + "</tbody></table>";
      content.append(marked);
      document.body.append(content);
      const data = rows.map((row) => Object.fromEntries(row.map((text, i) => [headers[i], text])));
      new ReportsManager(null).renderResults({ result_type: "table", data });
      VykUtils.keepCellWords(marked);`, [headers, rows]);
    for (const selector of ["#report-results table", "#bidi-marked table"]) {
      const cells = await driver.execute("return document.querySelectorAll(arguments[0] + ' :is(td, th)').length", [selector]);
      assert.equal(cells, 9, selector);
      assert.deepEqual(await driver.execute(`return (${wordOrderFaultsIn})(arguments[0])`, [[selector]]), [], selector);
    }
  });
});
