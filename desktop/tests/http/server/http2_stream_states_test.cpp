// The HTTP/2 stream states on a real connection, written frame by frame. A DATA or HEADERS
// frame on a client stream that is not open is a connection error (GOAWAY with STREAM_CLOSED),
// whether it comes in the read that closed the stream or in a later one; frames still in flight
// on a stream the server reset itself are ignored, and once that stream fell out of the
// server's record of its recent resets it is reset once more. PRIORITY, WINDOW_UPDATE and
// RST_STREAM on such a stream are ignored.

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
#include "support/patience.hpp"

namespace vyk::http {
namespace {

constexpr std::uint8_t kData = 0x0;
constexpr std::uint8_t kHeaders = 0x1;
constexpr std::uint8_t kPriority = 0x2;
constexpr std::uint8_t kRstStream = 0x3;
constexpr std::uint8_t kSettings = 0x4;
constexpr std::uint8_t kGoAway = 0x7;
constexpr std::uint8_t kWindowUpdate = 0x8;
constexpr std::uint8_t kEndStream = 0x1;
constexpr std::uint8_t kEndHeaders = 0x4;
constexpr std::uint32_t kInternalError = 0x2;
constexpr std::uint32_t kStreamClosed = 0x5;
constexpr std::uint32_t kCancel = 0x8;
// Opened last in every case, above every stream a case uses.
constexpr std::uint32_t kProbe = 99;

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
// Trailers: a header block without pseudo-header fields that ends the stream.
std::string trailers(std::uint32_t stream) {
    return frame(kHeaders, kEndHeaders | kEndStream, stream, std::string("\x00\x01x\x01y", 5));
}
// More header fields than the server takes: it resets the stream.
std::string oversized(std::uint32_t stream) {
    return frame(kHeaders, kEndHeaders, stream, request_block("POST", "/echo", 120));
}
// The other frames a closed stream may still see: a PRIORITY, a WINDOW_UPDATE, a RST_STREAM.
std::string control_frames(std::uint32_t stream) {
    std::string priority;
    put32(priority, 0);
    priority += '\x0f';
    std::string increment;
    put32(increment, 1);
    return frame(kPriority, 0, stream, priority) + frame(kWindowUpdate, 0, stream, increment) +
           reset(stream);
}
// Streams 1, 3, ... 17 reset by the server: one more than its record of recent resets holds,
// so stream 1 has fallen out of it.
std::string resets_past_the_record() {
    std::string out;
    for (std::uint32_t stream = 1; stream <= 17; stream += 2) {
        out += oversized(stream);
    }
    return out;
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
        const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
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
                ended_ = true;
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
    std::size_t resets_of(std::uint32_t stream, std::uint32_t code) const {
        std::size_t count = 0;
        for (const Frame& f : frames_) {
            count += f.type == kRstStream && f.stream == stream && f.payload.size() == 4 &&
                             get32(f.payload) == code
                         ? 1
                         : 0;
        }
        return count;
    }
    std::optional<std::uint32_t> go_away_code() const {
        for (const Frame& f : frames_) {
            if (f.type == kGoAway && f.payload.size() >= 8) {
                return get32(std::string_view(f.payload).substr(4));
            }
        }
        return std::nullopt;
    }
    // Reads on until the server closes the connection (or kPatience passes); whether it did.
    bool ends() {
        read_until([](const Frame&) { return false; });
        return ended_;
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
    bool ended_ = false;
    std::string pending_;
    std::vector<Frame> frames_;
};

// How the server meets the last frames of a case.
enum class Answer {
    kIgnored,  // the connection carries on, the stream gets no reset of STREAM_CLOSED
    kReset,    // one RST_STREAM(STREAM_CLOSED) on the stream, and the connection carries on
    kGoAway,   // GOAWAY(STREAM_CLOSED), no reset of the stream, and the connection ends
};

// Each case's frames end on `stream`, a client stream that is not open in the server.
struct StreamStateCase {
    const char* name;
    std::string first;       // written at once
    std::uint32_t wait_for;  // read until this stream has ended before writing `then`; 0: none
    std::string then;
    Answer answer;
    std::uint32_t stream = 1;
};

class Http2StreamStates : public ::testing::Test {
  protected:
    testing::ServerTestRoutes routes;
    testing::LoopbackServer server{routes.build()};
};

TEST_F(Http2StreamStates, FramesOnStreamsThatAreNotOpenGetTheAnswerOfHowTheyClosed) {
    const StreamStateCase cases[] = {
        // Closed after its exchange, or by the client: a connection error.
        {"DATA after HEADERS with END_STREAM (half-closed remote)", get(1) + data(1), 0, "",
         Answer::kGoAway},
        {"HEADERS again after HEADERS with END_STREAM", get(1) + get(1), 0, "", Answer::kGoAway},
        {"DATA after the client's RST_STREAM", post(1) + reset(1) + data(1), 0, "",
         Answer::kGoAway},
        {"HEADERS after the client's RST_STREAM", post(1) + reset(1) + get(1), 0, "",
         Answer::kGoAway},
        {"DATA after the client's RST_STREAM, in a later read", post(1) + reset(1) + get(3), 3,
         data(1), Answer::kGoAway},
        {"DATA after the exchange ended (closed)", get(1), 1, data(1), Answer::kGoAway},
        {"HEADERS after the exchange ended (closed)", get(1), 1, get(1), Answer::kGoAway},
        {"trailers after the exchange ended (closed)", get(1), 1, trailers(1), Answer::kGoAway},
        // Opening stream 3 closed stream 1, which was never used: it is neither open nor
        // half-closed (local).
        {"DATA on a stream a higher one's opening closed", get(3) + data(1), 0, "",
         Answer::kGoAway},
        {"HEADERS on a stream a higher one's opening closed", get(3) + get(1), 0, "",
         Answer::kGoAway},
        {"HEADERS after the exchange ended, once older resets fell out of the record",
         resets_past_the_record() + get(19), 19, get(19), Answer::kGoAway, 19},
        // Reset by the server: what the client sent before it saw the reset is ignored.
        {"DATA in the read that reset the stream", oversized(1) + data(1) + data(1), 0, "",
         Answer::kIgnored},
        {"trailers after the reset was written", oversized(1), 1, trailers(1), Answer::kIgnored},
        // Reset by the server too long ago to be told from the rest: reset once more.
        {"DATA on a reset stream that fell out of the record", resets_past_the_record(), 17,
         data(1), Answer::kReset},
        // The frames a closed stream may still see.
        {"PRIORITY, WINDOW_UPDATE, RST_STREAM after the exchange ended", get(1), 1,
         control_frames(1), Answer::kIgnored},
        {"PRIORITY, WINDOW_UPDATE, RST_STREAM after the client's RST_STREAM",
         post(1) + reset(1) + control_frames(1), 0, "", Answer::kIgnored},
        {"PRIORITY, WINDOW_UPDATE, RST_STREAM on a stream a higher one's opening closed",
         get(3) + control_frames(1), 0, "", Answer::kIgnored},
        {"PRIORITY, WINDOW_UPDATE, RST_STREAM after the server's reset", oversized(1), 1,
         control_frames(1), Answer::kIgnored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttp2Client client(server.port());
        ASSERT_TRUE(client.connected());
        client.send(c.first);
        if (c.wait_for != 0) {
            client.read_until_end_of(c.wait_for);
        }
        client.send(c.then + get(kProbe));
        client.read_until_end_of(kProbe);
        switch (c.answer) {
            case Answer::kIgnored:
                EXPECT_TRUE(client.answered(kProbe));
                EXPECT_EQ(client.resets_of(c.stream, kStreamClosed), 0u);
                EXPECT_FALSE(client.went_away());
                break;
            case Answer::kReset:
                EXPECT_TRUE(client.answered(kProbe));
                EXPECT_EQ(client.resets_of(c.stream, kStreamClosed), 1u);
                EXPECT_FALSE(client.went_away());
                break;
            case Answer::kGoAway:
                EXPECT_EQ(client.go_away_code(), kStreamClosed);
                EXPECT_EQ(client.resets_of(c.stream, kStreamClosed), 0u);
                EXPECT_TRUE(client.ends());
                break;
        }
    }
}

TEST_F(Http2StreamStates, FramesStillInFlightOnAStreamTheServerResetAreIgnored) {
    RawHttp2Client client(server.port());
    ASSERT_TRUE(client.connected());
    client.send(oversized(1));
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
