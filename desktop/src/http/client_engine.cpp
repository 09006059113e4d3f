#include "http/client_engine.hpp"

#include <mutex>
#include <system_error>

#include "http/client_transfer.hpp"

namespace vyk::http::client_detail {

namespace {

bool global_init() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

}  // namespace

Result<std::shared_ptr<Engine>> Engine::start() {
    if (!global_init()) {
        return fail("Failed to initialise libcurl");
    }
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) {
        return fail("Failed to create a curl multi handle");
    }
    std::shared_ptr<Engine> engine(new Engine(multi));
    try {
        engine->thread_ = std::thread([raw = engine.get()] { raw->run(); });
    } catch (const std::system_error& error) {
        return fail(std::string("Failed to start the HTTP client thread: ") + error.what());
    }
    return engine;
}

Engine::Engine(CURLM* multi) : multi_(multi) {}

Engine::~Engine() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // cannot happen by design; never join oneself
        } else {
            thread_.join();
        }
    }
    curl_multi_cleanup(multi_);
}

void Engine::submit(std::function<void()> command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    curl_multi_wakeup(multi_);
}

void Engine::add(std::shared_ptr<Transfer> transfer) {
    submit([this, transfer = std::move(transfer)] {
        const CURLMcode code = curl_multi_add_handle(multi_, transfer->easy());
        if (code != CURLM_OK) {
            transfer->abort(ClientError{ClientErrorKind::transport, curl_multi_strerror(code)});
            transfer->release_easy();
            return;
        }
        active_.emplace(transfer->easy(), transfer);
    });
}

void Engine::cancel(std::shared_ptr<Transfer> transfer) {
    submit([this, transfer = std::move(transfer)] {
        remove(transfer);
        transfer->abort(ClientError{ClientErrorKind::cancelled, "Request cancelled"});
    });
}

void Engine::resume(std::shared_ptr<Transfer> transfer) {
    submit([this, transfer = std::move(transfer)] {
        if (active_.contains(transfer->easy())) {
            curl_easy_pause(transfer->easy(), CURLPAUSE_CONT);
        }
    });
}

void Engine::remove(const std::shared_ptr<Transfer>& transfer) {
    CURL* easy = transfer->easy();
    if (easy == nullptr || !active_.contains(easy)) {
        return;
    }
    curl_multi_remove_handle(multi_, easy);
    active_.erase(easy);
    transfer->release_easy();
}

void Engine::run() {
    for (;;) {
        std::vector<std::function<void()>> commands;
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            commands.swap(commands_);
            stopping = stopping_;
        }
        for (auto& command : commands) {
            command();
        }
        commands.clear();
        if (stopping) {
            break;
        }
        int running = 0;
        curl_multi_perform(multi_, &running);
        collect_finished();
        // Sleeps until a socket is ready, one of curl's timers is due, or a command arrives.
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // The client is gone: whatever still runs ends now.
    while (!active_.empty()) {
        auto transfer = active_.begin()->second;
        remove(transfer);
        transfer->abort(ClientError{ClientErrorKind::cancelled, "HTTP client closed"});
    }
}

void Engine::collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        const auto found = active_.find(message->easy_handle);
        if (found == active_.end()) {
            continue;
        }
        const auto transfer = found->second;
        const CURLcode code = message->data.result;
        // Reads the error buffer before the handle goes.
        transfer->complete(code);
        remove(transfer);
    }
}

}  // namespace vyk::http::client_detail
