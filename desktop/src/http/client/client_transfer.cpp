#include "http/client/client_transfer.hpp"

#include "http/client/client_multi.hpp"
#include "runtime/trim.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace vyk::http::client_detail {

namespace {

namespace asio = boost::asio;

// How many unread body bytes a transfer holds before it waits for its reader.
constexpr std::size_t kPauseThreshold = 1 << 20;

bool is_token_char(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
    });
}

// Control characters other than tab would let a value end its line and start another.
bool is_field_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
}

// Lines reach here with their line end, which goes with the blanks after the text.
std::string_view trim(std::string_view text) {
    return runtime::trim_end(runtime::trim_start(text, runtime::kHttpWhiteSpace),
                             runtime::kBlanksAndLineEnds);
}

// The methods that may be sent again when no answer came: repeating one changes nothing more
// than sending it once did.
bool is_idempotent(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "PUT" ||
           method == "DELETE";
}

// The longest a connection may have been idle for a request that must not be sent twice to go
// out on it; an older one is left for a new connection. A server closes an idle connection
// when its own idle time ends, which no check can see coming: a request sent just then is lost
// unanswered. curl counts idle time in whole seconds, so 0 means "idle for less than a second",
// well within the few seconds that servers and load balancers keep idle connections.
constexpr long kUnrepeatableMaxIdleSeconds = 0;

// How many times a request that failed unanswered goes out again on a new connection: a server
// reloading gracefully drops the connections it kept and then, for a moment, the new ones its
// exiting process took too.
constexpr int kMostResends = 2;

ClientError invalid(std::string message) {
    return ClientError{ClientErrorKind::invalid_request, std::move(message)};
}

// The CA file curl was built to read; a pooled handle goes back to it when a client names none.
const char* built_in_ca_file() {
    static const char* const file = curl_version_info(CURLVERSION_NOW)->cainfo;
    return file;
}

}  // namespace

bool set_shared_options(CURL* easy) {
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) {
            code = curl_easy_setopt(easy, option, value);
        }
    };
    set(CURLOPT_NOSIGNAL, 1L);
    // The path goes out exactly as given, without curl's squashing of "/../".
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PREREQFUNCTION, &Transfer::on_send);
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    // curl's notes are the only word of the HTTP/2 stream a request went out as and of the
    // streams a server going away turned down; nothing else of them reaches the log.
    set(CURLOPT_DEBUGFUNCTION, &Transfer::on_note);
    set(CURLOPT_VERBOSE, 1L);
    return code == CURLE_OK;
}

ClientResult<std::shared_ptr<Transfer>> Transfer::prepare(ClientRequest request) {
    if (!is_token(request.method)) {
        return invalid("invalid HTTP method");
    }
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers.fields()) {
        if (!is_token(name)) {
            return invalid("invalid HTTP header name");
        }
        if (!is_field_value(value)) {
            // The value may be a credential: name the field only.
            return invalid(fmt::format("invalid value of HTTP header {}", name));
        }
        has_content_type = has_content_type || iequals(name, "Content-Type");
    }

    std::shared_ptr<Transfer> transfer(new Transfer());
    transfer->method_ = std::move(request.method);
    transfer->url_ = std::move(request.url);
    transfer->has_body_ = !std::holds_alternative<std::monostate>(request.body);
    if (auto* bytes = std::get_if<std::string>(&request.body)) {
        transfer->request_body_ = std::move(*bytes);
    } else if (auto* form = std::get_if<Form>(&request.body)) {
        transfer->request_body_ = encode_form(form->fields);
        if (!has_content_type) {
            request.headers.add("Content-Type", "application/x-www-form-urlencoded");
            has_content_type = true;
        }
    }

    // curl's own headers that the caller did not ask for are left out ("Name:" removes one,
    // "Name;" sends one with an empty value).
    curl_slist* list = nullptr;
    const auto append = [&list](const std::string& line) {
        if (auto* longer = curl_slist_append(list, line.c_str())) {
            list = longer;
            return true;
        }
        return false;
    };
    bool appended = true;
    for (const auto& [name, value] : request.headers.fields()) {
        appended =
            appended && append(value.empty() ? name + ";" : fmt::format("{}: {}", name, value));
    }
    if (!request.headers.contains("Accept")) {
        appended = appended && append("Accept:");
    }
    if (!request.headers.contains("Expect")) {
        appended = appended && append("Expect:");
    }
    if (!has_content_type) {
        appended = appended && append("Content-Type:");
    }
    transfer->header_list_ = list;
    if (!appended) {
        return ClientError{ClientErrorKind::transport, "Out of memory"};
    }
    return transfer;
}

ClientResult<void> Transfer::bind(CURL* easy, Multi& multi, const ClientSettings& settings) {
    easy_ = easy;
    multi_ = &multi;
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) {
            code = curl_easy_setopt(easy, option, value);
        }
    };
    set(CURLOPT_PRIVATE, static_cast<void*>(this));
    set(CURLOPT_ERRORBUFFER, error_buffer_);
    set(CURLOPT_PREREQDATA, static_cast<void*>(this));
    set(CURLOPT_DEBUGDATA, static_cast<void*>(this));
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_URL, url_.c_str());
    if (settings.total_timeout) {
        deadline_ = std::chrono::steady_clock::now() + *settings.total_timeout;
    }
    follows_redirects_ = settings.max_redirects > 0;
    set(CURLOPT_FOLLOWLOCATION, follows_redirects_ ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(settings.max_redirects));
    set(CURLOPT_UNRESTRICTED_AUTH, settings.credentials_to_other_hosts ? 1L : 0L);
    set(CURLOPT_TIMEOUT_MS, settings.total_timeout
                                ? static_cast<long>(std::max<std::chrono::milliseconds::rep>(
                                      1, settings.total_timeout->count()))
                                : 0L);
    set(CURLOPT_USERAGENT, settings.user_agent ? settings.user_agent->c_str() : nullptr);
    const bool own_ca_file = settings.ca_file && !settings.ca_file->empty();
    set(CURLOPT_CAINFO, own_ca_file ? settings.ca_file->c_str() : built_in_ca_file());
    set(CURLOPT_HTTPHEADER, header_list_);
    if (!is_idempotent(method_)) {
        set(CURLOPT_MAXAGE_CONN, kUnrepeatableMaxIdleSeconds);
    }

    if (method_ == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (method_ == "GET" && !has_body_) {
        // GET as set above.
    } else if (method_ == "POST" || has_body_) {
        // A POST without a body still says Content-Length: 0.
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body_.size()));
        set(CURLOPT_POSTFIELDS, request_body_.data());
        if (method_ != "POST") {
            set(CURLOPT_CUSTOMREQUEST, method_.c_str());
        }
    } else {
        set(CURLOPT_CUSTOMREQUEST, method_.c_str());
    }
    if (code != CURLE_OK) {
        return invalid(curl_easy_strerror(code));
    }
    return {};
}

CURL* Transfer::unbind() {
    CURL* easy = easy_;
    easy_ = nullptr;
    multi_ = nullptr;
    return easy;
}

Transfer::~Transfer() {
    if (header_list_ != nullptr) {
        curl_slist_free_all(header_list_);
    }
}

// libcurl sends a request again on a new connection when the connection it went out on closes
// before any byte of an answer: the server may have closed it while idle, unaware of the
// request. That is safe only for a method that may be repeated, or where the server turned the
// request away unprocessed (an HTTP/2 stream refused on a connection it keeps open); any other
// request may have been carried out before the connection closed, so it ends with the failure
// instead. A request sent again after an answer (a redirect being followed) is a new request.
int Transfer::on_send(void* self, char*, char*, int peer_port, int local_port) {
    auto* transfer = static_cast<Transfer*>(self);
    const bool resend = transfer->sent_ && !transfer->answered_since_sent_;
    if (resend && !is_idempotent(transfer->method_) && !transfer->refused_on_open_connection_ &&
        !transfer->beyond_last_stream_) {
        transfer->resend_refused_ = true;
        return CURL_PREREQFUNC_ABORT;
    }
    transfer->sent_ = true;
    transfer->answered_since_sent_ = false;
    transfer->refused_on_open_connection_ = false;
    transfer->beyond_last_stream_ = false;
    transfer->sent_local_port_ = local_port;
    transfer->sent_peer_port_ = peer_port;
    transfer->stream_id_ = 0;
    return CURL_PREREQFUNC_OK;
}

namespace {

// The number right after `label` in `text`, if there is one.
std::optional<std::uint32_t> number_after(std::string_view text, std::string_view label) {
    const auto at = text.find(label);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(at + label.size());
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc{} || end == rest.data()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Over HTTP/2 curl notes the stream each request goes out as ("Using Stream ID: 3 (easy handle
// ...)") and each GOAWAY that comes ("received GOAWAY, error=2, last_stream=1", spelt
// "recveived" by some versions), on the transfer that read it. A server going away names the
// last stream it may have processed; a later one on that connection was never processed, even
// where the server then drops the connection with a reset and curl sees only that.
int Transfer::on_note(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    if (type != CURLINFO_TEXT) {
        return 0;
    }
    auto* transfer = static_cast<Transfer*>(self);
    const std::string_view text(data, size);
    if (const auto stream = number_after(text, "Using Stream ID: ")) {
        transfer->stream_id_ = *stream;
    } else if (text.find("GOAWAY, error=") != std::string_view::npos) {
        const auto last = number_after(text, "last_stream=");
        if (last && transfer->multi_ != nullptr && transfer->sent_) {
            transfer->multi_->going_away(transfer->sent_local_port_, transfer->sent_peer_port_,
                                         *last);
        }
    }
    return 0;
}

void Transfer::going_away(int local_port, int peer_port, std::uint32_t last_stream) {
    if (stream_id_ > last_stream && sent_ && !answered_since_sent_ &&
        local_port == sent_local_port_ && peer_port == sent_peer_port_) {
        beyond_last_stream_ = true;
    }
}

void Transfer::refused_on_connection(int local_port, int peer_port) {
    if (sent_ && !answered_since_sent_ && local_port == sent_local_port_ &&
        peer_port == sent_peer_port_) {
        refused_on_open_connection_ = true;
    }
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
    static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
    return size * count;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->body_bytes(std::string_view(data, size * count));
}

void Transfer::header_line(std::string_view line) {
    answered_since_sent_ = true;
    if (head_published_) {
        return;  // trailers of a chunked body
    }
    if (line.starts_with("HTTP/")) {
        // A new answer: an interim one, a redirect being followed, or the final one.
        block_ = Block{};
        std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
        rest = trim(rest);
        const auto digits = rest.substr(0, std::min<std::size_t>(3, rest.size()));
        std::from_chars(digits.data(), digits.data() + digits.size(), block_.status);
        block_.reason = std::string(trim(rest.substr(digits.size())));
        return;
    }
    const std::string_view content = trim(line);
    if (content.empty()) {
        long code = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        if (code == 0 || block_.status < 200) {
            return;  // a proxy's answer to CONNECT, or an interim answer
        }
        if (follows_redirects_ && block_.status >= 300 && block_.status < 400 &&
            block_.status != 304 && block_.headers.contains("Location")) {
            // curl goes on to the target; should it not, the body or the end publishes it.
            return;
        }
        {
            std::lock_guard lock(mutex_);
            publish_head_locked();
            changed_locked();
        }
        touched();
        return;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded line continues the previous value.
        if (!block_.headers.empty()) {
            auto fields = block_.headers.fields();
            fields.back().second += " ";
            fields.back().second += content;
            Headers refolded;
            for (auto& [name, value] : fields) {
                refolded.add(std::move(name), std::move(value));
            }
            block_.headers = std::move(refolded);
        }
        return;
    }
    const auto colon = content.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    block_.headers.add(std::string(trim(content.substr(0, colon))),
                       std::string(trim(content.substr(colon + 1))));
}

void Transfer::publish_head_locked() {
    if (head_published_) {
        return;
    }
    head_published_ = true;
    state_.head_ready = true;
    state_.status = block_.status;
    state_.reason = std::move(block_.reason);
    state_.headers = std::move(block_.headers);
    if (state_.status == 0) {
        long code = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        state_.status = static_cast<int>(code);
    }
    char* url = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
        state_.url = url;
    }
}

size_t Transfer::body_bytes(std::string_view bytes) {
    answered_since_sent_ = true;
    bool pause = false;
    {
        std::lock_guard lock(mutex_);
        publish_head_locked();
        // curl hands the same bytes again once the reader resumes the transfer.
        pause = state_.body.size() >= kPauseThreshold;
        if (pause) {
            state_.paused = true;
        } else {
            state_.body.append(bytes);
        }
        changed_locked();
    }
    touched();
    return pause ? CURL_WRITEFUNC_PAUSE : bytes.size();
}

// A request that failed before any byte of an answer goes out again, on a new connection,
// within what is left of the time limit, when that is safe: for a method that may be repeated,
// whatever the failure (a kept connection that broke under it, a write to a closed socket, a
// server reloading that drops a new connection); for any method, when the server refused it
// unprocessed. A server going away over HTTP/2 names the last stream it processed, and libcurl
// ends a later stream, refused that way, with an error of the framing layer instead of sending
// it again as it does with a stream refused on its own.
bool Transfer::prepare_resend(CURLcode code) {
    if (code == CURLE_OK || code == CURLE_OPERATION_TIMEDOUT || resends_ == kMostResends ||
        !sent_ || answered_since_sent_ || head_published_ || resend_refused_) {
        return false;
    }
    if (!is_idempotent(method_) && code != CURLE_HTTP2 && !beyond_last_stream_) {
        return false;
    }
    long timeout_ms = 0;
    if (deadline_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        timeout_ms = static_cast<long>(left.count());
    }
    if (curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L) != CURLE_OK ||
        curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, timeout_ms) != CURLE_OK) {
        return false;
    }
    ++resends_;
    sent_ = false;  // a new sending of the request, not curl's own resend
    error_buffer_[0] = '\0';
    return true;
}

void Transfer::complete(CURLcode code) {
    {
        std::lock_guard lock(mutex_);
        if (state_.finished) {
            return;
        }
        if (code == CURLE_OK) {
            publish_head_locked();
        } else if (resend_refused_) {
            state_.error = ClientError{
                ClientErrorKind::transport,
                fmt::format(
                    "Connection closed before an answer came; a {} request is not sent again",
                    method_)};
        } else {
            std::string message = curl_easy_strerror(code);
            const std::string_view detail = trim(error_buffer_);
            if (!detail.empty() && detail != message) {
                message = fmt::format("{}: {}", message, detail);
            }
            state_.error =
                ClientError{code == CURLE_OPERATION_TIMEDOUT ? ClientErrorKind::timed_out
                                                             : ClientErrorKind::transport,
                            std::move(message)};
        }
        state_.finished = true;
        changed_locked();
    }
}

void Transfer::abort(ClientError error) {
    {
        std::lock_guard lock(mutex_);
        if (state_.finished) {
            return;
        }
        state_.finished = true;
        state_.error = std::move(error);
        changed_locked();
    }
}

void Transfer::changed_locked() {
    ++version_;
}

void Transfer::touched() {
    if (multi_ != nullptr) {
        multi_->touched(shared_from_this());
    }
}

bool Transfer::wake(bool at_once) {
    Waiter waiter;
    {
        std::lock_guard lock(mutex_);
        waiter = std::move(waiter_);
        waiter_ = nullptr;
    }
    if (!waiter) {
        return false;
    }
    waiter(at_once);
    return true;
}

runtime::Task<void> Transfer::wait_until(std::function<bool(const TransferState&)> ready,
                                         std::function<void()> on_cancel) {
    for (;;) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(mutex_);
            if (ready(state_)) {
                co_return;
            }
            seen = version_;
        }
        co_await async_wait_change(seen, on_cancel, asio::use_awaitable);
    }
}

}  // namespace vyk::http::client_detail
