// Users: who may use this Korva server and with which role. Admins only; the server carries
// the changes out in the organisation's directory.
class UsersManager extends ListManager {
  static globalName = "usersManager";
  static root = "view-users";
  static outputs = ["users-list", "invite-user-form-container"];
  static editors = ["invite-user-section"];

  static events = {
    click: {
      "#invite-user-btn": (m) => m.showInviteForm(),
      "#cancel-invite-btn": (m) => m.hideInviteForm(),
      "#refresh-users-btn": (m) => m.reload(),
      removeUser: (m, button) => m.confirmRemove(button),
      removeYes: (m, button) => m.executeRemoveUser(button.dataset.assignmentId, button.dataset.name, button),
      removeCancel: (m) => m.cancelRemove(),
    },
    change: {
      changeRole: (m, select) => {
        if (select.value !== select.dataset.currentRole) m.askRoleChange(select);
      },
    },
    submit: { "#invite-user-form": (m) => m.inviteUser() },
  };

  // The invite card is a panel beside the list, closed at start.
  static resetView() {
    super.resetView();
    document.getElementById("invite-user-section")?.classList.add("hidden");
  }

  constructor(api) {
    super(api);
    this.users = [];
    this._loadError = null;
  }

  async load() {
    if (!(await this.loadUserRoles())) return;
    // Not an admin: nothing is loaded and the gate stays open, so an admin's next visit loads.
    if (!this.isAdmin()) return;
    if (!(await this.loadUsers())) return;
    this.renderUsersList();
    document.getElementById("nav-users")?.classList.remove("hidden");
    // A failed load is tried again at the next visit.
    if (this._loadError === null) this.markLoaded();
  }

  // Whether the role check could not be made is a failure of the view, not an empty directory.
  rolesFailed(error) {
    super.rolesFailed(error);
    this.loadFailed(error);
  }

  // False when the answer belongs to a manager or sign-in that is gone.
  async loadUsers() {
    const list = document.getElementById("users-list");
    this._setListBody(list, '<p class="empty-state">Loading users...</p>');
    const answer = await this.answers.fetch("list", () => this.api.request("/api/admin/users"));
    if (answer.stale) return false;
    this._loadError = answer.error ?? null;
    this.users = answer.error ? [] : VykUtils.listFrom(answer.value, "users");
    return true;
  }

  // The notices stand at the top of the list and outlive a re-render of its items.
  _noticeBox(list) {
    let box = list.querySelector(":scope > .users-notices");
    if (!box) {
      box = document.createElement("div");
      box.className = "users-notices";
      list.prepend(box);
    }
    return box;
  }

  _setListBody(list, html) {
    if (!list) return;
    const box = this._noticeBox(list);
    box.remove();
    list.innerHTML = html;
    list.prepend(box);
  }

  renderUsersList() {
    const list = document.getElementById("users-list");
    if (!list) return;
    // A failed load is shown as such, never as an empty directory.
    if (this._loadError !== null) {
      this.loadFailed(this._loadError);
      return;
    }
    if (this.users.length === 0) {
      this._setListBody(list, '<p class="empty-state">No users found. Invite someone to get started.</p>');
      return;
    }
    this._setListBody(list, this.users.map((user, index) => this._userItem(user, index)).join(""));
  }

  _userItem(user, index) {
    const esc = VykUtils.escapeHtml;
    const name = user?.display_name || user?.email || "Unknown";
    const role = user?.role || "None";
    const badgeClass = user?.role === "Admin" ? "user-role-admin" : "user-role-other";
    const group = user?.principal_type === "Group" ? ' <span class="user-group">(Group)</span>' : "";
    const option = (value) => `<option value="${value}"${user?.role === value ? " selected" : ""}>${value}</option>`;
    const id = esc(user?.assignment_id);
    return `<div class="user-item" data-user-index="${index}">
        <div class="user-info">
          <div class="user-name"><bdi>${esc(name)}</bdi></div>
          <div class="user-meta">
            <bdi class="user-email">${esc(user?.email || "No email")}</bdi>
            <span class="badge ${badgeClass}"><bdi>${esc(role)}</bdi></span>${group}
          </div>
        </div>
        <div class="user-actions">
          <select class="user-role-select" data-action="changeRole" data-assignment-id="${id}"
            data-current-role="${esc(user?.role ?? "")}" data-name="${esc(name)}" aria-label="Role of ${esc(name)}">${option("Reader")}${option("Admin")}</select>
          <button type="button" class="btn btn-danger btn-small user-remove-btn" data-action="removeUser"
            data-assignment-id="${id}" data-name="${esc(name)}" aria-label="Remove ${esc(name)}">Remove</button>
        </div>
      </div>`;
  }

  showInviteForm() {
    const section = document.getElementById("invite-user-section");
    const container = document.getElementById("invite-user-form-container");
    if (!section || !container) return;
    container.innerHTML = `<form id="invite-user-form">
      <div class="form-group">
        <label for="invite-email">Email Address</label>
        <input type="email" id="invite-email" name="email" required>
        <small class="muted">Any email — internal users or external (Gmail, Outlook, etc.) via B2B invitation.</small>
      </div>
      <div class="form-group">
        <label for="invite-role">Role</label>
        <select id="invite-role" name="role">
          <option value="Reader" selected>Reader</option>
          <option value="Admin">Admin</option>
        </select>
        <small class="muted">Reader = read-only queries. Admin = full access + user management.</small>
      </div>
      <button type="submit" class="btn btn-primary" id="invite-submit-btn">Send Invitation</button>
    </form>
    <div id="invite-error" class="error-message invite-error hidden"></div>`;
    section.classList.remove("hidden");
    VykUtils.reveal(section);
    VykFocus.opened(section, document.getElementById("invite-email"));
  }

  hideInviteForm() {
    document.getElementById("invite-user-section")?.classList.add("hidden");
    VykFocus.closed("invite-user-section");
  }

  // True when the list was loaded for this manager and drawn.
  async reload() {
    if (!(await this.loadUsers())) return false;
    this.renderUsersList();
    if (this._loadError === null) this.markLoaded();
    return true;
  }

  // One request of an action; null when its answer no longer belongs here (another manager or
  // sign-in), else { error } or { value }.
  async _send(slot, path, options) {
    const answer = await this.answers.fetch(slot, () => this.api.request(path, options));
    return answer.stale ? null : answer;
  }

  inviteUser() {
    const form = document.getElementById("invite-user-form");
    if (!form) return undefined;
    const email = String(form.elements.namedItem("email")?.value ?? "").trim();
    const role = form.elements.namedItem("role")?.value || "Reader";
    if (email === "") return undefined;
    const button = form.querySelector('button[type="submit"]');
    return this.actions.run("invite", button, async () => {
      if (button) button.textContent = "Inviting...";
      try {
        const answer = await this._send("invite", "/api/admin/users/invite",
          { method: "POST", body: JSON.stringify({ email, role }) });
        if (!answer) return;
        if (answer.error) {
          const box = document.getElementById("invite-error");
          if (box) {
            box.textContent = String(answer.error?.message ?? answer.error);
            box.classList.remove("hidden");
          }
          return;
        }
        if (!(await this.reload())) return;
        this.hideInviteForm();
        this.showNotice(`Invited <bdi>${VykUtils.escapeHtml(email)}</bdi> as ${VykUtils.escapeHtml(role)}`, "success");
      } finally {
        if (button) button.textContent = "Send Invitation";
      }
    });
  }

  // An access right changes only once the user agrees: a selector passed by the keyboard changes
  // on a single arrow key. Cancel puts the selector back to the stored role.
  async askRoleChange(select) {
    const { assignmentId, currentRole = "", name = "" } = select.dataset;
    const role = select.value;
    const ticket = this.answers.begin(`ask-role:${assignmentId}`);
    const agreed = await App.confirmAction({
      title: "Change Role",
      message: `Change the role of "${VykUtils.isolate(name)}" to ${role}?`,
      confirmText: "Change Role",
    });
    if (!ticket.current()) return undefined;
    if (!agreed) {
      select.value = currentRole;
      if (select.selectedIndex < 0) select.selectedIndex = 0;
      return undefined;
    }
    return this.changeRole(assignmentId, role, select);
  }

  changeRole(assignmentId, role, select = null) {
    return this.actions.run(`role:${assignmentId}`, select, async () => {
      const answer = await this._send(`role:${assignmentId}`, `/api/admin/users/${VykUtils.pathSegment(assignmentId)}/role`,
        { method: "PATCH", body: JSON.stringify({ role }) });
      if (!answer) return;
      if (answer.error) {
        this.showNotice(`Failed to change role: ${this._errorText(answer.error)}`, "error");
        this.renderUsersList();
        return;
      }
      if (await this.reload()) this.showNotice(`Role changed to ${VykUtils.escapeHtml(role)}`, "success");
    });
  }

  confirmRemove(button) {
    const esc = VykUtils.escapeHtml;
    const question = document.createElement("span");
    question.className = "user-remove-confirm";
    question.innerHTML = `<span class="user-remove-question">Remove?</span>
      <button type="button" class="btn btn-danger btn-small user-remove-yes" data-action="removeYes"
        data-assignment-id="${esc(button.dataset.assignmentId)}" data-name="${esc(button.dataset.name)}">Yes</button>
      <button type="button" class="btn btn-secondary btn-small user-remove-cancel" data-action="removeCancel">Cancel</button>`;
    // The question starts on its safe answer, so a second press of the key that asked removes
    // no one. Cancel gives the focus back to Remove; Yes, after the removal, to the next user's
    // Remove.
    this._askedFrom = VykFocus.same(button);
    button.replaceWith(question);
    VykUtils.moveFocus(question.querySelector(".user-remove-cancel"), { preventScroll: true });
  }

  cancelRemove() {
    this.renderUsersList();
    this._askedFrom?.();
    this._askedFrom = null;
  }

  // Runs once per assignment at a time: a second "Yes" while the first is under way sends nothing.
  executeRemoveUser(assignmentId, name, button = null) {
    return this.actions.run(`remove:${assignmentId}`, button, async () => {
      const refocus = VykFocus.nearby(button, { like: '[data-action="removeUser"]' });
      const answer = await this._send(`remove:${assignmentId}`, `/api/admin/users/${VykUtils.pathSegment(assignmentId)}`,
        { method: "DELETE" });
      if (!answer) return;
      if (answer.error) {
        this.showNotice(`Failed to remove user: ${this._errorText(answer.error)}`, "error");
        this.renderUsersList();
        // The user stays listed: back to its Remove.
        this._askedFrom?.();
        return;
      }
      if (await this.reload()) this.showNotice(`Removed <bdi>${VykUtils.escapeHtml(name)}</bdi>`, "success");
      refocus();
    });
  }

  _errorText(error) {
    return `<bdi>${VykUtils.escapeHtml(error?.message ?? error)}</bdi>`;
  }

  // `markup` is built by the callers with every server or user value escaped and isolated.
  showNotice(markup, kind) {
    const list = document.getElementById("users-list");
    if (!list) return;
    const notice = document.createElement("div");
    notice.className = `users-notice users-notice-${kind === "error" ? "error" : "success"}`;
    notice.innerHTML = markup;
    this._noticeBox(list).append(notice);
    setTimeout(() => notice.remove(), kind === "error" ? 6000 : 3000);
  }
}

window.UsersManager = UsersManager;
