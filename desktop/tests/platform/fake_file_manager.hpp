#pragma once
// A private message bus with a stand-in file manager on it that records the ShowItems calls
// it receives, so tests see what the desktop's file manager would be asked.

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "support/patience.hpp"

extern char** environ;

namespace vyk::testing {

// A dbus-daemon of the test's own, listening on a socket in `folder`.
class PrivateBus {
  public:
    explicit PrivateBus(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        socket_ = folder / "bus";
        std::filesystem::remove(socket_);
        auto config = folder / "bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path="
                              << socket_.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                 "</busconfig>\n";
        std::string config_arg = "--config-file=" + config.string();
        const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--nopidfile",
                              nullptr};
        if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv),
                         environ) != 0) {
            pid_ = -1;
            return;
        }
        eventually([&] { return std::filesystem::exists(socket_); });
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return pid_ > 0 && std::filesystem::exists(socket_); }
    std::string address() const { return "unix:path=" + socket_.string(); }

  private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

// Owns org.freedesktop.FileManager1 on the bus and answers ShowItems, recording the URIs.
class FakeFileManager {
  public:
    explicit FakeFileManager(std::string bus_address) : address_(std::move(bus_address)) {
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
    }
    ~FakeFileManager() {
        {
            std::lock_guard lock(mutex_);
            if (loop_ != nullptr) {
                // Queued on the loop's own context, so it takes effect even when the loop
                // has not started running yet.
                GSource* quit = g_idle_source_new();
                g_source_set_callback(
                    quit,
                    [](gpointer loop) {
                        g_main_loop_quit(static_cast<GMainLoop*>(loop));
                        return G_SOURCE_REMOVE;
                    },
                    loop_, nullptr);
                g_source_attach(quit, g_main_loop_get_context(loop_));
                g_source_unref(quit);
            }
        }
        thread_.join();
    }
    FakeFileManager(const FakeFileManager&) = delete;
    FakeFileManager& operator=(const FakeFileManager&) = delete;

    bool ready() const {
        std::lock_guard lock(mutex_);
        return ready_;
    }

    // Waits (kPatience at most) for `count` calls and returns the URIs of all calls.
    std::vector<std::vector<std::string>> calls(std::size_t count = 1) const {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kPatience, [&] { return calls_.size() >= count; });
        return calls_;
    }

  private:
    static constexpr const char* kInterfaceXml =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
        "<arg type='s' name='StartupId' direction='in'/></method>"
        "</interface></node>";

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self_pointer) {
        auto* self = static_cast<FakeFileManager*>(self_pointer);
        if (std::string_view(method) == "ShowItems") {
            GVariantIter* iter = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(parameters, "(as&s)", &iter, &startup);
            std::vector<std::string> uris;
            const gchar* uri = nullptr;
            while (g_variant_iter_next(iter, "&s", &uri)) {
                uris.emplace_back(uri);
            }
            g_variant_iter_free(iter);
            {
                std::lock_guard lock(self->mutex_);
                self->calls_.push_back(std::move(uris));
            }
            self->changed_.notify_all();
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void serve() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        auto flags =
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address_.c_str(), flags,
                                                                      nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
        bool ready = false;
        if (bus != nullptr) {
            static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply != nullptr) {
                guint32 outcome = 0;
                g_variant_get(reply, "(u)", &outcome);
                ready = outcome == 1;
                g_variant_unref(reply);
            }
        }
        {
            std::lock_guard lock(mutex_);
            loop_ = loop;
            started_ = true;
            ready_ = ready;
        }
        changed_.notify_all();
        if (bus != nullptr) {
            g_main_loop_run(loop);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        {
            std::lock_guard lock(mutex_);
            loop_ = nullptr;
        }
        g_dbus_node_info_unref(info);
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::string address_;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    GMainLoop* loop_ = nullptr;
    bool started_ = false;
    bool ready_ = false;
    std::vector<std::vector<std::string>> calls_;
};

}  // namespace vyk::testing
