// The idle-close measurement's client: signed forwards through the proxy, one at a time on one
// kept-alive connection (as an app that calls one request at a time), either back to back or in
// bursts with an idle gap between them. Prints how many answered 200 and how many did not, by
// method, status and body. With --tag each forward carries "?n=TAG-<number>" in its target, so
// the server's log shows a forward that reached it twice, and each forward not answered 200 is
// named on standard error ("not answered: METHOD TARGET"), to be looked up in that log.
//
//   vyk-bench-forward-idle --proxy URL --credentials FILE --bursts 30 --burst 10 --gap-ms 2000
//                          [--target /api/reports/42] [--method GET|POST|GET,POST] [--tag T]
//   (--gap-ms 0 sends every forward back to back; methods are taken in turn)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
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
    std::vector<std::string> methods{"GET"};
    std::string tag;
};

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        parts.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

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
            options.methods = split(value);
        } else if (name == "--tag") {
            options.tag = value;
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
            const std::string& method =
                options.methods[static_cast<std::size_t>(sent) % options.methods.size()];
            const std::string target = options.tag.empty() ? options.target
                                                           : options.target + "?n=" + options.tag +
                                                                 "-" + std::to_string(sent);
            const std::optional<std::string> body =
                method == "GET" ? std::nullopt : std::optional<std::string>("{\"run\":1}");
            std::vector<std::string> headers{"Host: localhost:8443", "Accept:"};
            if (body) {
                headers.push_back("Content-Type: application/json");
            }
            for (const auto& [name, value] : vyk::testing::sign_request(
                     app, method, target, body.value_or(""), std::to_string(std::time(nullptr)))) {
                headers.push_back(name + ": " + value);
            }
            const auto reply = fetcher.fetch({method, options.proxy + target, headers, body});
            const std::string outcome =
                method + " " +
                (reply.status == 0 ? "no answer: " + reply.error
                                   : std::to_string(reply.status) +
                                         (reply.status == 200 ? "" : " " + reply.body));
            ++outcomes[outcome];
            if (reply.status != 200) {
                std::fprintf(stderr, "not answered: %s %s\n", method.c_str(), target.c_str());
            }
        }
    }
    for (const auto& [outcome, count] : outcomes) {
        std::printf("%6d  %s\n", count, outcome.c_str());
    }
    return 0;
}
