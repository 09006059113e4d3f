// Shared by the browser tests of odd records: copies of a good record with one field of another
// kind, and what a view must not show for them.
import { openShell, trackAnswers } from "./view_support.mjs";

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

// The values of another kind than `value`: each lacks what a view may use of the expected one
// (a text has no map, an object no length, nothing has anything on null, a number no text
// methods).
function oddValuesFor(value) {
  if (Array.isArray(value)) return ["text", { odd: 1 }, null];
  if (isObject(value)) return ["text", null];
  if (typeof value === "string") return [7, null];
  if (typeof value === "number" || typeof value === "boolean") return ["text", null];
  return ["text", { odd: 1 }];
}

// Copies of `record`, one per field and odd value: that field (of the record, of a record inside
// it, or of the first entry of a list inside it) holds the odd value, everything else stays.
export function mistyped(record) {
  const copies = [];
  const visit = (value, put) => {
    for (const odd of oddValuesFor(value)) copies.push(put(odd));
    if (Array.isArray(value) && value.length > 0) visit(value[0], (odd) => put([odd, ...value.slice(1)]));
    else if (isObject(value)) for (const [key, inner] of Object.entries(value)) visit(inner, (odd) => put({ ...value, [key]: odd }));
  };
  for (const [key, value] of Object.entries(record)) visit(value, (odd) => ({ ...record, [key]: odd }));
  return copies;
}

export const FAILED = /Failed to|is not a function|Cannot read|is not iterable|undefined is not/;

// An administrator's page on `view`, answers counted from before its first request.
export async function openCounted(h, view) {
  const page = await openShell(h, { roles: ["Admin"] });
  await trackAnswers(page);
  if (view !== "secrets") await page.click(`.nav-item[data-view="${view}"]`);
  return page;
}

