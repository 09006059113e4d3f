// The inline forms of every view: one that opens gives its first field the focus, in sight, so
// typing goes into the form and the next Tab moves on inside it rather than back into the list.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { resizeWindow, useHarness } from "./harness.mjs";
import { answered, openShell, trackAnswers } from "./view_support.mjs";

const MANY = 15;
const range = (make) => Array.from({ length: MANY }, (_, i) => make(i));

const TOOLS = range((i) => ({ id: `t${i}`, name: `tool_${i}`, display_name: `Tool ${i}`, description: "", auth_type: "api_key",
  enabled: true, endpoint_names: ["ping"] }));
const TOOL_DETAIL = { name: "tool_0", display_name: "Tool 0",
  definition: { endpoints: [{ name: "ping", method: "GET", path: "/ping", parameters: [{ name: "city", location: "query" }] }] } };
const REFS = range((i) => ({ id: `r${i}`, name: `ref_${i}`, display_name: `Reference ${i}`, file_type: "txt", content_size: 4 }));
const PIPELINES = range((i) => ({ pipeline_id: `p${i}`, pipeline_name: `Pipeline ${i}`, parameters: [] }));
const REPORTS = range((i) => ({ report_id: `rep${i}`, report_name: `Report ${i}`, queries: [],
  parameters: i === 0 ? [] : [{ name: "region", type: "string" }] }));
// Without a bridge the edit form opens without its discovery cascade.
const SYNCS = range((i) => ({ sync_id: `s${i}`, sync_name: `Sync ${i}`, bridge_name: "", containers: [], collection: "t" }));

// The list request of each view.
const LISTS = { tools: "/api/tools", "file-refs": "/api/file-references", pipelines: "/api/pipelines", reports: "/api/reports",
  "data-syncs": "/api/data-syncs", applications: "/api/admin/applications", users: "/api/admin/users" };

// How each view's form is opened, and the field that must have the focus once it shows.
const CASES = [
  { name: "Create Tool", view: "tools", open: "#create-tool-btn", field: "#tool-name" },
  { name: "Test (tool)", view: "tools", open: '.tool-test-btn[data-tool-id="t0"]', field: "#tool-test-endpoint" },
  { name: "Create File", view: "file-refs", open: "#create-file-ref-btn", field: "#file-ref-name" },
  { name: "Edit (file reference)", view: "file-refs", open: '.file-ref-edit-btn[data-id="r0"]', field: "#file-ref-editor-text" },
  { name: "Create Pipeline", view: "pipelines", open: "#create-pipeline-btn", field: "#create-pipeline-id" },
  { name: "Create Report", view: "reports", open: "#create-report-btn", field: '#create-form input[name="report_id"]' },
  { name: "Execute (report with parameters)", view: "reports", open: '.execute-report-btn[data-report-id="rep14"]', field: "#report-param-0" },
  { name: "Execute (report without parameters)", view: "reports", open: '.execute-report-btn[data-report-id="rep0"]', field: "#execute-where" },
  { name: "Create Sync", view: "data-syncs", open: "#create-sync-btn", field: "#sync-id-input" },
  // The id of a stored sync is read-only: typing goes to the first field that takes it.
  { name: "Edit (sync)", view: "data-syncs", open: '.sync-edit-btn[data-sync-id="s14"]', field: "#sync-name-input" },
  { name: "Preview (sync)", view: "data-syncs", open: '.sync-preview-btn[data-sync-id="s14"]', field: "#sync-source-type" },
  { name: "Register Application", view: "applications", open: "#register-app-btn", field: "#app-name" },
  { name: "Invite User", view: "users", open: "#invite-user-btn", field: "#invite-email" },
];

// Whether the element is focused and seen: inside the window and not covered at its centre.
const focusedInSight = (page, selector) => page.$eval(selector, (field) => {
  const box = field.getBoundingClientRect();
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + Math.min(box.height / 2, 10));
  return { focused: document.activeElement === field,
    inWindow: box.top >= 0 && box.left >= 0 && box.right <= window.innerWidth && box.top + Math.min(box.height, 20) <= window.innerHeight,
    uncovered: hit === field || field.contains(hit) };
});

describe("inline forms", () => {
  const h = useHarness();

  test("an inline form that opens gives its first field the focus, in sight", async () => {
    h.korva.on("GET", "/api/tools", { body: TOOLS });
    h.korva.on("GET", "/api/tools/t0", { body: TOOL_DETAIL });
    h.korva.on("GET", "/api/file-references", { body: REFS });
    h.korva.on("GET", "/api/file-references/r0", { body: { ...REFS[0], content: "text" } });
    h.korva.on("GET", "/api/pipelines", { body: { pipelines: PIPELINES } });
    h.korva.on("GET", "/api/reports", { body: { reports: REPORTS } });
    h.korva.on("GET", "/api/data-syncs", { body: SYNCS });
    h.korva.on("GET", "/api/bridges/status", { body: { bridges: [{ name: "prod", system: "MSSQL" }] } });
    const page = await openShell(h, { roles: ["Admin"] });
    await resizeWindow(page, { width: 800, height: 600 });

    await trackAnswers(page);
    const visited = new Set();
    const seen = [];
    for (const c of CASES) {
      const list = LISTS[c.view];
      const drawn = await page.evaluate((key) => window.__answered.filter((entry) => entry === key).length, `GET ${list}`);
      await page.click(`.nav-item[data-view="${c.view}"]`);
      // A view seen before gets a fresh manager: it shows its list again, whatever the case
      // before opened.
      if (visited.has(c.view)) await page.click("#refresh-cache-btn");
      visited.add(c.view);
      await answered(page, `GET ${list}`, drawn + 1);
      const opener = page.locator(c.open);
      await opener.waitFor();
      // The list is scrolled to its end, so that the opening button is the last thing seen.
      await opener.scrollIntoViewIfNeeded();
      await opener.click();
      await page.locator(c.field).waitFor();
      const sight = await focusedInSight(page, c.field);
      await page.keyboard.press("Tab");
      const tabStaysInside = await page.$eval(c.field, (field) => field.closest("form, .card").contains(document.activeElement));
      seen.push({ name: c.name, ...sight, tabStaysInside });
    }
    assert.deepEqual(seen, CASES.map((c) => ({ name: c.name, focused: true, inWindow: true, uncovered: true, tabStaysInside: true })));
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });
});
