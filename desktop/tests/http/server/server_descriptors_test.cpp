// Running out of descriptors: a flood of idle connections must not lock a well-behaved client
// out, and a failing accept must pause instead of spinning. Both run in a process of their own
// with a lowered descriptor limit, so the test program keeps its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/server/server_routes.hpp"
#include "logging/log.hpp"
#include "runtime/sleeper.hpp"
#include "support/http_fetch.hpp"
#include "support/loopback_server.hpp"
#include "support/patience.hpp"

extern char** environ;

namespace vyk::http {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHelloRequest = "GET /hello HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";

void lower_descriptor_limit(rlim_t soft) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = soft;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::perror("setrlimit");
        std::_Exit(2);
    }
}

// The environment of a child: ThreadSanitizer ends it at its first report, with the
// sanitizer's exit status. Without that, a report could never fail the test, since the child
// leaves by std::_Exit, which skips the sanitizer's own exit status.
std::vector<std::string> child_environment() {
    std::vector<std::string> entries;
    bool found = false;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
        if (entries.back().starts_with("TSAN_OPTIONS=")) {
            entries.back() += " halt_on_error=1";
            found = true;
        }
    }
    if (!found) {
        entries.emplace_back("TSAN_OPTIONS=halt_on_error=1");
    }
    return entries;
}

// Runs one disabled test of this program in a child process; its standard error is ours.
pid_t spawn_child(const std::string& test, const posix_spawn_file_actions_t* actions) {
    std::string self = "/proc/self/exe";
    std::string also = "--gtest_also_run_disabled_tests";
    std::string filter = "--gtest_filter=ServerDescriptors." + test;
    char* argv[] = {self.data(), also.data(), filter.data(), nullptr};
    auto environment = child_environment();
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), actions, nullptr, argv, envp.data()) != 0) {
        return -1;
    }
    return child;
}

// Whether the child ended by itself with status 0.
bool exited_cleanly(pid_t child) {
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int connect_to(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The server of the flood test, in a process whose soft limit is 64 descriptors: it prints
// its port, then serves until its standard input closes. The spawn hands down every descriptor
// the earlier tests of the parent left open, which would count against those 64, so they go.
// The flood's connections never send a head: their time limit is far beyond the test's
// patience, so only making room for the newcomer can serve it.
TEST(ServerDescriptors, DISABLED_ServeWithFewDescriptors) {
    ::close_range(3, ~0U, 0);
    lower_descriptor_limit(64);
    testing::ServerTestRoutes routes;
    ServerLimits limits;
    limits.head_timeout = 10 * testing::kPatience;
    testing::LoopbackServer server(routes.build(), limits);
    std::printf("port %u\n", server.port());
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    std::_Exit(0);
}

// The flood comes from this process, so only the server's descriptors count against its limit.
TEST(ServerDescriptors, AFloodOfIdleConnectionsLeavesAWellBehavedClientServed) {
#ifdef VYK_SANITIZER_NEEDS_DESCRIPTORS
    // The server runs out of descriptors whenever an accept comes before it has made room, and
    // the sanitizer's type check of the error it logs then reports a false fault (seen once in
    // about ten runs); the thread-sanitizer build runs the flood.
    GTEST_SKIP() << "the sanitizer's memory probe needs the descriptors this test takes away";
#endif
    int to_child[2];
    int from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    const pid_t child = spawn_child("DISABLED_ServeWithFewDescriptors", &actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(child, 0);
    ::close(to_child[0]);
    ::close(from_child[1]);

    std::string output;
    char chunk[256];
    while (output.find('\n', output.find("port ")) == std::string::npos) {
        ssize_t n = ::read(from_child[0], chunk, sizeof chunk);
        ASSERT_GT(n, 0) << output;
        output.append(chunk, static_cast<std::size_t>(n));
    }
    const auto at = output.find("port ");
    const auto port = static_cast<unsigned short>(std::stoi(output.substr(at + 5)));

    // Far more idle connections than the server has descriptors for.
    std::vector<int> flood;
    for (int i = 0; i < 150; ++i) {
        int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        flood.push_back(fd);
    }
    std::this_thread::sleep_for(300ms);
    // Served, although no connection of the flood ever reaches its time limit.
    std::string answer = testing::raw_exchange(port, kHelloRequest);
    std::string later = testing::raw_exchange(port, kHelloRequest);

    for (int fd : flood) {
        ::close(fd);
    }
    ::close(to_child[1]);
    const bool clean = exited_cleanly(child);
    ::close(from_child[0]);
    EXPECT_THAT(answer, ::testing::HasSubstr("hello"));
    EXPECT_THAT(later, ::testing::HasSubstr("hello"));
    EXPECT_TRUE(clean) << "the server's process failed (its report is above)";
}

std::mutex lines_mutex;
std::vector<std::string> lines;

std::size_t lines_with(const std::string& text) {
    std::lock_guard lock(lines_mutex);
    std::size_t count = 0;
    for (const auto& line : lines) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(1);
}

// Runs in a process of its own: exhausts the descriptors, lets a client connect, and moves the
// sleeper's time instead of sleeping.
TEST(ServerDescriptors, DISABLED_AcceptFailureBacksOff) {
    lower_descriptor_limit(64);
    log::Config config;
    config.colour = false;
    config.sink = [](std::string_view line) {
        std::lock_guard lock(lines_mutex);
        lines.emplace_back(line);
    };
    if (!log::install(std::move(config))) {
        give_up("logging could not be installed");
    }
    auto sleeper = std::make_shared<runtime::ManualSleeper>();
    testing::ServerTestRoutes routes;
    runtime::RunTime run_time(1);
    auto server = std::make_shared<Server>(routes.build(), ServerLimits{}, sleeper);
    auto listener = bind_listener(run_time.executor(), "127.0.0.1:0");
    if (!listener) {
        give_up("bind failed");
    }
    const auto port = listener->local_endpoint().port();
    boost::asio::co_spawn(run_time.executor(), server->serve(std::move(*listener)),
                          boost::asio::detached);

    // The client's socket exists before the descriptors run out; connecting needs none.
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    std::vector<int> filler;
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) {
        filler.push_back(fd);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        give_up("connect failed");
    }

    if (!sleeper->wait_for_pending(1)) {
        give_up("accepting did not pause");
    }
    // Each move of time past the pause is one more attempt, and one more pause: no spinning.
    for (std::uint64_t attempt = 2; attempt <= 6; ++attempt) {
        sleeper->advance(2s);
        testing::eventually([&] { return sleeper->started() >= attempt; });
        if (!sleeper->wait_for_pending(1) || sleeper->started() != attempt) {
            give_up("accepting did not pause once per attempt");
        }
    }
    std::this_thread::sleep_for(50ms);
    if (sleeper->started() != 6) {
        give_up("accepting tried again without a pause");
    }
    if (lines_with("Accepting connections paused: Too many open files") != 1) {
        give_up("the pause was not logged exactly once");
    }

    for (int fd : filler) {
        ::close(fd);
    }
    sleeper->advance(2s);
    std::string request = kHelloRequest;
    if (::write(client, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        give_up("write failed");
    }
    timeval limit{static_cast<time_t>(testing::kPatience.count()), 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    char chunk[512];
    for (ssize_t n = ::read(client, chunk, sizeof chunk); n > 0;
         n = ::read(client, chunk, sizeof chunk)) {
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    if (answer.find("hello") == std::string::npos) {
        give_up("the waiting client was not served once descriptors were free");
    }
    if (lines_with("Accepting connections again") != 1) {
        give_up("the end of the pause was not logged once");
    }
    std::_Exit(0);
}

TEST(ServerDescriptors, AFailingAcceptPausesLongerEachTimeAndLogsOncePerEpisode) {
#ifdef VYK_SANITIZER_NEEDS_DESCRIPTORS
    GTEST_SKIP() << "the sanitizer's memory probe needs the descriptors this test takes away";
#endif
    // Its standard output carries only the test framework's own lines.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const pid_t child = spawn_child("DISABLED_AcceptFailureBacksOff", &actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(exited_cleanly(child)) << "the child's failure is reported above";
}

// The bound keeps the limits' reserve of descriptors, half of a small limit.
TEST(ServerDescriptors, TheBoundLeavesDescriptorsToTheRestOfTheProcess) {
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    ServerLimits limits;
    limits.max_connections = 5000;
    limits.reserved_descriptors = 256;
    struct Case {
        rlim_t soft;
        std::size_t bound;
    };
    for (const Case& c : {Case{1024, 768}, Case{64, 32}, Case{100000, 5000}}) {
        if (c.soft > saved.rlim_max) {
            continue;
        }
        rlimit lowered = saved;
        lowered.rlim_cur = c.soft;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        EXPECT_EQ(effective_connection_bound(limits), c.bound) << c.soft;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    }
}

}  // namespace
}  // namespace vyk::http
