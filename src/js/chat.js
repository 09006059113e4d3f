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
  // Model-written Markdown may carry raw HTML. Forms would navigate the window and styles would
  // restyle the whole page, so neither survives; links are opened outside (see _openLink).
  SANITIZE_OPTIONS: {
    FORBID_TAGS: ["style", "form", "input", "button", "select", "textarea"],
    FORBID_ATTR: ["style"],
  },

  _bound: false,
  // The placeholder message that is streaming now, and its thread.
  _streaming: null,
  _contextRequest: 0,

  getApiClient() {
    return window.App?.api || null;
  },

  // ----- threads and storage -----

  // The identity library names an account "<oid>.<tenant>", a sign-in through the page names it
  // by its oid alone; the chat keys on the oid so both find the same threads.
  _storageKeys() {
    const id = window.Auth?.account?.homeAccountId;
    const suffix = id ? `_${String(id).split(".")[0]}` : "";
    return { threads: `chat_threads${suffix}`, active: `chat_active_thread${suffix}` };
  },

  _loadThreads() {
    const keys = this._storageKeys();
    let threads = [];
    let active = null;
    try {
      const stored = localStorage.getItem(keys.threads);
      const parsed = stored ? JSON.parse(stored) : [];
      threads = Array.isArray(parsed) ? parsed.filter((t) => t && typeof t === "object" && t.id !== undefined && t.id !== null) : [];
      active = localStorage.getItem(keys.active);
    } catch (error) {
      console.error("Failed to load chat threads:", error);
      threads = [];
    }
    this.threads = threads.map((thread) => ({
      ...thread,
      id: String(thread.id),
      title: typeof thread.title === "string" ? thread.title : this.NEW_TITLE,
      messages: Array.isArray(thread.messages) ? thread.messages.filter((m) => m && typeof m === "object") : [],
    }));
    this.activeThreadId = active;
  },

  _saveThreads() {
    const keys = this._storageKeys();
    try {
      localStorage.setItem(keys.threads, JSON.stringify(this.threads));
      if (this.activeThreadId !== null) localStorage.setItem(keys.active, this.activeThreadId);
      else localStorage.removeItem(keys.active);
    } catch (error) {
      console.error("Failed to save chat threads:", error);
    }
  },

  _thread(id) {
    return this.threads.find((thread) => thread.id === id) || null;
  },

  _activeThread() {
    return this.activeThreadId === null ? null : this._thread(this.activeThreadId);
  },

  // Creation time in milliseconds, made unique within the list: two threads created in the same
  // millisecond would otherwise share an id, and deleting one would delete both.
  _newThreadId() {
    const now = String(Date.now());
    let id = now;
    for (let n = 1; this._thread(id); n += 1) id = `${now}-${n}`;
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
    this._loadThreads();
    this._bindOnce();
    this.renderThreadList();
    const active = this._activeThread();
    if (active) this.switchToThread(active.id);
    else if (this.threads.length > 0) this.switchToThread(this.threads[0].id);
    else this.createNewThread();
    const input = document.getElementById("chat-input");
    const send = document.getElementById("send-chat-btn");
    if (input) input.disabled = false;
    if (send) send.disabled = this.isLoading;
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
    this.threads = this.threads.filter((thread) => thread.id !== threadId);
    if (this.activeThreadId === threadId) {
      if (this.threads.length > 0) {
        this.switchToThread(this.threads[0].id);
      } else {
        this.createNewThread();
      }
      return;
    }
    this._saveThreads();
    this.renderThreadList();
  },

  clearCurrentThread() {
    const thread = this._activeThread();
    if (!thread) return;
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
    list.innerHTML = this.threads.map((thread) => `
      <div class="chat-thread-item${thread.id === this.activeThreadId ? " active" : ""}" data-thread-id="${esc(thread.id)}">
        <span class="chat-thread-name">${esc(thread.title)}</span>
        <button type="button" class="chat-thread-delete" data-thread-id="${esc(thread.id)}" title="Delete">×</button>
      </div>`).join("");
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
    const send = document.getElementById("send-chat-btn");
    this.isLoading = true;
    if (send) send.disabled = true;

    try {
      await this.processWithToolCalls(thread, 0);
    } catch (error) {
      // Whatever had arrived stays in the thread.
      this._saveThreads();
      if (this._isShown(thread)) this.addErrorMessage(`Error: ${error?.message || error}`);
    } finally {
      this._streaming = null;
      this.isLoading = false;
      const sendNow = document.getElementById("send-chat-btn");
      if (sendNow) sendNow.disabled = false;
      document.getElementById("chat-input")?.focus();
    }
  },

  async processWithToolCalls(thread, depth) {
    if (depth >= this.MAX_TOOL_ROUNDS) {
      thread.messages.push({ role: "assistant", content: this.LIMIT_MESSAGE, tool_calls: null });
      this._saveThreads();
      this._drawThread(thread);
      return;
    }
    const api = this.getApiClient();
    if (!api) throw new Error("Not connected to korva.");

    const response = await api.requestStream("/api/ai/chat", {
      method: "POST",
      body: JSON.stringify(this._requestBody(thread.messages)),
    });

    const placeholder = { role: "assistant", content: "", tool_calls: null };
    thread.messages.push(placeholder);
    this._streaming = { thread, message: placeholder };
    this._drawThread(thread);
    let answer;
    try {
      answer = await this.readStream(response, (textSoFar) => {
        placeholder.content = textSoFar;
        this._drawStreaming(thread, textSoFar);
      });
    } finally {
      this._streaming = null;
    }

    const final = {
      role: "assistant",
      content: answer.content,
      tool_calls: answer.toolCalls.length > 0 ? answer.toolCalls : null,
    };
    const at = thread.messages.indexOf(placeholder);
    if (at >= 0) thread.messages[at] = final;
    else thread.messages.push(final);
    this._saveThreads();
    this._drawThread(thread);
    if (!final.tool_calls) return;

    for (const call of final.tool_calls) {
      const name = call.function?.name;
      const agent = this.AGENT_TOOLS.includes(name);
      if (agent) this._showAgentSpinner(thread, name);
      let result;
      try {
        result = await ChatToolExecutor.executeToolCall(this.getApiClient(), call);
      } finally {
        if (agent) document.getElementById("chat-agent-spinner")?.remove();
      }
      thread.messages.push({ role: "tool", content: result, tool_call_id: call.id });
    }
    this._saveThreads();
    this._drawThread(thread);
    await this.processWithToolCalls(thread, depth + 1);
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
  // order of their index. `onContent` hears the whole text so far after every piece of it.
  async readStream(response, onContent = () => {}) {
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

  // Markdown to safe HTML; without the two libraries, or when they fail, the text is shown as it is.
  _markdown(text) {
    const source = String(text ?? "");
    const plain = `<p class="chat-plain">${VykUtils.escapeHtml(source)}</p>`;
    if (typeof window.marked?.parse !== "function" || typeof window.DOMPurify?.sanitize !== "function") return plain;
    try {
      return window.DOMPurify.sanitize(window.marked.parse(source), this.SANITIZE_OPTIONS);
    } catch (error) {
      console.error("Could not render the answer as Markdown:", error);
      return plain;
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
      area.innerHTML = '<p class="chat-empty">Start a new conversation. Try asking about your data!</p>';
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
    area.innerHTML = parts.join("");
    this._scrollToEnd(area);
  },

  _drawStreaming(thread, text) {
    if (!this._isShown(thread)) return;
    const area = document.getElementById("chat-messages");
    if (!area) return;
    let bubble = document.getElementById("streaming-msg");
    if (!bubble) {
      area.querySelector(".chat-empty")?.remove();
      area.insertAdjacentHTML("beforeend", this._wrap("assistant", this._assistantBubble("", true)));
      bubble = document.getElementById("streaming-msg");
    }
    bubble.innerHTML = this._markdown(text);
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
      <button type="button" class="chat-tool-toggle" data-detail-id="${detailId}"><span class="chat-tool-chevron">▾</span><span class="chat-tool-label">${esc(label)}</span></button>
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
    return `<div class="chat-agent-row${warning ? " warning" : ""}"><span class="chat-agent-key">${esc(key)}</span> <span>${esc(value)}</span></div>`;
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
      <button type="button" class="chat-agent-header" data-body-id="${bodyId}">
        <span class="chat-agent-icon">${valid ? "✓" : "✗"}</span>
        <span class="chat-agent-title">${esc(this._agentTitle(value.agent))}</span>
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
    content.innerHTML = '<p class="muted">Loading context...</p>';
    this._contextRequest += 1;
    const request = this._contextRequest;
    try {
      const context = await api.request("/api/ai/context");
      if (request === this._contextRequest) content.innerHTML = this._renderContext(context);
    } catch (error) {
      if (request === this._contextRequest) {
        content.innerHTML = `<p class="error-message">Failed to load context: ${VykUtils.escapeHtml(error?.message || error)}</p>`;
      }
    }
  },

  _renderContext(context) {
    const esc = VykUtils.escapeHtml;
    const bridges = Array.isArray(context?.bridges) ? context.bridges : [];
    const total = this._present(context?.total_bridges) ? context.total_bridges : bridges.length;
    const list = bridges.length === 0
      ? '<p class="muted">No bridges configured</p>'
      : `<ul class="context-bridges">${bridges.map((bridge) => `<li><strong>${esc(bridge?.display_name)}</strong> (${esc(bridge?.system)}, bridge_name: "${esc(bridge?.name)}")</li>`).join("")}</ul>`;
    return `<h4>System Prompt</h4>
      <pre class="context-prompt">${esc(context?.system_prompt)}</pre>
      <h4>Available Bridges (${esc(total)})</h4>
      ${list}`;
  },

  closeContextModal() {
    document.getElementById("context-modal")?.classList.add("hidden");
  },

  // ----- events -----

  _growInput(input) {
    input.style.height = "auto";
    input.style.height = `${Math.min(input.scrollHeight, this.INPUT_MAX_HEIGHT)}px`;
  },

  // Links in answers never navigate the window: https ones open in the user's browser.
  _openLink(anchor) {
    let url;
    try {
      url = new URL(anchor.getAttribute("href") || "", window.location.href);
    } catch {
      return;
    }
    if (url.protocol !== "https:") return;
    const shell = window.__NATIVE__?.shell;
    if (shell && typeof shell.open === "function") {
      Promise.resolve(shell.open(url.href)).catch((error) => console.error("Could not open the link:", error));
    } else {
      window.open(url.href, "_blank", "noopener");
    }
  },

  // Bound once per page life; every handler acts on the page's Chat.
  _bindOnce() {
    if (this._bound) return;
    this._bound = true;
    const chat = () => window.Chat;
    const on = (id, type, handler) => document.getElementById(id)?.addEventListener(type, handler);

    on("send-chat-btn", "click", () => chat().sendMessage());
    on("clear-chat-btn", "click", () => chat().clearCurrentThread());
    on("new-chat-btn", "click", () => chat().createNewThread());
    on("show-context-btn", "click", () => chat().showContext());
    on("context-modal-close", "click", () => chat().closeContextModal());
    on("chat-input", "keydown", (event) => {
      if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
        event.preventDefault();
        chat().sendMessage();
      }
    });
    on("chat-input", "input", (event) => chat()._growInput(event.target));

    on("chat-thread-list", "click", (event) => {
      const remove = event.target.closest(".chat-thread-delete");
      if (remove) {
        chat().deleteThread(remove.dataset.threadId, event);
        return;
      }
      const item = event.target.closest(".chat-thread-item");
      if (item) chat().switchToThread(item.dataset.threadId);
    });

    on("chat-messages", "click", (event) => {
      const anchor = event.target.closest("a[href]");
      if (anchor) {
        event.preventDefault();
        chat()._openLink(anchor);
        return;
      }
      const toggle = event.target.closest(".chat-tool-toggle");
      if (toggle) {
        toggle.classList.toggle("expanded");
        document.getElementById(toggle.dataset.detailId)?.classList.toggle("expanded", toggle.classList.contains("expanded"));
        return;
      }
      const header = event.target.closest(".chat-agent-header");
      if (header) document.getElementById(header.dataset.bodyId)?.classList.toggle("hidden");
    });
    // A middle click would open the link in a new window of the web view.
    on("chat-messages", "auxclick", (event) => {
      if (event.target.closest("a[href]")) event.preventDefault();
    });
  },
};

window.Chat = Chat;

// The page's first start knows no account yet; the shell calls init again after each sign-in.
document.addEventListener("DOMContentLoaded", () => window.Chat.init());
