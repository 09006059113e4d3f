// The page's kit: the helpers and machines every view shares. The file is one sealed scope in
// parts, each sealed in its own: a part hands the others only its machines, and the file
// publishes nothing but its thirteen machines, on window (see "publishing the machines"), so a
// name used inside it never clashes with a later script's.
//
// | Part                         | Machines it publishes              | What it holds                                   |
// |------------------------------|------------------------------------|-------------------------------------------------|
// | 1. the kit                   | VykUtils (escaping to isolate)     | escaping, path segments, lists, dates, formats, |
// |                              |                                    | badges, icons, diff tables, log lines, reveal   |
// | 2. the cell words            | VykUtils (cellText, keepCellWords, | table cells that break their text at spaces     |
// |                              | keptCell)                          | only                                            |
// | 3. the view convention       | VykLifetime, VykEvents,            | the five-minute lifetime, delegated listeners,  |
// |                              | VykAnswers, ListManager            | answers tied to what asked, the list managers   |
// | 4. the focus                 | VykFocus, VykFocusKeeper,          | where the focus goes when what holds it goes,   |
// |                              | VykInView, VykUtils (isTabKey,     | across a redraw, the focused control in view,   |
// |                              | focusables, focusFirst, moveFocus) | every focus the page moves                      |
// | 5. keys and busy controls    | VykBusy, VykActions                | busy controls, one run of an action at a time,  |
// |                              |                                    | role buttons' keys, held keys                   |
// | 6. dialogs                   | VykDialog                          | focus kept in a dialog, Escape, typed text kept |
// | 7. scroll boxes              | VykScrollBoxes                     | boxes that scroll their content take the focus  |
// | 8. the announcer             | VykAnnouncer                       | results, failures and notices told to assistive |
// |                              |                                    | technology once, through live regions           |
// | publishing the machines      | all thirteen                       | VykUtils made of parts 1, 2 and 4, on window    |
// | the listeners and observers  |                                    | every listener and observer of the file, in the |
// |                              |                                    | order they are installed                        |
(() => {
// ---------- 1. the kit ----------

// Escaping and the small formatting and badge renderers. Everything that returns markup escapes
// the values it places into it, so a view can pass server data straight through.
const kit = (() => {
  // The colours of badges, icons and log levels are classes of styles.css (over its variables);
  // these tables only say which values have a class of their own.
  const VYK_STATUS_KINDS = new Set(["completed", "running", "failed", "cancelled", "pending", "paused_approval", "never_run"]);

  const VYK_STATUS_LABELS = {
    paused_approval: "awaiting approval",
    never_run: "never run",
  };

  const VYK_TRIGGER_KINDS = new Set(["manual", "scheduled", "webhook", "file_upload"]);

  const VYK_OPERATION_KINDS = new Set(["create", "insert", "update", "delete"]);

  const VYK_LOG_LEVELS = { error: "error", warn: "warn", warning: "warn", info: "info", debug: "debug" };

  const VYK_STEP_ICONS = {
    completed: "\u2713",
    running: "\u25CF",
    failed: "\u2717",
    cancelled: "\u2298",
    skipped: "\u2212",
  };

  const VYK_EMPTY_ICON = "\u25CB";

  // The class suffix of a value that has one, else "other".
  function vykKind(kinds, value) {
    const key = String(value ?? "");
    return kinds.has(key) ? key.replace(/_/g, "-") : "other";
  }

  function badge(label, kind) {
    return `<span class="badge ${kind}">${kit.escapeHtml(label)}</span>`;
  }

  function logLevelKind(level) {
    const key = String(level ?? "").toLowerCase();
    return Object.hasOwn(VYK_LOG_LEVELS, key) ? VYK_LOG_LEVELS[key] : "other";
  }

  // A status icon is read as the status it shows, never as its glyph.
  function icon(glyph, kind, className, status) {
    const pulse = kind === "running" ? " running" : "";
    const key = String(status ?? "");
    const words = Object.hasOwn(VYK_STATUS_LABELS, key) ? VYK_STATUS_LABELS[key] : key.replace(/_/g, " ");
    const read = words ? `role="img" aria-label="${kit.escapeHtml(words)}"` : 'aria-hidden="true"';
    return `<span class="${className} icon-${kind}${pulse}" ${read}>${glyph}</span>`;
  }

  const kit = {
    escapeHtml(value) {
      if (value === null || value === undefined) return "";
      return String(value)
        .replace(/&/g, "&amp;")
        .replace(/</g, "&lt;")
        .replace(/>/g, "&gt;")
        .replace(/"/g, "&quot;")
        .replace(/'/g, "&#39;");
    },

    // One identifier as one percent-encoded path segment. An empty, "." or ".." identifier would
    // change which path is asked for, so it is refused before anything is sent.
    pathSegment(value) {
      const text = value === null || value === undefined ? "" : String(value);
      if (text === "" || text === "." || text === "..") {
        throw new Error(`Invalid identifier "${text}"`);
      }
      return encodeURIComponent(text);
    },

    // A JSON object, the shape of every entry of the server's lists of items.
    isRecord(value) {
      return value !== null && typeof value === "object" && !Array.isArray(value);
    },

    // The list of an answer that is either the list itself or an object holding it under `key`;
    // anything else is an empty list. Every list answer of the views comes through here, so an
    // entry that is not an item (null, a number, a text, a list) is left out in this one place and
    // the good entries beside it are still drawn. A list of names passes its own `isEntry`.
    listFrom(answer, key, isEntry = kit.isRecord) {
      const inner = answer && typeof answer === "object" && !Array.isArray(answer) ? answer[key] : undefined;
      const list = Array.isArray(answer) ? answer : inner;
      return Array.isArray(list) ? list.filter((entry) => isEntry(entry)) : [];
    },

    // A record's field that the view maps over or measures, as a list: the field when it is one,
    // else an empty list. A record is drawn with what it holds, so a field of another type (a text
    // where a list belongs) counts as missing rather than stopping the whole list from drawing.
    listOf(value) {
      return Array.isArray(value) ? value : [];
    },

    // A Date for a server time: numbers are Unix seconds, anything else a date text; null when
    // there is none or it is no date.
    toDate(value) {
      if (value === null || value === undefined || value === "") return null;
      const date = typeof value === "number" ? new Date(value * 1000) : new Date(value);
      return Number.isNaN(date.getTime()) ? null : date;
    },

    formatTimestamp(value) {
      const date = kit.toDate(value);
      return date ? date.toLocaleString() : "-";
    },

    formatDuration(seconds) {
      if (seconds === null || seconds === undefined) return "-";
      const total = Math.round(Number(seconds));
      if (!Number.isFinite(total)) return "-";
      if (total < 60) return `${total}s`;
      if (total < 3600) return `${Math.floor(total / 60)}m ${total % 60}s`;
      return `${Math.floor(total / 3600)}h ${Math.floor((total % 3600) / 60)}m`;
    },

    formatFileSize(bytes) {
      if (bytes === null || bytes === undefined) return "";
      const size = Number(bytes);
      if (size < 1024) return `${size} B`;
      if (size < 1048576) return `${(size / 1024).toFixed(1)} KB`;
      return `${(size / 1048576).toFixed(1)} MB`;
    },

    skeleton(count = 3) {
      let html = "";
      for (let i = 0; i < count; i += 1) {
        html += `<div class="skeleton skeleton-block" style="animation-delay: ${(i * 0.1).toFixed(1)}s"></div>`;
      }
      return html;
    },

    statusBadge(status) {
      const key = String(status ?? "");
      const label = Object.hasOwn(VYK_STATUS_LABELS, key) ? VYK_STATUS_LABELS[key] : status;
      return badge(label, `status-badge status-${vykKind(VYK_STATUS_KINDS, key)}`);
    },

    triggerBadge(trigger) {
      return badge(trigger, `trigger-badge trigger-${vykKind(VYK_TRIGGER_KINDS, trigger)}`);
    },

    operationBadge(operation) {
      return badge(operation, `operation-badge operation-${vykKind(VYK_OPERATION_KINDS, operation)}`);
    },

    // The colour of a log level, as styles.css defines it.
    logLevelColor(level) {
      const name = `--log-${logLevelKind(level)}`;
      return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    },

    stepIcon(status) {
      const key = String(status ?? "");
      if (Object.hasOwn(VYK_STEP_ICONS, key)) return icon(VYK_STEP_ICONS[key], key, "step-icon", key);
      return icon(VYK_EMPTY_ICON, "empty", "step-icon", key);
    },

    runStatusIcon(status) {
      const key = String(status ?? "");
      if (key === "pending") return icon("\u25CF", "pending", "run-status-icon", key);
      if (key === "paused_approval") return icon("\u26A0", "paused-approval", "run-status-icon", key);
      if (Object.hasOwn(VYK_STEP_ICONS, key)) return icon(VYK_STEP_ICONS[key], key, "run-status-icon", key);
      return icon(VYK_EMPTY_ICON, "empty", "run-status-icon", key);
    },

    renderDiffTable(title, rows, background, border) {
      if (!Array.isArray(rows) || rows.length === 0) return "";
      const esc = kit.escapeHtml;
      const first = rows[0] && typeof rows[0] === "object" ? rows[0] : {};
      const columns = Object.keys(first);
      const head = columns.map((column) => `<th>${esc(column)}</th>`).join("");
      const body = rows.map((row) => {
        const record = row && typeof row === "object" ? row : {};
        const cells = columns.map((column) => {
          const text = esc(VykUtils.cellText(record[column]));
          return `<td title="${text}">${text}</td>`;
        }).join("");
        return `<tr>${cells}</tr>`;
      }).join("");
      const style = `background: ${esc(background)}; border: 1px solid ${esc(border)};`;
      return `<div class="diff-table-title">${esc(title)}</div>`
        + `<div class="diff-table-wrap" style="${style}">`
        + `<table class="diff-table"><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table></div>`;
    },

    formatLogLine(entry) {
      const esc = kit.escapeHtml;
      const record = entry && typeof entry === "object" ? entry : {};
      const parts = [];
      const when = kit.toDate(record.timestamp ?? record.created_at);
      if (when) parts.push(`<span class="log-time">${esc(when.toLocaleTimeString())}</span>`);
      if (record.level !== null && record.level !== undefined && record.level !== "") {
        const level = String(record.level).toUpperCase().padEnd(5, " ");
        parts.push(`<span class="log-level log-${logLevelKind(record.level)}">[${esc(level)}]</span>`);
      }
      parts.push(`<span class="log-message">${esc(record.message)}</span>`);
      return `<div class="log-line">${parts.join(" ")}</div>`;
    },

    fileIcon(type) {
      const name = String(type || "txt").toLowerCase();
      // The type also names a class: only letters, digits, "-" and "_" may form one.
      const cls = name.replace(/[^a-z0-9_-]/g, "");
      return `<span class="file-type-badge${cls ? ` file-type-${cls}` : ""}">${kit.escapeHtml(name)}</span>`;
    },

    // New output, an opened editor or a form is brought into view, the same way in every view.
    reveal(element) {
      const target = typeof element === "string" ? document.getElementById(element) : element;
      target?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
    },

    // A server or user text set into a sentence as plain text (a dialog's message, an alert): its
    // direction marks cannot turn the words around it.
    isolate(value) {
      return `\u2068${value ?? ""}\u2069`;
    },
  };

  return kit;
})();

// ---------- 2. the cell words ----------

// A table cell breaks its text at spaces only. Left alone, the browser also cuts a value after
// a hyphen ("SO-" / "104220") or a question mark, or before a bracket, and the content's
// wrap-anywhere rule lets a column shrink below its words.
const cellWords = (() => {
  // The spaces a line of a table cell may break at; a no-break space stays inside its word.
  const VYK_CELL_SPACES = /([ \t\n\r\f]+)/;
  const VYK_SEVERAL_WORDS = /[^ \t\n\r\f][ \t\n\r\f]+[^ \t\n\r\f]/;
  // Text in which Chromium and WebKit find no break chance but its spaces: Latin, Greek and
  // Cyrillic letters, digits, marks, no-break spaces and hyphens, and ASCII punctuation but for
  // the hyphen, the question mark (a line may break after them) and the opening brackets (before
  // which it may break after other punctuation, as in "):(" or "=[").
  const VYK_NO_BREAK_CHANCE = /^[\p{Script=Latin}\p{Script=Greek}\p{Script=Cyrillic}\p{M}\p{Nd} \t\n\r\f\u00a0\u202f\u2011!"#$%&'*+,./:;=>@\\\]^_`|}~)]*$/u;
  // A word whose only other break chances are those ASCII ones, and one of them with the
  // characters on either side, which a joint holds together.
  const VYK_ASCII_BREAKS = /^[\p{Script=Latin}\p{Script=Greek}\p{Script=Cyrillic}\p{M}\p{Nd}\u00a0\u202f\u2011!-/:-@[-`{-~]*$/u;
  const VYK_ASCII_BREAK = /.?[-?([{<]+.?/gsu;
  // Longer joints would leave a long word no room to give way.
  const VYK_JOINT_MAX = 8;
  // A letter of a script written right to left; the first and the last letter of a word. A piece
  // holding a whole word (an inline block) is one object of no direction of its own to the
  // bidirectional order of its line, so right-to-left words would stand left to right: in a cell
  // that holds right-to-left letters, each piece is flanked by a mark of the direction of its
  // letter at that end, and the words take the order the same text has when drawn plainly.
  const VYK_RTL_LETTER = /(?=\p{L})[\p{Script=Hebrew}\p{Script=Arabic}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Samaritan}\p{Script=Mandaic}\p{Script=Adlam}\p{Script=Hanifi_Rohingya}\p{Script=Yezidi}\p{Script=Mende_Kikakui}]/u;
  const VYK_FIRST_LETTER = /\p{L}/u;
  const VYK_LAST_LETTER = /\p{L}(?=\P{L}*$)/u;
  const VYK_LTR_MARK = "\u200e";
  const VYK_RTL_MARK = "\u200f";

  // A cell's text but for its buttons' labels, which are the page's own.
  function textBesideButtons(cell) {
    let text = "";
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      text += node.parentElement.closest("button") ? " " : node.data;
    }
    return text;
  }

  // marked: the cell holds right-to-left letters, so its pieces take marks (VYK_RTL_LETTER).
  function holdBreakChances(cell, marked) {
    const texts = [];
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      // A button's label is the page's own and lays itself out; a cell inside the cell and a
      // text held already are left to their own turn.
      const parent = node.parentElement;
      if (VYK_NO_BREAK_CHANCE.test(node.data) || parent.closest("td, th") !== cell) continue;
      if (!parent.closest("button, .cell-word, .cell-joint")) texts.push(node);
    }
    for (const text of texts) {
      const parts = text.data.split(VYK_CELL_SPACES).flatMap((word) => wordParts(word));
      text.replaceWith(...parts.flatMap(([kind, part]) => {
        if (!kind) return [part];
        const [before, after] = pieceMarks(kind, part, marked);
        return [before, cellPiece(kind, part), after].filter((piece) => piece !== "");
      }));
    }
  }

  // A word (or the spaces between words) as [class, text] parts: a class for the text that holds
  // a break chance, null for the rest.
  function wordParts(word) {
    if (VYK_NO_BREAK_CHANCE.test(word)) return [[null, word]];
    const found = VYK_ASCII_BREAKS.test(word) ? joints(word) : null;
    if (!found) return [["cell-word", word]];
    const parts = [];
    let at = 0;
    for (const [start, end] of found) {
      if (start > at) parts.push([null, word.slice(at, start)]);
      parts.push(["cell-joint", word.slice(start, end)]);
      at = end;
    }
    if (at < word.length) parts.push([null, word.slice(at)]);
    return parts;
  }

  // Where the word's break chances are, each with its neighbours, as [start, end) spans; joints
  // that touch are one, as a break may fall between them. Null when one would be too long.
  function joints(word) {
    const spans = [];
    for (const match of word.matchAll(VYK_ASCII_BREAK)) {
      const start = match.index;
      const end = start + match[0].length;
      const last = spans[spans.length - 1];
      if (last && last[1] === start) last[1] = end;
      else spans.push([start, end]);
    }
    return spans.every(([start, end]) => end - start <= VYK_JOINT_MAX) ? spans : null;
  }

  // The marks before and after a piece holding a whole word, in a cell of right-to-left letters:
  // each of the direction of the word's letter at that end. A joint is inline text and needs none.
  function pieceMarks(kind, word, marked) {
    if (!marked || kind !== "cell-word") return ["", ""];
    const first = VYK_FIRST_LETTER.exec(word);
    if (!first) return ["", ""];
    const last = VYK_LAST_LETTER.exec(word);
    const mark = (letter) => (VYK_RTL_LETTER.test(letter) ? VYK_RTL_MARK : VYK_LTR_MARK);
    return [mark(first[0]), mark(last[0])];
  }

  function cellPiece(className, text) {
    const piece = document.createElement("span");
    piece.className = className;
    piece.textContent = text;
    return piece;
  }

  return {
    // The text of one table cell: objects as JSON, missing values empty.
    cellText(value) {
      if (value === null || value === undefined) return "";
      if (typeof value === "object") return JSON.stringify(value);
      return String(value);
    },

    // The tables under root take the class cell-words, whose cells never shrink below a word and
    // break one only when it alone is wider than the table's box (styles.css). Most words need
    // nothing more, so a large table costs little more than without the rule: only a break chance
    // other than a space is held, by a joint around it (.cell-joint) or, where the browser's break
    // chances are not known, by a piece holding the whole word (.cell-word). A table written with
    // keptCell (data-words-kept) has its cells held already.
    keepCellWords(root) {
      for (const table of root.querySelectorAll("table")) table.classList.add("cell-words");
      for (const cell of root.querySelectorAll(":is(td, th):not([data-words-kept] *)")) {
        const text = cell.querySelector("button") ? textBesideButtons(cell) : cell.textContent;
        if (VYK_SEVERAL_WORDS.test(text)) cell.classList.add("cell-several-words");
        if (!VYK_NO_BREAK_CHANCE.test(text)) holdBreakChances(cell, VYK_RTL_LETTER.test(text));
      }
    },

    // The markup of a cell (tag td or th) holding text, kept as keepCellWords keeps it: the markup
    // of a large table costs less than holding its cells once they are in the document.
    keptCell(tag, text) {
      const esc = VykUtils.escapeHtml;
      // A cell of several words keeps a reading width once its table has to scroll anyway.
      const several = VYK_SEVERAL_WORDS.test(text) ? ' class="cell-several-words"' : "";
      if (VYK_NO_BREAK_CHANCE.test(text)) return `<${tag}${several}>${esc(text)}</${tag}>`;
      const marked = VYK_RTL_LETTER.test(text);
      const parts = text.split(VYK_CELL_SPACES).flatMap((word) => wordParts(word));
      const html = parts.map(([kind, part]) => {
        if (!kind) return esc(part);
        const [before, after] = pieceMarks(kind, part, marked);
        return `${before}<span class="${kind}">${esc(part)}</span>${after}`;
      }).join("");
      return `<${tag}${several}>${html}</${tag}>`;
    },
  };
})();

// ---------- 3. the view convention ----------

// What every view is built on: the one lifetime of a load, the delegated listeners bound once,
// answers that belong to what asked for them, and the manager of a list view.
const { VykLifetime, VykEvents, VykAnswers, ListManager } = (() => {
  // The one lifetime of the shell's cache entries and of a list view's load. Time is read from
  // Date.now, so tests move the page clock instead of waiting.
  const VykLifetime = {
    MS: 5 * 60 * 1000,

    // A list view loaded less than the lifetime ago is shown as it is, costing no request.
    isFresh(stamp, lifetime = VykLifetime.MS) {
      return Date.now() - stamp < lifetime;
    },

    // A cache entry is served up to and including the lifetime's last millisecond.
    hasExpired(stamp, lifetime = VykLifetime.MS) {
      return Date.now() - stamp > lifetime;
    },
  };

  // A view's delegated listeners, bound once per page life. A table maps event types to actions;
  // an action is found on the nearest element from the event's target up to the root whose
  // `data-action` names it, or (for the ids the markup fixes) under the key "#" + its id. The
  // action is called with the view's current owner, the element and the event; without an owner
  // (signed out, or between managers) nothing runs, and a submit is still kept from navigating.
  const VykEvents = {
    _bound: new Set(),

    bind(key, root, table, owner) {
      if (VykEvents._bound.has(key)) return;
      const element = typeof root === "string" ? document.getElementById(root) : root;
      if (!element) return;
      VykEvents._bound.add(key);
      for (const [type, actions] of Object.entries(table)) {
        element.addEventListener(type, (event) => VykEvents._dispatch(event, element, actions, owner));
      }
    },

    _dispatch(event, root, actions, owner) {
      const found = VykEvents._find(event.target, root, actions);
      if (!found) return;
      if (event.type === "submit") event.preventDefault();
      const current = owner();
      if (!current) return;
      found.action(current, found.element, event);
    },

    _find(target, root, actions) {
      const stop = root === document ? null : root.parentNode;
      for (let element = target instanceof Element ? target : null; element && element !== stop;
        element = element.parentElement) {
        const name = element.dataset?.action;
        if (name && Object.hasOwn(actions, name)) return { action: actions[name], element };
        if (element.id && Object.hasOwn(actions, `#${element.id}`)) return { action: actions[`#${element.id}`], element };
      }
      return null;
    },
  };

  // Ties each request to what it was made for: the owner's life (a manager the shell still holds,
  // the sign-in it was made under) and a slot (the list, or the panel of the one item shown). A
  // newer request for the same slot, `drop` of the slot, or the end of the owner's life makes an
  // earlier answer stale: it is neither drawn nor kept, and neither is its failure. So is the
  // failure of a call whose sign-in ended (its client's refusal, VykSignInEndedError).
  class VykAnswers {
    constructor(isLive) {
      this._isLive = isLive;
      this._slots = new Map();
      this._closed = false;
    }

    // Runs `request` for `slot`; resolves with { value }, { error } or { stale: true }.
    async fetch(slot, request) {
      const ticket = this.begin(slot);
      try {
        const value = await request();
        return ticket.current() ? { value } : { stale: true };
      } catch (error) {
        return ticket.current() && !error?.stale ? { error } : { stale: true };
      }
    }

    // A ticket for a request of `slot`, for code that awaits several steps itself.
    begin(slot) {
      const generation = (this._slots.get(slot) ?? 0) + 1;
      this._slots.set(slot, generation);
      return { current: () => !this._closed && this._slots.get(slot) === generation && this._isLive() };
    }

    // Whatever is in flight for `slot` is no longer wanted (its panel closed or shows another item).
    drop(slot) {
      this._slots.set(slot, (this._slots.get(slot) ?? 0) + 1);
    }

    // The owner's life ended: every answer still in flight is stale.
    close() {
      this._closed = true;
    }
  }

  // Shows the one section of a set whose id is given and hides the others.
  function vykShowSection(ids, shown) {
    for (const id of ids) document.getElementById(id)?.classList.toggle("hidden", id !== shown);
  }

  // What every list view's manager shares. The shell builds one manager per view on its first visit
  // and keeps it in the view's window global (the subclass names it in `globalName`); refresh and
  // sign-out drop it, so the next visit builds a fresh one over the current APIClient.
  //
  // A subclass declares its view in static fields: `root` (the element its listeners are
  // delegated to), `events` (the table of VykEvents), `sections` (its sections, the first shown
  // at start), `outputs` (elements that hold an item's data and are emptied at start), `titles`
  // (headings an item renames, with their text at start) and `editors` (the forms and dialogs it
  // shows besides its sections, which the shell's refresh must not draw away with text in them). A new
  // manager puts the view back to that start, so nothing a former manager showed stays.
  class ListManager {
    static globalName = "";
    static root = "";
    static events = {};
    static sections = [];
    static outputs = [];
    static titles = {};
    static editors = [];

    constructor(api) {
      this.api = api;
      this.userRoles = [];
      this.listenersSetup = false;
      this._lastLoaded = 0;
      this._cacheTTL = VykLifetime.MS;
      this.answers = new VykAnswers(() => this.constructor.current() === this && window.App?.api === this.api);
      this.actions = new VykActions();
      this.constructor.resetView();
    }

    // The manager the shell holds now. Listeners bound by an earlier manager act on it, so a click
    // after a refresh or a new sign-in acts once, on the fresh data.
    static current() {
      const held = window[this.globalName];
      return held instanceof this ? held : null;
    }

    // The view as it is before anything was opened: the first section shown, the outputs empty.
    static resetView() {
      if (this.sections.length > 0) vykShowSection(this.sections, this.sections[0]);
      for (const id of this.outputs) {
        const element = document.getElementById(id);
        if (element) element.innerHTML = "";
      }
      for (const [id, text] of Object.entries(this.titles)) {
        const title = document.getElementById(id);
        if (title) title.textContent = text;
      }
    }

    isFresh() {
      return VykLifetime.isFresh(this._lastLoaded, this._cacheTTL);
    }

    // The load gate. The view's listeners are bound before anything is awaited, so its own buttons
    // work from the moment it is shown, also while its list is on its way or never comes; a second
    // load (Refresh) meanwhile asks again and only the newest answer is drawn. A subclass loads
    // and draws in `load`.
    async init() {
      if (this.isFresh()) return;
      this.setupListeners();
      await this.load();
    }

    async load() {}

    markLoaded() {
      this._lastLoaded = Date.now();
    }

    invalidate() {
      this._lastLoaded = 0;
    }

    // Binds the view's delegated listeners (once per page life, for the first manager of the view).
    setupListeners() {
      this.listenersSetup = true;
      const view = this.constructor;
      VykEvents.bind(view, view.root, view.events, () => view.current());
    }

    // Opening a section moves the focus into it; going back to the first (the list) gives it back
    // to the control that opened the section being left (VykFocus).
    showSection(id) {
      const sections = this.constructor.sections;
      const before = sections.find((section) => document.getElementById(section)?.classList.contains("hidden") === false);
      vykShowSection(sections, id);
      if (before === id) return;
      if (id !== sections[0]) VykFocus.opened(id);
      else if (before !== undefined) VykFocus.closed(before);
    }

    // The shell dropped this manager: its answers draw nothing more. A subclass stops its timers too.
    destroy() {
      this.answers.close();
    }

    // A failed load of the view's list, shown in its list element as the shell shows it.
    loadFailed(error) {
      window.App?.showListFailure(this.constructor.globalName, error);
    }

    // False when a newer load asked for the roles again (or the manager was dropped): the load
    // that got this answer draws nothing more.
    async loadUserRoles() {
      const answer = await this.answers.fetch("roles", () => this.api.getWhoami());
      if (answer.stale) return false;
      this.userRoles = Array.isArray(answer.value?.roles) ? answer.value.roles : [];
      if (answer.error) this.rolesFailed(answer.error);
      return true;
    }

    rolesFailed(error) {
      console.error("Could not load user roles:", error?.message ?? error);
    }

    isAdmin() {
      return this.userRoles.includes("Admin");
    }
  }

  return { VykLifetime, VykEvents, VykAnswers, ListManager };
})();

// ---------- 4. the focus ----------

// A keyboard user never finds the focus fallen to the page's body. This part is the one machine
// of where the focus goes: every focus the page moves (moveFocus), where it goes when a section
// closes, an item is deleted or a container is drawn anew (VykFocus), the focus a redraw dropped
// (VykFocusKeeper), and the focused control kept clear of the header and the bar (VykInView).
const { focusMoves, VykFocus, VykFocusKeeper, VykInView, focusListeners } = (() => {
  // The focus helpers of VykUtils.
  const focusMoves = {
    // Tab, with or without Shift. WebKitGTK hands Shift+Tab to the page as key "Unidentified" with
    // code "Tab" (GDK's ISO_Left_Tab), so the physical key decides.
    isTabKey(event) {
      return event.key === "Tab" || event.code === "Tab";
    },

    // The controls inside an element that can take the focus now, in document order.
    focusables(element) {
      const selector = "input:not([type=hidden]), select, textarea, button, a[href], [tabindex]:not([tabindex='-1'])";
      return [...element.querySelectorAll(selector)].filter((candidate) => !candidate.disabled
        && candidate.getClientRects().length > 0 && getComputedStyle(candidate).visibility !== "hidden");
    },

    // Typed text goes to the first field of what was just shown that takes it (a read-only one,
    // such as the id of a stored item, does not); what shows no field gives its first control.
    focusFirst(element) {
      const target = typeof element === "string" ? document.getElementById(element) : element;
      if (!target) return;
      const focusable = focusMoves.focusables(target);
      const field = focusable.find((candidate) => candidate.matches("input, select, textarea") && !candidate.readOnly);
      focusMoves.moveFocus(field ?? focusable[0]);
    },

    // Every focus the page moves goes through here, so that the control shows its ring as when
    // reached by Tab (styles.css: [data-focus-moved]); the mark goes when the focus leaves it.
    moveFocus(element, options) {
      if (!(element instanceof HTMLElement)) return;
      element.setAttribute("data-focus-moved", "");
      element.focus(options);
      if (document.activeElement !== element) element.removeAttribute("data-focus-moved");
    },
  };

  const moveFocus = focusMoves.moveFocus;

  // ----- where the focus goes when what holds it goes -----

  // A section (an inline form, an item's detail) that opens takes the focus and remembers the
  // control that opened it; once it closes, the focus goes back to that control, or to the control
  // drawn in its place (the same action on the same item), else to the heading of what is shown
  // now. After an item is deleted the focus goes to the same control of the neighbouring item, else
  // to the list's heading. What follows a close, a deletion or a redraw acts only when the focus is
  // lost (on the body, or on an element removed or hidden), so a user who has moved on keeps the
  // focus where it is.
  const VykFocus = {
    // section element -> the control that had the focus when it opened
    _openers: new WeakMap(),

    // True when the focus is on nothing the user can see or reach.
    lost() {
      const active = document.activeElement;
      if (!(active instanceof HTMLElement) || active === document.body || !active.isConnected) return true;
      return active.getClientRects().length === 0 || getComputedStyle(active).visibility === "hidden";
    },

    _element(target) {
      return typeof target === "string" ? document.getElementById(target) : target;
    },

    // Whether an element is on the page and seen.
    shown(element) {
      return element instanceof HTMLElement && element.isConnected && element.getClientRects().length > 0
        && getComputedStyle(element).visibility !== "hidden";
    },

    // A selector for the control drawn in a control's place: its id, or its action with the item
    // it acts on (every data attribute).
    // The mark of a focus the page moved (VykUtils.moveFocus) says nothing of the control. `loose`
    // keeps only the action and the ids of what it acts on, leaving out what the item holds (its
    // state, its name), which its redraw may have changed; a control without such an id has none.
    signature(control, { loose = false } = {}) {
      if (!(control instanceof HTMLElement)) return null;
      if (control.id) return `#${CSS.escape(control.id)}`;
      if (!control.dataset.action) return null;
      const isId = (key) => key === "id" || key.endsWith("Id");
      const kept = Object.entries(control.dataset)
        .filter(([key]) => key !== "focusMoved" && (!loose || key === "action" || isId(key)));
      if (loose && !kept.some(([key]) => isId(key))) return null;
      return kept.map(([key, value]) => {
        const name = `data-${key.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`)}`;
        return `[${name}="${CSS.escape(value)}"]`;
      }).join("");
    },

    // The control drawn where one of `signature` stood that can take the focus, or null.
    drawnLike(signature, within = document) {
      if (!signature) return null;
      return [...within.querySelectorAll(signature)].find((candidate) => candidate.tabIndex >= 0
        && VykFocus.shown(candidate) && !candidate.disabled) ?? null;
    },

    // A heading takes the focus without becoming a tab stop.
    focusHeading(heading) {
      if (!(heading instanceof HTMLElement)) return false;
      if (!heading.hasAttribute("tabindex")) heading.setAttribute("tabindex", "-1");
      moveFocus(heading, { preventScroll: true });
      return document.activeElement === heading;
    },

    // The heading of what the view containing `element` shows now: its first shown card heading,
    // else the view's title.
    _viewHeading(element) {
      const view = element?.closest?.(".main-view") ?? document.querySelector(".main-view.active");
      if (!view) return null;
      const heading = [...view.querySelectorAll(".card h3, h3")].find((candidate) => VykFocus.shown(candidate));
      return heading ?? view.querySelector("h2");
    },

    // `section` was shown: it remembers the opener, and the focus moves to `target`, else into the
    // section (its heading), unless it is there already.
    opened(section, target = null) {
      const element = VykFocus._element(section);
      if (!element) return;
      const active = document.activeElement;
      if (active instanceof HTMLElement && active !== document.body && !element.contains(active)) {
        VykFocus._openers.set(element, { control: active, signature: VykFocus.signature(active) });
      }
      if (target instanceof HTMLElement) moveFocus(target, { preventScroll: true });
      else if (VykFocus.lost() || !element.contains(document.activeElement)) VykFocus._into(element);
    },

    // Into a section: its heading, or, while its content is still on its way (and will replace
    // whatever would hold the focus), the section itself.
    _into(element) {
      const heading = [...element.querySelectorAll("h2, h3")].find((candidate) => VykFocus.shown(candidate));
      VykFocus.focusHeading(heading ?? element);
    },

    // `section` was hidden: a focus it held (now lost) goes back to its opener, to the control
    // drawn in the opener's place, to `fallback`, or to the heading of what the view shows now. A
    // section that was not open (closed again on the way, as a reload closes its panels) leaves
    // the focus alone.
    closed(section, fallback = null) {
      const element = VykFocus._element(section);
      const opener = element ? VykFocus._openers.get(element) : null;
      const held = element?.contains(document.activeElement) ?? false;
      if (element) VykFocus._openers.delete(element);
      if ((!opener && !held) || !VykFocus.lost()) return;
      const back = VykFocus.shown(opener?.control) ? opener.control : VykFocus.drawnLike(opener?.signature);
      if (back) {
        moveFocus(back, { preventScroll: true });
        return;
      }
      const other = VykFocus._element(fallback);
      if (VykFocus.shown(other)) moveFocus(other, { preventScroll: true });
      else VykFocus.focusHeading(VykFocus._viewHeading(element));
    },

    // Called before an item acted on by `control` is deleted (or replaced by a question about it);
    // returns what to call once the list is drawn again. `like` selects the controls that stand for
    // an item in the list (by default those of the control's own action); the focus goes to the one
    // after the control, else the one before it, else the list's heading.
    nearby(control, { like = null } = {}) {
      if (!(control instanceof HTMLElement)) return () => {};
      const selector = like ?? VykFocus._actionSelector(control);
      const list = control.closest(".card") ?? control.closest(".main-view") ?? document.body;
      const peers = selector ? [...list.querySelectorAll(selector)].filter((peer) => peer !== control && VykFocus.shown(peer)) : [];
      peers.push(control);
      peers.sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
      const at = peers.indexOf(control);
      const neighbours = [peers[at + 1], peers[at - 1]].filter(Boolean).map((peer) => VykFocus.signature(peer));
      const heading = list.querySelector("h3") ?? VykFocus._viewHeading(control);
      return () => {
        if (!VykFocus.lost()) return;
        for (const signature of neighbours) {
          const drawn = VykFocus.drawnLike(signature);
          if (drawn) {
            moveFocus(drawn, { preventScroll: true });
            return;
          }
        }
        VykFocus.focusHeading(heading?.isConnected ? heading : VykFocus._viewHeading(null));
      };
    },

    // Returns what to call once `control` has been drawn again (a question about its item set in
    // its place was cancelled): the focus goes to the control drawn in its place. `like` selects
    // that control when it is another one (an action that changed its item draws another there).
    same(control, { like = null } = {}) {
      const signature = like ?? VykFocus.signature(control);
      return () => {
        const drawn = VykFocus.lost() ? VykFocus.drawnLike(signature) : null;
        if (drawn) moveFocus(drawn, { preventScroll: true });
      };
    },

    // Called before `container` is drawn anew (its markup rewritten, perhaps after a loading text);
    // returns what to call once it is. A focus it held goes to the control drawn in its place, else,
    // when there is none (the action the control stood for was done), to `fallback()` (a control
    // that acts on nothing), else to the container's heading.
    redrawn(container, fallback = () => null) {
      const active = document.activeElement;
      if (!(container instanceof HTMLElement) || active === container || !container.contains(active)) return () => {};
      const again = VykFocus.same(active);
      return () => {
        again();
        if (!VykFocus.lost()) return;
        const other = fallback();
        if (VykFocus.shown(other)) {
          moveFocus(other, { preventScroll: true });
          return;
        }
        const heading = [...container.querySelectorAll("h2, h3")].find((candidate) => VykFocus.shown(candidate));
        VykFocus.focusHeading(heading ?? VykFocus._viewHeading(container));
      };
    },

    _actionSelector(control) {
      return control.dataset.action ? `[data-action="${CSS.escape(control.dataset.action)}"]` : null;
    },
  };

  // ----- the focus across a redraw -----

  // A view that draws a container anew (its markup rewritten) drops the focus of the control
  // inside it to the body, in both engines: a select stepped through by the arrow keys whose
  // change redraws its own list, a switch, a field, a button whose action redraws its row. The
  // control drawn in its place (the same id, or the same action on the same item) takes the focus
  // back before anything else can happen, with a field's caret where it was. The focus the user
  // moves away (to nothing, by the pointer or by script) is not taken back.
  //
  // A redraw draws the control's replacement in the task that removed it or in the next frame.
  // The changes after those are looked at no more: the lost control is forgotten, so that a change
  // of the document (every piece of a streamed answer) costs no search of the whole page while
  // nothing like it comes back.
  const KEEPER_FRAMES = 2;

  const VykFocusKeeper = {
    _last: null,
    _signature: null,
    _loose: null,
    // The loss of _last being waited on, once a change has found it lost.
    _loss: null,

    held(control) {
      VykFocusKeeper._last = control instanceof HTMLElement ? control : null;
      VykFocusKeeper._signature = VykFocus.signature(VykFocusKeeper._last);
      VykFocusKeeper._loose = VykFocus.signature(VykFocusKeeper._last, { loose: true });
      VykFocusKeeper._loss = null;
    },

    // The focus left `control` for nothing while it is still on the page: the user or the page
    // moved it away, and a later redraw does not bring it back.
    left(control) {
      if (VykFocusKeeper._last === control && control.isConnected) VykFocusKeeper.held(null);
    },

    // After the document changed: a focus that fell with its control goes to the one drawn in its
    // place, if there is one yet.
    restore() {
      const last = VykFocusKeeper._last;
      if (!last || last.isConnected || !VykFocusKeeper._signature) return;
      const active = document.activeElement;
      if (active instanceof HTMLElement && active !== document.body) return;
      VykFocusKeeper._wait();
      const drawn = VykFocus.drawnLike(VykFocusKeeper._signature) ?? VykFocus.drawnLike(VykFocusKeeper._loose);
      if (!drawn) return;
      moveFocus(drawn, { preventScroll: true });
      if (last.tagName !== drawn.tagName || typeof drawn.setSelectionRange !== "function") return;
      try {
        if (typeof last.selectionStart === "number") drawn.setSelectionRange(last.selectionStart, last.selectionEnd);
      } catch {
        // A field without a caret (a number field) keeps the one the engine gives it.
      }
    },

    // The first change that finds the focus lost starts the wait: once KEEPER_FRAMES frames have
    // passed without a replacement (or anything else taking the focus), the lost control is
    // forgotten.
    _wait() {
      if (VykFocusKeeper._loss) return;
      const loss = { frames: KEEPER_FRAMES };
      VykFocusKeeper._loss = loss;
      const frame = () => {
        if (VykFocusKeeper._loss !== loss) return;
        loss.frames -= 1;
        if (loss.frames > 0) requestAnimationFrame(frame);
        else VykFocusKeeper.held(null);
      };
      requestAnimationFrame(frame);
    },
  };

  // ----- the focused control in view -----

  // The content scrolls under the header's edge and, in a narrow window, under the navigation bar
  // fixed at the window's foot, where the engine's own scrolling leaves a focused control hidden
  // (it counts the box under the bar as shown). Each focus inside the content is therefore brought
  // clear of both, also one moved without scrolling, once the engine has done its own scrolling.
  const VykInView = {
    MARGIN: 8,

    // The part of the content's box that neither the header nor the bar covers.
    _clear(content) {
      const box = content.getBoundingClientRect();
      let top = Math.max(box.top, 0);
      let bottom = Math.min(box.bottom, window.innerHeight);
      for (const cover of [document.querySelector("#app-shell .header"), document.getElementById("main-nav")]) {
        if (!(cover instanceof HTMLElement) || cover.getClientRects().length === 0) continue;
        const style = getComputedStyle(cover);
        if (style.position !== "fixed" && style.position !== "sticky") continue;
        const edge = cover.getBoundingClientRect();
        if (edge.top <= top && edge.bottom > top) top = edge.bottom;
        else if (edge.top < bottom && edge.bottom >= bottom) bottom = edge.top;
      }
      return { top, bottom };
    },

    // A dialog drawn over the content (fixed in the window) does not scroll with it.
    _overContent(target, content) {
      for (let element = target; element && element !== content; element = element.parentElement) {
        if (getComputedStyle(element).position === "fixed") return true;
      }
      return false;
    },

    keep(target) {
      const content = document.getElementById("main-content");
      if (!(target instanceof HTMLElement) || !content || target === content || !content.contains(target)) return;
      if (target !== document.activeElement || target.getClientRects().length === 0) return;
      if (VykInView._overContent(target, content)) return;
      const { top, bottom } = VykInView._clear(content);
      const rect = target.getBoundingClientRect();
      const room = bottom - top - 2 * VykInView.MARGIN;
      if (rect.top < top + VykInView.MARGIN || rect.height > room) content.scrollTop -= top + VykInView.MARGIN - rect.top;
      else if (rect.bottom > bottom - VykInView.MARGIN) content.scrollTop += rect.bottom - (bottom - VykInView.MARGIN);
    },

    // The focused control, wherever it is: outside the content (the sign-in steps, a dialog over
    // it) no bar covers it, and the nearest scroll brings it into view.
    keepFocused() {
      const target = document.activeElement;
      if (!(target instanceof HTMLElement) || target === document.body || target.getClientRects().length === 0) return;
      const content = document.getElementById("main-content");
      if (content?.contains(target) && !VykInView._overContent(target, content)) VykInView.keep(target);
      else target.scrollIntoView({ block: "nearest", inline: "nearest" });
    },
  };

  // What the focus part listens to; installed with the file's other listeners, at the end.
  const focusListeners = {
    // A control the focus leaves drops the mark of a focus the page moved (moveFocus); it keeps
    // it while only the window is away.
    dropMovedMark(event) {
      if (event.target instanceof Element && (event.relatedTarget || document.hasFocus())) {
        event.target.removeAttribute("data-focus-moved");
      }
    },

    keeperHeld(event) {
      VykFocusKeeper.held(event.target);
    },

    // Whether a control the focus left is still on the page is known once the change that moved
    // the focus is done: a removed one is drawn again, one still there was left on purpose.
    keeperLeft(event) {
      const control = event.target;
      queueMicrotask(() => {
        if (document.activeElement === document.body || document.activeElement === null) VykFocusKeeper.left(control);
      });
    },

    // The user acting elsewhere meanwhile (pointing, or a key while the focus is on nothing)
    // decides where the focus goes.
    keeperPointed() {
      VykFocusKeeper.held(null);
    },

    keeperKey() {
      if (document.activeElement === document.body) VykFocusKeeper.held(null);
    },

    documentChanged() {
      VykFocusKeeper.restore();
    },

    keepInView(event) {
      requestAnimationFrame(() => VykInView.keep(event.target));
    },

    // A window made smaller (down to its least size) or a content area narrowed leaves the
    // focused control where it was, which may now lie past the window's edge: it is brought back
    // once the new size is drawn, at most once a frame however many sizes the resizing passes.
    keepInViewResized() {
      if (resizePending) return;
      resizePending = true;
      requestAnimationFrame(() => {
        resizePending = false;
        VykInView.keepFocused();
      });
    },
  };
  let resizePending = false;

  return { focusMoves, VykFocus, VykFocusKeeper, VykInView, focusListeners };
})();

// ---------- 5. keys and busy controls ----------

// What a key or a click on a control may do: a busy control refuses it, an action runs once at a
// time, a role button acts on its keys as a button does, and a held key confirms nothing.
const { VykBusy, VykActions, keyListeners } = (() => {
  // A control that is busy: marked unavailable for assistive technology and for the page, but left
  // enabled, so that it keeps the focus. `mark` returns the marks it had, which `unmark` puts back.
  const VykBusy = {
    mark(control) {
      if (!(control instanceof HTMLElement)) return null;
      const was = { "aria-disabled": control.getAttribute("aria-disabled"), "aria-busy": control.getAttribute("aria-busy") };
      control.setAttribute("aria-disabled", "true");
      control.setAttribute("aria-busy", "true");
      return was;
    },

    unmark(control, was) {
      if (!(control instanceof HTMLElement) || !was) return;
      for (const [name, value] of Object.entries(was)) {
        if (value === null) control.removeAttribute(name);
        else control.setAttribute(name, value);
      }
    },

    // The control is available again, whatever marked it.
    clear(control) {
      VykBusy.unmark(control, { "aria-disabled": null, "aria-busy": null });
    },

    // True when `target` is, or is inside, a control marked unavailable.
    refuses(target) {
      return target instanceof Element && target.closest('[aria-disabled="true"]') !== null;
    },
  };

  // Runs each action once at a time: a second start of the same key while the first runs is
  // ignored, and the control that started it is marked busy until it ends (or is released). A busy
  // control stays enabled, since both engines drop the focus of a disabled one to the body: it says
  // it is busy and unavailable (VykBusy), and the page refuses its clicks meanwhile. Should the focus
  // be lost all the same while the action runs (what held it hidden or drawn anew), it goes back to
  // the control, or to the one drawn in its place, when the action ends.
  class VykActions {
    constructor() {
      // key -> { control, was, focused, signature } of the run that holds it.
      this._running = new Map();
    }

    isRunning(key) {
      return this._running.has(key);
    }

    // Whether any action runs: its outcome is still to be reported.
    busy() {
      return this._running.size > 0;
    }

    async run(key, control, action) {
      if (this._running.has(key)) return undefined;
      const element = control instanceof HTMLElement ? control : null;
      const held = { control: element, was: VykBusy.mark(element), focused: element !== null && element === document.activeElement,
        signature: VykFocus.signature(element) };
      this._running.set(key, held);
      try {
        return await action();
      } finally {
        // A run released meanwhile leaves the key, and the control, to whoever started it since.
        if (this._running.get(key) === held) this._end(key, held);
      }
    }

    // The running action of `key` was abandoned (its answer will not be drawn): it no longer holds
    // the key, so a new start runs at once while the abandoned one ends on its own.
    release(key) {
      const held = this._running.get(key);
      if (held) this._end(key, held);
    }

    _end(key, held) {
      this._running.delete(key);
      VykBusy.unmark(held.control, held.was);
      if (!held.focused || !VykFocus.lost()) return;
      const back = VykFocus.shown(held.control) ? held.control : VykFocus.drawnLike(held.signature);
      if (back) VykUtils.moveFocus(back, { preventScroll: true });
    }
  }

  // Controls the browser already clicks on Enter or Space itself.
  const VYK_NATIVE_CONTROLS = "button, input, select, textarea, a[href], summary";

  // A held key repeats: Enter clicks the focused button at every repeat, and Space acts at every
  // repeat on what listens for it, so one long press (or one that outlasts a redraw moving the
  // focus) would also confirm what it was not aimed at. A repeat only goes on typing: Space in a
  // field that takes text, Enter in a text area.
  const VYK_TEXT_INPUTS = new Set(["text", "search", "email", "url", "tel", "password", "number"]);

  function vykTypesText(target, key) {
    if (!(target instanceof HTMLElement)) return false;
    if (target.isContentEditable || target instanceof HTMLTextAreaElement) return true;
    return key === " " && target instanceof HTMLInputElement && VYK_TEXT_INPUTS.has(target.type);
  }

  // What this part listens to; installed with the file's other listeners, at the end.
  const keyListeners = {
    // An element that says it is a button (role="button", focusable through its tabindex) but is
    // none acts on Enter and Space as a button does: the key becomes its click, which its view's
    // table of events handles as any other click. On the document, so every such element drawn later
    // is covered; a view that handled the key itself has prevented it.
    roleButtonKey(event) {
      if (event.defaultPrevented || event.repeat || event.isComposing || event.altKey || event.ctrlKey || event.metaKey) return;
      if (event.key !== "Enter" && event.key !== " ") return;
      const target = event.target;
      if (!(target instanceof HTMLElement) || target.getAttribute("role") !== "button") return;
      if (target.matches(VYK_NATIVE_CONTROLS) || target.getAttribute("aria-disabled") === "true") return;
      // Space would also scroll the content.
      event.preventDefault();
      target.click();
    },

    // What an unavailable control would do is refused, before any view's listener hears of it: its
    // click (also the one Enter or Space makes, and the one a form's implicit submission makes on
    // its default button), and on a select the keys and the pointer that would change its value.
    // Tab and Escape still work on it, so the focus can always leave it.
    refuseBusyClick(event) {
      if (!VykBusy.refuses(event.target)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    },

    refuseBusySelect(event) {
      if (!(event.target instanceof HTMLSelectElement) || !VykBusy.refuses(event.target)) return;
      if (event.type === "keydown" && (VykUtils.isTabKey(event) || event.key === "Escape")) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    },

    // A repeat of Enter or Space only goes on typing.
    heldKey(event) {
      if (!event.repeat || (event.key !== "Enter" && event.key !== " ")) return;
      if (vykTypesText(event.target, event.key)) return;
      event.preventDefault();
      event.stopPropagation();
    },
  };

  return { VykBusy, VykActions, keyListeners };
})();

// ---------- 6. dialogs ----------

// What the page's dialogs share once one is shown: focus moves into it (the given element, else
// its first field or button), Tab and Shift+Tab stay inside it, Escape cancels it (unless it is
// opened without `onEscape`, as the shared confirmation is), and on closing focus goes back to
// where it was. A view shows and hides its dialog itself and tells VykDialog of both.
//
// Escape never throws away what the user typed: a dialog whose fields hold changes is closed by
// Escape only once the user has chosen to discard them; Cancel stays the way to discard at once.
// The same rule tells the shell's refresh which editors it must leave alone (`hasChanges`).
const { VykDialog, dialogListeners } = (() => {
  // The controls whose content a user types or picks (a chosen file is picked again at no cost).
  const VYK_FIELDS = "input:not([type=file]), textarea, select";

  // The dialogs shown, the last on top: { element, onEscape, returnTo, returnLike }.
  let shown = [];
  // field -> what it held when its dialog or editor was shown (see `settled`), or, for a field
  // drawn later, when the user first went into it.
  const given = new WeakMap();

  const elementOf = (target) => (typeof target === "string" ? document.getElementById(target) : target);

  function forget(element) {
    shown = shown.filter((open) => open.element !== element);
  }

  function fieldState(field) {
    if (field instanceof HTMLSelectElement) return [...field.options].map((option) => option.selected).join(",");
    if (field.type === "checkbox" || field.type === "radio") return String(field.checked);
    return field.value;
  }

  function visible(element) {
    return element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden";
  }

  // Escape on a dialog: closed at once when nothing in it changed, else only after the shared
  // confirmation's Discard, and only if it is still the same dialog by then.
  async function escape(entry) {
    if (VykDialog.hasChanges(entry.element)) {
      const discard = window.App?.confirmAction ? await window.App.confirmAction(VykDialog.DISCARD) : false;
      if (!discard || !shown.includes(entry)) return;
    }
    entry.onEscape();
  }

  function keepFocusInside(element, event) {
    const focusable = VykUtils.focusables(element);
    if (focusable.length === 0) {
      event.preventDefault();
      return;
    }
    const first = focusable[0];
    const last = focusable.at(-1);
    const inside = element.contains(document.activeElement);
    if (event.shiftKey && (document.activeElement === first || !inside)) {
      event.preventDefault();
      VykUtils.moveFocus(last);
    } else if (!event.shiftKey && (document.activeElement === last || !inside)) {
      event.preventDefault();
      VykUtils.moveFocus(first);
    }
  }

  const VykDialog = {
    DISCARD: {
      title: "Discard Changes",
      message: "Discard the changes you made here? They have not been saved.",
      confirmText: "Discard",
    },

    opened(modal, { focus = null, onEscape = null } = {}) {
      const element = elementOf(modal);
      if (!element) return;
      listenForDialogs();
      forget(element);
      VykDialog.settled(element);
      const returnTo = document.activeElement;
      shown.push({ element, onEscape, returnTo, returnLike: VykFocus.signature(returnTo) });
      VykAnnouncer.prepare(element);
      const target = focus ?? VykUtils.focusables(element)[0] ?? null;
      if (target) VykUtils.moveFocus(target);
      else if (element.contains(document.activeElement) === false) document.activeElement?.blur?.();
    },

    closed(modal) {
      const element = elementOf(modal);
      const entry = shown.find((open) => open.element === element);
      forget(element);
      // The control it was opened from, or the one drawn in its place while it was open.
      let back = entry?.returnTo;
      if (!(back instanceof HTMLElement && back.isConnected && visible(back))) back = VykFocus.drawnLike(entry?.returnLike);
      if (back) VykUtils.moveFocus(back);
    },

    // What the fields of a dialog or editor hold now is what it was given: a view calls this when
    // it has filled an editor (or saved it), so that only later edits count as changes.
    settled(target) {
      const element = elementOf(target);
      if (!element) return;
      for (const field of element.querySelectorAll(VYK_FIELDS)) given.set(field, fieldState(field));
    },

    // Whether a shown dialog or editor holds something the user changed: a field it shows (not one
    // of a part of it that is hidden) no longer holds what it was given. A removed or hidden one
    // holds nothing.
    hasChanges(target) {
      const element = elementOf(target);
      if (!element || !element.isConnected || element.classList.contains("hidden")) return false;
      return [...element.querySelectorAll(VYK_FIELDS)].some((field) => {
        const hidden = field.parentElement?.closest(".hidden");
        if (hidden && element.contains(hidden)) return false;
        return given.has(field) && given.get(field) !== fieldState(field);
      });
    },

    // A click on a dialog's backdrop leaves it as Escape does, so typed text is not dropped there
    // either.
    dismiss(modal) {
      const element = elementOf(modal);
      const entry = shown.find((open) => open.element === element);
      if (entry?.onEscape) escape(entry);
    },

    // The dialog on top that is still shown ({ element, ... }), or null; dialogs hidden without
    // being told of are dropped.
    top() {
      while (shown.length > 0) {
        const top = shown.at(-1);
        if (top.element.isConnected && visible(top.element)) return top;
        shown.pop();
      }
      return null;
    },
  };

  // What this part listens to; installed with the file's other listeners, at the end.
  const dialogListeners = {
    // A field drawn after its dialog or editor was settled is given what it holds when the user
    // first goes into it, before anything can be typed.
    fieldEntered(event) {
      const field = event.target;
      if (field instanceof Element && field.matches(VYK_FIELDS) && !given.has(field)) {
        given.set(field, fieldState(field));
      }
    },

    key(event) {
      const top = VykDialog.top();
      if (!top) return;
      if (event.key === "Escape" && top.onEscape) {
        event.preventDefault();
        escape(top);
      } else if (VykUtils.isTabKey(event)) {
        keepFocusInside(top.element, event);
      }
    },

    focusIn(event) {
      const top = VykDialog.top();
      if (top && !top.element.contains(event.target)) VykUtils.moveFocus(VykUtils.focusables(top.element)[0]);
    },
  };

  return { VykDialog, dialogListeners };
})();

// ---------- 7. scroll boxes ----------

// The boxes of the page that scroll what they hold (styles.css gives them overflow), each with
// the name assistive technology reads for it. One whose content is larger than its view takes
// the focus, so the keyboard reaches what lies beyond its edge: the arrow keys scroll it once it
// holds the focus, and it shows the focus ring as any control does.
const { VykScrollBoxes, scrollBoxListeners } = (() => {
  const VYK_SCROLL_BOXES = [
    [".chat-markdown table, .table-wrap, .report-table-wrap, .diff-table-wrap, .sync-diff-rows", "Scrollable table"],
    [".chat-markdown pre, .pipeline-code, .manual-command, .app-example", "Scrollable code"],
    [".pipeline-log-block", "Scrollable log"],
    [".chat-tool-json, .report-json, .tool-yaml, .tool-response", "Scrollable result"],
    [".pipeline-files-box, .app-check-list", "Scrollable list"],
  ];
  const VYK_SCROLL_BOX_SELECTOR = VYK_SCROLL_BOXES.map(([selector]) => selector).join(", ");

  // Only the boxes themselves are measured, never their cells: each box once when it is added,
  // again when its own size changes (shown, hidden, the window resized) and when what it holds
  // changes.
  const resized = new ResizeObserver((entries) => entries.forEach((entry) => VykScrollBoxes.judge(entry.target)));
  const watched = new WeakSet();

  const VykScrollBoxes = {
    watch(box) {
      if (watched.has(box)) return;
      watched.add(box);
      resized.observe(box);
    },

    judge(box) {
      if (!box.isConnected) {
        resized.unobserve(box);
        watched.delete(box);
        return;
      }
      const scrolls = box.scrollWidth > box.clientWidth + 1 || box.scrollHeight > box.clientHeight + 1;
      if (scrolls === box.hasAttribute("data-scroll-box")) return;
      if (scrolls) {
        box.setAttribute("data-scroll-box", "");
        box.tabIndex = 0;
        // A table keeps its own role; any other box becomes a named region.
        if (box.tagName !== "TABLE") box.setAttribute("role", "region");
        box.setAttribute("aria-label", VYK_SCROLL_BOXES.find(([selector]) => box.matches(selector))[1]);
      } else {
        for (const name of ["data-scroll-box", "tabindex", "role", "aria-label"]) box.removeAttribute(name);
      }
    },
  };

  // What this part listens to; installed with the file's other listeners, at the end.
  const scrollBoxListeners = {
    // The boxes a change of the document touches: those it added, and the one it changed inside.
    documentChanged(records) {
      const touched = new Set();
      for (const record of records) {
        const target = record.target instanceof Element ? record.target : record.target.parentElement;
        const around = target?.closest(VYK_SCROLL_BOX_SELECTOR);
        if (around) touched.add(around);
        for (const node of record.addedNodes) {
          if (!(node instanceof Element)) continue;
          if (node.matches(VYK_SCROLL_BOX_SELECTOR)) touched.add(node);
          if (node.firstElementChild) node.querySelectorAll(VYK_SCROLL_BOX_SELECTOR).forEach((box) => touched.add(box));
        }
      }
      for (const box of touched) {
        if (watched.has(box)) VykScrollBoxes.judge(box);
        else VykScrollBoxes.watch(box);
      }
    },

    // Ctrl+Home and Ctrl+End take a focused box to its start and its end, as Home and End do:
    // WebKitGTK leaves these two to the editing commands, which move nothing outside a field.
    // One scroll of the box, whatever it holds.
    startOrEnd(event) {
      if (!event.ctrlKey || event.altKey || event.shiftKey || event.metaKey || event.defaultPrevented) return;
      if (event.key !== "Home" && event.key !== "End") return;
      const box = event.target;
      if (!(box instanceof HTMLElement) || !box.hasAttribute("data-scroll-box")) return;
      event.preventDefault();
      const toEnd = event.key === "End";
      // A box that scrolls only sideways goes to its side's edge instead.
      if (box.scrollHeight > box.clientHeight + 1) box.scrollTop = toEnd ? box.scrollHeight : 0;
      else box.scrollLeft = toEnd ? box.scrollWidth : 0;
    },

    // The boxes already in the document when the page starts.
    watchPresent() {
      document.querySelectorAll(VYK_SCROLL_BOX_SELECTOR).forEach((box) => VykScrollBoxes.watch(box));
    },
  };

  return { VykScrollBoxes, scrollBoxListeners };
})();

// ---------- 8. the announcer ----------

// The one announcer of the page. A result, failure or notice that appears where the user does not
// look (no focus moves to it) reaches assistive technology through the two live regions of
// index.html, there from the page's load so the accessibility tree knows them: failures as
// alerts, results and notices as polite status messages. A view says an outcome in words
// (`status`, `alert`), or draws it in the page's outcome classes, which the announcer reads as
// they are drawn. Each message is told once, when it appears: the same outcome drawn again in the
// same words in the same place (a list redrawn, a poll that finds the same failure) is not told
// again unless the action that draws it says it is new (`renew`); what polls and counters change
// is drawn in no outcome class and never told.
const { VykAnnouncer, announcerListeners } = (() => {
  const FAILURES = ".error-message, .app-notice-error, .users-notice-error, [data-announce='alert']";
  const NOTICES = ".success-message, .app-notice-success, .users-notice-success, [data-announce='status']";
  const OUTCOMES = `${FAILURES}, ${NOTICES}`;
  const PAGE_REGIONS = { polite: "vyk-announcer-status", assertive: "vyk-announcer-alert" };

  // The messages of this turn of the page, told together once it is done.
  let pending = { polite: [], assertive: [] };
  let flushing = false;
  // Where an outcome is drawn (its place) -> { element, text } of the one told there.
  const told = new Map();

  const words = (text) => String(text ?? "").replace(/\s+/g, " ").trim();

  // A modal dialog takes the rest of the page out of the accessibility tree, the page's regions
  // with it: while one is open, its own pair of regions speaks.
  function modalOf(dialog) {
    const element = typeof dialog === "string" ? document.getElementById(dialog) : dialog;
    if (!(element instanceof HTMLElement)) return null;
    return element.matches("[aria-modal='true']") ? element : element.querySelector("[aria-modal='true']") ?? element;
  }

  function regionFor(politeness) {
    const dialog = modalOf(VykDialog.top()?.element);
    const inDialog = dialog?.querySelector(`:scope > .vyk-announcer [data-politeness="${politeness}"]`);
    return inDialog ?? document.getElementById(PAGE_REGIONS[politeness]);
  }

  // Each message becomes a new line of its region, the earlier lines going: a new node is read
  // even when its words are those of the last message (the same report run again).
  function flush() {
    flushing = false;
    for (const [politeness, messages] of Object.entries(pending)) {
      if (messages.length === 0) continue;
      pending[politeness] = [];
      const region = regionFor(politeness);
      if (!region) continue;
      region.replaceChildren(...messages.map((message) => {
        const line = document.createElement("div");
        line.textContent = message;
        return line;
      }));
    }
  }

  function queue(politeness, text) {
    const message = words(text);
    if (!message) return;
    if (!pending[politeness].includes(message)) pending[politeness].push(message);
    if (flushing) return;
    flushing = true;
    queueMicrotask(flush);
  }

  // The place an outcome is drawn in: its own id, else the nearest container with an id and the
  // outcome's classes (but whether it is hidden), so a redraw of the same container finds the
  // same place.
  function placeOf(element) {
    if (element.id) return `#${element.id}`;
    const container = element.parentElement?.closest("[id]");
    const classes = [...element.classList].filter((name) => name !== "hidden").join(".");
    return `${container ? `#${container.id}` : ""} ${classes}`;
  }

  // The words an outcome shows; `measure` also asks whether it is drawn at all (a layout).
  function shownText(element, { measure = true } = {}) {
    if (!element.isConnected || element.closest(".hidden, [hidden], [aria-hidden='true']")) return "";
    if (measure && element.getClientRects().length === 0) return "";
    return words(element.textContent);
  }

  function judge(outcome) {
    const text = shownText(outcome);
    if (!text) return;
    const place = placeOf(outcome);
    // The same words in the same place are the same outcome when they took the place of the
    // one told (a redraw) or are it; a second notice beside a first one still shown is new.
    const earlier = told.get(place);
    const again = earlier?.text === text && (earlier.element === outcome || !earlier.element.isConnected);
    told.set(place, { element: outcome, text });
    if (again) return;
    queue(outcome.matches(FAILURES) ? "assertive" : "polite", text);
  }

  const VykAnnouncer = {
    status(text) {
      queue("polite", text);
    },

    alert(text) {
      queue("assertive", text);
    },

    // An action is about to draw its outcome into `container`: what is drawn there next is told
    // even in the words already told there (a report run twice failing the same way).
    renew(container) {
      for (const [place, entry] of told) {
        if (container.contains(entry.element)) told.delete(place);
      }
    },

    // A dialog is given its regions as it opens (VykDialog.opened), so they are known before the
    // first message arrives.
    prepare(dialog) {
      const element = modalOf(dialog);
      if (!element || element.querySelector(":scope > .vyk-announcer")) return;
      const pair = document.createElement("div");
      pair.className = "vyk-announcer";
      pair.innerHTML = '<div role="status" aria-live="polite" aria-relevant="additions" data-politeness="polite"></div>'
        + '<div role="alert" aria-live="assertive" aria-relevant="additions" data-politeness="assertive"></div>';
      element.append(pair);
    },

    // Nothing of what was told stays readable (sign-out).
    clear() {
      pending = { polite: [], assertive: [] };
      told.clear();
      for (const region of document.querySelectorAll(".vyk-announcer > [aria-live]")) region.replaceChildren();
    },
  };

  // What this part listens to; installed with the file's other listeners, at the end.
  const announcerListeners = {
    // Each outcome a change of the document drew or changed is judged; a place whose outcome went
    // is forgotten.
    documentChanged(records) {
      const touched = new Set();
      for (const record of records) {
        const target = record.target instanceof Element ? record.target : record.target.parentElement;
        if (!target || target.closest(".vyk-announcer")) continue;
        const around = target.closest(OUTCOMES);
        if (around) touched.add(around);
        // A section shown (its "hidden" class gone) shows the outcomes it holds.
        if (record.type === "attributes" && !around && /\bhidden\b/.test(record.oldValue ?? "")
          && !target.classList.contains("hidden")) {
          target.querySelectorAll(OUTCOMES).forEach((outcome) => touched.add(outcome));
        }
        for (const node of record.addedNodes) {
          if (!(node instanceof Element)) continue;
          if (node.matches(OUTCOMES)) touched.add(node);
          if (node.firstElementChild) node.querySelectorAll(OUTCOMES).forEach((outcome) => touched.add(outcome));
        }
      }
      touched.forEach(judge);
      for (const [place, entry] of told) {
        if (shownText(entry.element, { measure: false }) !== entry.text) told.delete(place);
      }
    },
  };

  return { VykAnnouncer, announcerListeners };
})();

// ---------- publishing the machines ----------

// VykUtils, in this one place: the kit, the cell words and the focus helpers.
const VykUtils = { ...kit, ...cellWords, ...focusMoves };

// The thirteen machines are the file's only names on the page. They are properties of window, not
// declarations of the page's shared scope, so a later script may use any name it likes.
Object.assign(window, {
  VykUtils, VykLifetime, VykEvents, VykAnswers, ListManager,
  VykFocus, VykFocusKeeper, VykInView, VykBusy, VykActions, VykDialog, VykScrollBoxes, VykAnnouncer,
});

// ---------- the listeners and observers ----------

// Every listener and observer of the file is installed here, once for the page's life, in the
// order the page has always installed them. The order is part of the behaviour: listeners on the
// same target and in the same phase run in the order they were added, and observers are told of
// a change in the order they were made.
// - The window's capturing guards come first and run before any listener of the page (all on the
//   document or below it): a busy control's click or select key is stopped before anyone hears
//   of it, the held-key guard after it (so a busy select's repeat is stopped once, by the first).
// - The role button's key listens on the document at the bubbling end, before any view binds its
//   own listeners there, and after a view's handler below the document has had its chance to
//   prevent the key.
// - A field's first value is noted while capturing focusin, before any bubbling listener (the
//   focus keeper's, a view's) can act on the focus; the focus-moved mark is dropped while
//   capturing focusout, before the keeper hears the focus leave.
// - The focus keeper notes a focus before VykInView brings it into view, and its observer is made
//   before the scroll boxes', so a focus a redraw dropped is back before a box is judged.
// - The announcer's observer is made last: it reads the outcomes a change drew once the focus
//   keeper has put back a focus the change dropped and the boxes are judged.
// - The dialogs' two listeners are added when the first dialog opens (listenForDialogs): the
//   listeners the views bound on the document before then hear a key before them, as always.
document.addEventListener("keydown", keyListeners.roleButtonKey);
window.addEventListener("click", keyListeners.refuseBusyClick, true);
window.addEventListener("keydown", keyListeners.refuseBusySelect, true);
window.addEventListener("mousedown", keyListeners.refuseBusySelect, true);
document.addEventListener("focusin", dialogListeners.fieldEntered, true);
document.addEventListener("focusout", focusListeners.dropMovedMark, true);
window.addEventListener("keydown", keyListeners.heldKey, true);
document.addEventListener("focusin", focusListeners.keeperHeld);
document.addEventListener("focusout", focusListeners.keeperLeft);
document.addEventListener("pointerdown", focusListeners.keeperPointed, true);
document.addEventListener("keydown", focusListeners.keeperKey, true);
new MutationObserver(focusListeners.documentChanged).observe(document.documentElement, { childList: true, subtree: true });
document.addEventListener("focusin", focusListeners.keepInView);
window.addEventListener("resize", focusListeners.keepInViewResized);
const contentArea = document.getElementById("main-content");
if (contentArea) new ResizeObserver(focusListeners.keepInViewResized).observe(contentArea);
document.addEventListener("keydown", scrollBoxListeners.startOrEnd);
new MutationObserver(scrollBoxListeners.documentChanged)
  .observe(document.documentElement, { childList: true, subtree: true, characterData: true });
scrollBoxListeners.watchPresent();
new MutationObserver(announcerListeners.documentChanged).observe(document.documentElement,
  { childList: true, subtree: true, characterData: true, attributes: true, attributeOldValue: true, attributeFilter: ["class", "hidden"] });

let dialogsHeard = false;

// Called by VykDialog.opened.
function listenForDialogs() {
  if (dialogsHeard) return;
  dialogsHeard = true;
  document.addEventListener("keydown", dialogListeners.key);
  document.addEventListener("focusin", dialogListeners.focusIn);
}
})();
