#pragma once
// What the page's fetch is answered with: the response head once it arrives, then the body's
// chunks, each as the JSON text the bridge script reads.

#include <string>

#include "plugins/http/page_requests.hpp"

namespace vyk::plugins::http {

// {"status", "statusText", "url", "headers": [[name, value], ...]}, headers in arrival order.
std::string head_json(const ResponseHead& head);
// {"data": the bytes in Base64, "done"}.
std::string chunk_json(const BodyChunk& chunk);

}  // namespace vyk::plugins::http
