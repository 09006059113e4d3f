#include "downloads/download_name.hpp"

#include <fmt/format.h>

#include "http/message/visible_ascii.hpp"

namespace vyk::downloads {

namespace {

constexpr std::string_view kQuotedNameMarker = "filename=\"";

}  // namespace

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string_view::npos;
}

std::optional<std::string> attachment_file_name(std::optional<std::string_view> value) {
    if (!value || !http::is_visible_ascii(*value)) {
        return std::nullopt;
    }
    auto start = value->find(kQuotedNameMarker);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = value->substr(start + kQuotedNameMarker.size());
    rest = rest.substr(0, rest.find(kQuotedNameMarker));
    if (rest.empty() || rest.back() != '"') {
        return std::nullopt;
    }
    rest.remove_suffix(1);
    if (!is_plain_file_name(rest)) {
        return std::nullopt;
    }
    return std::string(rest);
}

std::string numbered_file_name(std::string_view name, std::uint64_t n) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return fmt::format("{} ({})", name, n);
    }
    return fmt::format("{} ({}).{}", name.substr(0, dot), n, name.substr(dot + 1));
}

}  // namespace vyk::downloads
