#pragma once
// The Korva server credentials that the page handed over, read together.

#include <optional>
#include <string>

#include "proxy/state.hpp"

namespace vyk::proxy {

struct ServerCredentials {
    std::optional<std::string> token;
    std::optional<std::string> base_url;
};

// Token lock first, then the base URL's, released in reverse: the state's field order.
runtime::Task<ServerCredentials> read_credentials(ProxyState& state);

}  // namespace vyk::proxy
