#pragma once
// The name a download is saved under. A name is taken from the answer only when it is a
// single plain file name, so whatever the server sends, the file stays in the folder it is
// saved into.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyk::downloads {

// The file name a content-disposition value names in its quoted form (filename="..."), or
// none: no value, a byte outside visible ASCII and tab, no quoted name, or a name that is not
// a plain file name.
std::optional<std::string> attachment_file_name(std::optional<std::string_view> value);

// Not empty, not "." or "..", and without "/", "\" or ":".
bool is_plain_file_name(std::string_view name);

// The n-th alternative of a taken name: "report.csv" -> "report (n).csv", ".env" ->
// ".env (n)", "README" -> "README (n)"; the extension is what follows the last "." that is not
// the first character.
std::string numbered_file_name(std::string_view name, std::uint64_t n);

}  // namespace vyk::downloads
