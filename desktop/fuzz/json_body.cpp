// The JSON body reader and the record fitter: the first line is the Content-Type value (a
// lone "-" for none), the rest the body. The body is fitted to a record with every field kind,
// to a list of them, and read back through nlohmann::json.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fuzz_support.hpp"
#include "http/json/json_body.hpp"
#include "http/json/record.hpp"
#include "http/json/type_mismatch.hpp"

namespace {

struct Inner {
    std::string name;
    std::optional<std::uint32_t> count;
};

constexpr auto describe_record(std::type_identity<Inner>) {
    return vyk::http::record<Inner>("Inner", vyk::http::field("name", &Inner::name),
                                    vyk::http::field("count", &Inner::count));
}

struct Everything {
    std::string text;
    bool flag = false;
    std::uint32_t small = 0;
    std::uint64_t large = 0;
    float single = 0;
    double wide = 0;
    nlohmann::json any;
    std::vector<Inner> items;
    std::optional<std::vector<std::string>> tags;
    std::optional<Inner> inner;
};

constexpr auto describe_record(std::type_identity<Everything>) {
    using vyk::http::field;
    return vyk::http::record<Everything>(
        "Everything", field("text", &Everything::text), field("flag", &Everything::flag),
        field("small", &Everything::small), field("large", &Everything::large),
        field("single", &Everything::single), field("wide", &Everything::wide),
        field("any", &Everything::any), field("items", &Everything::items),
        field("tags", &Everything::tags), field("inner", &Everything::inner));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [content_type, body] = vyk::fuzz::split_typed_body(vyk::fuzz::as_text(data, size));

    (void)vyk::http::read_json_body<Everything>(content_type, body);
    (void)vyk::http::read_json_body<Inner>(content_type, vyk::http::BodyResult(body));

    auto value = vyk::http::parse_first_json_value(body);
    if (value) {
        (void)vyk::http::describe_value(*value);
        (void)vyk::http::fit_json_value<std::vector<Everything>>(*value);
        (void)vyk::http::fit_record<Everything>(*value, vyk::http::FitMode::text_values);
        auto copy = vyk::http::to_nlohmann(*value);
        auto back = vyk::http::from_nlohmann(copy);
        if (!back) {
            // What was read once converts back: nothing in between may refuse it.
            __builtin_trap();
        }
        (void)vyk::http::fit_record<Everything>(copy);
    }
    return 0;
}
