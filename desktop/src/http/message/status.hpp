#pragma once
// Statuses another server answered with, as they are passed on in an answer of our own.

#include <optional>

namespace vyk::http {

// The status when it has the three digits an answer's status line can carry; none otherwise,
// and the caller answers with a status of its own.
std::optional<unsigned> relayable_status(int status);

}  // namespace vyk::http
