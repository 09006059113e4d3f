/*
 * Maps GLib's structured log records to the program's levels and targets and passes them to its
 * log. Installing the writer also stores the log's most verbose level as a shared limit. The
 * writer drops records below that limit before reading their fields, then puts the rest to the
 * filter for their target.
 */
#include "framework/glib_log.hpp"

#include <cstring>
#include <string>

#include <glib.h>

#include "logging/log.hpp"

namespace vyk::framework {

log::Level level_of_glib_flags(int flags) {
    // The flags are a bit mask, so the tests run from most to least severe: a record with both the
    // critical and the info bit becomes Error.
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        return log::Level::Error;
    }
    if (flags & G_LOG_LEVEL_WARNING) {
        return log::Level::Warn;
    }
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
        return log::Level::Info;
    }
    return log::Level::Debug;
}

std::string_view target_of_glib_domain(const char* domain) {
    return domain && *domain ? std::string_view(domain) : std::string_view("glib");
}

namespace {

// The limit is read once: the filter never changes after start-up.
std::optional<log::Level> g_limit;

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count,
                              gpointer) {
    const log::Level level = level_of_glib_flags(flags);
    if (!g_limit || level < *g_limit) {
        return G_LOG_WRITER_HANDLED;
    }
    const char* domain = nullptr;
    std::string message;
    for (gsize i = 0; i < count; ++i) {
        // A negative length is GLib's mark for a null-terminated string, the only form in which a
        // domain can be passed on as a plain pointer.
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0) {
            domain = static_cast<const char*>(fields[i].value);
        } else if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
            const auto* text = static_cast<const char*>(fields[i].value);
            message = fields[i].length < 0
                          ? std::string(text)
                          : std::string(text, static_cast<std::size_t>(fields[i].length));
        }
    }
    const auto target = target_of_glib_domain(domain);
    if (log::enabled(level, target)) {
        log::write(level, target, message);
    }
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_logging() {
    static bool routed = false;
    if (routed) {
        return;
    }
    routed = true;
    // Set before the writer goes in, because the writer drops records while the limit is empty.
    g_limit = log::most_verbose();
    g_log_set_writer_func(write_record, nullptr, nullptr);
}

}  // namespace vyk::framework
