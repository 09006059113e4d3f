// Start-up time and idle memory of vyk-app against WebKitGTK's MiniBrowser loading the same page.
// Both run under WebKitWebDriver (the only way to read DOMContentLoaded from outside), so both
// carry the same automation overhead. MiniBrowser under automation opens about:blank, so the page
// is navigated to right after the session opens; "load" isolates the page's own load time.
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, mkdtempSync, copyFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Driver, appBinary } from "../../tests/e2e/webdriver.mjs";

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const miniBrowser = process.env.MINIBROWSER || "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const runs = Number(process.env.BENCH_RUNS || 5);
const idleMs = Number(process.env.BENCH_IDLE_MS || 3000);

const page = path.join(mkdtempSync(path.join(tmpdir(), "vyk-bench-")), "index.html");
copyFileSync(path.join(top, "src/index.html"), page);

const ticks = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
const bootSeconds = Number(/^btime (\d+)$/m.exec(readFileSync("/proc/stat", "utf8"))[1]);

function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
  return { ppid: Number(fields[1]), start: Number(fields[19]) };
}

function children(pid) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (stat(entry).ppid === pid) found.push(Number(entry));
    } catch {
      // gone
    }
  }
  return found;
}

function tree(pid) {
  const all = [pid];
  for (const child of children(pid)) all.push(...tree(child));
  return all;
}

function memory(pids) {
  let rss = 0;
  let pss = 0;
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      rss += Number(/^Rss:\s+(\d+) kB$/m.exec(rollup)[1]);
      pss += Number(/^Pss:\s+(\d+) kB$/m.exec(rollup)[1]);
    } catch {
      // gone
    }
  }
  return { rss: rss / 1024, pss: pss / 1024 };
}

async function measure(binary, args, navigate) {
  const driver = await Driver.start({ binary, args });
  try {
    const [browser] = children(driver.child.pid);
    if (navigate) await driver.command("POST", "/url", { url: `file://${page}` });
    await driver.ready();
    const timing = await driver.execute(
      "const t = performance.timing; return [t.navigationStart, t.domContentLoadedEventStart, location.href]");
    const startedMs = (bootSeconds + stat(browser).start / ticks) * 1000;
    await new Promise((resolve) => setTimeout(resolve, idleMs));
    const pids = tree(browser);
    return {
      url: timing[2],
      startToDcl: timing[1] - startedMs,
      load: timing[1] - timing[0],
      processes: pids.length,
      ...memory(pids),
    };
  } finally {
    await driver.stop();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const results = { vyk: [], mini: [] };
for (let i = 0; i < runs; i++) {
  results.vyk.push(await measure(appBinary, ["--automation"], false));
  results.mini.push(await measure(miniBrowser, ["--automation"], true));
}

const summary = {};
for (const [name, list] of Object.entries(results)) {
  summary[name] = {
    url: list[0].url,
    processes: list[0].processes,
    startToDclMs: Math.round(median(list.map((r) => r.startToDcl))),
    loadMs: Math.round(median(list.map((r) => r.load))),
    rssMiB: Math.round(median(list.map((r) => r.rss))),
    pssMiB: Math.round(median(list.map((r) => r.pss))),
  };
}
const ratio = (key) => (summary.vyk[key] / summary.mini[key]).toFixed(2);
console.log(`runs: ${runs} each, idle ${idleMs} ms before the memory reading; medians`);
console.log("program      start->DCL  page load  RSS MiB  PSS MiB  processes");
for (const [name, s] of Object.entries(summary)) {
  console.log(`${name.padEnd(12)} ${String(s.startToDclMs).padStart(9)}  ${String(s.loadMs).padStart(9)}  ` +
              `${String(s.rssMiB).padStart(7)}  ${String(s.pssMiB).padStart(7)}  ${String(s.processes).padStart(9)}`);
}
console.log(`ratios vyk/MiniBrowser: start->DCL ${ratio("startToDclMs")}, RSS ${ratio("rssMiB")}, PSS ${ratio("pssMiB")}` +
            " (target: at most 1.1)");
