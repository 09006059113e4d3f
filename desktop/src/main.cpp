// Start-up of Vyk: logging, the shared proxy state, the application with its plugins, commands
// and setup hook, the application context on a thread of its own, then the event loop.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app_context.hpp"
#include "commands/command_table.hpp"
#include "framework/app_builder.hpp"
#include "framework/glib_log.hpp"
#include "framework/thread_with_stack.hpp"
#include "logging/log.hpp"
#include "logging/setup.hpp"
#include "platform/descriptor_limit.hpp"
#include "plugins/plugins.hpp"
#include "proxy/random.hpp"
#include "proxy/state.hpp"
#include "setup_hook.hpp"

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::exit(EXIT_FAILURE);
}

vyk::AppContext context_thread_body() {
    return vyk::build_app_context();
}

// The automation switches exist only in builds made for the real-window tests.
bool switch_given([[maybe_unused]] int argc, [[maybe_unused]] char** argv,
                  [[maybe_unused]] const char* name) {
#if defined(VYK_AUTOMATION) && VYK_AUTOMATION
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return true;
        }
    }
#endif
    return false;
}

vyk::framework::AutomationMode automation_requested(int argc, char** argv) {
    return {.accepted = switch_given(argc, argv, "--automation"),
            .own_script_dialogs = switch_given(argc, argv, "--own-script-dialogs")};
}

}  // namespace

int main(int argc, char** argv) {
    if (auto installed = vyk::log::install_from_environment(); !installed) {
        fatal(installed.error().c_str());
    }
    vyk::framework::route_glib_logging();
    // Before any thread or window exists: GLib ends the program when it cannot get a
    // descriptor, so the window and the proxy's connections get all the system allows.
    if (auto raised = vyk::platform::raise_descriptor_limit(); !raised) {
        vyk::log::warn("vyk_app", "{}", raised.error());
    }
    vyk::proxy::warm_random_source_in_background();

    auto state = std::make_shared<vyk::proxy::ProxyState>();

    vyk::framework::Builder builder;
    builder.plugin(vyk::plugins::http_plugin())
        .plugin(vyk::plugins::shell_plugin())
        .plugin(vyk::plugins::updater_plugin());

    auto hook_state = state;
    builder.manage(std::move(state))
        .invoke_handler(
            [](const vyk::runtime::ManagedState& managed, vyk::runtime::CommandCall call) {
                return vyk::commands::dispatch_command(managed, std::move(call));
            })
        .setup([hook_state = std::move(hook_state)](vyk::framework::App& app) mutable {
            return vyk::setup_hook(app, std::move(hook_state));
        })
        .accept_automation(automation_requested(argc, argv));

    std::optional<vyk::AppContext> context;
    auto joined = vyk::framework::run_on_thread_with_stack(kContextStackBytes, [&context] {
        try {
            context = context_thread_body();
        } catch (...) {
            std::fputs("building the application context failed\n", stderr);
            std::_Exit(101);
        }
    });
    if (!joined) {
        fatal("unable to create thread with 8MiB stack");
    }

    if (auto ran = builder.run(std::move(*context)); !ran) {
        std::fprintf(stderr, "error while running the application: %s\n", ran.error().c_str());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
