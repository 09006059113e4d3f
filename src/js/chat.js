// The AI chat: conversations kept per account in local storage, the server's streamed answers,
// and the tool rounds in which the page runs the model's tool calls and asks again.

const Chat = {
  threads: [],
  activeThreadId: null,
  isLoading: false,
  agentCounter: 0,
  _toolToggleCounter: 0,
  MAX_TOOL_ROUNDS: 25,
  tools: window.ChatTools,

  MODEL: "gpt-4.1",
  MAX_TOKENS: 4096,
  NEW_TITLE: "New Chat",
  TITLE_LENGTH: 30,
  INPUT_MAX_HEIGHT: 120,
  LIMIT_MESSAGE: "I've reached the maximum number of tool calls for this conversation turn. Please review what we have so far, and send a new message if you need me to continue.",
  // Sent for a call that has no stored result (the window closed while it ran): the server
  // refuses a thread in which a call goes unanswered.
  INTERRUPTED_RESULT: "The tool call was interrupted before it returned a result.",
  AGENT_TOOLS: ["vyk_create_report", "vyk_create_pipeline", "vyk_edit_template", "vyk_edit_report",
    "vyk_edit_pipeline", "vyk_create_tool"],
  AGENT_TITLES: {
    report: "Report Created",
    "edit-report": "Report Edit",
    pipeline: "Pipeline Created",
    "edit-pipeline": "Pipeline Edit",
    tool: "Tool Created",
  },
  // Model-written Markdown may carry raw HTML, drawn inside the page. Forms would navigate the
  // window and styles would restyle the whole page, so neither survives. An id, name or class of
  // an answer would be found by the page's own lookups and rules (a copy of a dialog the views
  // look up by id, a window-wide overlay), `for` and `form` would tie it to the page's controls,
  // and data attributes to the views' event tables: none of them is kept. Addresses are dealt
  // with after (see _detachLinks).
  SANITIZE_OPTIONS: {
    FORBID_TAGS: ["style", "form", "input", "button", "select", "textarea"],
    FORBID_ATTR: ["style", "id", "name", "class", "for", "form"],
    ALLOW_DATA_ATTR: false,
    RETURN_DOM_FRAGMENT: true,
  },
  SAVE_FAILED: "This conversation could not be saved, so it will be gone after a restart:",
  UNREADABLE_NOT_KEPT: "the stored conversations could not be read, nor kept aside, so they are left as they were",

  // The placeholder message that is streaming now, and its thread.
  _streaming: null,
  // The running turn: its client and whether it is still wanted (see _beginTurn).
  _turn: null,
  // The keys the threads in memory were loaded from (see _loadThreads).
  _keys: null,
  // Every thread id this page has loaded or given out: a new thread never takes one again, so
  // nothing that still names a former thread (its delete mark, a late answer) can reach it.
  _usedIds: new Set(),
  // Why the last save failed (shown in the chat until a save succeeds), or null.
  _saveFailure: null,
  // The answers of one sign-in: a turn or the context of another sign-in is never drawn.
  answers: null,
  _answersApi: undefined,
  // The latest streamed text waiting for the next frame, and that frame.
  _pendingStream: null,
  _streamFrame: 0,
  _streamTimer: 0,
  _nextPaintAt: 0,
  // The streaming bubble and the text it shows, so the final answer is not drawn twice.
  _painted: null,

  events: {
    click: {
      "#send-chat-btn": (chat) => chat.sendMessage(),
      "#clear-chat-btn": (chat) => chat.clearCurrentThread(),
      "#new-chat-btn": (chat) => chat.createNewThread(),
      "#show-context-btn": (chat) => chat.showContext(),
      "delete-thread": (chat, mark, event) => chat.deleteThread(mark.dataset.threadId, event),
      "open-thread": (chat, item) => chat.switchToThread(item.dataset.threadId),
      "toggle-tool-group": (chat, toggle) => chat._toggleToolGroup(toggle),
      "toggle-agent-card": (chat, header) => document.getElementById(header.dataset.bodyId)?.classList.toggle("hidden"),
      // Whatever else is clicked in the messages may be a link of an answer.
      "#chat-messages": (chat, area, event) => chat._clickInAnswer(event),
    },
    // A middle click would open a link in a new window of the web view.
    auxclick: {
      "#chat-messages": (chat, area, event) => {
        if (chat._linkOf(event.target)) event.preventDefault();
      },
    },
    keydown: {
      "#chat-input": (chat, input, event) => {
        if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
          event.preventDefault();
          chat.sendMessage();
        }
      },
    },
    input: {
      "#chat-input": (chat, input) => chat._growInput(input),
    },
  },

  contextEvents: {
    click: {
      "#context-modal-close": (chat) => chat.closeContextModal(),
    },
  },

  getApiClient() {
    return window.App?.api || null;
  },

  // The answers of the sign-in whose client `api` is: made anew when the client changed, and
  // stale once the shell holds another client (signed out, or another account signed in).
  _answersFor(api) {
    if (this._answersApi !== api || !this.answers) {
      this.answers?.close();
      this.answers = new VykAnswers(() => api !== null && window.App?.api === api);
      this._answersApi = api;
    }
    return this.answers;
  },

  // ----- threads and storage -----

  // The identity library names an account "<oid>.<tenant>", a sign-in through the page names it
  // by its oid alone; the chat keys on the oid so both find the same threads.
  _storageKeys() {
    const id = window.Auth?.account?.homeAccountId;
    const suffix = id ? `_${String(id).split(".")[0]}` : "";
    return { threads: `chat_threads${suffix}`, active: `chat_active_thread${suffix}` };
  },

  // The threads are saved back under the keys they were loaded from, so a save that comes after
  // the sign-in changed never writes one account's threads under another's key.
  _loadThreads() {
    const keys = this._storageKeys();
    this._keys = keys;
    this._saveFailure = null;
    let threads = [];
    let active = null;
    let stored = null;
    try {
      stored = localStorage.getItem(keys.threads);
      const parsed = stored ? JSON.parse(stored) : [];
      threads = Array.isArray(parsed) ? parsed.filter((t) => t && typeof t === "object" && t.id !== undefined && t.id !== null) : [];
      active = localStorage.getItem(keys.active);
    } catch (error) {
      console.error("Failed to load chat threads:", error);
      threads = [];
      if (stored !== null) this._keepUnreadable(stored);
    }
    const storedIds = new Set(threads.map((thread) => String(thread.id)));
    const kept = new Set();
    this.threads = threads.map((thread) => {
      const id = this._distinctId(String(thread.id), (candidate) => kept.has(candidate)
        || (candidate !== String(thread.id) && storedIds.has(candidate)));
      kept.add(id);
      this._usedIds.add(id);
      return {
        ...thread,
        id,
        title: typeof thread.title === "string" ? thread.title : this.NEW_TITLE,
        messages: Array.isArray(thread.messages) ? thread.messages.filter((m) => m && typeof m === "object") : [],
      };
    });
    this.activeThreadId = active;
  },

  // `base`, or while `taken` says it is taken, `base` with the first free "-n" behind it. Two
  // stored threads of one id (two made in one millisecond by an older version) would be opened
  // and deleted as one: the later one is given an id of its own, which the next save keeps.
  _distinctId(base, taken) {
    let id = base;
    for (let n = 1; taken(id); n += 1) id = `${base}-${n}`;
    return id;
  },

  // A stored list that no longer parses is the user's only copy of those conversations: it is
  // kept under a key of its own before the fresh list takes its place. When even that fails,
  // the list is not saved over it at all.
  _keepUnreadable(text) {
    const aside = `${this._keys.threads}_unreadable_${Date.now()}`;
    try {
      localStorage.setItem(aside, text);
      console.warn(`The unreadable chat threads were kept under ${aside}`);
    } catch (error) {
      console.error("Failed to keep the unreadable chat threads:", error);
      this._keys = { ...this._keys, threads: null };
    }
  },

  _saveThreads() {
    const keys = this._keys ?? this._storageKeys();
    try {
      if (keys.threads === null) throw new Error(this.UNREADABLE_NOT_KEPT);
      localStorage.setItem(keys.threads, JSON.stringify(this.threads));
      if (this.activeThreadId !== null) localStorage.setItem(keys.active, this.activeThreadId);
      else localStorage.removeItem(keys.active);
      this._setSaveFailure(null);
    } catch (error) {
      console.error("Failed to save chat threads:", error);
      this._setSaveFailure(`${this.SAVE_FAILED} ${error?.message || error}`);
    }
  },

  // The failure stays on screen, below the messages, until a save succeeds.
  _setSaveFailure(text) {
    this._saveFailure = text;
    const area = document.getElementById("chat-messages");
    area?.querySelector(".chat-save-failure")?.remove();
    if (area && text) area.insertAdjacentHTML("beforeend", this._saveFailureHtml());
  },

  _saveFailureHtml() {
    if (!this._saveFailure) return "";
    return `<div class="chat-message chat-message-error chat-save-failure" role="alert"><div class="chat-bubble error">${VykUtils.escapeHtml(this._saveFailure)}</div></div>`;
  },

  _thread(id) {
    return this.threads.find((thread) => thread.id === id) || null;
  },

  _activeThread() {
    return this.activeThreadId === null ? null : this._thread(this.activeThreadId);
  },

  // Creation time in milliseconds, made unique within the list and among the ids given out before:
  // two threads created in the same millisecond would otherwise share an id, and deleting one
  // would delete both.
  _newThreadId() {
    const id = this._distinctId(String(Date.now()), (candidate) => this._usedIds.has(candidate) || this._thread(candidate) !== null);
    this._usedIds.add(id);
    return id;
  },

  _titleFrom(text) {
    const characters = Array.from(text);
    if (characters.length <= this.TITLE_LENGTH) return text;
    return `${characters.slice(0, this.TITLE_LENGTH).join("")}...`;
  },

  // A turn draws only while its own thread is the one shown.
  _isShown(thread) {
    return this.activeThreadId === thread.id && this.threads.includes(thread);
  },

  init() {
    // A turn of a sign-in that ended is over: the new one may send at once.
    if (this._turn && !this._turn.current()) this._endTurn(this._turn);
    this._answersFor(this.getApiClient());
    this._loadThreads();
    this._bind();
    this.renderThreadList();
    const active = this._activeThread();
    if (active) this.switchToThread(active.id);
    else if (this.threads.length > 0) this.switchToThread(this.threads[0].id);
    else this.createNewThread();
    const input = document.getElementById("chat-input");
    const send = document.getElementById("send-chat-btn");
    if (input) input.disabled = false;
    if (send) send.disabled = false;
    this._markSend(this.isLoading);
  },

  // Send is unavailable while a turn runs, yet stays enabled: one who sent by it keeps the focus
  // on it (both engines drop the focus of a disabled control).
  _markSend(busy) {
    const send = document.getElementById("send-chat-btn");
    if (!send) return;
    if (busy) VykBusy.mark(send);
    else VykBusy.clear(send);
  },

  // The sign-in ended: its turn is over and none of its threads stays on screen or in memory
  // until the next sign-in loads its own; neither does a message typed but not sent, which Enter
  // would otherwise send under the next account.
  signedOut() {
    if (this._turn) this._endTurn(this._turn);
    this.answers?.close();
    this.threads = [];
    this.activeThreadId = null;
    this.resetView();
  },

  // A message typed and not sent: sign-out asks before it drops one, as for an editor's typed
  // text. Blanks alone are no message (Send ignores them).
  hasDraft() {
    return (document.getElementById("chat-input")?.value ?? "").trim() !== "";
  },

  // The view as it stands before a sign-in loads its threads: no thread, title, message, draft
  // or context.
  resetView() {
    this.closeContextModal();
    const context = document.getElementById("context-content");
    if (context) context.innerHTML = "";
    const title = document.getElementById("chat-thread-title");
    if (title) title.textContent = this.NEW_TITLE;
    this.renderThreadList();
    this.renderMessages([]);
    const input = document.getElementById("chat-input");
    if (input) {
      input.value = "";
      this._growInput(input);
    }
  },

  createNewThread() {
    const thread = { id: this._newThreadId(), title: this.NEW_TITLE, createdAt: Date.now(), messages: [] };
    this.threads.unshift(thread);
    this.activeThreadId = thread.id;
    this._saveThreads();
    this._drawThread(thread);
    this.renderThreadList();
  },

  switchToThread(threadId) {
    this.activeThreadId = threadId;
    this._saveThreads();
    const thread = this._thread(threadId);
    if (thread) this._drawThread(thread);
    this.renderThreadList();
  },

  deleteThread(threadId, event) {
    event?.stopPropagation?.();
    const removed = this._thread(threadId);
    if (removed) this._endTurnOf(removed);
    // The focus goes to the conversation beside the deleted one, else to the history's heading.
    const control = document.querySelector(`#chat-thread-list .chat-thread-open[data-thread-id="${CSS.escape(String(threadId))}"]`);
    const refocus = VykFocus.nearby(control, { like: "#chat-thread-list .chat-thread-open" });
    this.threads = this.threads.filter((thread) => thread.id !== threadId);
    if (this.activeThreadId === threadId) {
      if (this.threads.length > 0) {
        this.switchToThread(this.threads[0].id);
      } else {
        this.createNewThread();
      }
    } else {
      this._saveThreads();
      this.renderThreadList();
    }
    refocus();
  },

  clearCurrentThread() {
    const thread = this._activeThread();
    if (!thread) return;
    this._endTurnOf(thread);
    thread.messages = [];
    thread.title = this.NEW_TITLE;
    this._saveThreads();
    this._drawThread(thread);
    this.renderThreadList();
  },

  renderThreadList() {
    const list = document.getElementById("chat-thread-list");
    if (!list) return;
    if (this.threads.length === 0) {
      list.innerHTML = '<p class="empty-state">No conversations</p>';
      return;
    }
    const esc = VykUtils.escapeHtml;
    // A focus in the list stays on the same conversation's control through the redraw.
    const back = list.contains(document.activeElement) ? VykFocus.same(document.activeElement) : null;
    // The title is the button that opens the conversation and the × a button beside it, so both
    // are reached by Tab and act on Enter and Space.
    list.innerHTML = this.threads.map((thread) => {
      const active = thread.id === this.activeThreadId;
      return `
      <div class="chat-thread-item${active ? " active" : ""}" data-thread-id="${esc(thread.id)}">
        <button type="button" class="chat-thread-open" data-action="open-thread" data-thread-id="${esc(thread.id)}"${active ? ' aria-current="true"' : ""}><bdi class="chat-thread-name">${esc(thread.title)}</bdi></button>
        <button type="button" class="chat-thread-delete" data-action="delete-thread" data-thread-id="${esc(thread.id)}" title="Delete" aria-label="Delete conversation ${esc(thread.title)}">×</button>
      </div>`;
    }).join("");
    back?.();
  },

  // ----- sending and the tool rounds -----

  async sendMessage() {
    const input = document.getElementById("chat-input");
    const text = (input?.value || "").trim();
    if (!text || this.isLoading) return;
    if (!this.getApiClient()) {
      this.addErrorMessage("Not connected to korva. Please sign in first.");
      return;
    }
    const thread = this._activeThread();
    if (!thread) return;

    thread.messages.push({ role: "user", content: text });
    if (thread.messages.length === 1) thread.title = this._titleFrom(text);
    this._saveThreads();
    this._drawThread(thread);
    this.renderThreadList();
    input.value = "";
    this._growInput(input);
    const turn = this._beginTurn(this.getApiClient(), thread);

    try {
      await this.processWithToolCalls(thread, 0, turn);
    } catch (error) {
      // Whatever had arrived stays in the thread; a turn whose sign-in ended shows nothing.
      if (turn.current()) {
        this._saveThreads();
        if (this._isShown(thread)) this.addErrorMessage(`Error: ${error?.message || error}`);
      }
    } finally {
      this._endTurn(turn);
    }
  },

  // A turn belongs to the sign-in it began under: every request of it goes through that
  // sign-in's client, and once the shell holds another client (sign-out, another account) the
  // turn sends, draws and stores nothing more; the client of a sign-in that ended sends nothing.
  _beginTurn(api, thread = null) {
    const ticket = this._answersFor(api).begin("turn");
    const turn = { api, thread, current: () => ticket.current() };
    this._turn = turn;
    this.isLoading = true;
    this._markSend(true);
    return turn;
  },

  // The conversation a turn writes to was cleared or deleted: the turn is over as at sign-out,
  // so it sends, runs and stores nothing more, and the thread in its place stays as the user left it.
  _endTurnOf(thread) {
    const turn = this._turn;
    if (!turn || turn.thread !== thread) return;
    this.answers?.drop("turn");
    this._endTurn(turn);
  },

  _endTurn(turn) {
    if (this._turn !== turn) return;
    this._turn = null;
    this._streaming = null;
    this._cancelStreamingDraw();
    this._painted = null;
    this.isLoading = false;
    this._markSend(false);
    this._focusComposer();
  },

  // The composer takes the focus back for the next message when the focus is still where the
  // message was sent from (the composer, Send) or was lost on the way; a user who has moved it
  // elsewhere meanwhile (the history, Context, the navigation) keeps it there.
  _focusComposer() {
    const input = document.getElementById("chat-input");
    const active = document.activeElement;
    if (active === input || active === document.getElementById("send-chat-btn") || VykFocus.lost()) {
      VykUtils.moveFocus(input);
    }
  },

  async processWithToolCalls(thread, depth, turn = this._turn ?? this._turnOfNow()) {
    if (!turn.current()) return;
    if (depth >= this.MAX_TOOL_ROUNDS) {
      thread.messages.push({ role: "assistant", content: this.LIMIT_MESSAGE, tool_calls: null });
      this._saveThreads();
      this._drawThread(thread);
      return;
    }
    const { api } = turn;
    if (!api) throw new Error("Not connected to korva.");

    const response = await api.requestStream("/api/ai/chat", {
      method: "POST",
      body: JSON.stringify(this._requestBody(thread.messages)),
    });
    if (!turn.current()) {
      response.body?.cancel?.()?.catch?.(() => {});
      return;
    }

    const placeholder = { role: "assistant", content: "", tool_calls: null };
    thread.messages.push(placeholder);
    this._streaming = { thread, message: placeholder };
    this._drawThread(thread);
    let answer;
    try {
      answer = await this.readStream(response, (textSoFar) => {
        placeholder.content = textSoFar;
        this._drawStreaming(thread, textSoFar);
      }, turn.current);
    } finally {
      this._streaming = null;
      this._cancelStreamingDraw();
    }
    if (!turn.current()) return;

    const final = {
      role: "assistant",
      content: answer.content,
      tool_calls: answer.toolCalls.length > 0 ? answer.toolCalls : null,
    };
    const at = thread.messages.indexOf(placeholder);
    if (at >= 0) thread.messages[at] = final;
    else thread.messages.push(final);
    this._saveThreads();
    this._drawAnswer(thread, final);
    if (!final.tool_calls) return;

    for (const call of final.tool_calls) {
      if (!turn.current()) return;
      const name = call.function?.name;
      const agent = this.AGENT_TOOLS.includes(name);
      if (agent) this._showAgentSpinner(thread, name);
      let result;
      try {
        result = await ChatToolExecutor.executeToolCall(api, call);
      } finally {
        if (agent) document.getElementById("chat-agent-spinner")?.remove();
      }
      if (!turn.current()) return;
      thread.messages.push({ role: "tool", content: result, tool_call_id: call.id });
    }
    this._saveThreads();
    this._drawThread(thread);
    await this.processWithToolCalls(thread, depth + 1, turn);
  },

  // A round started without sendMessage belongs to the client the shell holds now.
  _turnOfNow() {
    const api = this.getApiClient();
    return { api, current: () => window.App?.api === api };
  },

  _requestBody(messages) {
    return {
      model: this.MODEL,
      messages: this._requestMessages(messages),
      tools: this.tools,
      tool_choice: "auto",
      max_tokens: this.MAX_TOKENS,
      stream: true,
    };
  },

  // The thread as the server takes it. Every call gets its result right after its message: a
  // call left without one (the window closed mid-turn) is answered with an error result, and a
  // result whose call is gone (the thread was cleared mid-turn) is left out, since the server
  // refuses either and the thread could never be continued.
  _requestMessages(messages) {
    const out = [];
    for (let i = 0; i < messages.length; i += 1) {
      const message = messages[i];
      if (message.role === "tool") continue;
      if (Array.isArray(message.tool_calls) && message.tool_calls.length > 0) {
        out.push({ role: "assistant", content: message.content ? message.content : null, tool_calls: message.tool_calls });
        const callIds = new Set(message.tool_calls.map((call) => call?.id));
        const answered = new Set();
        while (i + 1 < messages.length && messages[i + 1].role === "tool") {
          i += 1;
          const result = messages[i];
          if (!callIds.has(result.tool_call_id) || answered.has(result.tool_call_id)) continue;
          answered.add(result.tool_call_id);
          out.push({ role: "tool", content: result.content, tool_call_id: result.tool_call_id });
        }
        for (const call of message.tool_calls) {
          if (answered.has(call?.id)) continue;
          answered.add(call?.id);
          out.push({ role: "tool", content: JSON.stringify({ error: this.INTERRUPTED_RESULT }), tool_call_id: call?.id });
        }
        continue;
      }
      out.push({ role: message.role, content: message.content });
    }
    return out;
  },

  // Reads a server-sent-event answer to its end: the collected text and the tool calls in the
  // order of their index. `onContent` hears the whole text so far after every piece of it; once
  // `isWanted` says no, the rest of the answer is not read.
  async readStream(response, onContent = () => {}, isWanted = () => true) {
    let content = "";
    const calls = new Map();
    const handleLine = (line) => {
      if (!line.startsWith("data: ")) return;
      const payload = line.slice(6).trim();
      if (payload === "[DONE]") return;
      let event;
      try {
        event = JSON.parse(payload);
      } catch {
        return;
      }
      if (!event || typeof event !== "object") return;
      if (event.error !== undefined && event.error !== null) {
        const detail = event.detail;
        const text = detail === undefined || detail === null || detail === ""
          ? "Unknown error"
          : (typeof detail === "string" ? detail : JSON.stringify(detail));
        content += `\n\nError: ${text}`;
        return;
      }
      const delta = Array.isArray(event.choices) ? event.choices[0]?.delta : null;
      if (!delta || typeof delta !== "object") return;
      if (typeof delta.content === "string" && delta.content !== "") {
        content += delta.content;
        onContent(content);
      }
      if (Array.isArray(delta.tool_calls)) {
        for (const piece of delta.tool_calls) this._mergeToolCall(calls, piece);
      }
    };

    if (response.body && typeof response.body.getReader === "function") {
      const reader = response.body.getReader();
      const decoder = new TextDecoder("utf-8");
      let buffer = "";
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (!isWanted()) {
          await Promise.resolve(reader.cancel()).catch(() => {});
          break;
        }
        buffer += decoder.decode(value, { stream: true });
        const lines = buffer.split("\n");
        buffer = lines.pop();
        lines.forEach(handleLine);
      }
      buffer += decoder.decode();
      if (buffer.trim() !== "") handleLine(buffer);
    } else {
      (await response.text()).split("\n").forEach(handleLine);
    }

    const toolCalls = [...calls.entries()].sort((a, b) => a[0] - b[0]).map((entry) => entry[1]);
    return { content, toolCalls };
  },

  _mergeToolCall(calls, piece) {
    if (!piece || typeof piece !== "object") return;
    const index = Number.isInteger(piece.index) ? piece.index : 0;
    let call = calls.get(index);
    if (!call) {
      call = { id: typeof piece.id === "string" ? piece.id : "", type: "function", function: { name: "", arguments: "" } };
      calls.set(index, call);
    } else if (typeof piece.id === "string" && piece.id !== "") {
      call.id = piece.id;
    }
    if (typeof piece.function?.name === "string") call.function.name += piece.function.name;
    if (typeof piece.function?.arguments === "string") call.function.arguments += piece.function.arguments;
  },

  // ----- drawing -----

  _drawThread(thread) {
    if (!this._isShown(thread)) return;
    const title = document.getElementById("chat-thread-title");
    if (title) title.textContent = thread.title;
    this.renderMessages(thread.messages);
  },

  // Markdown to safe nodes; without the two libraries, or when they fail, the text is shown as it is.
  _markdownNodes(text) {
    const source = String(text ?? "");
    if (typeof window.marked?.parse === "function" && typeof window.DOMPurify?.sanitize === "function") {
      try {
        const fragment = window.DOMPurify.sanitize(window.marked.parse(source), this.SANITIZE_OPTIONS);
        this._detachLinks(fragment);
        VykUtils.keepCellWords(fragment);
        return fragment;
      } catch (error) {
        console.error("Could not render the answer as Markdown:", error);
      }
    }
    const plain = document.createElement("p");
    plain.className = "chat-plain";
    plain.textContent = source;
    return plain;
  },

  _markdown(text) {
    const holder = document.createElement("div");
    holder.append(this._markdownNodes(text));
    return holder.innerHTML;
  },

  // An HTML link keeps its address: its clicks are caught and opened outside (_clickInAnswer).
  // Every other element that would navigate the window when clicked (an image map's area, an
  // SVG or MathML link, under href or xlink:href) loses its address; an https one is kept as
  // data-chat-link, which the same click handling opens outside.
  _detachLinks(fragment) {
    for (const element of fragment.querySelectorAll("[*|href]")) {
      if (element.localName === "a" && element.namespaceURI === "http://www.w3.org/1999/xhtml") continue;
      for (const attribute of [...element.attributes]) {
        if (attribute.localName !== "href") continue;
        element.removeAttributeNode(attribute);
        const url = this._httpsUrl(attribute.value);
        if (url) element.setAttribute("data-chat-link", url);
      }
    }
  },

  _httpsUrl(text) {
    try {
      const url = new URL(text || "", window.location.href);
      return url.protocol === "https:" ? url.href : null;
    } catch {
      return null;
    }
  },

  _assistantBubble(text, streaming = false) {
    return `<div class="chat-bubble assistant chat-markdown"${streaming ? ' id="streaming-msg"' : ""}>${this._markdown(text)}</div>`;
  },

  _wrap(role, html) {
    return `<div class="chat-message chat-message-${role}">${html}</div>`;
  },

  _scrollToEnd(area) {
    area.scrollTop = area.scrollHeight;
  },

  renderMessages(messages) {
    const area = document.getElementById("chat-messages");
    if (!area) return;
    if (!messages || messages.length === 0) {
      area.innerHTML = `<p class="chat-empty">Start a new conversation. Try asking about your data!</p>${this._saveFailureHtml()}`;
      return;
    }
    const esc = VykUtils.escapeHtml;
    const parts = [];
    for (let i = 0; i < messages.length; i += 1) {
      const message = messages[i];
      if (message.role === "user") {
        parts.push(this._wrap("user", `<div class="chat-bubble user">${esc(message.content)}</div>`));
      } else if (message.role === "assistant") {
        if (Array.isArray(message.tool_calls) && message.tool_calls.length > 0) {
          const results = [];
          while (i + 1 < messages.length && messages[i + 1].role === "tool") {
            i += 1;
            results.push(messages[i]);
          }
          let html = this._renderToolGroup(message.tool_calls, results);
          if (message.content) html += this._assistantBubble(message.content);
          parts.push(this._wrap("assistant", html));
        } else if (this._streaming?.message === message) {
          parts.push(this._wrap("assistant", this._assistantBubble(message.content, true)));
        } else if (message.content) {
          parts.push(this._wrap("assistant", this._assistantBubble(message.content)));
        }
      } else if (message.role === "tool") {
        const value = this._agentResult(message.content);
        if (value) parts.push(this._wrap("tool", this._renderAgentCard(value)));
      }
    }
    area.innerHTML = parts.join("") + this._saveFailureHtml();
    this._scrollToEnd(area);
  },

  // Each piece of a streamed answer would draw the whole text again: the drawing waits for the
  // next frame and then draws the latest text once, so a long answer costs one drawing per
  // frame however fast its pieces come; a drawing that took long waits as long again before
  // the next, so the page keeps at least half of its time. The end of the stream draws the final
  // text itself.
  _drawStreaming(thread, text) {
    this._pendingStream = { thread, text };
    if (this._streamFrame || this._streamTimer) return;
    const paint = () => {
      this._streamTimer = 0;
      this._streamFrame = requestAnimationFrame(() => {
        this._streamFrame = 0;
        const pending = this._pendingStream;
        this._pendingStream = null;
        if (!pending) return;
        const started = performance.now();
        this._paintStreaming(pending.thread, pending.text);
        this._nextPaintAt = 2 * performance.now() - started;
      });
    };
    const wait = this._nextPaintAt - performance.now();
    if (wait > 0) this._streamTimer = setTimeout(paint, wait);
    else paint();
  },

  // The final answer takes the streaming bubble's place; the whole thread is drawn again only
  // when the answer looks otherwise (tool calls, or no text).
  _drawAnswer(thread, message) {
    const bubble = document.getElementById("streaming-msg");
    const painted = this._painted;
    this._painted = null;
    // The messages are a log that reads nothing by itself (it is drawn anew as a whole): an
    // answer is read once, complete, never piece by piece as it streams.
    if (this._isShown(thread) && message.content) VykAnnouncer.status(this._markdownNodes(message.content).textContent);
    if (!this._isShown(thread) || !bubble || message.tool_calls || !message.content) {
      this._drawThread(thread);
      return;
    }
    if (painted?.bubble !== bubble || painted.text !== message.content) bubble.replaceChildren(this._markdownNodes(message.content));
    bubble.removeAttribute("id");
    const area = document.getElementById("chat-messages");
    if (area) this._scrollToEnd(area);
  },

  _cancelStreamingDraw() {
    if (this._streamFrame) cancelAnimationFrame(this._streamFrame);
    if (this._streamTimer) clearTimeout(this._streamTimer);
    this._streamFrame = 0;
    this._streamTimer = 0;
    this._nextPaintAt = 0;
    this._pendingStream = null;
  },

  _paintStreaming(thread, text) {
    if (!this._isShown(thread) || this._streaming?.thread !== thread) return;
    const area = document.getElementById("chat-messages");
    if (!area) return;
    let bubble = document.getElementById("streaming-msg");
    if (!bubble) {
      area.querySelector(".chat-empty")?.remove();
      area.insertAdjacentHTML("beforeend", this._wrap("assistant", this._assistantBubble("", true)));
      bubble = document.getElementById("streaming-msg");
    }
    bubble.replaceChildren(this._markdownNodes(text));
    this._painted = { bubble, text };
    this._scrollToEnd(area);
  },

  _showAgentSpinner(thread, name) {
    if (!this._isShown(thread)) return;
    const area = document.getElementById("chat-messages");
    if (!area) return;
    document.getElementById("chat-agent-spinner")?.remove();
    const kind = String(name).replace("vyk_create_", "");
    area.insertAdjacentHTML("beforeend", '<div id="chat-agent-spinner" class="chat-agent-spinner"><span class="spinner spinner-small"></span>'
      + `<span>${VykUtils.escapeHtml(kind)} agent working...</span></div>`);
    this._scrollToEnd(area);
  },

  addErrorMessage(text) {
    const area = document.getElementById("chat-messages");
    if (!area) return;
    area.querySelector(".chat-empty")?.remove();
    area.insertAdjacentHTML("beforeend",
      this._wrap("error", `<div class="chat-bubble error">${VykUtils.escapeHtml(text)}</div>`));
    VykAnnouncer.alert(text);
    area.lastElementChild?.scrollIntoView({ block: "end" });
  },

  _toolLabel(name) {
    return String(name ?? "").replace("vyk_", "").replace(/_/g, " ");
  },

  _parseJson(text) {
    try {
      return { ok: true, value: JSON.parse(text) };
    } catch {
      return { ok: false, value: null };
    }
  },

  _isObject(value) {
    return typeof value === "object" && value !== null && !Array.isArray(value);
  },

  // The parsed result of a sub-agent (an object with an `agent` key), or null.
  _agentResult(content) {
    const parsed = this._parseJson(content);
    return parsed.ok && this._isObject(parsed.value) && Object.hasOwn(parsed.value, "agent") ? parsed.value : null;
  },

  _renderToolGroup(calls, results) {
    const esc = VykUtils.escapeHtml;
    this._toolToggleCounter += 1;
    const detailId = `chat-tool-detail-${this._toolToggleCounter}`;
    const names = calls.map((call) => this._toolLabel(call?.function?.name));
    let label;
    if (calls.some((call) => this.AGENT_TOOLS.includes(call?.function?.name))) label = `Agent working on ${names[0]}`;
    else if (calls.length === 1) label = `Used ${names[0]}`;
    else label = `Used ${calls.length} tools`;

    const cards = [];
    const details = calls.map((call, index) => {
      const result = results.find((r) => r.tool_call_id === call?.id) || (call?.id ? null : results[index]) || null;
      const args = this._parseJson(call?.function?.arguments || "{}");
      const argsText = args.ok ? JSON.stringify(args.value, null, 2) : String(call?.function?.arguments ?? "");
      let resultHtml = "";
      if (result) {
        const agent = this._agentResult(result.content);
        if (agent) {
          cards.push(this._renderAgentCard(agent));
        } else {
          const parsed = this._parseJson(result.content);
          const resultText = parsed.ok ? JSON.stringify(parsed.value, null, 2) : String(result.content ?? "");
          resultHtml = `<div class="chat-tool-result-label">Result</div><pre class="chat-tool-json">${esc(resultText)}</pre>`;
        }
      }
      return `<div class="chat-tool-call">
        <div class="chat-tool-name">${esc(call?.function?.name)}</div>
        <pre class="chat-tool-json">${esc(argsText)}</pre>${resultHtml}
      </div>`;
    }).join("");

    return `<div class="chat-tool-group">
      <button type="button" class="chat-tool-toggle" data-action="toggle-tool-group" data-detail-id="${detailId}"><span class="chat-tool-chevron" aria-hidden="true">▾</span><bdi class="chat-tool-label">${esc(label)}</bdi></button>
      <div class="chat-tool-detail" id="${detailId}">${details}</div>
      ${cards.join("")}
    </div>`;
  },

  _agentTitle(kind) {
    const name = String(kind ?? "");
    if (Object.hasOwn(this.AGENT_TITLES, name)) return this.AGENT_TITLES[name];
    const edit = name.startsWith("edit-");
    const words = (edit ? name.slice(5) : name).split(/[-_\s]+/).filter(Boolean)
      .map((word) => word[0].toUpperCase() + word.slice(1));
    if (words.length === 0) return "Agent Result";
    return `${words.join(" ")} ${edit ? "Edit" : "Created"}`;
  },

  _asText(value) {
    return typeof value === "string" ? value : JSON.stringify(value);
  },

  _row(key, value, warning = false) {
    const esc = VykUtils.escapeHtml;
    return `<div class="chat-agent-row${warning ? " warning" : ""}"><span class="chat-agent-key">${esc(key)}</span> <span class="server-text">${esc(value)}</span></div>`;
  },

  _list(items) {
    const esc = VykUtils.escapeHtml;
    return `<ul class="chat-agent-list">${items.map((item) => `<li>${esc(this._asText(item))}</li>`).join("")}</ul>`;
  },

  _collapsible(title, text) {
    const esc = VykUtils.escapeHtml;
    return `<details class="chat-agent-more"><summary>${esc(title)}</summary><pre class="chat-tool-json">${esc(text)}</pre></details>`;
  },

  _present(value) {
    return value !== undefined && value !== null;
  },

  _agentBody(result) {
    const orNA = (value) => (this._present(value) && value !== "" ? value : "N/A");
    const count = (value) => (Array.isArray(value) ? value.length : 0);
    if (this._present(result.report)) {
      const report = this._isObject(result.report) ? result.report : {};
      let html = this._row("ID:", orNA(report.report_id)) + this._row("Name:", orNA(report.report_name))
        + this._row("Queries:", count(report.queries));
      if (report.aggregation_type) {
        html += this._row("Aggregation:", `${report.aggregation_type} (${this._present(report.aggregation_field) ? report.aggregation_field : "?"})`);
      }
      return html + this._collapsible("Full Definition", JSON.stringify(result.report, null, 2));
    }
    if (this._present(result.yaml)) {
      let html = "";
      const errors = Array.isArray(result.validation_errors) ? result.validation_errors : [];
      if (errors.length > 0) html += this._row("Validation:", `${errors.length} error(s)`, true) + this._list(errors);
      return html + this._collapsible("Pipeline YAML", this._asText(result.yaml));
    }
    if (result.error) {
      let html = this._row("Error:", this._asText(result.error), true);
      if (this._present(result.suggestions)) {
        const suggestions = Array.isArray(result.suggestions) ? result.suggestions : [result.suggestions];
        html += this._row("Suggestions:", "") + this._list(suggestions);
      }
      return html;
    }
    if (this._present(result.tool)) {
      const tool = this._isObject(result.tool) ? result.tool : {};
      return this._row("Name:", orNA(tool.name)) + this._row("Display:", orNA(tool.display_name))
        + this._row("Base URL:", orNA(tool.base_url)) + this._row("Auth:", tool.auth?.type || "none")
        + this._row("Endpoints:", count(tool.endpoints))
        + this._collapsible("Full Definition", JSON.stringify(result.tool, null, 2));
    }
    return this._collapsible("Full Result", JSON.stringify(result, null, 2));
  },

  _renderAgentCard(value) {
    const esc = VykUtils.escapeHtml;
    const result = this._isObject(value.result) ? value.result : {};
    const valid = result.valid === true;
    this.agentCounter += 1;
    const bodyId = `chat-agent-body-${this.agentCounter}`;
    return `<div class="chat-agent-card ${valid ? "valid" : "invalid"}">
      <button type="button" class="chat-agent-header" data-action="toggle-agent-card" data-body-id="${bodyId}">
        <span class="chat-agent-icon" aria-hidden="true">${valid ? "✓" : "✗"}</span>
        <span class="chat-agent-title server-text">${esc(this._agentTitle(value.agent))}</span>
        <span class="chat-agent-status">${valid ? "Success" : "Failed"}</span>
        <span class="chat-agent-chevron">▾</span>
      </button>
      <div class="chat-agent-body hidden" id="${bodyId}">${this._agentBody(result)}</div>
    </div>`;
  },

  // ----- the context dialog -----

  async showContext() {
    const api = this.getApiClient();
    if (!api) {
      alert("Not connected to korva.");
      return;
    }
    const modal = document.getElementById("context-modal");
    const content = document.getElementById("context-content");
    if (!modal || !content) return;
    modal.classList.remove("hidden");
    VykDialog.opened(modal, { onEscape: () => window.Chat.closeContextModal() });
    content.innerHTML = '<p class="muted">Loading context...</p>';
    const answer = await this._answersFor(api).fetch("context", () => api.request("/api/ai/context"));
    if (answer.stale) return;
    content.innerHTML = answer.error
      ? `<p class="error-message">Failed to load context: ${VykUtils.escapeHtml(answer.error?.message || answer.error)}</p>`
      : this._renderContext(answer.value);
  },

  _renderContext(context) {
    const esc = VykUtils.escapeHtml;
    const bridges = Array.isArray(context?.bridges) ? context.bridges : [];
    const total = this._present(context?.total_bridges) ? context.total_bridges : bridges.length;
    const list = bridges.length === 0
      ? '<p class="muted">No bridges configured</p>'
      : `<ul class="context-bridges">${bridges.map((bridge) => `<li><strong><bdi>${esc(bridge?.display_name)}</bdi></strong> (<bdi>${esc(bridge?.system)}</bdi>, bridge_name: "<bdi>${esc(bridge?.name)}</bdi>")</li>`).join("")}</ul>`;
    return `<h4>System Prompt</h4>
      <pre class="context-prompt">${esc(context?.system_prompt)}</pre>
      <h4>Available Bridges (<bdi>${esc(total)}</bdi>)</h4>
      ${list}`;
  },

  closeContextModal() {
    const modal = document.getElementById("context-modal");
    this.answers?.drop("context");
    if (!modal) return;
    modal.classList.add("hidden");
    VykDialog.closed(modal);
  },

  // ----- events -----

  _growInput(input) {
    input.style.height = "auto";
    input.style.height = `${Math.min(input.scrollHeight, this.INPUT_MAX_HEIGHT)}px`;
  },

  _toggleToolGroup(toggle) {
    toggle.classList.toggle("expanded");
    document.getElementById(toggle.dataset.detailId)?.classList.toggle("expanded", toggle.classList.contains("expanded"));
  },

  // The element of an answer that stands for a link (see _detachLinks), or null.
  _linkOf(target) {
    return target instanceof Element ? target.closest("a[href], [data-chat-link]") : null;
  },

  // Links in answers never navigate the window: https ones open in the user's browser.
  _clickInAnswer(event) {
    const link = this._linkOf(event.target);
    if (!link) return;
    event.preventDefault();
    const url = this._httpsUrl(link.getAttribute("data-chat-link") ?? link.getAttribute("href"));
    if (!url) return;
    VykNative.open(url).catch((error) => console.error("Could not open the link:", error));
  },

  // Once per page life; every handler acts on the page's Chat. The context dialog lies outside
  // the view, so it has a table of its own.
  _bind() {
    VykEvents.bind("chat", "view-chat", this.events, () => window.Chat);
    VykEvents.bind("chat-context", "context-modal", this.contextEvents, () => window.Chat);
  },
};

window.Chat = Chat;

// The page's first start knows no account yet; the shell calls init again after each sign-in.
// (The document's load, not a control's event: no view root exists to bind it to.)
document.addEventListener("DOMContentLoaded", () => window.Chat.init());
