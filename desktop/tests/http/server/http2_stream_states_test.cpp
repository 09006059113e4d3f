// The HTTP/2 stream states on a real connection, written frame by frame: a DATA or HEADERS
// frame on a stream that is half-closed (remote) or closed is refused with STREAM_CLOSED (as a
// stream error or, for the whole connection, a GOAWAY), however soon the answer closed the
// stream; frames still in flight on a stream the server reset itself are ignored.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/server/server_routes.hpp"
#include "support/loopback_server.hpp"

namespace vyk::http {
namespace {

constexpr std::uint8_t kData = 0x0;
constexpr std::uint8_t kHeaders = 0x1;
constexpr std::uint8_t kRstStream = 0x3;
constexpr std::uint8_t kSettings = 0x4;
constexpr std::uint8_t kGoAway = 0x7;
constexpr std::uint8_t kEndStream = 0x1;
constexpr std::uint8_t kEndHeaders = 0x4;
constexpr std::uint32_t kInternalError = 0x2;
constexpr std::uint32_t kStreamClosed = 0x5;
constexpr std::uint32_t kCancel = 0x8;
// Opened last in every case, above every stream a case uses.
constexpr std::uint32_t kProbe = 9;

void put32(std::string& out, std::uint32_t value) {
    for (int shift : {24, 16, 8, 0}) {
        out += static_cast<char>((value >> shift) & 0xff);
    }
}

std::uint32_t get32(std::string_view in) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<std::uint8_t>(in[static_cast<std::size_t>(i)]);
    }
    return value;
}

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  std::string_view payload) {
    std::string out;
    put32(out, static_cast<std::uint32_t>(payload.size()) << 8 | type);
    out += static_cast<char>(flags);
    put32(out, stream);
    out.append(payload);
    return out;
}

// A header block of literals without indexing, so no block depends on an earlier one.
std::string request_block(std::string_view method, std::string_view path,
                          std::size_t extra_fields = 0) {
    std::string block(method == "GET" ? "\x82" : "\x83");  // :method from the static table
    block += '\x86';                                       // :scheme http
    block += '\x04';                                       // :path, a literal value
    block += static_cast<char>(path.size());
    block.append(path);
    block.append(
        "\x01\x09"
        "127.0.0.1");  // :authority
    for (std::size_t i = 0; i < extra_fields; ++i) {
        block.append("\x00\x01x\x01y", 5);
    }
    return block;
}

std::string get(std::uint32_t stream, std::string_view path = "/hello") {
    return frame(kHeaders, kEndHeaders | kEndStream, stream, request_block("GET", path));
}
// A request whose body is still to come: /echo waits for it.
std::string post(std::uint32_t stream) {
    return frame(kHeaders, kEndHeaders, stream, request_block("POST", "/echo"));
}
std::string data(std::uint32_t stream) {
    return frame(kData, 0, stream, "body");
}
std::string reset(std::uint32_t stream) {
    std::string code;
    put32(code, kCancel);
    return frame(kRstStream, 0, stream, code);
}

struct Frame {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t stream = 0;
    std::string payload;
};

// A client that writes raw frames to the server and reads its frames back; every read ends
// within a few seconds, so a server that stays silent fails the test instead of hanging it.
class RawHttp2Client {
  public:
    explicit RawHttp2Client(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        send(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + frame(kSettings, 0, 0, ""));
    }
    ~RawHttp2Client() { ::close(fd_); }
    RawHttp2Client(const RawHttp2Client&) = delete;
    RawHttp2Client& operator=(const RawHttp2Client&) = delete;

    bool connected() const { return connected_; }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Reads until a frame meets `done`, a GOAWAY arrives or the connection ends.
    void read_until(const std::function<bool(const Frame&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (true) {
            while (auto next = take_frame()) {
                frames_.push_back(*next);
                if (next->type == kGoAway || done(*next)) {
                    return;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
                return;
            }
            std::array<char, 4096> chunk{};
            ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
            if (n <= 0) {
                return;
            }
            pending_.append(chunk.data(), static_cast<std::size_t>(n));
        }
    }
    void read_until_end_of(std::uint32_t stream) {
        read_until([stream](const Frame& f) {
            return f.stream == stream &&
                   (f.type == kRstStream ||
                    ((f.type == kHeaders || f.type == kData) && (f.flags & kEndStream) != 0));
        });
    }

    // The code of the first RST_STREAM on `stream`, else of a GOAWAY, else none.
    std::optional<std::uint32_t> refusal_of(std::uint32_t stream) const {
        std::optional<std::uint32_t> go_away;
        for (const Frame& f : frames_) {
            if (f.type == kRstStream && f.stream == stream && f.payload.size() == 4) {
                return get32(f.payload);
            }
            if (f.type == kGoAway && f.payload.size() >= 8 && !go_away) {
                go_away = get32(std::string_view(f.payload).substr(4));
            }
        }
        return go_away;
    }
    std::size_t resets_of(std::uint32_t stream) const {
        std::size_t count = 0;
        for (const Frame& f : frames_) {
            count += f.type == kRstStream && f.stream == stream ? 1 : 0;
        }
        return count;
    }
    bool answered(std::uint32_t stream) const {
        for (const Frame& f : frames_) {
            if (f.stream == stream && (f.type == kHeaders || f.type == kData) &&
                (f.flags & kEndStream) != 0) {
                return true;
            }
        }
        return false;
    }
    bool went_away() const {
        for (const Frame& f : frames_) {
            if (f.type == kGoAway) {
                return true;
            }
        }
        return false;
    }

  private:
    std::optional<Frame> take_frame() {
        if (pending_.size() < 9) {
            return std::nullopt;
        }
        std::size_t length = get32(pending_) >> 8;
        if (pending_.size() < 9 + length) {
            return std::nullopt;
        }
        Frame f;
        f.type = static_cast<std::uint8_t>(pending_[3]);
        f.flags = static_cast<std::uint8_t>(pending_[4]);
        f.stream = get32(std::string_view(pending_).substr(5)) & 0x7fffffff;
        f.payload = pending_.substr(9, length);
        pending_.erase(0, 9 + length);
        return f;
    }

    int fd_;
    bool connected_ = false;
    std::string pending_;
    std::vector<Frame> frames_;
};

// Each case's frames end on stream 1, which the server must refuse.
struct StreamStateCase {
    const char* name;
    std::string first;     // written at once
    bool wait_for_answer;  // read until stream 1 has ended before writing `then`
    std::string then;
};

class Http2StreamStates : public ::testing::Test {
  protected:
    testing::ServerTestRoutes routes;
    testing::LoopbackServer server{routes.build()};
};

TEST_F(Http2StreamStates, FramesOnHalfClosedOrClosedStreamsAreRefusedWithStreamClosed) {
    const StreamStateCase cases[] = {
        {"DATA after HEADERS with END_STREAM (half-closed remote)", get(1) + data(1), false, ""},
        {"HEADERS again after HEADERS with END_STREAM", get(1) + get(1), false, ""},
        {"DATA after the client's RST_STREAM", post(1) + reset(1) + data(1), false, ""},
        {"HEADERS after the client's RST_STREAM", post(1) + reset(1) + get(1), false, ""},
        {"DATA after the exchange ended (closed)", get(1), true, data(1)},
        {"HEADERS after the exchange ended (closed)", get(1), true, get(1)},
        // Opening stream 3 closed stream 1, which was never used: it is neither open nor
        // half-closed (local).
        {"DATA on a stream a higher one's opening closed", get(3) + data(1), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttp2Client client(server.port());
        ASSERT_TRUE(client.connected());
        client.send(c.first);
        if (c.wait_for_answer) {
            client.read_until_end_of(1);
        }
        client.send(c.then + get(kProbe));
        client.read_until_end_of(kProbe);
        EXPECT_EQ(client.refusal_of(1), kStreamClosed);
    }
}

TEST_F(Http2StreamStates, FramesStillInFlightOnAStreamTheServerResetAreIgnored) {
    RawHttp2Client client(server.port());
    ASSERT_TRUE(client.connected());
    // More header fields than the server takes: it resets the stream.
    client.send(frame(kHeaders, kEndHeaders, 1, request_block("POST", "/echo", 120)));
    client.read_until_end_of(1);
    ASSERT_EQ(client.refusal_of(1), kInternalError);

    client.send(data(1) + data(1) + get(kProbe));
    client.read_until_end_of(kProbe);
    EXPECT_TRUE(client.answered(kProbe));
    EXPECT_EQ(client.resets_of(1), 1u);
    EXPECT_FALSE(client.went_away());
}

}  // namespace
}  // namespace vyk::http
