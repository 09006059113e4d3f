#!/usr/bin/env node
// Lists the script files under the given folders that take node's test functions directly, in
// any way a module can be reached: a static import or re-export of "node:test" (any quotes), a
// side-effect import, import("node:test"), require("node:test"), process.getBuiltinModule, or
// the bare specifier "test". Such a file's tests would run without the limit of
// tests/support/bounded.mjs, the one file allowed to take them. Exits 1 when any file is listed.
// A comment that quotes the module's name counts too: the check is meant to be hard to pass by.
//
//   node scripts/find-unbounded-tests.mjs <folder...>
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const allowed = path.join(top, "tests/support/bounded.mjs");

// A quoted specifier of node's test module: 'node:test', "node:test", `node:test` (its
// subpaths, such as node:test/reporters, are not its test functions).
const nodeSpecifier = /(["'`])node:test\1/;
// The bare "test", which names node's module only where a module is taken: after from, import
// or require (with or without the parenthesis), or getBuiltinModule.
const bareSpecifier = /\b(?:from|import|require|getBuiltinModule)\s*\(?\s*(["'`])test\1/;

function* scriptFiles(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "node_modules") yield* scriptFiles(full);
    } else if (/\.(?:mjs|cjs|js)$/.test(entry.name)) {
      yield full;
    }
  }
}

const found = [];
for (const folder of process.argv.slice(2)) {
  for (const file of scriptFiles(path.resolve(folder))) {
    if (file === allowed) continue;
    const code = readFileSync(file, "utf8");
    if (nodeSpecifier.test(code) || bareSpecifier.test(code)) found.push(path.relative(process.cwd(), file));
  }
}
for (const file of found) console.log(file);
process.exit(found.length ? 1 : 0);
