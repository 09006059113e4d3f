// The time limits of the browser and real-window tests, apart from the test functions so that the
// fixtures can take them too.

// Every test and hook ends within this (VYK_TEST_LIMIT_MS changes it; the runner's own check of
// the limit sets it short).
export const TEST_LIMIT_MS = Number(process.env.VYK_TEST_LIMIT_MS) || 10 * 60 * 1000;

// How long a test's own helpers wait for an event the test expects (an answer drawn, a turn
// over, a request received): long enough that a slow, busy machine never fails a sound program,
// and well inside the test's limit, so a wait that never ends fails with its own message.
export const PATIENCE_MS = Math.floor(TEST_LIMIT_MS / 4);
