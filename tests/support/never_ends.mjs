// A test file whose second test never ends, for the check of the test limit
// (tests/web/test_limit.test.mjs); it is not one of the suites' files.
import { test } from "./bounded.mjs";

test("ends at once", () => {});
// Never settles, and holds the event loop as a hung socket or child would.
test("never ends", () => new Promise(() => setInterval(() => {}, 1000)));
test("runs after the hang", () => {});
