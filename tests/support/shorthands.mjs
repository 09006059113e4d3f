// A test file of the bounded set's shorthands, for the check of the test limit
// (tests/web/test_limit.test.mjs); it is not one of the suites' files.
import bounded, { before, describe, it, suite, test } from "./bounded.mjs";

const hang = () => new Promise(() => setInterval(() => {}, 1000));

test.skip("skipped", () => { throw new Error("a skipped test ran"); });
it.skip("skipped with options", { timeout: 1 }, () => { throw new Error("a skipped test ran"); });
test.todo("to do, without a body");
test.todo("to do, and hangs", hang);
describe.skip("a skipped suite", () => {
  test("inside the skipped suite", () => { throw new Error("a skipped suite ran"); });
});
describe.todo("a suite to do", () => {
  test("inside the suite to do", hang);
});
// The shorthand wins over the options, and the name or the options may be left out, as in node's.
test.skip("skipped though its options say not", { skip: false }, () => { throw new Error("a skipped test ran"); });
test(undefined, { skip: true }, function skippedWithoutName() { throw new Error("a skipped test ran"); });
test(function skippedBodyFirst() { throw new Error("a skipped test ran"); }, { skip: true });
describe.skip("a skipped suite though its options say not", { skip: false }, () => {
  test("inside the suite skipped though its options say not", () => { throw new Error("a skipped suite ran"); });
});
// Options that name no limit leave the test, and the hook, under the limit.
test("hangs, its options without a limit", { timeout: undefined }, hang);
describe("a suite whose hook hangs", () => {
  before(hang, { timeout: undefined });
  test("after the hanging hook", () => {});
});
// node's other names: the module's default, its properties and suite.
bounded.skip("skipped by the default", () => { throw new Error("a skipped test ran"); });
bounded.it("hangs, by the default's it", hang);
suite.skip("a skipped suite by its other name", () => {
  test("inside the suite by its other name", () => { throw new Error("a skipped suite ran"); });
});
bounded.describe("a suite by the default's describe", () => {
  test("hangs, in the suite by the default's describe", hang);
});

describe.only("a suite", () => {
  it.only("only, and hangs", hang);
  test("plain, after them", () => {});
});
