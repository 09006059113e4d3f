/*
 * Sends HTTP requests through libcurl on behalf of coroutines and hands back answers or errors as
 * values. Client::send prepares a Transfer, adds it to the Multi found for the coroutine's
 * executor and waits for the head of the answer. The response carries a ClientBodyReader that
 * shares both objects and takes the body out of the TransferState piece by piece, resuming the
 * transfer when it was paused. Client::fetch runs the two stages in a row. A reader that goes away
 * early cancels its transfer.
 */
#include "http/client/client.hpp"

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>
#include <cstdlib>
#include <exception>

#include "http/client/client_multi.hpp"
#include "http/client/client_service.hpp"
#include "http/client/client_transfer.hpp"

namespace vyk::http {

namespace {

namespace asio = boost::asio;

using client_detail::Multi;
using client_detail::Transfer;
using client_detail::TransferState;

ClientError cancelled_error() {
    return ClientError{ClientErrorKind::cancelled, "Request cancelled"};
}

// Waits until `ready` holds; false when the awaiting coroutine was cancelled before it could
// wait (Asio then throws out of the wait, and that must not reach our callers).
runtime::Task<bool> wait_for(std::shared_ptr<Multi> multi, std::shared_ptr<Transfer> transfer,
                             std::function<bool(const TransferState&)> ready) {
    bool waited = true;
    // Named, not a temporary: coroutine rule 1 (runtime/coroutine_rules.hpp).
    std::function<void()> on_cancel = [multi, transfer] { multi->cancel(transfer); };
    try {
        // A normal return does not mean success: the conditions used here also hold once a
        // transfer has finished with an error, so callers look into the state afterwards.
        co_await transfer->wait_until(std::move(ready), std::move(on_cancel));
    } catch (const boost::system::system_error&) {
        waited = false;
    }
    co_return waited;
}

}  // namespace

// ---- Client ----

Result<std::shared_ptr<Client>> Client::create(ClientSettings settings) {
    if (!settings.ca_file) {
        // A `ca_file` given in the settings wins over the variable, and an empty variable counts
        // as unset.
        if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
            settings.ca_file = file;
        }
    }
    if (!client_detail::curl_ready()) {
        return fail("Failed to initialise libcurl");
    }
    try {
        return std::make_shared<Client>(std::move(settings));
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

// Takes the settings as they are. The SSL_CERT_FILE lookup and the check that libcurl is ready
// belong to create, so clients are to be made there.
Client::Client(ClientSettings settings) : settings_(std::move(settings)) {}

Client::~Client() = default;

runtime::Task<ClientResult<ClientResponse>> Client::send(ClientRequest request) {
    auto prepared = Transfer::prepare(std::move(request));
    if (!prepared) {
        co_return prepared.error();
    }
    auto transfer = std::move(prepared).value();
    auto found = client_detail::multi_for(co_await asio::this_coro::executor);
    if (!found) {
        co_return ClientError{ClientErrorKind::transport, found.error()};
    }
    // Kept by the reader: the multi handle outlives the client while a body is being read.
    auto multi = std::move(found).value();
    multi->add(transfer, settings_);
    // Made before the first wait, so that each early return below destroys it and thereby cancels
    // a transfer that is still running.
    ClientBodyReader reader(multi, transfer);
    const std::function<bool(const TransferState&)> head_or_end = [](const TransferState& state) {
        // `finished` is needed too: a transfer that fails before its head arrives would otherwise
        // leave the caller waiting.
        return state.head_ready || state.finished;
    };
    const bool waited = co_await wait_for(multi, transfer, head_or_end);
    if (!waited) {
        co_return cancelled_error();
    }
    auto head = transfer->with_state([](TransferState& state) -> ClientResult<ClientResponse> {
        // The transfer ended without a head. An error that comes after the head is not reported
        // here but by the later reads of the body.
        if (!state.head_ready) {
            return state.error.value_or(ClientError{ClientErrorKind::transport, "No answer"});
        }
        ClientResponse response;
        response.status = state.status;
        response.reason = state.reason;
        response.headers = state.headers;
        response.url = state.url;
        return response;
    });
    if (head) {
        head->body = std::move(reader);
    }
    co_return head;
}

// The status is not judged: a 404 with a complete body is a success, and callers check `status`
// themselves.
runtime::Task<ClientResult<ClientFullResponse>> Client::fetch(ClientRequest request,
                                                              std::optional<std::size_t> limit) {
    auto response = co_await send(std::move(request));
    if (!response) {
        co_return response.error();
    }
    auto body = co_await response->body.read_all(limit);
    if (!body) {
        co_return body.error();
    }
    co_return ClientFullResponse{response->status, std::move(response->reason),
                                 std::move(response->headers), std::move(response->url),
                                 std::move(body).value()};
}

Result<std::shared_ptr<Client>> SharedClient::get() {
    return cell_.get_or_init([this] { return Client::create(settings_); });
}

// ---- ClientBodyReader ----

ClientBodyReader::ClientBodyReader(std::shared_ptr<Multi> multi, std::shared_ptr<Transfer> transfer)
    : multi_(std::move(multi)), transfer_(std::move(transfer)) {}

ClientBodyReader& ClientBodyReader::operator=(ClientBodyReader&& other) noexcept {
    if (this != &other) {
        // The transfer held so far would otherwise run on with no reader. The test for
        // self-assignment keeps a reader from cancelling its own transfer.
        cancel();
        multi_ = std::move(other.multi_);
        transfer_ = std::move(other.transfer_);
    }
    return *this;
}

ClientBodyReader::~ClientBodyReader() {
    cancel();
}

void ClientBodyReader::cancel() {
    // True for a reader that was default-constructed or moved from; it has nothing to stop.
    if (!multi_ || !transfer_) {
        return;
    }
    const bool running =
        transfer_->with_state([](TransferState& state) { return !state.finished; });
    if (running) {
        multi_->cancel(transfer_);
    }
}

runtime::Task<ClientResult<std::optional<std::string>>> ClientBodyReader::next_chunk() {
    if (!multi_ || !transfer_) {
        co_return std::optional<std::string>();
    }
    // From here on the coroutine uses its own shared copies instead of the members, which keeps
    // both objects alive across the wait.
    auto multi = multi_;
    auto transfer = transfer_;
    const std::function<bool(const TransferState&)> bytes_or_end = [](const TransferState& state) {
        return !state.body.empty() || state.finished;
    };
    const bool waited = co_await wait_for(multi, transfer, bytes_or_end);
    if (!waited) {
        // The wait may have failed before its cancel callback was in place, so the transfer is
        // stopped here explicitly.
        multi->cancel(transfer);
        co_return cancelled_error();
    }
    bool resume = false;
    auto chunk = transfer->with_state(
        [&resume](TransferState& state) -> ClientResult<std::optional<std::string>> {
            // Bytes go out before an error does: if 500 bytes arrive and the connection then
            // breaks, this call returns the 500 bytes and the next one the error.
            if (!state.body.empty()) {
                std::string bytes = std::move(state.body);
                // A moved-from string has no guaranteed content, and the wait condition relies on
                // `body` being empty once its bytes are taken.
                state.body.clear();
                // The flag is read and cleared in the same step as the bytes are taken, so one
                // pause leads to one resume, which follows after with_state has returned.
                resume = state.paused;
                state.paused = false;
                return std::optional<std::string>(std::move(bytes));
            }
            if (state.error) {
                return *state.error;
            }
            return std::optional<std::string>();
        });
    if (resume) {
        multi->resume(transfer);
    }
    co_return chunk;
}

runtime::Task<ClientResult<std::string>> ClientBodyReader::read_all(
    std::optional<std::size_t> limit) {
    std::string body;
    for (;;) {
        auto chunk = co_await next_chunk();
        if (!chunk) {
            // The part read so far is dropped; callers get the whole body or an error.
            co_return chunk.error();
        }
        if (!chunk->has_value()) {
            co_return body;
        }
        // Each chunk is checked before it is added, so `body` never exceeds the limit and the
        // subtraction cannot wrap. With a limit of 1000 and 900 bytes held, a chunk of 100 still
        // fits and one of 101 is refused.
        if (limit && (*chunk)->size() > *limit - body.size()) {
            cancel();
            co_return ClientError{ClientErrorKind::too_large,
                                  fmt::format("response body is larger than {} bytes", *limit)};
        }
        body += **chunk;
    }
}

}  // namespace vyk::http
