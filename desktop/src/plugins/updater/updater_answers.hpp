#pragma once
// What the page's update check and download steps are answered with, as the JSON text the
// bridge script reads.

#include <optional>
#include <string>

#include "plugins/updater/updater.hpp"

namespace vyk::plugins::updater {

// null when there is no newer release; otherwise
// {"rid", "version", "currentVersion", "date", "body"}.
std::string update_json(const std::optional<FoundUpdate>& found, const std::string& current);
// {"event": "Started", "data": {"contentLength"?}}, {"event": "Progress", "data":
// {"chunkLength"}} or {"event": "Finished"}.
std::string event_json(const DownloadEvent& event);

}  // namespace vyk::plugins::updater
