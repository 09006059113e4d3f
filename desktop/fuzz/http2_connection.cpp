// HTTP/2 frames after the client preface into a real server connection that serves the proxy's
// router (prior knowledge, as companion apps speak it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connection_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    std::string bytes(kPreface);
    bytes.append(vyk::fuzz::as_text(data, size));
    (void)vyk::fuzz::connection_harness().feed(bytes);
    return 0;
}
