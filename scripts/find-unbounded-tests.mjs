#!/usr/bin/env node
// Lists the script files under the given folders that take node's test functions directly, in
// any way a module can be reached: a static import or re-export of "node:test" (any quotes), a
// side-effect import, import("node:test"), require("node:test"), process.getBuiltinModule, or
// the bare specifier "test". Such a file's tests would run without the limit of
// tests/support/bounded.mjs, the one file allowed to take them. Exits 1 when any file is listed.
// A comment that quotes the module's name counts too: the check is meant to be hard to pass by.
// Each module a listed folder's file names by a relative path is read as well, wherever it lies,
// so that a helper outside the folders cannot hand node's test functions on. Exits 2 when the
// check itself fails (a folder that cannot be read), so that no fault of its own passes a file.
//
//   node scripts/find-unbounded-tests.mjs <folder...>
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const allowed = path.join(top, "tests/support/bounded.mjs");

// A quoted specifier of node's test module: 'node:test', "node:test", `node:test` (its
// subpaths, such as node:test/reporters, are not its test functions).
const nodeSpecifier = /(["'`])node:test\1/;
// The bare "test", the package that ports node's module to npm (node's own answers only to
// "node:test"), where a module is taken: after from, import or require (with or without the
// parenthesis), or getBuiltinModule.
const bareSpecifier = /\b(?:from|import|require|getBuiltinModule)\s*\(?\s*(["'`])test\1/;

// A quoted "./" or "../" path: a module the file may take (an import, a re-export, a require or
// a dynamic import; any such text is followed, which errs on the side of reading more).
const relativePath = /(["'`])(\.\.?\/[^"'`\n]+)\1/g;
const isScript = (name) => /\.(?:mjs|cjs|js)$/.test(name);

function* scriptFiles(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "node_modules") yield* scriptFiles(full);
    } else if (isScript(entry.name)) {
      yield full;
    }
  }
}

// The script file a relative path names from `file`: as written, or with a script's ending (as
// require resolves "./helper"); null when there is none.
function named(file, relative) {
  const base = path.resolve(path.dirname(file), relative);
  for (const candidate of [base, `${base}.js`, `${base}.mjs`, `${base}.cjs`]) {
    if (isScript(candidate) && statSync(candidate, { throwIfNoEntry: false })?.isFile()) return candidate;
  }
  return null;
}

function unbounded(folders) {
  const found = [];
  const queue = folders.flatMap((folder) => [...scriptFiles(path.resolve(folder))]);
  const seen = new Set();
  while (queue.length > 0) {
    const file = queue.shift();
    if (seen.has(file) || file === allowed) continue;
    seen.add(file);
    const code = readFileSync(file, "utf8");
    if (nodeSpecifier.test(code) || bareSpecifier.test(code)) found.push(path.relative(process.cwd(), file));
    for (const [, , relative] of code.matchAll(relativePath)) {
      const next = named(file, relative);
      if (next) queue.push(next);
    }
  }
  return found;
}

try {
  const found = unbounded(process.argv.slice(2));
  for (const file of found) console.log(file);
  process.exit(found.length ? 1 : 0);
} catch (error) {
  console.error(`find-unbounded-tests: ${error.message}`);
  process.exit(2);
}
