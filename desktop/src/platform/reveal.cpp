#include "platform/reveal.hpp"

#include <gio/gio.h>

#include <memory>
#include <string_view>

#include <fmt/format.h>

namespace vyk::platform {

namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// The bus daemon answers these at once; a call to the file manager itself might start it
// and is never waited for.
constexpr int kBusQueryTimeoutMs = 2000;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Connection = std::unique_ptr<GDBusConnection, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using Text = std::unique_ptr<gchar, GFree>;

Connection session_bus() {
    return Connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

Connection bus_at(const std::string& address) {
    if (address.empty()) {
        return nullptr;
    }
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    return Connection(
        g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr));
}

// Whether calling the name reaches a program: one that runs now, or one the bus can start.
bool name_reachable(GDBusConnection* bus, const char* name) {
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        bool has_owner = std::string_view(method) == "NameHasOwner";
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            has_owner ? g_variant_new("(s)", name) : nullptr,
            has_owner ? G_VARIANT_TYPE("(b)") : G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
            kBusQueryTimeoutMs, nullptr, nullptr);
        if (reply == nullptr) {
            continue;
        }
        bool found = false;
        if (has_owner) {
            gboolean owned = FALSE;
            g_variant_get(reply, "(b)", &owned);
            found = owned;
        } else {
            GVariantIter* names = nullptr;
            g_variant_get(reply, "(as)", &names);
            const gchar* entry = nullptr;
            while (!found && g_variant_iter_next(names, "&s", &entry)) {
                found = std::string_view(entry) == name;
            }
            g_variant_iter_free(names);
        }
        g_variant_unref(reply);
        if (found) {
            return true;
        }
    }
    return false;
}

bool show_items(GDBusConnection* bus, const std::string& item_uri) {
    if (bus == nullptr || !name_reachable(bus, kFileManagerName)) {
        return false;
    }
    const gchar* uris[] = {item_uri.c_str(), nullptr};
    // Without a callback the call expects no reply: the file manager may take its time.
    g_dbus_connection_call(bus, kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return true;
}

Result<std::string> file_uri(const std::filesystem::path& path) {
    GError* raw = nullptr;
    Text uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    Error error(raw);
    if (uri == nullptr) {
        return fail(error != nullptr ? error->message : "not a local path");
    }
    return std::string(uri.get());
}

Result<void> open_folder_with_default_handler(const std::filesystem::path& folder) {
    auto uri = file_uri(folder);
    if (!uri) {
        return fail(uri.error());
    }
    GError* raw = nullptr;
    gboolean launched = g_app_info_launch_default_for_uri(uri->c_str(), nullptr, &raw);
    Error error(raw);
    if (!launched) {
        return fail(error != nullptr ? error->message : "no default handler");
    }
    return {};
}

Result<void> reveal_on(GDBusConnection* bus, const std::filesystem::path& item) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(item, error).lexically_normal();
    if (error) {
        return fail(fmt::format("Failed to reveal file: {}", error.message()));
    }
    if (!absolute.has_filename() && absolute.has_relative_path()) {
        absolute = absolute.parent_path();
    }
    auto item_uri = file_uri(absolute);
    if (!item_uri) {
        return fail(fmt::format("Failed to reveal file: {}", item_uri.error()));
    }
    if (show_items(bus, *item_uri)) {
        return {};
    }
    auto opened = open_folder_with_default_handler(absolute.parent_path());
    if (!opened) {
        return fail(fmt::format("Failed to reveal file: {}", opened.error()));
    }
    return {};
}

}  // namespace

Result<void> reveal_in_file_manager(const std::filesystem::path& item) {
    Connection bus = session_bus();
    return reveal_on(bus.get(), item);
}

Result<void> reveal_in_file_manager(const std::filesystem::path& item,
                                    const std::string& bus_address) {
    Connection bus = bus_at(bus_address);
    Result<void> result = reveal_on(bus.get(), item);
    if (bus != nullptr) {
        g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    }
    return result;
}

}  // namespace vyk::platform
