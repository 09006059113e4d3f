/*
 * Checks how the query part of a request target becomes a typed record. The tests climb through
 * the steps: query_of_target cuts the text out, parse_query splits and decodes it into pairs, and
 * read_query fits the pairs to a record or refuses with 400. Poll queries cover keys and strings,
 * while a small record local to the test covers numbers and flags.
 */
#include "http/json/query.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proxy/handlers/pairing.hpp"

namespace vyk::http {
namespace {

using proxy::PairPollQuery;

const std::string kReplacement = "\xEF\xBF\xBD";

// A target without a question mark and one ending in it give the same empty query. Later question
// marks belong to the data.
TEST(Query, TextAfterTheFirstQuestionMark) {
    EXPECT_EQ(query_of_target("/pair/poll"), "");
    EXPECT_EQ(query_of_target("/pair/poll?"), "");
    EXPECT_EQ(query_of_target("/pair/poll?instance_id=a"), "instance_id=a");
    EXPECT_EQ(query_of_target("/pair/poll?a=1?b=2"), "a=1?b=2");
}

TEST(Query, SplitAndDecode) {
    // Splitting comes before decoding: pairs at each &, then key and value at the first =. That is
    // why %26 and %3D end up as plain characters in a value. Empty pieces between & signs are
    // dropped, but "=v" is kept with an empty key. A sequence cut short becomes one replacement
    // character, so the two bytes of %E2%82 give a single U+FFFD.
    const std::pair<std::string, std::vector<QueryPair>> cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a&b=", {{"a", ""}, {"b", ""}}},
        {"&&a=1&&", {{"a", "1"}}},
        {"=v", {{"", "v"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"a=%2B%20+", {{"a", "+  "}}},
        {"k%5Fid=%41%62", {{"k_id", "Ab"}}},
        {"a=%e2%82%ac", {{"a", "\xE2\x82\xAC"}}},
        // Malformed escapes stay as written.
        {"a=%zz%4&b=%", {{"a", "%zz%4"}, {"b", "%"}}},
        {"a=100%", {{"a", "100%"}}},
        // Bytes that are not UTF-8 after decoding become U+FFFD.
        {"a=%FF", {{"a", kReplacement}}},
        {"a=x%C3", {{"a", "x" + kReplacement}}},
        {"%FFk=%E2%82", {{kReplacement + "k", kReplacement}}},
        {"a=\xFF", {{"a", kReplacement}}},
        {"a=%26&b=%3D", {{"a", "&"}, {"b", "="}}},
    };
    for (const auto& [query, pairs] : cases) {
        EXPECT_EQ(parse_query(query), pairs) << query;
    }
}

TEST(Query, PollQueries) {
    const std::string missing = "Failed to deserialize query string: missing field `instance_id`";
    const std::string duplicate =
        "Failed to deserialize query string: duplicate field `instance_id`";
    struct Case {
        std::string query;
        std::optional<std::string> instance_id;  // none: refused
        std::string text;
    };
    // Keys are matched after decoding, so instance%5Fid counts, but case matters. A key without =
    // is present with an empty value, not missing. A repeat is refused even when both values are
    // equal or empty, whereas unknown keys may repeat.
    const Case cases[] = {
        {"instance_id=abc", "abc", ""},
        {"x=1&instance_id=abc", "abc", ""},
        {"instance_id=a+b", "a b", ""},
        {"instance_id=a%2Bb", "a+b", ""},
        {"instance_id=", "", ""},
        {"instance_id", "", ""},
        {"instance%5Fid=z", "z", ""},
        {"instance_id=%FF%FE", kReplacement + kReplacement, ""},
        {"x=1&x=2&instance_id=q", "q", ""},
        {"", std::nullopt, missing},
        {"x=1", std::nullopt, missing},
        {"Instance_id=abc", std::nullopt, missing},
        {"instance_id=a&instance_id=b", std::nullopt, duplicate},
        {"instance_id=a&instance_id=a", std::nullopt, duplicate},
        {"instance_id=&instance_id", std::nullopt, duplicate},
    };
    for (const auto& c : cases) {
        auto read = read_query<PairPollQuery>(c.query);
        if (c.instance_id) {
            ASSERT_TRUE(read) << c.query << ": " << read.error().text;
            EXPECT_EQ(read->instance_id, *c.instance_id) << c.query;
        } else {
            ASSERT_FALSE(read) << c.query;
            EXPECT_EQ(read.error(), (Rejection{400, c.text})) << c.query;
        }
    }
    auto from_target = read_query_of_target<PairPollQuery>("/pair/poll?instance_id=t1");
    ASSERT_TRUE(from_target);
    EXPECT_EQ(from_target->instance_id, "t1");
    EXPECT_EQ(read_query_of_target<PairPollQuery>("/pair/poll").error().text, missing);
}

// The default of limit does not make it optional: a query without it is refused as missing. Only
// the std::optional fields may be left out.
struct PageQuery {
    std::uint32_t limit = 0;
    std::optional<bool> all;
    std::optional<std::string> after;
};
// The std::type_identity argument only carries the type, so no PageQuery has to be built to
// describe it. The names given here are the keys matched in the query.
constexpr auto describe_record(std::type_identity<PageQuery>) {
    return record<PageQuery>("PageQuery", field("limit", &PageQuery::limit),
                             field("all", &PageQuery::all), field("after", &PageQuery::after));
}

TEST(Query, NumbersAndFlagsAreReadFromText) {
    // %2B decodes to a plus sign, which is allowed before the digits; a bare + would have become a
    // space.
    auto read = read_query<PageQuery>("limit=%2B25&all=true");
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->limit, 25u);
    EXPECT_EQ(read->all, true);
    EXPECT_EQ(read->after, std::nullopt);

    // Numbers arrive as text here, so the messages differ from the JSON ones: -1 fails on its
    // minus sign as an invalid digit, not as a value out of range.
    const std::pair<std::string, std::string> refusals[] = {
        {"limit=x", "limit: invalid digit found in string"},
        {"limit=-1", "limit: invalid digit found in string"},
        {"limit=", "limit: cannot parse integer from empty string"},
        {"limit=4294967296", "limit: number too large to fit in target type"},
        {"limit=1&all=yes", "all: provided string was not `true` or `false`"},
        {"all=true", "missing field `limit`"},
        {"limit=1&limit=2", "duplicate field `limit`"},
    };
    for (const auto& [query, reason] : refusals) {
        EXPECT_EQ(read_query<PageQuery>(query).error(),
                  (Rejection{400, "Failed to deserialize query string: " + reason}))
            << query;
    }
    EXPECT_EQ(read_query<PageQuery>("limit=4294967295")->limit, 4294967295u);
}

}  // namespace
}  // namespace vyk::http
