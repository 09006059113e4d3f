// The credentials that the page hands to ProxyState: the Korva server's token and base URL,
// and the chat key.
#include <utility>

#include "proxy/state.hpp"

namespace vyk::proxy {

runtime::Task<void> ProxyState::set_server_credentials(std::string access_token,
                                                       std::string base_url) {
    {
        auto token = co_await korva_access_token.write();
        *token = std::move(access_token);
    }
    auto url = co_await korva_base_url.write();
    *url = std::move(base_url);
}

runtime::Task<void> ProxyState::clear_server_credentials() {
    {
        auto token = co_await korva_access_token.write();
        token->reset();
    }
    auto url = co_await korva_base_url.write();
    url->reset();
}

runtime::Task<ServerCredentials> ProxyState::read_server_credentials() {
    ServerCredentials credentials;
    auto token = co_await korva_access_token.read();
    {
        auto base_url = co_await korva_base_url.read();
        credentials.base_url = *base_url;
    }
    credentials.token = *token;
    co_return credentials;
}

runtime::Task<bool> ProxyState::has_server_token() {
    auto token = co_await korva_access_token.read();
    co_return token->has_value();
}

runtime::Task<void> ProxyState::set_chat_key(std::string api_key) {
    auto key = co_await openai_api_key.write();
    *key = std::move(api_key);
}

runtime::Task<void> ProxyState::clear_chat_key() {
    auto key = co_await openai_api_key.write();
    key->reset();
}

runtime::Task<bool> ProxyState::has_chat_key() {
    auto key = co_await openai_api_key.read();
    co_return key->has_value() && !(*key)->empty();
}

}  // namespace vyk::proxy
