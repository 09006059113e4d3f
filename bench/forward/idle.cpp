// The idle-close measurement's client: signed forwards through the proxy, one at a time on one
// kept-alive connection (as an app that calls one request at a time), either back to back or in
// bursts with an idle gap between them. Prints how many answered 200 and how many did not, by
// status and body.
//
//   vyk-bench-forward-idle --proxy URL --credentials FILE --bursts 30 --burst 10 --gap-ms 2000
//                          [--target /api/reports/42] [--method GET]
//   (--gap-ms 0 sends every forward back to back)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_identities.hpp"
#include "support/http_fetch.hpp"
#include "support/signing.hpp"

namespace {

using vyk::bench::read_apps;
using vyk::testing::FetchCall;
using vyk::testing::Fetcher;

struct Options {
    std::string proxy, credentials;
    int bursts = 30;
    int burst = 10;
    int gap_ms = 2000;
    std::string target = "/api/reports/42";
    std::string method = "GET";
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--proxy") {
            options.proxy = value;
        } else if (name == "--credentials") {
            options.credentials = value;
        } else if (name == "--bursts") {
            options.bursts = std::atoi(value.c_str());
        } else if (name == "--burst") {
            options.burst = std::atoi(value.c_str());
        } else if (name == "--gap-ms") {
            options.gap_ms = std::atoi(value.c_str());
        } else if (name == "--target") {
            options.target = value;
        } else if (name == "--method") {
            options.method = value;
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const auto apps = read_apps(options.credentials);
    if (apps.empty()) {
        std::fprintf(stderr, "vyk-bench-forward-idle: no apps in %s\n",
                     options.credentials.c_str());
        return 2;
    }
    Fetcher fetcher;
    std::map<std::string, int> outcomes;
    int sent = 0;
    for (int b = 0; b < options.bursts; ++b) {
        if (b > 0 && options.gap_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options.gap_ms));
        }
        for (int i = 0; i < options.burst; ++i, ++sent) {
            // Apps in turn, so none meets its rate limit.
            const auto& app = apps[static_cast<std::size_t>(sent) % apps.size()];
            std::vector<std::string> headers{"Host: localhost:8443", "Accept:"};
            for (const auto& [name, value] : vyk::testing::sign_request(
                     app, options.method, options.target, "", std::to_string(std::time(nullptr)))) {
                headers.push_back(name + ": " + value);
            }
            const auto reply =
                fetcher.fetch({options.method, options.proxy + options.target, headers});
            const std::string outcome =
                reply.status == 0
                    ? "no answer: " + reply.error
                    : std::to_string(reply.status) + (reply.status == 200 ? "" : " " + reply.body);
            ++outcomes[outcome];
        }
    }
    for (const auto& [outcome, count] : outcomes) {
        std::printf("%6d  %s\n", count, outcome.c_str());
    }
    return 0;
}
