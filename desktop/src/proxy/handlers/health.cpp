#include "proxy/handlers/health.hpp"

#include "http/json/json_text.hpp"
#include "http/json/record_writer.hpp"

namespace vyk::proxy {

runtime::Task<http::Response> health_check(http::Request&) {
    // The answer never changes while the program runs: written once.
    static const std::string body = http::json_text_of(http::write_record(HealthResponse{}));
    co_return http::Response::json_text(200, body);
}

}  // namespace vyk::proxy
