// The test host of the browser tests: the real native side without a window. It builds the
// application context, the plugins, the shared proxy state and the command dispatcher as the
// program does, serves the proxy on a port of the test's choosing, and serves the embedded page
// with the bridge carried over loopback HTTP. Never installed.
//
//   vyk-test-host [--port N] [--proxy-port N]     (0, the default, takes a free port)
//
// Once both listeners are bound it writes one line to standard output:
//   vyk-test-host ready {"origin":"http://127.0.0.1:<port>","proxy":"127.0.0.1:<port>"}
// and runs until SIGTERM or SIGINT.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_context.hpp"
#include "bridge_transport.hpp"
#include "commands/command_table.hpp"
#include "framework/command_router.hpp"
#include "http/server/server.hpp"
#include "logging/log.hpp"
#include "logging/setup.hpp"
#include "page_routes.hpp"
#include "plugins/plugins.hpp"
#include "proxy/server.hpp"
#include "proxy/state.hpp"
#include "runtime/run_time.hpp"

namespace {

struct Options {
    unsigned short port = 0;
    unsigned short proxy_port = 0;
};

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr, "vyk-test-host: %s\nusage: vyk-test-host [--port N] [--proxy-port N]\n",
                 problem);
    std::exit(2);
}

unsigned short port_value(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535) {
        usage("a port is a number from 0 to 65535");
    }
    return static_cast<unsigned short>(value);
}

Options read_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--port") == 0 && has_value) {
            options.port = port_value(argv[++i]);
        } else if (std::strcmp(argv[i], "--proxy-port") == 0 && has_value) {
            options.proxy_port = port_value(argv[++i]);
        } else {
            usage("unknown argument");
        }
    }
    return options;
}

vyk::Result<vyk::http::Listener> bind_loopback(unsigned short port) {
    return vyk::http::bind_listener(vyk::runtime::shared_run_time().executor(),
                                    fmt::format("127.0.0.1:{}", port));
}

vyk::runtime::Task<void> serve_logged(vyk::http::Listener listener,
                                      std::shared_ptr<const vyk::http::Router> router,
                                      std::string what) {
    auto served = co_await vyk::http::serve(std::move(listener), std::move(router));
    if (!served) {
        vyk::log::error("vyk_test_host", "{} stopped: {}", what, served.error());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = read_options(argc, argv);
    if (auto installed = vyk::log::install_from_environment(); !installed) {
        std::fprintf(stderr, "%s\n", installed.error().c_str());
        return EXIT_FAILURE;
    }

    // Signals are taken by sigwait below, not by handlers on arbitrary threads.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    static const vyk::AppContext context = vyk::build_app_context();
    static std::vector<std::unique_ptr<vyk::framework::Plugin>> plugins;
    plugins.push_back(vyk::plugins::http_plugin());
    plugins.push_back(vyk::plugins::shell_plugin());
    plugins.push_back(vyk::plugins::updater_plugin());
    for (const auto& plugin : plugins) {
        const std::string name(plugin->name());
        static const nlohmann::json kNone;
        const auto& settings =
            context.plugin_settings.contains(name) ? context.plugin_settings.at(name) : kNone;
        if (auto ready = plugin->init(context, settings); !ready) {
            std::fprintf(stderr, "plugin %s failed to initialise: %s\n", name.c_str(),
                         ready.error().c_str());
            return EXIT_FAILURE;
        }
    }

    auto state = std::make_shared<vyk::proxy::ProxyState>();
    static vyk::runtime::ManagedState managed;
    managed.manage(state);

    // The same router the window's bridge hands its calls to.
    static vyk::framework::CommandRouter commands;
    commands.permissions = &context.permissions;
    commands.app_origin = std::string(vyk::framework::kAppOrigin);
    for (const auto& plugin : plugins) {
        commands.plugins.push_back(plugin.get());
    }
    commands.handler = [](const vyk::runtime::ManagedState& store, vyk::runtime::CommandCall call) {
        return vyk::commands::dispatch_command(store, std::move(call));
    };
    commands.state = &managed;

    auto page_listener = bind_loopback(options.port);
    if (!page_listener) {
        std::fprintf(stderr, "vyk-test-host: cannot bind the page port: %s\n",
                     page_listener.error().c_str());
        return EXIT_FAILURE;
    }
    auto proxy_listener = bind_loopback(options.proxy_port);
    if (!proxy_listener) {
        std::fprintf(stderr, "vyk-test-host: cannot bind the proxy port: %s\n",
                     proxy_listener.error().c_str());
        return EXIT_FAILURE;
    }
    const auto page_port = page_listener->local_endpoint().port();
    const auto proxy_port = proxy_listener->local_endpoint().port();
    const std::string own_host = fmt::format("127.0.0.1:{}", page_port);
    const std::string own_origin = "http://" + own_host;

    auto page_router = std::make_shared<vyk::http::Router>();
    vyk::test_host::add_bridge_routes(*page_router, commands, own_origin);
    vyk::test_host::add_page_routes(*page_router, context);
    page_router->layer(vyk::test_host::own_host_layer(own_host));

    auto& run_time = vyk::runtime::shared_run_time();
    run_time.spawn(serve_logged(std::move(*page_listener), page_router, "page server"));
    run_time.spawn(
        serve_logged(std::move(*proxy_listener), vyk::proxy::build_router(state), "proxy server"));
    vyk::log::info("vyk_app::proxy::server", "Local proxy server starting on http://127.0.0.1:{}",
                   proxy_port);

    const nlohmann::json ready{{"origin", own_origin},
                               {"proxy", fmt::format("127.0.0.1:{}", proxy_port)}};
    std::printf("vyk-test-host ready %s\n", ready.dump().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    std::fflush(stdout);
    // The run time's tasks hold references into the statics above; end without unwinding them.
    std::_Exit(EXIT_SUCCESS);
}
