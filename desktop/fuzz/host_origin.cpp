// The Host and Origin checks, through the proxy's own layers: a request (method, target,
// header lines, body) handled by the proxy's router with a fresh state. Besides, an origin the
// proxy admits is a loopback origin with at most a port after it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fuzz_support.hpp"
#include "http/message/visible_ascii.hpp"
#include "proxy/layers/host_check.hpp"
#include "proxy/server.hpp"
#include "proxy/state.hpp"
#include "request_lines.hpp"
#include "runtime/clock.hpp"

namespace {

bool is_loopback_origin(std::string_view origin) {
    for (std::string_view base :
         {"http://127.0.0.1", "http://localhost", "https://127.0.0.1", "https://localhost"}) {
        if (!origin.starts_with(base)) {
            continue;
        }
        auto rest = origin.substr(base.size());
        if (rest.empty()) {
            return true;
        }
        if (rest.front() != ':' || rest.size() == 1) {
            continue;
        }
        rest.remove_prefix(1);
        if (rest.find_first_not_of("0123456789") == std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vyk::fuzz::install_quiet_log();
    auto text = vyk::fuzz::as_text(data, size);
    if (vyk::proxy::allowed_origin(text) && !is_loopback_origin(text)) {
        __builtin_trap();
    }
    (void)vyk::http::is_visible_ascii(text);

    auto state =
        std::make_shared<vyk::proxy::ProxyState>(std::make_shared<vyk::runtime::ManualClock>());
    auto router = vyk::proxy::build_router(state);
    auto request = vyk::fuzz::request_from_lines(text);
    auto response = vyk::fuzz::run_to_end(router->handle(request));
    if (response.status < 100 || response.status > 599) {
        __builtin_trap();
    }
    return 0;
}
