// The cost of the focus keeper while it waits, in headless Chromium against the test host: on a
// page of BENCH_ELEMENTS (65,000) elements, BENCH_CHANGES (200) small changes of the document (a
// paragraph added, as a streamed answer adds its pieces), one a frame, each timed from the change
// to the end of the page's answers to it (its observers), without the frame's layout and paint.
// "Lost": the focused control, a button of an item's action in a list, was removed just before
// and nothing like it is drawn again, so the focus is on the body; "kept": the focus stays on a
// control that is still there. The runs alternate between the two so that both see the same
// machine.
import { Harness } from "../../tests/web/harness.mjs";
import { openView } from "../../tests/web/view_support.mjs";

const runs = Number(process.env.BENCH_RUNS || 5);
const changes = Number(process.env.BENCH_CHANGES || 200);
const elements = Number(process.env.BENCH_ELEMENTS || 65000);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`.padStart(10);

// In the page: the bulk of elements, a control of an item's action, and the box that changes.
async function prepare(page) {
  await page.evaluate((count) => {
    const content = document.getElementById("main-content");
    const bulk = document.createElement("div");
    bulk.id = "bench-bulk";
    // A long list of items, five elements each: a row, its cells and the button of its action,
    // as a view draws them (a search for a control by its action must look at every one).
    bulk.innerHTML = Array.from({ length: Math.ceil(count / 5) }, (_, i) => "<div><span>a</span><span>b</span>"
      + `<span>c</span><button data-action="runItem" data-item-id="row-${i}">Run</button></div>`).join("");
    content.append(bulk);
    const box = document.createElement("div");
    box.id = "bench-changes";
    content.append(box);
    const stays = document.createElement("button");
    stays.id = "bench-stays";
    stays.textContent = "Stays";
    content.append(stays);
  }, elements);
  const held = await page.evaluate(() => document.getElementsByTagName("*").length);
  if (held < elements) throw new Error(`the page holds ${held} elements, not ${elements}`);
}

// One run: the focus lost (or kept), then the changes, each in its own frame.
function timeChanges(page, lost, count) {
  return page.evaluate(async ([lostFocus, total]) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
    const box = document.getElementById("bench-changes");
    box.replaceChildren();
    if (lostFocus) {
      const control = document.createElement("button");
      control.dataset.action = "runItem";
      control.dataset.itemId = "item-7";
      control.textContent = "Run";
      box.before(control);
      control.focus();
      await frame();
      control.remove();
    } else {
      document.getElementById("bench-stays").focus();
    }
    await frame();
    if (lostFocus !== (document.activeElement === document.body)) throw new Error("the focus is not where the run needs it");
    let spent = 0;
    for (let i = 0; i < total; i += 1) {
      await frame();
      const started = performance.now();
      const piece = document.createElement("p");
      piece.textContent = `piece ${i}`;
      box.append(piece);
      // The observers of the change were told of it in a microtask queued before this one.
      await null;
      spent += performance.now() - started;
    }
    document.body.focus();
    return spent;
  }, [lost, count]);
}

const h = await Harness.start();
try {
  const page = await openView(h, "reports");
  await prepare(page);
  const times = { lost: [], kept: [] };
  // The first pair warms the page up and is not counted.
  for (let i = 0; i <= runs; i += 1) {
    for (const lost of i % 2 ? [false, true] : [true, false]) {
      const spent = await timeChanges(page, lost, changes);
      if (i > 0) times[lost ? "lost" : "kept"].push(spent);
    }
  }
  await page.context().close();
  const lost = median(times.lost);
  const kept = median(times.kept);
  console.log(`runs: ${runs} each, lost and kept alternating; medians; ${elements} elements on the page`);
  console.log(`${changes} changes, one a frame, from the change to the end of its observers:`);
  console.log(`  focus lost ${ms(lost)}   kept ${ms(kept)}   ratio ${(lost / kept).toFixed(2)} (target: at most 1.5)`);
} finally {
  await h.stop();
}
