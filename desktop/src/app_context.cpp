#include "app_context.hpp"

namespace vyk {

AppContext build_app_context() { return {}; }

}  // namespace vyk
