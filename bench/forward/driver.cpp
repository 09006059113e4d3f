// The forwarding benchmark's client: the same GET goes, one after the other in each round, to
// the upstream directly, through the proxy (signed, by apps in turn so none meets its rate
// limit) and through nginx proxy_pass, each road on a keep-alive connection of its own. Prints
// the latency each adds over the direct call, and the ratio of the two.
//
//   vyk-bench-forward --direct URL --proxy URL --nginx URL --credentials FILE
//                     [--rounds 400] [--target /api/reports/42?x=1]
//   vyk-bench-forward --credentials FILE --sign /api/reports/42
//       prints, per app, "app_id local_token timestamp signature" of a GET of that target,
//       stamped 50 s ahead so a load run may use it for about six minutes

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "app_identities.hpp"
#include "support/http_fetch.hpp"
#include "support/signing.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vyk::bench::read_apps;
using vyk::testing::AppIdentity;
using vyk::testing::FetchCall;
using vyk::testing::Fetcher;

struct Options {
    std::string direct, proxy, nginx, credentials;
    int rounds = 400;
    std::string target = "/api/reports/42?x=1";
    std::string sign;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--direct") {
            options.direct = value;
        } else if (name == "--proxy") {
            options.proxy = value;
        } else if (name == "--nginx") {
            options.nginx = value;
        } else if (name == "--credentials") {
            options.credentials = value;
        } else if (name == "--rounds") {
            options.rounds = std::atoi(value.c_str());
        } else if (name == "--target") {
            options.target = value;
        } else if (name == "--sign") {
            options.sign = value;
        }
    }
    return options;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Microseconds of one call; negative when it failed or was not a 200.
double timed(Fetcher& fetcher, const FetchCall& call) {
    const auto start = Clock::now();
    const auto reply = fetcher.fetch(call);
    const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (reply.status != 200) {
        std::fprintf(stderr, "vyk-bench-forward: %s answered %ld %s\n", call.url.c_str(),
                     reply.status, reply.error.c_str());
        return -1;
    }
    return took;
}

void print_signed(const std::vector<AppIdentity>& apps, const std::string& target) {
    const std::string timestamp = std::to_string(std::time(nullptr) + 50);
    for (const auto& app : apps) {
        const auto headers = vyk::testing::sign_request(app, "GET", target, "", timestamp);
        std::printf("%s %s %s %s\n", app.app_id.c_str(), app.local_token.c_str(), timestamp.c_str(),
                    headers[3].second.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const auto apps = read_apps(options.credentials);
    if (apps.empty() || options.rounds < 1) {
        std::fprintf(stderr, "vyk-bench-forward: no apps in %s\n", options.credentials.c_str());
        return 2;
    }
    if (!options.sign.empty()) {
        print_signed(apps, options.sign);
        return 0;
    }
    Fetcher direct_fetcher, proxy_fetcher, nginx_fetcher;
    std::vector<double> direct, through_proxy, through_nginx;
    int failures = 0;
    for (int i = -20; i < options.rounds; ++i) {  // 20 rounds of warm-up
        const auto& app = apps[static_cast<std::size_t>(i + 20) % apps.size()];
        std::vector<std::string> headers{"Host: localhost:8443", "Accept:"};
        for (const auto& [name, value] : vyk::testing::sign_request(
                 app, "GET", options.target, "", std::to_string(std::time(nullptr)))) {
            headers.push_back(name + ": " + value);
        }
        const double d = timed(direct_fetcher, {"GET", options.direct + options.target});
        const double p = timed(proxy_fetcher, {"GET", options.proxy + options.target, headers});
        const double n = timed(nginx_fetcher, {"GET", options.nginx + options.target});
        if (d < 0 || p < 0 || n < 0) {
            ++failures;
        } else if (i >= 0) {
            direct.push_back(d);
            through_proxy.push_back(p);
            through_nginx.push_back(n);
        }
    }
    if (direct.empty()) {
        std::fprintf(stderr, "vyk-bench-forward: every round failed\n");
        return 1;
    }
    const double direct_median = percentile(direct, 0.5), direct_p99 = percentile(direct, 0.99);
    const double proxy_median = percentile(through_proxy, 0.5) - direct_median;
    const double proxy_p99 = percentile(through_proxy, 0.99) - direct_p99;
    const double nginx_median = percentile(through_nginx, 0.5) - direct_median;
    const double nginx_p99 = percentile(through_nginx, 0.99) - direct_p99;
    std::printf("rounds %zu (failed %d), one keep-alive connection per road\n", direct.size(),
                failures);
    std::printf("direct:      median %8.1f us  p99 %8.1f us\n", direct_median, direct_p99);
    std::printf("proxy adds:  median %8.1f us  p99 %8.1f us\n", proxy_median, proxy_p99);
    std::printf("nginx adds:  median %8.1f us  p99 %8.1f us\n", nginx_median, nginx_p99);
    std::printf("ratio proxy/nginx added: median %.2f (target <= 1.2)  p99 %.2f\n",
                proxy_median / nginx_median, proxy_p99 / nginx_p99);
    return failures == 0 ? 0 : 1;
}
