#include "http/message/status.hpp"

namespace vyk::http {

std::optional<unsigned> relayable_status(int status) {
    if (status < 100 || status > 999) {
        return std::nullopt;
    }
    return static_cast<unsigned>(status);
}

}  // namespace vyk::http
