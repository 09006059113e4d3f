// The header's refresh (↻) pressed while a confirmed deletion is on its way: the server's answer,
// held until the refresh has reloaded the list, is still reported, and the item stays listed.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { useHarness } from "./harness.mjs";
import { answered, held, openShell, sent, trackAnswers, waitUntil } from "./view_support.mjs";

const REFUSAL = { status: 403, body: { detail: "Forbidden here" } };

// Per view: its list, the item, how its deletion is confirmed and where the refusal is told.
const VIEWS = [
  { view: "reports", list: "/api/reports", listed: { body: { reports: [{ report_id: "r1", report_name: "Quarterly" }] } },
    remove: "/api/reports/r1", item: '.delete-report-btn[data-report-id="r1"]',
    confirm: (page) => page.click("#delete-confirm-ok"),
    told: (page) => page.dialogs.map((d) => d.message), refusal: ["Failed to delete report: Forbidden here"] },
  { view: "tools", list: "/api/tools", listed: { body: [{ id: "t1", name: "crm", display_name: "CRM", enabled: true }] },
    remove: "/api/tools/t1", item: '.tool-delete-btn[data-tool-id="t1"]',
    confirm: (page) => page.click("#delete-confirm-ok"),
    told: (page) => page.dialogs.map((d) => d.message), refusal: ["Failed to delete tool: Forbidden here"] },
  { view: "users", list: "/api/admin/users", listed: { body: { users: [{ assignment_id: "a1", display_name: "Ann", email: "ann@example.com",
    role: "Reader", principal_type: "User" }] } },
    remove: "/api/admin/users/a1", item: '.user-remove-btn[data-assignment-id="a1"]',
    confirm: (page) => page.click(".user-remove-yes"),
    told: (page) => page.locator("#users-list .users-notice-error").allTextContents(), refusal: ["Failed to remove user: Forbidden here"] },
];

describe("a confirmed action reports its outcome whatever was refreshed meanwhile", () => {
  const h = useHarness();

  for (const row of VIEWS) {
    test(`${row.view}: a refused deletion is told after ↻`, async () => {
      const refusal = held(REFUSAL);
      h.korva.on("GET", row.list, row.listed);
      h.korva.on("DELETE", row.remove, refusal.reply);
      const page = await openShell(h, { roles: ["Admin"] });
      try {
        await trackAnswers(page);
        await page.click(`.nav-item[data-view="${row.view}"]`);
        await answered(page, `GET ${row.list}`);
        await page.click(row.item);
        await row.confirm(page);
        await waitUntil(() => sent(h, "DELETE", row.remove).length === 1, "the deletion to be sent");
        await page.click("#refresh-cache-btn");
        await answered(page, `GET ${row.list}`, 2);
        refusal.release();
        await answered(page, `DELETE ${row.remove}`);
        assert.deepEqual({ told: await row.told(page), listed: await page.locator(row.item).count() },
          { told: row.refusal, listed: 1 });
      } finally {
        refusal.release();
        await page.context().close();
      }
    });
  }
});
