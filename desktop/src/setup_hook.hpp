#pragma once
// Called once the event loop is ready and the main window exists: starts the local proxy
// server in the background and returns at once.

#include <memory>

#include "framework/app_builder.hpp"
#include "runtime/result.hpp"

namespace vyk {

namespace proxy {
class ProxyState;
}

Result<void> setup_hook(framework::App& app, std::shared_ptr<proxy::ProxyState> state);

}  // namespace vyk
