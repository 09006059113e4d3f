// The query reader: a request target (or a bare query) into pairs and into a record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fuzz_support.hpp"
#include "http/json/query.hpp"
#include "http/json/record.hpp"
#include "runtime/utf8.hpp"

namespace {

struct Listing {
    std::string instance_id;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint64_t> offset;
    std::optional<bool> all;
    std::optional<double> ratio;
    std::optional<std::vector<std::string>> tag;
};

constexpr auto describe_record(std::type_identity<Listing>) {
    using vyk::http::field;
    return vyk::http::record<Listing>(
        "Listing", field("instance_id", &Listing::instance_id), field("limit", &Listing::limit),
        field("offset", &Listing::offset), field("all", &Listing::all),
        field("ratio", &Listing::ratio), field("tag", &Listing::tag));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto target = vyk::fuzz::as_text(data, size);
    auto query = vyk::http::query_of_target(target);
    auto pairs = vyk::http::parse_query(query);
    for (const auto& pair : pairs) {
        // Decoded text is always valid UTF-8 (invalid sequences become U+FFFD).
        if (!vyk::runtime::is_valid_utf8(pair.key) || !vyk::runtime::is_valid_utf8(pair.value)) {
            __builtin_trap();
        }
    }
    (void)vyk::http::read_query<Listing>(query);
    (void)vyk::http::read_query_of_target<Listing>(target);
    return 0;
}
