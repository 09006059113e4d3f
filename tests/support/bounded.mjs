// The test functions of node:test for the browser and real-window tests, each test and each hook
// bounded: one that does not end within TEST_LIMIT_MS fails under its own name, and the file goes
// on with the next. node:test bounds no test of the files its runner starts (its --test-timeout
// bounds each file as a whole), so every test file takes these instead of node:test's own.
//
// The limit ends hangs; it does not time behaviour. It is far above the slowest test or hook
// (under three minutes on two cores of a machine at load 40).
import * as nodeTest from "node:test";

import { TEST_LIMIT_MS } from "./limits.mjs";

export { PATIENCE_MS, TEST_LIMIT_MS } from "./limits.mjs";

// The arguments of test() and describe() as node reads them: (name, options, fn), where the name
// may be left out (options or fn come first) and so may the options (fn second).
function parts(name, options, fn) {
  if (typeof name === "function") [name, options, fn] = [undefined, options, name];
  else if (name !== null && typeof name === "object") [name, options, fn] = [undefined, name, options];
  else if (typeof options === "function") [options, fn] = [undefined, options];
  return [name, options !== null && typeof options === "object" ? options : {}, fn];
}

// test([name][, options][, fn]) with the limit unless the options give one, and its kin
// test.skip, test.only and test.todo as node's, each with the same limit.
function boundedTest(define) {
  const bounded = (...args) => {
    const [name, options, fn] = parts(...args);
    return define(name, { ...options, timeout: options.timeout ?? TEST_LIMIT_MS }, fn);
  };
  for (const kind of ["skip", "only", "todo"]) bounded[kind] = withOption(bounded, kind);
  return bounded;
}

// define.skip(...) and its kin as define(...) with { [kind]: true }, which wins over the options
// as it does in node's own shorthands (test.skip("x", { skip: false }) is skipped).
function withOption(define, kind) {
  return (...args) => {
    const [name, options, fn] = parts(...args);
    return define(name, { ...options, [kind]: true }, fn);
  };
}

// before(fn[, options]) and its kin with the limit unless the options give one.
function boundedHook(define) {
  return (fn, options) => define(fn, { ...options, timeout: options?.timeout ?? TEST_LIMIT_MS });
}

export const test = boundedTest(nodeTest.test);
export const it = test;
export const before = boundedHook(nodeTest.before);
export const after = boundedHook(nodeTest.after);
export const beforeEach = boundedHook(nodeTest.beforeEach);
export const afterEach = boundedHook(nodeTest.afterEach);

// A suite is not bounded as a whole: each of its tests and hooks is. Its shorthands are node's,
// as a suite's tests take their limit from the functions above.
export function describe(...args) {
  const [name, options, fn] = parts(...args);
  return nodeTest.describe(name, options, fn);
}
for (const kind of ["skip", "only", "todo"]) describe[kind] = withOption(describe, kind);
// node's other name of describe.
export const suite = describe;

// node's module is itself the test function, with the others as its properties.
Object.assign(test, { test, it, describe, suite, before, after, beforeEach, afterEach });
export default test;
