/*
 * Reads the feed's JSON into a Release and decides whether it is an update. release_from_answer
 * sorts out the HTTP status first, has read_release_manifest validate the whole body, and compares
 * versions last. Failures travel up as results, so an empty optional means "no update" and never
 * "could not tell".
 */
#include "plugins/updater/release_manifest.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vyk::plugins::updater {
namespace {

using nlohmann::json;

// A text member, or empty when it is absent or null; anything else is an error.
Result<std::string> optional_text(const json& object, const char* key) {
    // Only notes and pub_date are read this way: a wrong type still fails the whole manifest.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::string();
    }
    if (!it->is_string()) {
        return fail(fmt::format("Invalid release manifest: \"{}\" is not a string", key));
    }
    return it->get<std::string>();
}

Result<std::string> required_text(const json& object, const char* key, std::string_view where) {
    const auto it = object.find(key);
    // Absent, null, non-string and empty values all give the same error; `where` tells the reader
    // which object lacked the member.
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        return fail(fmt::format("Invalid release manifest: {} has no \"{}\"", where, key));
    }
    return it->get<std::string>();
}

}  // namespace

Result<Release> read_release_manifest(std::string_view body, std::string_view platform_key) {
    // With exceptions switched off, malformed JSON comes back as a discarded value, which the next
    // line tests.
    const json manifest = json::parse(body.begin(), body.end(), nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        return fail("Invalid release manifest: not a JSON object");
    }
    auto version_text = required_text(manifest, "version", "the manifest");
    if (!version_text) {
        return fail(version_text.error());
    }
    // Feeds often publish tags such as "v1.2.0".
    std::string_view version_view = *version_text;
    // Drops a single lower-case "v": "v1.2.0" is parsed as "1.2.0".
    if (version_view.starts_with('v')) {
        version_view.remove_prefix(1);
    }
    auto version = parse_version(version_view);
    if (!version) {
        return fail(fmt::format("Invalid release manifest: {}", version.error()));
    }
    Release release{*version, {}, {}, {}, {}};
    auto notes = optional_text(manifest, "notes");
    if (!notes) {
        return fail(notes.error());
    }
    release.notes = std::move(*notes);
    auto date = optional_text(manifest, "pub_date");
    if (!date) {
        return fail(date.error());
    }
    release.pub_date = std::move(*date);

    // Points into `manifest`, at the object that supplies url and signature: the top level, or the
    // platform's entry.
    const json* source = &manifest;
    std::string where = "the manifest";
    // Once "platforms" is present it decides alone: a top-level url is not a fallback for a
    // platform it does not list, and a null "platforms" is an error.
    if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        if (!platforms->is_object()) {
            return fail("Invalid release manifest: \"platforms\" is not an object");
        }
        const auto entry = platforms->find(std::string(platform_key));
        if (entry == platforms->end() || !entry->is_object()) {
            return fail(
                fmt::format("The release manifest has no build for platform {}", platform_key));
        }
        source = &*entry;
        where = fmt::format("platform {}", platform_key);
    }
    auto url = required_text(*source, "url", where);
    if (!url) {
        return fail(url.error());
    }
    auto signature = required_text(*source, "signature", where);
    if (!signature) {
        return fail(signature.error());
    }
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return release;
}

Result<std::optional<Release>> release_from_answer(int status, std::string_view body,
                                                   const Version& current,
                                                   std::string_view platform_key) {
    if (status == 204) {
        return std::optional<Release>();
    }
    if (status < 200 || status > 299) {
        return fail(fmt::format("The update server answered with status {}", status));
    }
    auto release = read_release_manifest(body, platform_key);
    if (!release) {
        return fail(release.error());
    }
    // Reached only with a complete manifest, so one without a signature is reported as a failure
    // even when its version is not newer.
    if (!is_newer(release->version, current)) {
        return std::optional<Release>();
    }
    return std::optional<Release>(std::move(*release));
}

}  // namespace vyk::plugins::updater
