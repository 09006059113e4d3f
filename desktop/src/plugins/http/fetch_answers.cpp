#include "plugins/http/fetch_answers.hpp"

#include <type_traits>
#include <utility>
#include <vector>

#include "http/json/json_text.hpp"
#include "http/json/record_writer.hpp"
#include "plugins/http/base64.hpp"

namespace vyk::plugins::http {

// The head is written as it is held, under the names the page reads. (Beside the head's own
// namespace, where the writer finds it, rather than in the unnamed one below.)
constexpr auto describe_record(std::type_identity<ResponseHead>) {
    return vyk::http::record<ResponseHead>(
        "ResponseHead", vyk::http::field("status", &ResponseHead::status),
        vyk::http::field("statusText", &ResponseHead::status_text),
        vyk::http::field("url", &ResponseHead::url),
        vyk::http::field("headers", &ResponseHead::headers));
}

namespace {

struct ChunkAnswer {
    std::string data;
    bool done = false;
};

constexpr auto describe_record(std::type_identity<ChunkAnswer>) {
    return vyk::http::record<ChunkAnswer>("ChunkAnswer",
                                          vyk::http::field("data", &ChunkAnswer::data),
                                          vyk::http::field("done", &ChunkAnswer::done));
}

}  // namespace

std::string head_json(const ResponseHead& head) {
    return vyk::http::json_text_of(vyk::http::write_record(head));
}

std::string chunk_json(const BodyChunk& chunk) {
    const ChunkAnswer answer{base64_encode(chunk.bytes), chunk.done};
    return vyk::http::json_text_of(vyk::http::write_record(answer));
}

}  // namespace vyk::plugins::http
