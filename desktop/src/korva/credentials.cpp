/*
 * Copies both values while the token's guard is held, so the caller owns its strings and keeps no
 * lock afterwards.
 */
#include "korva/credentials.hpp"

namespace vyk::proxy {

runtime::Task<ServerCredentials> read_credentials(ProxyState& state) {
    ServerCredentials credentials;
    auto token = co_await state.korva_access_token.read();
    {
        auto base_url = co_await state.korva_base_url.read();
        credentials.base_url = *base_url;
    }
    credentials.token = *token;
    co_return credentials;
}

}  // namespace vyk::proxy
