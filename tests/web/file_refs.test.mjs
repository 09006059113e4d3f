// The File References view against the fake Korva server: the list, the create form with its
// name rule and file import, the editor with its byte limit, and deletion.
import assert from "node:assert/strict";
import { describe, test } from "../support/bounded.mjs";

import { resizeWindow, useHarness } from "./harness.mjs";
import { LONG_WORD, TURNING_NAME, boxOf, clickTwice, deleteAgainWhileRunning, inSight, lateListAnswer, timesSent } from "./item_views_support.mjs";
import {
  ACCOUNT_B, answerConfirm, answered, dialogCount, held, isolated, signInAgain, trackAnswers, waitForRequests,
} from "./view_support.mjs";

const LIST = "/api/file-references";

function ref(overrides = {}) {
  return { id: "r1", name: "research_prompt", display_name: "Research Prompt", description: "", file_type: "txt",
    content_size: 12, ...overrides };
}

describe("File References view", () => {
  const h = useHarness();

  async function openView(refs = [ref()]) {
    h.korva.on("GET", LIST, typeof refs === "function" ? refs : { body: refs });
    const page = await h.open({ signedIn: true });
    await page.locator('.nav-item[data-view="file-refs"]').click();
    await page.waitForFunction(() => {
      const list = document.getElementById("file-refs-list");
      return list && list.textContent.trim() !== "" && !list.textContent.includes("Loading file references...");
    });
    return page;
  }

  async function openCreate(page) {
    await page.locator("#create-file-ref-btn").click();
    await page.locator("#file-ref-create-form").waitFor();
    return page.locator("#file-ref-create-form");
  }

  async function openEditor(page, id, answer) {
    if (answer) h.korva.on("GET", `${LIST}/${encodeURIComponent(id)}`, answer);
    await page.locator(`.file-ref-edit-btn[data-id="${id}"]`).click();
    await page.locator("#file-ref-editor-text").waitFor();
  }

  const sent = (path, method) => h.korva.received(path).filter((r) => r.method === method);
  const file = (name, text) => ({ name, mimeType: "text/plain", buffer: Buffer.from(text, "utf8") });

  test("list items: type badges, sizes, reference text; a non-array answer is empty; a failed load stays", async () => {
    const refs = [
      ref({ id: "a", name: "prompt_a", display_name: "A", file_type: "txt", content_size: 1023, description: "first" }),
      ref({ id: "b", name: "notes_b", display_name: "B", file_type: "md", content_size: 1536 }),
      ref({ id: "c", name: "table_c", display_name: "C", file_type: "csv", content_size: 0 }),
      ref({ id: "d", name: "other_d", display_name: "D", file_type: "json", content_size: 1048576 }),
    ];
    let answer = { body: refs };
    const page = await openView(() => answer);
    const items = page.locator(".file-ref-item");
    const rows = [
      ["A", "prompt_a — first", "TXT", "1023 B", "rgb(100, 181, 246)"],
      ["B", "notes_b", "MD", "1.5 KB", "rgb(206, 147, 216)"],
      ["C", "table_c", "CSV", "0 B", "rgb(129, 199, 132)"],
      ["D", "other_d", "JSON", "1024.0 KB", "rgb(100, 181, 246)"],
    ];
    for (const [i, [title, line, type, size, colour]] of rows.entries()) {
      const item = items.nth(i);
      assert.equal(await item.locator(".file-ref-title").innerText(), title);
      assert.equal(await item.locator(".file-ref-line").first().innerText(), line);
      const badge = item.locator(".file-ref-type");
      assert.equal(await badge.innerText(), type);
      assert.equal(await badge.evaluate((e) => getComputedStyle(e).color), colour);
      const text = await item.innerText();
      assert.ok(text.includes(`${size} · {{file.${line.split(" ")[0]}}}`), text);
      assert.deepEqual(await item.locator("button").allInnerTexts(), ["Edit", "Delete"]);
    }
    answer = { body: { references: refs } };
    await page.locator("#refresh-file-refs-btn").click();
    await page.locator("#main-content").getByText('No file references yet. Click "Create File" to store a reusable text file.').waitFor();
    answer = { status: 503, body: { detail: "storage offline" } };
    await page.locator("#refresh-file-refs-btn").click();
    await page.locator("#main-content").getByText("Failed to load file references: storage offline").waitFor();
    await page.locator("#refresh-file-refs-btn").click();
    await h.korva.waitFor(() => sent(LIST, "GET").length === 4);
    await page.locator("#main-content").getByText("Failed to load file references: storage offline").waitFor();
    await page.context().close();
  });

  test("hostile server strings stay text in the list and the editor", async () => {
    const evil = `<img src=x onerror="window.__pwned=1">"'`;
    const page = await openView([ref({ id: `id${evil}`, name: `n${evil}`, display_name: `D${evil}`, description: `d${evil}`,
      file_type: `t${evil}`, content_size: `s${evil}` })]);
    const item = page.locator(".file-ref-item");
    const text = await item.innerText();
    for (const part of [`D${evil}`, `n${evil} — d${evil}`, `{{file.n${evil}}}`, `T${evil}`.toUpperCase()]) {
      assert.ok(text.includes(part), part);
    }
    assert.equal(await item.locator(".file-ref-delete-btn").getAttribute("data-id"), `id${evil}`);
    assert.equal(await item.locator(".file-ref-delete-btn").getAttribute("data-name"), `n${evil}`);
    h.korva.on("GET", /^\/api\/file-references\/.+/, { body: { name: `n${evil}`, display_name: `D${evil}`,
      file_type: `t${evil}`, content: `c${evil}` } });
    await item.locator(".file-ref-edit-btn").click();
    await page.locator("#file-ref-editor-text").waitFor();
    assert.equal(sent(`${LIST}/${encodeURIComponent(`id${evil}`)}`, "GET").length, 1);
    assert.equal(await page.locator("#file-ref-editor-title").innerText(), `Edit: D${evil}`);
    assert.ok((await page.locator(".file-ref-info").innerText()).includes(`Pipeline ref: {{file.n${evil}}}`));
    assert.equal(await page.locator("#file-ref-editor-text").inputValue(), `c${evil}`);
    assert.equal(await page.locator("#view-file-refs img").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.context().close();
  });

  test("create: the name rule, the body sent, required fields and the server's refusal", async () => {
    const page = await openView();
    const form = await openCreate(page);
    const name = form.locator("#file-ref-name");
    const names = [["a", false], ["ab", true], ["1abc", false], ["_ab", false], ["Abc", false], ["a-b", false],
      ["a_1_b", true], [`a${"b".repeat(63)}`, true], [`a${"b".repeat(64)}`, false]];
    for (const [value, valid] of names) {
      await name.fill(value);
      assert.equal(await name.evaluate((e) => e.checkValidity()), valid, value);
    }
    // The browser refuses the submit of an invalid name: nothing is sent.
    await name.fill("Bad Name");
    await form.locator("#file-ref-display-name").fill("Display");
    await form.locator('button[type="submit"]').click();
    assert.equal(sent(LIST, "POST").length, 0);

    // Content is sent as typed, above the limit too; the server's message lands in the error line.
    h.korva.on("POST", LIST, { status: 413, body: { detail: "Content exceeds 1 MB" } });
    await name.fill("big_file");
    await form.locator("#file-ref-display-name").fill(" Big File ");
    await form.locator("#file-ref-description").fill(" about ");
    await form.locator("#file-ref-type").selectOption("csv");
    const big = `  a,b\n${"x".repeat(1048600)}  `;
    await form.locator("#file-ref-content").evaluate((area, text) => { area.value = text; }, big);
    await form.locator('button[type="submit"]').click();
    await page.locator("#file-ref-form-error").getByText("Content exceeds 1 MB").waitFor();
    const body = sent(LIST, "POST")[0].json();
    assert.deepEqual({ ...body, content: body.content.length },
      { name: "big_file", display_name: "Big File", description: "about", file_type: "csv", content: big.length });
    assert.equal(body.content, big);

    // A display name of blanks passes the browser's check but not the form's.
    await form.locator("#file-ref-display-name").fill("   ");
    await form.locator('button[type="submit"]').click();
    await page.locator("#file-ref-form-error").getByText("Name and display name are required.").waitFor();
    assert.equal(sent(LIST, "POST").length, 1);

    h.korva.on("POST", LIST, { body: {} });
    await form.locator("#file-ref-display-name").fill("Big File");
    await form.locator('button[type="submit"]').click();
    await page.locator("#create-file-ref-section").waitFor({ state: "hidden" });
    await h.korva.waitFor(() => sent(LIST, "GET").length >= 2);
    assert.equal(sent(LIST, "GET").length, 2);
    // Reopening starts from an empty form.
    await openCreate(page);
    assert.equal(await page.locator("#file-ref-name").inputValue(), "");
    await page.context().close();
  });

  test("import into the create form: name derivation table, filled fields kept, the byte limit", async () => {
    const page = await openView();
    const cases = [
      ["Q3 Sales Plan.txt", "q3_sales_plan", "Q3 Sales Plan", "txt"],
      ["notes.markdown", "notes", "notes", "md"],
      ["data.tsv", "data", "data", "txt"],
      ["2024_plan.md", "", "2024_plan", "md"],
      ["__Weird--Name__.CSV", "weird_name", "__Weird--Name__", "csv"],
      ["x.text", "", "x", "txt"],
      ["archive.tar.md", "archive_tar", "archive.tar", "md"],
    ];
    for (const [fileName, name, display, type] of cases) {
      const form = await openCreate(page);
      await form.locator("#file-ref-type").selectOption("csv");
      page.chooseFiles(file(fileName, `content of ${fileName}`));
      await form.locator(".file-ref-import-btn").click();
      await form.locator(".file-ref-import-status").getByText(`Imported ${fileName}`).waitFor();
      assert.deepEqual([await form.locator("#file-ref-name").inputValue(), await form.locator("#file-ref-display-name").inputValue(),
        await form.locator("#file-ref-type").inputValue(), await form.locator("#file-ref-content").inputValue()],
      [name, display, type, `content of ${fileName}`], fileName);
    }
    const status = page.locator("#file-ref-create-form .file-ref-import-status");
    assert.equal(await status.evaluate((e) => getComputedStyle(e).color), "rgb(129, 199, 132)");

    // Filled fields stay; the same file can be chosen twice in a row.
    const form = await openCreate(page);
    await form.locator("#file-ref-name").fill("kept_name");
    await form.locator("#file-ref-display-name").fill("Kept");
    for (const text of ["one", "two"]) {
      page.chooseFiles(file("Other File.md", text));
      await form.locator(".file-ref-import-btn").click();
      await page.waitForFunction((t) => document.getElementById("file-ref-content").value === t, text);
    }
    assert.deepEqual([await form.locator("#file-ref-name").inputValue(), await form.locator("#file-ref-display-name").inputValue()],
      ["kept_name", "Kept"]);

    // 600,000 two-byte characters are 1,200,000 bytes: refused, nothing changes.
    page.chooseFiles(file("big.csv", "é".repeat(600000)));
    await form.locator(".file-ref-import-btn").click();
    await status.getByText("File exceeds 1 MB limit").waitFor();
    assert.equal(await status.evaluate((e) => getComputedStyle(e).color), "rgb(241, 76, 76)");
    assert.equal(await form.locator("#file-ref-content").inputValue(), "two");
    assert.equal(await form.locator("#file-ref-type").inputValue(), "md");
    await page.context().close();
  });

  test("editor: loads, counts characters, Tab inserts four spaces, saves within the byte limit", async () => {
    const page = await openView([ref({ id: "r/1", name: "prompt", display_name: "Prompt", file_type: "md" })]);
    await openEditor(page, "r/1", { body: { name: "prompt", display_name: "Prompt", file_type: "md", content: "abcdef" } });
    assert.equal(await page.locator("#file-ref-editor-title").innerText(), "Edit: Prompt");
    assert.equal((await page.locator(".file-ref-info").innerText()).replace(/\s+/g, " "),
      "Name: prompt · Type: MD · Pipeline ref: {{file.prompt}}");
    const area = page.locator("#file-ref-editor-text");
    const counter = page.locator("#file-ref-char-count");
    assert.equal(await counter.innerText(), "6 chars");
    assert.equal(await area.evaluate((e) => [getComputedStyle(e).tabSize, e.spellcheck, e.offsetHeight >= 400].join()), "4,false,true");

    await area.evaluate((e) => { e.focus(); e.setSelectionRange(1, 4); });
    await page.keyboard.press("Tab");
    assert.equal(await area.inputValue(), "a    ef");
    assert.deepEqual(await area.evaluate((e) => [e.selectionStart, e.selectionEnd, document.activeElement === e]), [5, 5, true]);
    assert.equal(await counter.innerText(), "7 chars");
    await page.keyboard.type("é");
    assert.equal(await counter.innerText(), "8 chars");

    h.korva.on("PUT", `${LIST}/r%2F1`, { body: {} });
    const status = page.locator("#file-ref-editor-status");
    const setText = (text) => area.evaluate((e, t) => {
      e.value = t;
      e.dispatchEvent(new Event("input", { bubbles: true }));
    }, text);
    const limits = [
      ["é".repeat(600000), false, "600000 chars"],
      ["x".repeat(1048577), false, "1048577 chars"],
      ["x".repeat(1048576), true, "1048576 chars"],
    ];
    for (const [text, accepted, count] of limits) {
      const before = sent(`${LIST}/r%2F1`, "PUT").length;
      await setText(text);
      assert.equal(await counter.innerText(), count);
      await page.locator("#save-file-ref-btn").click();
      if (accepted) {
        await status.getByText("Saved successfully").waitFor();
        assert.equal(sent(`${LIST}/r%2F1`, "PUT").at(-1).json().content, text);
      } else {
        await status.getByText("Error: File exceeds 1 MB limit").waitFor();
        assert.equal(sent(`${LIST}/r%2F1`, "PUT").length, before);
      }
    }
    // The status is shown before the reload's request goes out.
    await h.korva.waitFor(() => sent(LIST, "GET").length >= 2);
    assert.equal(sent(LIST, "GET").length, 2, "a save reloads the list");

    h.korva.on("PUT", `${LIST}/r%2F1`, { status: 500, body: { detail: "disk full" } });
    await setText("kept text");
    await page.locator("#save-file-ref-btn").click();
    await status.getByText("Save failed: disk full").waitFor();
    assert.equal(await area.inputValue(), "kept text");

    // Import replaces the whole text; a too-large file changes nothing.
    page.chooseFiles(file("new.txt", "from file"));
    await page.locator("#file-ref-editor-container .file-ref-import-btn").click();
    await page.locator("#file-ref-editor-container .file-ref-import-status").getByText("Imported new.txt").waitFor();
    assert.deepEqual([await area.inputValue(), await counter.innerText()], ["from file", "9 chars"]);
    page.chooseFiles(file("big.txt", "ü".repeat(600000)));
    await page.locator("#file-ref-editor-container .file-ref-import-btn").click();
    await page.locator("#file-ref-editor-container .file-ref-import-status").getByText("File exceeds 1 MB limit").waitFor();
    assert.equal(await area.inputValue(), "from file");

    // A failed load says so in the section.
    await page.locator("#close-file-ref-editor-btn").click();
    h.korva.on("GET", `${LIST}/r%2F1`, { status: 404, body: { detail: "no such file" } });
    await page.locator(".file-ref-edit-btn").click();
    await page.locator("#file-ref-editor-container").getByText("Failed to load file: no such file").waitFor();
    await page.context().close();
  });

  test("the editor belongs to no reference while another one loads, and a late answer cannot take it over", async () => {
    const page = await openView([ref({ id: "a", name: "alpha" }), ref({ id: "b", name: "beta" })]);
    h.korva.on("PUT", /^\/api\/file-references\//, { body: {} });
    await openEditor(page, "a", { body: { name: "alpha", display_name: "Alpha", file_type: "txt", content: "alpha text" } });
    // Answers held until the test lets them go; the page counts the calls that settled.
    const held = (content) => {
      let release;
      const gate = new Promise((resolve) => { release = resolve; });
      return { release, reply: async () => { await gate; return { body: { name: content, display_name: content, file_type: "txt", content } }; } };
    };
    await page.evaluate(() => {
      const api = window.fileReferencesManager.api;
      const request = api.request.bind(api);
      window.__settled = 0;
      api.request = (...args) => request(...args).finally(() => { window.__settled += 1; });
    });
    const settled = (n) => page.waitForFunction((count) => window.__settled >= count, n);

    const b = held("beta text");
    h.korva.on("GET", `${LIST}/b`, b.reply);
    await page.locator('.file-ref-edit-btn[data-id="b"]').click();
    await page.locator("#file-ref-editor-container").getByText("Loading...").waitFor();
    assert.equal(await page.evaluate(() => window.fileReferencesManager._editingFileRefId), null);
    await page.locator("#save-file-ref-btn").click();
    b.release();
    await settled(1);
    await page.waitForFunction(() => document.getElementById("file-ref-editor-text")?.value === "beta text");

    // a asked again, then b again: a's answer arrives last and is ignored.
    const lateA = held("late alpha");
    h.korva.on("GET", `${LIST}/a`, lateA.reply);
    h.korva.on("GET", `${LIST}/b`, { body: { name: "beta", display_name: "Beta", file_type: "txt", content: "beta again" } });
    await page.locator('.file-ref-edit-btn[data-id="a"]').click();
    await h.korva.waitFor(() => sent(`${LIST}/a`, "GET").length === 2);
    await page.locator('.file-ref-edit-btn[data-id="b"]').click();
    await settled(2);
    lateA.release();
    await settled(3);
    assert.equal(await page.locator("#file-ref-editor-text").inputValue(), "beta again");
    assert.equal(await page.evaluate(() => window.fileReferencesManager._editingFileRefId), "b");
    await page.locator("#save-file-ref-btn").click();
    await page.locator("#file-ref-editor-status").getByText("Saved successfully").waitFor();
    assert.equal(sent(`${LIST}/a`, "PUT").length, 0);
    assert.deepEqual(sent(`${LIST}/b`, "PUT").map((r) => r.json()), [{ content: "beta again" }]);
    await page.context().close();
  });

  test("delete: the shared question, its answers, only the editor of the deleted one closed, a failure alerted, one request after a refresh", async () => {
    const page = await openView([ref({ id: "a/1", name: "alpha" }), ref({ id: "b", name: "beta" }), ref({ id: "c", name: "gamma" })]);
    await page.locator("#refresh-cache-btn").click();
    await h.korva.waitFor(() => sent(LIST, "GET").length === 2);
    await page.locator(".file-ref-item").first().waitFor();
    await openEditor(page, "b", { body: { name: "beta", display_name: "Beta", file_type: "txt", content: "b" } });
    h.korva.on("DELETE", /^\/api\/file-references\//, { body: {} });

    await page.locator('.file-ref-delete-btn[data-id="a/1"]').click();
    const modal = page.locator("#delete-confirm-modal");
    await modal.waitFor();
    assert.equal(await page.locator("#delete-confirm-title").innerText(), "Delete File Reference");
    // The token is written as the user copies it: no mark inside it.
    const message = await page.locator("#delete-confirm-message").innerText();
    assert.equal(message, `Delete file reference "${isolated("alpha")}"? Any pipelines using ${isolated("{{file.alpha}}")} will fail.`);
    assert.ok(message.includes("{{file.alpha}}"), message);
    assert.equal(await page.locator("#delete-confirm-ok").innerText(), "Delete");
    await page.locator("#delete-confirm-cancel").click();
    assert.equal(sent(`${LIST}/a%2F1`, "DELETE").length, 0);
    assert.equal(await page.locator("#file-ref-editor-section").isVisible(), true);

    // Deleting another reference leaves the editor and what was typed into it.
    await page.locator("#file-ref-editor-text").fill("typed into beta");
    await page.locator('.file-ref-delete-btn[data-id="a/1"]').click();
    assert.equal((await answerConfirm(page, true)).title, "Delete File Reference");
    await h.korva.waitFor(() => sent(LIST, "GET").length === 3);
    assert.equal(sent(`${LIST}/a%2F1`, "DELETE").length, 1);
    assert.equal(await page.locator("#file-ref-editor-section").isVisible(), true);
    assert.equal(await page.locator("#file-ref-editor-text").inputValue(), "typed into beta");

    // Deleting the one it shows asks before its typed text goes; kept, nothing is deleted.
    await page.locator('.file-ref-delete-btn[data-id="b"]').click();
    await answerConfirm(page, true);
    await page.waitForFunction(() => document.getElementById("delete-confirm-title").textContent === "Discard Changes"
      && !document.getElementById("delete-confirm-modal").classList.contains("hidden"));
    await answerConfirm(page, false);
    await page.locator("#delete-confirm-modal").waitFor({ state: "hidden" });
    assert.equal(sent(`${LIST}/b`, "DELETE").length, 0);
    assert.equal(await page.locator("#file-ref-editor-text").inputValue(), "typed into beta");
    await page.locator('.file-ref-delete-btn[data-id="b"]').click();
    await answerConfirm(page, true);
    await page.waitForFunction(() => document.getElementById("delete-confirm-title").textContent === "Discard Changes"
      && !document.getElementById("delete-confirm-modal").classList.contains("hidden"));
    await answerConfirm(page, true);
    await page.locator("#file-ref-editor-section").waitFor({ state: "hidden" });
    assert.equal(sent(`${LIST}/b`, "DELETE").length, 1);
    await h.korva.waitFor(() => sent(LIST, "GET").length === 4);

    // Unchanged, it closes with its reference without a second question; a refused deletion leaves it open.
    await openEditor(page, "c", { body: { name: "gamma", display_name: "Gamma", file_type: "txt", content: "c" } });
    h.korva.on("DELETE", /^\/api\/file-references\//, { status: 403, body: { detail: "not yours" } });
    page.dialogAnswers.push(true);
    await page.locator('.file-ref-delete-btn[data-id="c"]').click();
    await page.locator("#delete-confirm-ok").click();
    await dialogCount(page, 1);
    assert.deepEqual(page.dialogs.map((d) => d.message), ["Failed to delete: not yours"]);
    assert.equal(await page.locator("#file-ref-editor-section").isVisible(), true);
    h.korva.on("DELETE", /^\/api\/file-references\//, { body: {} });
    await page.locator('.file-ref-delete-btn[data-id="c"]').click();
    await answerConfirm(page, true);
    await page.locator("#file-ref-editor-section").waitFor({ state: "hidden" });
    assert.equal(sent(`${LIST}/c`, "DELETE").length, 2);
    await page.context().close();
  });
  // ----- what a sign-in, an item and a click own -----

  test("after sign-out and another sign-in nothing of the former account's editor or form is left", async () => {
    const cases = [
      { why: "the editor with the reference's text", open: async (page) => {
        await openEditor(page, "r1", { body: { name: "research_prompt", display_name: "A's Prompt", file_type: "txt", content: "A's secret text" } });
      }, section: "#file-ref-editor-section" },
      { why: "the create form with typed content", open: async (page) => {
        const form = await openCreate(page);
        await form.locator("#file-ref-content").fill("A's draft text");
      }, section: "#create-file-ref-section", typed: true },
    ];
    for (const c of cases) {
      const page = await openView();
      await c.open(page);
      await signInAgain(h, page, { as: ACCOUNT_B, discard: c.typed });
      await page.locator('.nav-item[data-view="file-refs"]').click();
      await page.locator(".file-ref-item").waitFor();
      assert.equal(await page.locator(c.section).isVisible(), false, c.why);
      const left = await page.evaluate(() => ["file-ref-editor-container", "file-ref-form-container", "file-ref-editor-title"]
        .map((id) => document.getElementById(id).textContent).join("|"));
      assert.ok(!left.includes("A's"), `${c.why}: ${left}`);
      await page.context().close();
    }
  });

  test("a late list answer of a manager the shell dropped draws nothing", async () => {
    for (const renew of ["sign-in", "refresh"]) {
      const seen = await lateListAnswer(h, { renew, view: "file-refs", path: LIST, titles: ".file-ref-title",
        open: (page) => page.click('.nav-item[data-view="file-refs"]'),
        items: () => window.fileReferencesManager.fileRefs.map((r) => r.id),
        former: [ref({ id: "old", display_name: "Former answer" })], current: [ref({ id: "new", display_name: "Current answer" })] });
      assert.deepEqual(seen, { titles: ["Current answer"], items: ["new"], errors: [] }, renew);
      h.reset();
    }
  });

  test("an answer without the file's text opens no editor, so Save cannot write an empty text over it", async () => {
    const page = await openView();
    for (const reply of [{ status: 204 }, { body: { name: "research_prompt", display_name: "R", file_type: "txt" } }, { body: [] }]) {
      h.korva.on("GET", `${LIST}/r1`, reply);
      await page.locator(".file-ref-edit-btn").click();
      await page.locator("#file-ref-editor-container")
        .getByText("Failed to load file: the server's answer holds no file content").waitFor();
      assert.equal(await page.locator("#file-ref-editor-text").count(), 0, JSON.stringify(reply));
      await page.locator("#save-file-ref-btn").click();
    }
    assert.equal(sent(`${LIST}/r1`, "PUT").length, 0);
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });

  test("a save answered after another reference opened shows nothing in that one's editor", async () => {
    const page = await openView([ref({ id: "a", name: "alpha" }), ref({ id: "b", name: "beta" })]);
    await trackAnswers(page);
    await openEditor(page, "a", { body: { name: "alpha", display_name: "Alpha", file_type: "txt", content: "alpha text" } });
    const save = held({ body: {} });
    h.korva.on("PUT", `${LIST}/a`, save.reply);
    await page.locator("#save-file-ref-btn").click();
    await waitForRequests(h, "PUT", `${LIST}/a`);
    await openEditor(page, "b", { body: { name: "beta", display_name: "Beta", file_type: "txt", content: "beta text" } });
    save.release();
    await answered(page, `${LIST}/a`, 2);
    assert.equal(await page.locator("#file-ref-editor-status").innerText(), "");
    assert.equal(await page.locator("#file-ref-editor-title").innerText(), "Edit: Beta");
    assert.equal(sent(`${LIST}/b`, "PUT").length, 0);
    await page.context().close();
  });

  test("double clicks: each action runs once while its request is in flight", async () => {
    const cases = [
      { why: "Create", method: "POST", path: LIST, reply: { delay: 300, body: {} }, act: async (page) => {
        const form = await openCreate(page);
        await form.locator("#file-ref-name").fill("new_ref");
        await form.locator("#file-ref-display-name").fill("New");
        await clickTwice(page, '#file-ref-create-form button[type="submit"]');
      } },
      { why: "Save", method: "PUT", path: `${LIST}/r1`, reply: { delay: 300, body: {} }, act: async (page) => {
        await openEditor(page, "r1", { body: { name: "research_prompt", display_name: "R", file_type: "txt", content: "x" } });
        await clickTwice(page, "#save-file-ref-btn");
      } },
      { why: "Delete, clicked again while its request runs", method: "DELETE", path: `${LIST}/r1`, reply: { delay: 300, body: {} },
        act: (page) => deleteAgainWhileRunning(page, ".file-ref-delete-btn") },
    ];
    const seen = await timesSent(h, { open: () => openView(), view: "file-refs", cases });
    assert.deepEqual(seen, cases.map((c) => ({ why: c.why, sent: 1, alerts: 0, errors: 0 })));
  });

  test("long and right-to-left names: the row wraps, names are isolated, the question too", async () => {
    const page = await openView([ref({ id: "long", display_name: LONG_WORD, description: LONG_WORD }),
      ref({ id: "rtl", name: TURNING_NAME, display_name: TURNING_NAME })]);
    await resizeWindow(page, { width: 1000, height: 800 });
    for (const label of ["Edit", "Delete"]) {
      const box = await boxOf(page, `.file-ref-item[data-file-ref-id="long"] button:text-is("${label}")`);
      assert.ok(box.right <= box.width, `${label} ends at x = ${box.right}`);
    }
    assert.deepEqual(await page.$$eval(".file-ref-title bdi", (names) => names.map((name) => name.textContent)), [LONG_WORD, TURNING_NAME]);
    await page.locator('.file-ref-delete-btn[data-id="rtl"]').click();
    const { message } = await answerConfirm(page, false);
    assert.equal(message, `Delete file reference "${isolated(TURNING_NAME)}"? Any pipelines using ${isolated(`{{file.${TURNING_NAME}}}`)} will fail.`);
    await page.context().close();
  });

  test("the create form and the opened editor are brought into view", async () => {
    const refs = Array.from({ length: 30 }, (_, i) => ref({ id: `r${i}`, name: `ref_${i}`, display_name: `Reference ${i}` }));
    const page = await openView(refs);
    await resizeWindow(page, { width: 1000, height: 800 });
    await openCreate(page);
    assert.ok(inSight(await boxOf(page, "#create-file-ref-section")), "the create form");
    await openEditor(page, "r0", { body: { name: "ref_0", display_name: "Reference 0", file_type: "txt", content: "text" } });
    assert.ok(inSight(await boxOf(page, "#file-ref-editor-section")), "the editor");
    await page.context().close();
  });
});
