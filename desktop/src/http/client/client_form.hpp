#pragma once
// Bodies of type application/x-www-form-urlencoded.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyk::http {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// One name or value: a blank becomes "+", every byte outside the unreserved set
// (letters, digits, "-", ".", "_", "~") becomes "%XX".
std::string form_encode(std::string_view text);

// "name=value&name=value" in the order given.
std::string encode_form(const FormFields& fields);

}  // namespace vyk::http
