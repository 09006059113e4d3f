#pragma once
// GLib, GTK and WebKit log records go through the program's log: same filter, same format,
// with the record's log domain as target.

#include <optional>
#include <string_view>

#include "logging/level.hpp"

namespace vyk::framework {

// The program's level for a GLib level flag (G_LOG_LEVEL_*).
log::Level level_of_glib_flags(int flags);

// A record's target: its domain, or "glib" when it has none.
std::string_view target_of_glib_domain(const char* domain);

// Installs the GLib structured log writer, once per process; call after the log is installed.
void route_glib_logging();

}  // namespace vyk::framework
