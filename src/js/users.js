// Users: who may use this Korva server and with which role. Admins only; the server carries
// the changes out in the organisation's directory.
class UsersManager extends ListManager {
  static globalName = "usersManager";

  constructor(api) {
    super(api);
    this.users = [];
    this._loadError = null;
  }

  async init() {
    if (this.isFresh()) return;
    await this.loadUserRoles();
    // Not an admin: nothing is loaded and the gate stays open, so an admin's next visit loads.
    if (!this.isAdmin()) return;
    await this.loadUsers();
    this.setupEventListeners();
    this.renderUsersList();
    document.getElementById("nav-users")?.classList.remove("hidden");
    this._lastLoaded = Date.now();
  }

  async loadUsers() {
    const list = document.getElementById("users-list");
    this._setListBody(list, '<p class="empty-state">Loading users...</p>');
    this._loadError = null;
    try {
      const answer = await this.api.request("/api/admin/users");
      this.users = Array.isArray(answer?.users) ? answer.users : [];
    } catch (error) {
      this.users = [];
      this._loadError = String(error?.message ?? error);
    }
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
    const esc = VykUtils.escapeHtml;
    // A failed load is shown as such, never as an empty directory.
    if (this._loadError !== null) {
      this._setListBody(list, `<p class="error-message">Failed to load users: ${esc(this._loadError)}</p>`);
      return;
    }
    if (this.users.length === 0) {
      this._setListBody(list, '<p class="empty-state">No users found. Invite someone to get started.</p>');
      return;
    }
    const html = this.users.map((user, index) => {
      const name = user?.display_name || user?.email || "Unknown";
      const role = user?.role || "None";
      const badgeClass = user?.role === "Admin" ? "user-role-admin" : "user-role-other";
      const group = user?.principal_type === "Group" ? ' <span class="user-group">(Group)</span>' : "";
      const option = (value) => `<option value="${value}"${user?.role === value ? " selected" : ""}>${value}</option>`;
      return `<div class="user-item" data-user-index="${index}">
        <div class="user-info">
          <div class="user-name">${esc(name)}</div>
          <div class="user-meta">
            <span class="user-email">${esc(user?.email || "No email")}</span>
            <span class="badge ${badgeClass}">${esc(role)}</span>${group}
          </div>
        </div>
        <div class="user-actions">
          <select class="user-role-select" data-assignment-id="${esc(user?.assignment_id)}" data-current-role="${esc(user?.role ?? "")}"
            aria-label="Role">${option("Reader")}${option("Admin")}</select>
          <button type="button" class="btn btn-danger btn-small user-remove-btn" data-assignment-id="${esc(user?.assignment_id)}"
            data-name="${esc(name)}">Remove</button>
        </div>
      </div>`;
    }).join("");
    this._setListBody(list, html);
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
    document.getElementById("invite-email")?.focus();
  }

  hideInviteForm() {
    document.getElementById("invite-user-section")?.classList.add("hidden");
  }

  async reload() {
    await this.loadUsers();
    this.renderUsersList();
    this._lastLoaded = Date.now();
  }

  async inviteUser() {
    const form = document.getElementById("invite-user-form");
    if (!form) return;
    const email = String(form.elements.namedItem("email")?.value ?? "").trim();
    const role = form.elements.namedItem("role")?.value || "Reader";
    if (email === "") return;
    const button = form.querySelector('button[type="submit"]');
    if (button) {
      button.disabled = true;
      button.textContent = "Inviting...";
    }
    try {
      await this.api.request("/api/admin/users/invite", { method: "POST", body: JSON.stringify({ email, role }) });
      await this.reload();
      this.hideInviteForm();
      this.showNotice(`Invited ${email} as ${role}`, "success");
    } catch (error) {
      const box = document.getElementById("invite-error");
      if (box) {
        box.textContent = String(error?.message ?? error);
        box.classList.remove("hidden");
      }
    } finally {
      if (button) {
        button.disabled = false;
        button.textContent = "Send Invitation";
      }
    }
  }

  async changeRole(assignmentId, role) {
    try {
      await this.api.request(`/api/admin/users/${VykUtils.pathSegment(assignmentId)}/role`,
        { method: "PATCH", body: JSON.stringify({ role }) });
    } catch (error) {
      this.showNotice(`Failed to change role: ${error?.message ?? error}`, "error");
      this.renderUsersList();
      return;
    }
    await this.reload();
    this.showNotice(`Role changed to ${role}`, "success");
  }

  confirmRemove(button) {
    const esc = VykUtils.escapeHtml;
    const question = document.createElement("span");
    question.className = "user-remove-confirm";
    question.innerHTML = `<span class="user-remove-question">Remove?</span>
      <button type="button" class="btn btn-danger btn-small user-remove-yes" data-assignment-id="${esc(button.dataset.assignmentId)}"
        data-name="${esc(button.dataset.name)}">Yes</button>
      <button type="button" class="btn btn-secondary btn-small user-remove-cancel">Cancel</button>`;
    button.replaceWith(question);
  }

  async executeRemoveUser(assignmentId, name) {
    try {
      await this.api.request(`/api/admin/users/${VykUtils.pathSegment(assignmentId)}`, { method: "DELETE" });
    } catch (error) {
      this.showNotice(`Failed to remove user: ${error?.message ?? error}`, "error");
      this.renderUsersList();
      return;
    }
    await this.reload();
    this.showNotice(`Removed ${name}`, "success");
  }

  showNotice(message, kind) {
    const list = document.getElementById("users-list");
    if (!list) return;
    const notice = document.createElement("div");
    notice.className = `users-notice users-notice-${kind === "error" ? "error" : "success"}`;
    notice.textContent = message;
    this._noticeBox(list).append(notice);
    setTimeout(() => notice.remove(), kind === "error" ? 6000 : 3000);
  }

  setupEventListeners() {
    if (!this.claimListeners()) return;
    document.addEventListener("click", (event) => {
      const target = event.target instanceof Element ? event.target : null;
      const manager = UsersManager.current();
      if (!target || !manager) return;
      let button;
      if ((button = target.closest("#users-list .user-remove-btn"))) manager.confirmRemove(button);
      else if ((button = target.closest("#users-list .user-remove-yes"))) {
        manager.executeRemoveUser(button.dataset.assignmentId, button.dataset.name);
      } else if (target.closest("#users-list .user-remove-cancel")) manager.renderUsersList();
      else if (target.closest("#invite-user-btn")) manager.showInviteForm();
      else if (target.closest("#cancel-invite-btn")) manager.hideInviteForm();
      else if (target.closest("#refresh-users-btn")) manager.reload();
    });
    document.addEventListener("change", (event) => {
      const select = event.target instanceof Element ? event.target.closest("#users-list .user-role-select") : null;
      const manager = UsersManager.current();
      if (!select || !manager) return;
      if (select.value !== select.dataset.currentRole) manager.changeRole(select.dataset.assignmentId, select.value);
    });
    document.addEventListener("submit", (event) => {
      if (!(event.target instanceof HTMLFormElement) || event.target.id !== "invite-user-form") return;
      event.preventDefault();
      UsersManager.current()?.inviteUser();
    });
  }
}

window.UsersManager = UsersManager;
