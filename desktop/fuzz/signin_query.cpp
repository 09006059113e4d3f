// The sign-in listener's query: the redirect's target handled by the listener's router, and
// the page it shows escaping every description it is given.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "http/server/request.hpp"
#include "proxy/state.hpp"
#include "runtime/clock.hpp"
#include "signin/signin_listener.hpp"
#include "signin/signin_pages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vyk::fuzz::install_quiet_log();
    auto query = vyk::fuzz::as_text(data, size);

    const std::string escaped = vyk::signin::escape_html(query);
    if (escaped.find_first_of("<>\"'") != std::string::npos) {
        __builtin_trap();
    }

    auto state =
        std::make_shared<vyk::proxy::ProxyState>(std::make_shared<vyk::runtime::ManualClock>());
    auto router = vyk::signin::oauth_router(state);
    vyk::http::Request request("GET", "/?" + std::string(query), {},
                               vyk::http::Endpoint(boost::asio::ip::address_v4::loopback(), 50000));
    auto response = vyk::fuzz::run_to_end(router->handle(request));
    if (response.status != 200 && response.status != 400) {
        __builtin_trap();
    }
    return 0;
}
