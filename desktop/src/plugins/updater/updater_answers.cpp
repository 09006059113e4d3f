#include "plugins/updater/updater_answers.hpp"

#include <cstdint>
#include <type_traits>

#include "http/json/json_text.hpp"
#include "http/json/record_writer.hpp"

namespace vyk::plugins::updater {
namespace {

struct UpdateAnswer {
    std::uint64_t rid = 0;
    std::string version;
    std::string current_version;
    std::string date;
    std::string body;
};

constexpr auto describe_record(std::type_identity<UpdateAnswer>) {
    return vyk::http::record<UpdateAnswer>(
        "UpdateAnswer", vyk::http::field("rid", &UpdateAnswer::rid),
        vyk::http::field("version", &UpdateAnswer::version),
        vyk::http::field("currentVersion", &UpdateAnswer::current_version),
        vyk::http::field("date", &UpdateAnswer::date),
        vyk::http::field("body", &UpdateAnswer::body));
}

// Started carries the announced length when there was one, Progress the chunk's length.
struct EventData {
    std::optional<std::uint64_t> content_length;
    std::optional<std::uint64_t> chunk_length;
};

constexpr auto describe_record(std::type_identity<EventData>) {
    return vyk::http::record<EventData>(
        "EventData",
        vyk::http::field("contentLength", &EventData::content_length, vyk::http::Absent::left_out),
        vyk::http::field("chunkLength", &EventData::chunk_length, vyk::http::Absent::left_out));
}

struct EventAnswer {
    std::string event;
    // Finished carries none.
    std::optional<EventData> data;
};

constexpr auto describe_record(std::type_identity<EventAnswer>) {
    return vyk::http::record<EventAnswer>(
        "EventAnswer", vyk::http::field("event", &EventAnswer::event),
        vyk::http::field("data", &EventAnswer::data, vyk::http::Absent::left_out));
}

EventAnswer event_answer(const DownloadEvent& event) {
    switch (event.kind) {
        case DownloadEvent::Kind::started:
            return {"Started", EventData{event.length, std::nullopt}};
        case DownloadEvent::Kind::progress:
            return {"Progress", EventData{std::nullopt, event.length.value_or(0)}};
        case DownloadEvent::Kind::finished:
            break;
    }
    return {"Finished", std::nullopt};
}

}  // namespace

std::string update_json(const std::optional<FoundUpdate>& found, const std::string& current) {
    std::optional<UpdateAnswer> answer;
    if (found) {
        answer = UpdateAnswer{found->id, found->release.version.text(), current,
                              found->release.pub_date, found->release.notes};
    }
    return vyk::http::json_text_of(vyk::http::write_json(answer));
}

std::string event_json(const DownloadEvent& event) {
    return vyk::http::json_text_of(vyk::http::write_record(event_answer(event)));
}

}  // namespace vyk::plugins::updater
