// A test file of the bounded set's shorthands, for the check of the test limit
// (tests/web/test_limit.test.mjs); it is not one of the suites' files.
import { describe, it, test } from "./bounded.mjs";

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
describe.only("a suite", () => {
  it.only("only, and hangs", hang);
  test("plain, after them", () => {});
});
