// The sign-in listener's three slots in ProxyState, each taken, stored or replaced under its
// own lock, one at a time.
#include <utility>

#include "proxy/state.hpp"

namespace vyk::proxy {

runtime::Task<void> ProxyState::send_oauth_callback(OAuthCallbackResult outcome) {
    auto slot = co_await oauth_callback_sender.write();
    std::optional<runtime::OneShotSender<OAuthCallbackResult>> sender = std::move(*slot);
    slot->reset();
    if (sender) {
        sender->send(std::move(outcome));
    }
}

runtime::Task<void> ProxyState::drop_oauth_callback_sender() {
    auto slot = co_await oauth_callback_sender.write();
    slot->reset();
}

runtime::Task<void> ProxyState::store_oauth_callback_sender(
    runtime::OneShotSender<OAuthCallbackResult> sender) {
    auto slot = co_await oauth_callback_sender.write();
    *slot = std::move(sender);
}

runtime::Task<void> ProxyState::store_oauth_callback_receiver(
    runtime::OneShotReceiver<OAuthCallbackResult> receiver) {
    auto slot = co_await oauth_callback_receiver.write();
    *slot = std::move(receiver);
}

runtime::Task<std::optional<runtime::OneShotReceiver<OAuthCallbackResult>>>
ProxyState::take_oauth_callback_receiver() {
    auto slot = co_await oauth_callback_receiver.write();
    std::optional<runtime::OneShotReceiver<OAuthCallbackResult>> receiver = std::move(*slot);
    slot->reset();
    co_return receiver;
}

runtime::Task<void> ProxyState::store_oauth_shutdown_sender(runtime::OneShotSender<void> sender) {
    auto slot = co_await oauth_shutdown_sender.write();
    *slot = std::move(sender);
}

runtime::Task<void> ProxyState::stop_oauth_listener() {
    std::optional<runtime::OneShotSender<void>> sender;
    {
        auto slot = co_await oauth_shutdown_sender.write();
        sender = std::move(*slot);
        slot->reset();
    }
    if (sender) {
        sender->send();
    }
}

}  // namespace vyk::proxy
