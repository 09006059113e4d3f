// The test functions of node:test for the browser and real-window tests, each test and each hook
// bounded: one that does not end within TEST_LIMIT_MS fails under its own name, and the file goes
// on with the next. node:test bounds no test of the files its runner starts (its --test-timeout
// bounds each file as a whole), so every test file takes these instead of node:test's own.
//
// The limit ends hangs; it does not time behaviour. It is far above the slowest test or hook
// (under three minutes on two cores of a machine at load 40).
// VYK_TEST_LIMIT_MS changes it (the runner's own check of the limit sets it short).
import * as nodeTest from "node:test";

export const TEST_LIMIT_MS = Number(process.env.VYK_TEST_LIMIT_MS) || 10 * 60 * 1000;

// test([name][, options][, fn]) with the limit unless the options give one, and its kin
// test.skip, test.only and test.todo as node's, each with the same limit.
function boundedTest(define) {
  const bounded = (...args) => {
    const fn = typeof args.at(-1) === "function" ? args.pop() : undefined;
    const name = typeof args[0] === "string" ? args.shift() : undefined;
    return define(name, { timeout: TEST_LIMIT_MS, ...args[0] }, fn);
  };
  for (const kind of ["skip", "only", "todo"]) bounded[kind] = withOption(bounded, kind);
  return bounded;
}

// define.skip(...) and its kin as define(...) with { [kind]: true } added to its options, which
// is what node's own shorthands do.
function withOption(define, kind) {
  return (...args) => {
    const fn = typeof args.at(-1) === "function" ? args.pop() : undefined;
    const name = typeof args[0] === "string" ? args.shift() : undefined;
    return define(name, { [kind]: true, ...args[0] }, fn);
  };
}

// before(fn[, options]) and its kin with the limit unless the options give one.
function boundedHook(define) {
  return (fn, options) => define(fn, { timeout: TEST_LIMIT_MS, ...options });
}

export const test = boundedTest(nodeTest.test);
export const it = test;
export const before = boundedHook(nodeTest.before);
export const after = boundedHook(nodeTest.after);
export const beforeEach = boundedHook(nodeTest.beforeEach);
export const afterEach = boundedHook(nodeTest.afterEach);

// A suite is not bounded as a whole: each of its tests and hooks is. Its shorthands are node's,
// as a suite's tests take their limit from the functions above.
function suite(...args) {
  const fn = typeof args.at(-1) === "function" ? args.pop() : undefined;
  const name = typeof args[0] === "string" ? args.shift() : undefined;
  return nodeTest.describe(name, { ...args[0] }, fn);
}
for (const kind of ["skip", "only", "todo"]) suite[kind] = withOption(suite, kind);
export const describe = suite;
