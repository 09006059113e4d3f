// The proxy as the benchmarks see it: the real router, routes and state, served on this
// program's own run time. It can pair apps up front (their credentials go to a file, one app a
// line: "app_id local_token signing_secret") and point the forwarded routes at an upstream.
//
//   vyk-bench-server --port 18443 [--threads 8] [--upstream http://127.0.0.1:18090]
//                    [--apps 100 --credentials apps.txt]
//
// Prints "ready" once it listens, then serves until killed.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "commands/credential_commands.hpp"
#include "logging/setup.hpp"
#include "proxy/server.hpp"
#include "proxy/state.hpp"
#include "support/run_task.hpp"

namespace {

struct Options {
    std::string port = "18443";
    unsigned threads = 0;
    std::string upstream;
    int apps = 0;
    std::string credentials;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--port") {
            options.port = value;
        } else if (name == "--threads") {
            options.threads = static_cast<unsigned>(std::atoi(value));
        } else if (name == "--upstream") {
            options.upstream = value;
        } else if (name == "--apps") {
            options.apps = std::atoi(value);
        } else if (name == "--credentials") {
            options.credentials = value;
        } else {
            std::fprintf(stderr, "vyk-bench-server: unknown option %s\n", argv[i]);
            std::exit(2);
        }
    }
    return options;
}

// Pairs as the window's approval would, so the apps sign with credentials the state issued.
bool pair_apps(vyk::runtime::RunTime& run_time, vyk::proxy::ProxyState& state, int count,
               const std::string& path) {
    std::ofstream out(path);
    for (int i = 0; i < count; ++i) {
        const std::string instance = "bench-" + std::to_string(i);
        auto created = run_task(run_time, state.create_pairing("Bench", instance));
        if (!run_task(run_time, state.approve_pending_pairing(created.pairing_code)).ok()) {
            return false;
        }
        auto app = run_task(run_time, state.take_approved_credentials(instance));
        if (!app) {
            return false;
        }
        out << app->app_id << ' ' << app->local_token << ' ' << app->signing_secret << '\n';
    }
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vyk;
    const Options options = parse(argc, argv);
    if (auto logging = log::install_from_environment(); !logging) {
        std::fprintf(stderr, "vyk-bench-server: %s\n", logging.error().c_str());
    }
    runtime::RunTime run_time(options.threads);
    auto state = std::make_shared<proxy::ProxyState>();
    if (!options.upstream.empty() &&
        !run_task(run_time, commands::set_korva_auth(*state, "bench-token", options.upstream))
             .ok()) {
        std::fprintf(stderr, "vyk-bench-server: bad upstream %s\n", options.upstream.c_str());
        return 1;
    }
    if (options.apps > 0 && !pair_apps(run_time, *state, options.apps, options.credentials)) {
        std::fprintf(stderr, "vyk-bench-server: pairing failed\n");
        return 1;
    }
    auto listener = http::bind_listener(run_time.executor(), "127.0.0.1:" + options.port);
    if (!listener) {
        std::fprintf(stderr, "vyk-bench-server: %s\n", listener.error().c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    auto served = run_task(
        run_time, proxy::run_proxy_server(std::move(*listener), proxy::build_router(state)));
    std::fprintf(stderr, "vyk-bench-server: %s\n", served.error().c_str());
    return 1;
}
