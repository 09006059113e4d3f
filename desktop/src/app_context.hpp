#pragma once
// The application context: the compiled-in configuration the desktop shell starts with.

namespace vyk {

struct AppContext {};

AppContext build_app_context();

}  // namespace vyk
