// The "http" plugin: the page's fetch, carried out by PageRequests.

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/plugin.hpp"
#include "plugins/bridge_scripts.hpp"
#include "plugins/command_args.hpp"
#include "plugins/http/base64.hpp"
#include "plugins/http/fetch_answers.hpp"
#include "plugins/http/page_requests.hpp"
#include "plugins/plugins.hpp"
#include "runtime/run_time.hpp"

namespace vyk::plugins {
namespace {

using http::FetchRequest;
using http::PageRequests;
using http::ResourceId;
using nlohmann::json;
using Reply = std::function<void(Result<std::string>)>;

Result<FetchRequest> read_fetch_request(const json& args) {
    FetchRequest request;
    auto url = text_arg(args, "url");
    if (!url) {
        return fail(url.error());
    }
    request.url = std::move(*url);
    if (const auto method = args.find("method"); method != args.end() && !method->is_null()) {
        if (!method->is_string()) {
            return fail("invalid args: `method` must be a string");
        }
        request.method = method->get<std::string>();
    }
    if (const auto headers = args.find("headers"); headers != args.end() && !headers->is_null()) {
        if (!headers->is_array()) {
            return fail("invalid args: `headers` must be a list of [name, value] pairs");
        }
        for (const auto& pair : *headers) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_string()) {
                return fail("invalid args: `headers` must be a list of [name, value] pairs");
            }
            request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    }
    if (const auto body = args.find("body"); body != args.end() && !body->is_null()) {
        auto bytes = body->is_string() ? http::base64_decode(body->get_ref<const std::string&>())
                                       : std::nullopt;
        if (!bytes) {
            return fail("invalid args: `body` must be Base64 text");
        }
        request.body = std::move(*bytes);
    }
    return request;
}

runtime::Task<void> send_task(std::shared_ptr<PageRequests> requests,
                              std::optional<framework::UrlScope> scope, ResourceId id,
                              Reply reply) {
    auto head = co_await requests->send(scope ? &*scope : nullptr, id);
    reply(head ? Result<std::string>(http::head_json(*head))
               : Result<std::string>(fail(head.error())));
}

runtime::Task<void> read_task(std::shared_ptr<PageRequests> requests,
                              std::optional<framework::UrlScope> scope, ResourceId id,
                              Reply reply) {
    auto chunk = co_await requests->read_body(scope ? &*scope : nullptr, id);
    reply(chunk ? Result<std::string>(http::chunk_json(*chunk))
                : Result<std::string>(fail(chunk.error())));
}

class HttpPlugin final : public framework::Plugin {
  public:
    HttpPlugin()
        : client_(std::make_shared<vyk::http::SharedClient>(vyk::http::ClientSettings{
              .total_timeout = std::nullopt,
              .user_agent = std::nullopt,
              // Redirects are followed here, each target checked against the scope.
              .max_redirects = 0,
              .credentials_to_other_hosts = false,
              .ca_file = std::nullopt,
          })) {}

    std::string_view name() const override { return "http"; }
    std::string bridge_script() const override { return std::string(http_bridge_script()); }

    bool handle(const runtime::ManagedState&, framework::PluginCall call) override {
        const auto& command = call.command;
        if (command != "fetch" && command != "fetch_send" && command != "fetch_read_body" &&
            command != "fetch_cancel" && command != "fetch_cancel_body") {
            return false;
        }
        auto reply = std::move(call.call.reply);
        auto args = read_args(call.call.name, call.call.args_json);
        if (!args) {
            reply(fail(args.error()));
            return true;
        }
        const framework::UrlScope* scope = call.scope ? &*call.scope : nullptr;
        if (command == "fetch") {
            auto request = read_fetch_request(*args);
            if (!request) {
                reply(fail(request.error()));
                return true;
            }
            auto id = requests()->prepare(scope, std::move(*request));
            reply(id ? Result<std::string>(std::to_string(*id))
                     : Result<std::string>(fail(id.error())));
            return true;
        }
        auto id = id_arg(*args, "rid");
        if (!id) {
            reply(fail(id.error()));
            return true;
        }
        if (command == "fetch_send") {
            runtime::shared_run_time().spawn(
                send_task(requests(), call.scope, *id, std::move(reply)));
        } else if (command == "fetch_read_body") {
            runtime::shared_run_time().spawn(
                read_task(requests(), call.scope, *id, std::move(reply)));
        } else {
            // Cancelling the request and dropping its body end the same resources.
            requests()->cancel(*id);
            reply(std::string("null"));
        }
        return true;
    }

  private:
    std::shared_ptr<PageRequests> requests() {
        std::call_once(once_, [this] {
            requests_ = PageRequests::create({
                .client = [client = client_] { return client->get(); },
                .executor = runtime::shared_run_time().executor(),
            });
        });
        return requests_;
    }

    std::shared_ptr<vyk::http::SharedClient> client_;
    std::once_flag once_;
    std::shared_ptr<PageRequests> requests_;
};

}  // namespace

std::unique_ptr<framework::Plugin> http_plugin() {
    return std::make_unique<HttpPlugin>();
}

}  // namespace vyk::plugins
