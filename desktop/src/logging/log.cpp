/*
 * Carries an event from the call site to the installed output and to any live captures. The
 * configuration is published once through an atomic pointer and is neither replaced nor freed
 * afterwards, so readers use it without a lock. Captures bypass the filter, which is why the early
 * check and the writing step each consult it. The capture list, each capture's records and the
 * output have separate mutexes.
 */
#include "logging/log.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "runtime/run_time.hpp"

namespace vyk::log {

struct Capture::Impl {
    mutable std::mutex mutex;
    std::vector<Record> records;
};

namespace {

struct Installed {
    Config config;
};

std::atomic<Installed*> g_installed{nullptr};
std::mutex g_write_mutex;

std::mutex g_capture_mutex;
std::vector<std::shared_ptr<Capture::Impl>> g_captures;
// Tells whether g_captures holds anything, so that without a capture an event does not touch the
// list's mutex.
std::atomic<bool> g_capturing{false};

// Locks the list first and then each capture; the reading methods take only the inner mutex, so
// the order cannot be reversed.
void keep_for_captures(Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(g_capture_mutex);
    for (auto& capture : g_captures) {
        std::lock_guard inner(capture->mutex);
        capture->records.push_back({level, std::string(target), std::string(message)});
    }
}

}  // namespace

Result<void> install(Config config) {
    auto* fresh = new Installed{std::move(config)};
    Installed* expected = nullptr;
    // The exchange settles racing calls: one publishes its configuration, and a loser deletes its
    // own and leaves the installed one untouched.
    if (!g_installed.compare_exchange_strong(expected, fresh)) {
        delete fresh;
        return fail(
            "Unable to install global subscriber: a global default logger has already been set");
    }
    // Set only after the configuration is published, so a reported failure finds a log to go to.
    runtime::set_failure_reporter(
        [](std::string_view what) { error("vyk_app::runtime", "A task failed: {}", what); });
    return {};
}

bool enabled(Level level, std::string_view target) {
    if (g_capturing.load(std::memory_order_relaxed)) {
        // A live capture needs events the filter would refuse, or that come before any install.
        return true;
    }
    const Installed* installed = g_installed.load(std::memory_order_acquire);
    return installed && installed->config.filter.enabled(level, target);
}

std::optional<Level> most_verbose() {
    const Installed* installed = g_installed.load(std::memory_order_acquire);
    if (!installed) {
        return std::nullopt;
    }
    return installed->config.filter.most_verbose();
}

void write(Level level, std::string_view target, std::string_view message,
           const std::vector<Field>& fields) {
    if (g_capturing.load(std::memory_order_relaxed)) {
        keep_for_captures(level, target, message);
    }
    const Installed* installed = g_installed.load(std::memory_order_acquire);
    // Needed although event() has asked enabled(): a capture makes that answer true for
    // everything, and write() can be called directly.
    if (!installed || !installed->config.filter.enabled(level, target)) {
        return;
    }
    const Config& config = installed->config;
    // Formatted before the lock, so threads wait only for the output; time stamps may therefore
    // appear slightly out of order.
    const std::string line =
        format_line(config.clock->wall_now(), level, target, message, fields, config.colour);
    // One lock around the whole line, so lines from several threads never interleave.
    std::lock_guard lock(g_write_mutex);
    if (config.sink) {
        // Runs with g_write_mutex held, which is not recursive, so a sink must not write to this
        // log itself.
        config.sink(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        // Pushes each line out at once, so it is not left in the buffer if the program ends
        // abruptly.
        std::fflush(stdout);
    }
}

Capture::Capture() : impl_(std::make_shared<Impl>()) {
    std::lock_guard lock(g_capture_mutex);
    g_captures.push_back(impl_);
    g_capturing = true;
}

Capture::~Capture() {
    std::lock_guard lock(g_capture_mutex);
    g_captures.erase(std::remove(g_captures.begin(), g_captures.end(), impl_), g_captures.end());
    // Stays true while another capture is alive, so ending a nested one does not blind the outer
    // one.
    g_capturing = !g_captures.empty();
}

std::vector<Record> Capture::records() const {
    std::lock_guard lock(impl_->mutex);
    // The copy is made under the lock, so later events do not change what the caller holds.
    return impl_->records;
}

bool Capture::contains(Level level, std::string_view target, std::string_view message) const {
    std::lock_guard lock(impl_->mutex);
    return std::any_of(impl_->records.begin(), impl_->records.end(), [&](const Record& r) {
        return r.level == level && r.target == target && r.message == message;
    });
}

bool Capture::any_message_contains(std::string_view text) const {
    std::lock_guard lock(impl_->mutex);
    return std::any_of(impl_->records.begin(), impl_->records.end(),
                       [&](const Record& r) { return r.message.find(text) != std::string::npos; });
}

}  // namespace vyk::log
