#pragma once
// JSON written as text the one way the program writes it: compact, and with bytes that are not
// UTF-8 replaced by U+FFFD instead of failing, since the text often carries what others sent.

#include <string>

#include <nlohmann/json.hpp>

namespace vyk::http {

template <typename Json>
std::string json_text_of(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vyk::http
