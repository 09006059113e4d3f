/*
 * Builds the feed address by filling the template's placeholders, then validates the finished
 * text, so inserted values are checked along with the template.
 */
#include "plugins/updater/endpoint.hpp"

#include <fmt/format.h>
#include <boost/url/parse.hpp>

namespace vyk::plugins::updater {
namespace {

// The search resumes after the inserted value, so a value holding its own placeholder cannot loop.
// In "a/{{arch}}/{{arch}}" the first "x86_64" lands at 2 and the search goes on from 8.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

}  // namespace

Result<std::string> fill_endpoint(std::string_view url_template, std::string_view target,
                                  std::string_view arch, std::string_view current_version) {
    std::string url(url_template);
    replace_all(url, "{{target}}", target);
    replace_all(url, "{{arch}}", arch);
    replace_all(url, "{{current_version}}", current_version);
    // Braces are not legal in a URI, so a misspelt placeholder left in the text fails here.
    const auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed || !parsed->has_authority() || parsed->host().empty()) {
        return fail(fmt::format("Invalid update endpoint \"{}\"", url));
    }
    if (parsed->scheme_id() != boost::urls::scheme::https) {
        return fail(fmt::format(
            "Refusing update endpoint \"{}\": update endpoints must use the https scheme", url));
    }
    return url;
}

}  // namespace vyk::plugins::updater
