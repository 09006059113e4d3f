/*
 * Gathers plugins, a command handler, a setup hook and an automation mode through chained setters,
 * then turns them into one GTK application run. Plugins are initialised before anything is shown,
 * a router is wired to them and to the managed state, and the event loop starts. Windows open and
 * the setup hook runs inside the loop, in the activation callback. That callback cannot return an
 * error, so it leaves its text in a struct on the stack of `run`, which reads it once the loop has
 * ended.
 */
#include "framework/app_builder.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "framework/command_router.hpp"
#include "framework/web_window.hpp"

namespace vyk::framework {

Builder::Builder() = default;
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(runtime::CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::accept_automation(AutomationMode mode) {
    automation_ = mode;
    return *this;
}

namespace {

// Everything the activation callback needs, passed through its single data pointer. The context
// and router are references to locals of `run`, so this is valid only while `run` has not
// returned.
struct Running {
    const Context& context;
    const CommandRouter& router;
    AutomationMode automation;
    App app;
    SetupHook setup;
    std::unique_ptr<WebShell> shell;
    std::optional<std::string> failure;
};

// GTK may emit "activate" more than once; an existing shell makes the later ones do nothing, so
// the setup hook runs at most once.
void on_activate(GtkApplication* application, gpointer data) {
    auto* running = static_cast<Running*>(data);
    if (running->shell) {
        return;
    }
    running->shell =
        std::make_unique<WebShell>(running->context, running->router, running->automation);
    running->shell->open_windows(application);
    if (running->setup) {
        if (auto done = running->setup(running->app); !done) {
            // Quitting only ends the loop, with a status that can still be 0, so the text kept
            // here is what marks the run as failed.
            running->failure = "the setup hook failed: " + done.error();
            g_application_quit(G_APPLICATION(application));
        }
    }
}

}  // namespace

Result<void> Builder::run(Context context) {
    // Unlike `gtk_init`, this variant returns false instead of ending the process, so a missing
    // display becomes an ordinary error.
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail(
            "no display to open the window on (DISPLAY or WAYLAND_DISPLAY is unset or "
            "unreachable)");
    }
    for (const auto& plugin : plugins_) {
        const std::string name(plugin->name());
        // A plugin without an entry in the settings gets a null JSON value. It is static so that
        // the reference bound below has something lasting to refer to.
        static const nlohmann::json kNone;
        const auto& settings =
            context.plugin_settings.contains(name) ? context.plugin_settings.at(name) : kNone;
        // The first failure ends the run: later plugins are not initialised and no window opens.
        if (auto ready = plugin->init(context, settings); !ready) {
            return fail(fmt::format("plugin {} failed to initialise: {}", name, ready.error()));
        }
    }

    CommandRouter router;
    // The router borrows the permissions, plugins and state by pointer but holds its own copy of
    // the handler.
    router.permissions = &context.permissions;
    router.app_origin = std::string(kAppOrigin);
    for (const auto& plugin : plugins_) {
        router.plugins.push_back(plugin.get());
    }
    router.handler = handler_;
    router.state = &state_;

    Running running{context, router,  automation_, App(context, state_),
                    setup_,  nullptr, std::nullopt};
    const std::string identifier = context.identifier.empty() ? "com.vyk.app" : context.identifier;
    // The program name becomes the X11 window class, so the desktop matches the window to the
    // entry and icon installed under the identifier (on Wayland the application id does that).
    g_set_prgname(identifier.c_str());
    // Not unique: a second start opens its own window instead of handing over to the first.
    GtkApplication* application = gtk_application_new(identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &running);
    const int status = g_application_run(G_APPLICATION(application), 0, nullptr);
    // The shell goes first, while the application, router and context it was built with still
    // exist.
    running.shell.reset();
    g_object_unref(application);

    if (running.failure) {
        return fail(*running.failure);
    }
    if (status != 0) {
        return fail(fmt::format("the event loop ended with status {}", status));
    }
    return {};
}

}  // namespace vyk::framework
