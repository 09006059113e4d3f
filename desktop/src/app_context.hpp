#pragma once
// The application context: the compiled-in configuration the desktop shell starts with.

#include "framework/context.hpp"

namespace vyk {

using AppContext = framework::Context;

AppContext build_app_context();

}  // namespace vyk
