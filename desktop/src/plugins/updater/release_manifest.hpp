#pragma once
// The release manifest that the update feed answers with, and the decision whether it offers
// an update to the running version.
//
//   {"version": "1.2.0", "notes": "...", "pub_date": "2026-01-01T00:00:00Z",
//    "url": "https://...", "signature": "..."}
// or, per platform, {"version": ..., "platforms": {"linux-x86_64": {"url": ..., "signature": ...}}}

#include <optional>
#include <string>
#include <string_view>

#include "plugins/updater/semver.hpp"
#include "runtime/result.hpp"

namespace vyk::plugins::updater {

// The platform key this build looks up under "platforms".
inline constexpr std::string_view kTarget = "linux";
inline constexpr std::string_view kArch = "x86_64";
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct Release {
    Version version;
    // Release notes; empty when the manifest has none.
    std::string notes;
    // As published; empty when the manifest has none.
    std::string pub_date;
    std::string url;
    // The minisign signature of the artifact at `url`, as the manifest carries it.
    std::string signature;
};

Result<Release> read_release_manifest(std::string_view body,
                                      std::string_view platform_key = kPlatformKey);

// What one answer of the feed means: no update (no content, or a version that is not newer
// than `current`), an update, or a failure (another status, an unreadable manifest).
Result<std::optional<Release>> release_from_answer(int status, std::string_view body,
                                                   const Version& current,
                                                   std::string_view platform_key = kPlatformKey);

}  // namespace vyk::plugins::updater
