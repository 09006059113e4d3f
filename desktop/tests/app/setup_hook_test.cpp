#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "app_context.hpp"
#include "framework/app_builder.hpp"
#include "logging/log.hpp"
#include "proxy/state.hpp"
#include "setup_hook.hpp"
#include "support/patience.hpp"

namespace vyk {
namespace {

bool proxy_failure_logged(const log::Capture& capture) {
    for (const auto& record : capture.records()) {
        if (record.level == log::Level::Error && record.target == "vyk_app" &&
            record.message.starts_with("Failed to start proxy server: ")) {
            return true;
        }
    }
    return false;
}

// The proxy's fixed port is the point of this test.
TEST(SetupHook, ReturnsAtOnceAndLogsWhenTheFixedPortIsTaken) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor blocker(io);
    boost::system::error_code error;
    blocker.open(boost::asio::ip::tcp::v4(), error);
    blocker.bind({boost::asio::ip::make_address("127.0.0.1"), 8443}, error);
    // If something else holds the port already, the proxy fails just the same.
    if (!error) {
        blocker.listen(boost::asio::socket_base::max_listen_connections, error);
    }

    log::Capture capture;
    const AppContext context = build_app_context();
    runtime::ManagedState managed;
    framework::App app(context, managed);
    auto state = std::make_shared<proxy::ProxyState>();
    EXPECT_TRUE(setup_hook(app, state).ok());

    EXPECT_TRUE(testing::eventually([&] { return proxy_failure_logged(capture); }));
}

}  // namespace
}  // namespace vyk
