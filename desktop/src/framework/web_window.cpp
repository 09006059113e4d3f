/*
 * Opens the configured windows as WebKit views, serves their pages from the asset table under the
 * application's scheme and connects them to the command router. A page message arrives in the
 * window's message handler, is checked and routed as a command call, and its result travels back
 * to the main thread through a shared pending reply. The signal handlers get raw pointers to the
 * shell or to a window record, so both must stay at their address until the handlers are
 * disconnected. Closing a window clears the record's widget pointers, while the record itself
 * stays in the list until the shell is destroyed.
 */
#include "framework/web_window.hpp"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/asset_server.hpp"
#include "framework/bridge_scripts.hpp"
#include "framework/context_menu.hpp"
#include "framework/script_dialog.hpp"
#include "framework/window_keys.hpp"
#include "logging/log.hpp"

namespace vyk::framework {

namespace {

constexpr std::string_view kTarget = "vyk_app::framework";

std::string app_uri_prefix() {
    return std::string(kAppOrigin) + "/";
}

// An answer for the page that may be given on any thread; it is carried to the main thread,
// where WebKit objects may be touched, and so is the release of the references.
class PendingReply {
  public:
    // Takes its own references, since the command may be answered long after the signal handler
    // that supplied these objects has returned.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}
    // If no answer was given, this posts a job without a result, which only releases the
    // references on the main thread. After an answer there is nothing left to post.
    ~PendingReply() { post(std::nullopt); }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(Result<std::string> result) { post(std::move(result)); }

  private:
    struct Job {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        std::optional<Result<std::string>> result;
    };

    void post(std::optional<Result<std::string>> result) {
        Job* job = nullptr;
        {
            // The first post takes both pointers and clears them under the lock, so a second
            // answer, even from another thread, finds null and is dropped. The lock ends before
            // the hand-over, because GLib may run the job at once when the caller is already on
            // the main thread.
            std::lock_guard lock(mutex_);
            if (!reply_) {
                return;
            }
            job = new Job{reply_, context_, std::move(result)};
            reply_ = nullptr;
            context_ = nullptr;
        }
        // A null context means GLib's default main context. `release` is the destroy notify, so it
        // follows `run` and frees the job together with the references it took over.
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run, job, release);
    }

    static gboolean run(gpointer data) {
        auto* job = static_cast<Job*>(data);
        // Without a result the job came from the destructor, and there is nothing to send.
        if (job->result) {
            if (job->result->ok()) {
                JSCValue* value = jsc_value_new_string(job->context, job->result->value().c_str());
                webkit_script_message_reply_return_value(job->reply, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(job->reply,
                                                                 job->result->error().c_str());
            }
        }
        return G_SOURCE_REMOVE;
    }

    static void release(gpointer data) {
        auto* job = static_cast<Job*>(data);
        webkit_script_message_reply_unref(job->reply);
        g_object_unref(job->context);
        delete job;
    }

    // Guards the two pointers below, which are either both set or, once a post has taken them,
    // both null.
    std::mutex mutex_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

void answer_at_once(WebKitScriptMessageReply* reply, const std::string& error) {
    webkit_script_message_reply_return_error_message(reply, error.c_str());
}

// Builds a script that runs at document start, in the top frame only and only at addresses under
// the application's origin. A null `world` puts it among the page's own scripts; otherwise it runs
// in the script world of that name, apart from the page's variables.
WebKitUserScript* bridge_user_script(const std::string& source, const char* world) {
    const std::string pattern = app_uri_prefix() + "*";
    const char* allow[] = {pattern.c_str(), nullptr};
    if (world) {
        return webkit_user_script_new_for_world(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr);
    }
    return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
}

}  // namespace

// The prefix ends in a slash, so an address that merely begins with the origin's text, such as the
// origin followed by "x", does not pass. The bare origin is accepted by the first comparison.
bool is_app_uri(std::string_view uri) {
    return uri == kAppOrigin || uri.starts_with(app_uri_prefix());
}

// The record behind one window and the data pointer of its signal handlers. It holds `config` and
// `router` by reference, so both must outlive it.
struct WebShell::Window {
    const WindowConfig& config;
    const CommandRouter& router;
    // Matters only for a view under automation: true shows the program's own dialogs there as
    // well, false leaves them to the engine.
    bool own_script_dialogs_under_automation = false;
    // Not owned: the widget tree keeps window and view alive, and both pointers become null when
    // the window is destroyed. Code that uses them must check for null first.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Owned by this record and released in its destructor.
    WebKitUserContentManager* content = nullptr;

    Window(const WindowConfig& window_config, const CommandRouter& command_router)
        : config(window_config), router(command_router) {}
    ~Window() {
        if (content) {
            // Others may still hold the content manager after the unref below, so the handler is
            // disconnected first; otherwise a late message would reach a freed record.
            g_signal_handlers_disconnect_by_data(content, this);
            g_object_unref(content);
        }
    }

    // Checks a bridge message and routes it as a command. TRUE tells WebKit that the reply is
    // taken care of, either by an error at once or later through the pending reply.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
        auto* self = static_cast<Window*>(data);
        // The bridge scripts exist only in the application's own top frame; the view's address
        // is checked once more so a page elsewhere can never be answered.
        const char* uri = self->view ? webkit_web_view_get_uri(self->view) : nullptr;
        if (!uri || !is_app_uri(uri)) {
            answer_at_once(reply, "The bridge answers only the application's own pages");
            return TRUE;
        }
        if (!jsc_value_is_string(value)) {
            answer_at_once(reply, "Bridge messages are JSON text");
            return TRUE;
        }
        char* raw = jsc_value_to_string(value);
        // With exceptions turned off, bad JSON gives a discarded value. That is not an object, so
        // it ends in the same refusal as a message with missing fields.
        auto message = nlohmann::json::parse(raw, raw + std::strlen(raw), nullptr, false);
        g_free(raw);
        // `args` must itself be a string; its text is handed to the command as it is, without
        // being parsed here.
        if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string() ||
            !message.contains("args") || !message["args"].is_string()) {
            answer_at_once(reply, "Malformed bridge message");
            return TRUE;
        }
        // Shared because a std::function must be copyable: its copies lead to the same reply, the
        // first answer counts, and if the last copy goes without answering, the destructor
        // releases the references.
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        runtime::CommandCall call{
            message["cmd"].get<std::string>(), message["args"].get<std::string>(),
            [pending](Result<std::string> result) { pending->answer(std::move(result)); }};
        // The address check above has already tied the message to the application's pages, so the
        // origin is given as the constant. The window label is what tells callers apart in the
        // grants.
        self->router.route(Caller{self->config.label, kAppOrigin}, std::move(call));
        return TRUE;
    }

    // TRUE means the decision was made here, FALSE leaves it to WebKit's default. Requests for a
    // new window are ignored, and decisions on responses are left to the engine.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            return FALSE;
        }
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        // The page is loaded once and holds the session: a reload (a key, a menu, the page's own
        // script) or a step through the history would sign the user out and drop what was typed.
        const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
        if (kind == WEBKIT_NAVIGATION_TYPE_RELOAD || kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
            log::info(kTarget, "Refused a reload or history step of the application's page");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && is_app_uri(uri)) {
            return FALSE;
        }
        log::warn(kTarget, "Refused navigation away from the application: {}", uri ? uri : "");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // TRUE, no menu, when nothing of the engine's menu is left to show.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) {
        return trim_context_menu(menu) ? FALSE : TRUE;
    }

    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog,
                                     gpointer data) {
        auto* self = static_cast<Window*>(data);
        // Under automation the engine's own dialog is the one WebDriver's alert commands answer.
        if (webkit_web_view_is_controlled_by_automation(view) &&
            !self->own_script_dialogs_under_automation) {
            return FALSE;
        }
        // Once the window is destroyed there is no parent to show a dialog over, so the engine
        // handles the request.
        if (!self->window) {
            return FALSE;
        }
        return show_script_dialog(GTK_WINDOW(self->window), self->config.title, dialog) ? TRUE
                                                                                        : FALSE;
    }

    // A null view tells WebKit that no window is opened for the page's request.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
        return nullptr;
    }

    // Destroying the widget emits "destroy", and on_destroy then clears the pointers, so a
    // repeated close does nothing.
    static void on_close(WebKitWebView*, gpointer data) {
        auto* self = static_cast<Window*>(data);
        if (self->window) {
            gtk_widget_destroy(self->window);
        }
    }

    // The record outlives its widgets. Clearing the pointers keeps the other handlers and the
    // shell's destructor from touching freed objects.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<Window*>(data);
        self->window = nullptr;
        self->view = nullptr;
    }
};

WebShell::WebShell(const Context& context, const CommandRouter& router, AutomationMode automation)
    : context_(context), router_(router), automation_(automation) {
    // Names the subdirectory for the website data and for the cache; an empty identifier falls
    // back to "app".
    const std::string identifier = context.identifier.empty() ? "app" : context.identifier;
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    g_free(data_dir);
    g_free(cache_dir);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    const std::string scheme(kAppScheme);
    // Done before any view exists, so the first page load already finds the scheme. `serve` gets
    // this shell as its data, which ties the shell to its address while requests can arrive.
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), serve, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // A secure scheme is not blocked as mixed content, and a CORS-enabled one may be the target of
    // cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    if (automation_.accepted) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(automation_started), this);
    }
}

// Handlers come off first, then the records are freed, then the context is released. In another
// order, a widget destroyed after its record would call on_destroy with a dangling pointer.
// Windows already closed have null pointers and are skipped.
WebShell::~WebShell() {
    if (web_context_) {
        g_signal_handlers_disconnect_by_data(web_context_, this);
    }
    for (auto& window : windows_) {
        if (window->window) {
            g_signal_handlers_disconnect_by_data(window->window, window.get());
        }
        if (window->view) {
            g_signal_handlers_disconnect_by_data(window->view, window.get());
        }
    }
    windows_.clear();
    if (web_context_) {
        g_object_unref(web_context_);
    }
}

// Answers a request for the application's scheme from the asset table. An address outside the
// origin or a context without assets gets a plain 404, so the request is finished on either path.
void WebShell::serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WebShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    AssetResponse response;
    if (!uri || !is_app_uri(uri) || !self->context_.assets) {
        response.status = 404;
        response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        response.body = "Not found";
    } else {
        const char* path = webkit_uri_scheme_request_get_path(request);
        response = serve_asset(*self->context_.assets, self->context_.csp, path ? path : "/");
    }

    const gsize size = response.body.size();
    // g_bytes_new copies the body, because WebKit may read the stream after `response` has gone
    // out of scope.
    GBytes* bytes = g_bytes_new(response.body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(answer, response.status, nullptr);
    // Content-Type goes into the header set: once headers are set, WebKit ignores the
    // separate content type, and scripts and style sheets without one are refused.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // This call takes ownership of the header set, so it is not released here, unlike the answer
    // below.
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
}

void WebShell::automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer data) {
    auto* self = static_cast<WebShell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context_.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that cannot be read stay 0: "1.2" gives 1, 2, 0, and "2.5.1-beta" gives 2, 5, 1.
    std::sscanf(self->context_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major),
                                        static_cast<guint64>(minor), static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), self);
}

WebKitWebView* WebShell::automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<WebShell*>(data);
    // The session drives the normal main window; it gets no second one.
    if (self->automation_view_given_ || self->windows_.empty() || !self->windows_.front()->view) {
        return nullptr;
    }
    self->automation_view_given_ = true;
    return self->windows_.front()->view;
}

// Creates a record, a view and a GTK window per configured entry. The settings shared by the
// windows, such as the icon, the theme and the bridge scripts, are prepared once before the loop.
void WebShell::open_windows(GtkApplication* application) {
    // The icon is used only if its data is exactly four bytes per pixel: 32 by 32 needs 4096
    // bytes. The cast makes the product a std::size_t. An empty icon of size 0 by 0 would pass the
    // comparison, hence the second test.
    if (context_.default_window_icon.rgba.size() ==
            static_cast<std::size_t>(context_.default_window_icon.width) *
                context_.default_window_icon.height * 4 &&
        !context_.default_window_icon.rgba.empty()) {
        const auto& icon = context_.default_window_icon;
        // The pixels are not copied, so the context's icon data must stay in place as long as GTK
        // uses the default icon. Each row is width * 4 bytes, without padding.
        GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8,
                                                      icon.width, icon.height, icon.width * 4);
        g_bytes_unref(pixels);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }

    // The page is dark: what GTK and the engine draw themselves (a select's open list, scroll
    // bars, the page's dialogs) is asked for in GTK's dark variant to match it.
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }

    std::vector<Plugin*> plugins = router_.plugins;
    const std::string page_script = page_bridge_script(plugins);
    const std::string world_script = world_bridge_script();
    const std::string world(kBridgeWorld);
    const std::string handler(kBridgeHandler);

    for (const auto& config : context_.windows) {
        auto window = std::make_unique<Window>(config, router_);
        window->own_script_dialogs_under_automation = automation_.own_script_dialogs;
        window->content = webkit_user_content_manager_new();
        // Without the global bridge neither the handler nor the scripts are installed, and the
        // page has no way to call commands.
        if (context_.global_bridge) {
            // The handler is registered in the bridge's script world, not in the page's own. The
            // signal name carries the handler's name as its detail, so only messages for that
            // handler arrive.
            webkit_user_content_manager_register_script_message_handler_with_reply(
                window->content, handler.c_str(), world.c_str());
            const std::string signal = "script-message-with-reply-received::" + handler;
            g_signal_connect(window->content, signal.c_str(), G_CALLBACK(Window::on_message),
                             window.get());
            WebKitUserScript* in_world = bridge_user_script(world_script, world.c_str());
            WebKitUserScript* in_page = bridge_user_script(page_script, nullptr);
            webkit_user_content_manager_add_script(window->content, in_world);
            webkit_user_content_manager_add_script(window->content, in_page);
            webkit_user_script_unref(in_world);
            webkit_user_script_unref(in_page);
        }

        // These properties can be set only during construction, so the view is made with
        // g_object_new. The automation flag must be set here for the view to be usable by a
        // session later.
        window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                    web_context_, "user-content-manager",
                                                    window->content, "is-controlled-by-automation",
                                                    automation_.accepted ? TRUE : FALSE, nullptr));
        // Software rendering draws the page correctly and saves about 80 MiB per window.
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(window->view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        g_signal_connect(window->view, "decide-policy", G_CALLBACK(Window::on_decide_policy),
                         window.get());
        g_signal_connect(window->view, "create", G_CALLBACK(Window::on_create), window.get());
        g_signal_connect(window->view, "context-menu", G_CALLBACK(Window::on_context_menu),
                         window.get());
        g_signal_connect(window->view, "script-dialog", G_CALLBACK(Window::on_script_dialog),
                         window.get());
        g_signal_connect(window->view, "close", G_CALLBACK(Window::on_close), window.get());

        window->window = gtk_application_window_new(application);
        add_window_keys(application, GTK_APPLICATION_WINDOW(window->window));
        gtk_window_set_title(GTK_WINDOW(window->window), config.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window->window), config.width, config.height);
        // One positive minimum is enough to set the hint; the other is then passed as configured.
        if (config.min_width > 0 || config.min_height > 0) {
            GdkGeometry geometry{};
            geometry.min_width = config.min_width;
            geometry.min_height = config.min_height;
            gtk_window_set_geometry_hints(GTK_WINDOW(window->window), nullptr, &geometry,
                                          GDK_HINT_MIN_SIZE);
        }
        if (config.center) {
            gtk_window_set_position(GTK_WINDOW(window->window), GTK_WIN_POS_CENTER);
        }
        g_signal_connect(window->window, "destroy", G_CALLBACK(Window::on_destroy), window.get());
        // The container takes over the view's floating reference, so the view lives and dies with
        // the window.
        gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));

        std::string url = config.url;
        // The prefix already ends in a slash, so a leading one is dropped: "/login" and "login"
        // both become the origin followed by "/login". An address elsewhere is treated as a path
        // too and so stays under the application's origin.
        if (!is_app_uri(url)) {
            url = app_uri_prefix() + (url.starts_with("/") ? url.substr(1) : url);
        }
        webkit_web_view_load_uri(window->view, url.c_str());
        gtk_widget_show_all(window->window);
        // Only the owning pointer moves, so the record address given to the signal handlers above
        // remains valid.
        windows_.push_back(std::move(window));
    }
}

}  // namespace vyk::framework
