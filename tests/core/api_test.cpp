/*
 * Pins down how JSON is written and read: writeJson escapes, parseJsonDocument repairs ill-formed
 * text, toJson shapes an ApiResult, and decodePayload turns a request body into typed fields. The
 * tables pair a body with the result wanted and a name to print on failure. Reading is lenient
 * about bad text inside strings, key case, null and unknown keys, but strict about types, syntax
 * and size. The tests share no state.
 */
#include "core/api.h"

#include <gtest/gtest.h>

#include "core/json_io.h"

namespace korvane::core {
namespace {

TEST(JsonWriting, EscapesHtmlSensitiveCharactersAndSeparatorsInsideStrings) {
  Json v = Json::object();
  v["a<b>"] = "x & y \u2028 z \u2029 </script>";
  EXPECT_EQ(writeJson(v), R"({"a\u003cb\u003e":"x \u0026 y \u2028 z \u2029 \u003c/script\u003e"})");
}

TEST(JsonWriting, InvalidUtf8IsReplaced) {
  // Two literals, because \xffb would be read as one hex escape.
  Json v = std::string(
      "a\xff"
      "b");
  EXPECT_EQ(writeJson(v),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(JsonReading, IllFormedTextInsideStringsReadsAsReplacementCharacters) {
  struct Case {
    const char* what;
    std::string document;
    std::string value;  // of the one string in the document
  };
  const Case cases[] = {
      {"clean text is unchanged", R"(["Caf\u00e9 é \\uD800 \ud83d\ude00"])",
       "Café é \\uD800 \U0001F600"},
      {"Latin-1 byte", "[\"Caf\xE9!\"]", "Caf\uFFFD!"},
      {"each bad byte once", "[\"a\xC3\x28\xFF\"]", "a\uFFFD(\uFFFD"},
      {"truncated sequence at the end", "[\"ab\xE2\x82\"]", "ab\uFFFD\uFFFD"},
      {"encoded surrogate", "[\"\xED\xA0\x80\"]", "\uFFFD\uFFFD\uFFFD"},
      {"lone high surrogate", R"(["a\uD800b"])", "a\uFFFDb"},
      {"lone low surrogate", R"(["a\udc00"])", "a\uFFFD"},
      {"high surrogate before another escape", R"(["\uD83D\u0041"])", "\uFFFDA"},
      {"two highs then a pair", R"(["\uD83D\uD83D\uDE00"])", "\uFFFD\U0001F600"},
      {"high surrogate at the end of the text", R"(["\uDBFF"])", "\uFFFD"},
  };
  for (const auto& c : cases) {
    auto doc = parseJsonDocument(c.document);
    ASSERT_TRUE(doc) << c.what << ": " << doc.error().text;
    EXPECT_EQ((*doc)[0].get<std::string>(), c.value) << c.what;
  }
  // Outside strings a bad byte is still a syntax error.
  EXPECT_FALSE(parseJsonDocument("[1,\xFF]"));
  // An escape with too few digits is a syntax error too, not a character to replace.
  EXPECT_FALSE(parseJsonDocument(R"(["\u12"])"));
}

TEST(ApiResultJson, MembersInOrderAndOnlyWhenSet) {
  EXPECT_EQ(writeJson(toJson(success())), R"({"ok":true})");
  ApiResult r = failure("Requête invalide.");
  EXPECT_EQ(writeJson(toJson(r)), R"({"ok":false,"message":"Requête invalide."})");
  // Until they are set, details and state are left out altogether, not written as empty or null.
  r.details = {"a", "b"};
  r.state = Json{{"n", 1}};
  EXPECT_EQ(writeJson(toJson(r)),
            R"({"ok":false,"message":"Requête invalide.","details":["a","b"],"state":{"n":1}})");
}

TEST(PayloadDecoding, Cases) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  };
  // Integers must be written as integers: 2.0 and 1e2 are refused although their values are whole,
  // and 9223372036854775808 is 2^63, one more than a signed 64-bit number can hold. A null body
  // passes where an empty one fails. In the last case the 12 characters around the text carry the
  // body past kMaxRequestBody.
  const Case cases[] = {
      {"empty body", "", false},
      {"white space only", "  \n", false},
      {"null", "null", true},
      {"empty object", "{}", true},
      {"two objects: first used", R"({"id":"first"}{"id":"second"})", true},
      {"array", "[]", false},
      {"string", "\"x\"", false},
      {"invalid JSON", "{\"id\":", false},
      {"string for limit", R"({"limit":"10"})", false},
      {"fraction for offset", R"({"offset":1.5})", false},
      {"whole float for offset", R"({"offset":2.0})", false},
      {"exponent for offset", R"({"offset":1e2})", false},
      {"beyond 64 bits", R"({"offset":9223372036854775808})", false},
      {"number for a string", R"({"name":12})", false},
      {"string for a bool", R"({"force":"true"})", false},
      {"object for paths", R"({"paths":{}})", false},
      {"number inside paths", R"({"paths":["a",1]})", false},
      {"string for games", R"({"games":"x"})", false},
      {"wrong type inside a choice", R"({"games":[{"id":5}]})", false},
      {"unknown keys", R"({"whatever":[1,{"a":2}]})", true},
      {"string for themes", R"({"themes":"Action"})", false},
      {"number inside themes", R"({"themes":["Action",1]})", false},
      {"array for sort", R"({"sort":["name"]})", false},
      {"string for enabled", R"({"enabled":"true"})", false},
      {"number for enabled", R"({"enabled":1})", false},
      {"over 1 MiB", "{\"query\":\"" + std::string(kMaxRequestBody, 'a') + "\"}", false},
  };
  for (const auto& c : cases) {
    // Acceptance alone is compared here; decoded values are checked in the tests that follow.
    EXPECT_EQ(decodePayload(c.body).has_value(), c.ok) << c.name;
  }
}

TEST(PayloadDecoding, IllFormedTextInStringsReadsAsReplacementCharacters) {
  // One string is ill-formed by a raw byte, the other by an escaped lone surrogate, so both kinds
  // of repair are tried on a request body.
  auto p = decodePayload("{\"name\":\"Caf\xE9\",\"query\":\"\\uDC00x\"}");
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(p->name, "Caf\uFFFD");
  EXPECT_EQ(p->query, "\uFFFDx");
}

TEST(PayloadDecoding, FillsFieldsWithKeysInAnyCase) {
  auto p = decodePayload(
      R"({"ID":"12345678","OFFSET":-3,"Limit":50,"windowsonly":true,"onlyMissing":true,)"
      R"("force":false,"games":[{"Id":"1234567890","EXE":"bin/a.exe"},null],"name":"N",)"
      R"("paths":["p1",null],"path":"p","alias":"A","language":"en","exe":"e","query":"q"})");
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(p->id, "12345678");
  // Decoding lets a negative offset through, so code that uses it must expect one.
  EXPECT_EQ(p->offset, -3);
  EXPECT_EQ(p->limit, 50);
  EXPECT_TRUE(p->windowsOnly);
  EXPECT_TRUE(p->onlyMissing);
  EXPECT_FALSE(p->force);
  ASSERT_EQ(p->games.size(), 2u);
  EXPECT_EQ(p->games[0], (CatalogChoice{"1234567890", "bin/a.exe"}));
  // A null element keeps its place as a default value instead of being dropped, so indexes match
  // the request. The same holds for paths below.
  EXPECT_EQ(p->games[1], CatalogChoice{});
  EXPECT_EQ(p->paths, (std::vector<std::string>{"p1", ""}));
  EXPECT_EQ(p->name, "N");
  EXPECT_EQ(p->path, "p");
  EXPECT_EQ(p->alias, "A");
  EXPECT_EQ(p->language, "en");
  EXPECT_EQ(p->exe, "e");
  EXPECT_EQ(p->query, "q");
}

TEST(PayloadDecoding, NullLeavesZeroValuesAndLaterKeysWin) {
  // name and NAME are the same field, so the later one overwrites the first.
  auto p = decodePayload(R"({"id":null,"limit":null,"paths":null,"name":"a","NAME":"b"})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, "");
  EXPECT_EQ(p->limit, 0);
  EXPECT_TRUE(p->paths.empty());
  EXPECT_EQ(p->name, "b");

  auto first = decodePayload(R"({"id":"first"} {"id":"second"})");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "first");
}

TEST(PayloadDecoding, SearchOrderThemesAndTheIconSwitch) {
  auto p = decodePayload(R"({"Themes":["Action","science fiction",null],"SORT":"name",)"
                         R"("enabled":true})");
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(p->themes, (std::vector<std::string>{"Action", "science fiction", ""}));
  EXPECT_EQ(p->sort, "name");
  EXPECT_TRUE(p->enabled);
  EXPECT_TRUE(p->enabledSent);

  // false is a choice; a missing or null member is none.
  struct Case {
    const char* body;
    // A sent false and a missing member both leave enabled false, so a caller has to look at
    // enabledSent to tell them apart.
    bool enabled, sent;
  } cases[] = {{R"({"enabled":false})", false, true},
               {R"({})", false, false},
               {R"({"enabled":null})", false, false},
               {R"({"enabled":false,"ENABLED":true})", true, true}};
  for (const Case& c : cases) {
    auto q = decodePayload(c.body);
    ASSERT_TRUE(q) << c.body;
    EXPECT_EQ(q->enabled, c.enabled) << c.body;
    EXPECT_EQ(q->enabledSent, c.sent) << c.body;
    EXPECT_TRUE(q->themes.empty()) << c.body;
  }
  // A later null undoes an earlier list: themes ends up empty, not holding Action.
  auto nullThemes = decodePayload(R"({"themes":["Action"],"themes":null})");
  ASSERT_TRUE(nullThemes);
  EXPECT_TRUE(nullThemes->themes.empty());
}

TEST(PayloadDecoding, ExactlyOneMebibyteIsAccepted) {
  std::string body = "{\"query\":\"\"}";
  // The 12-byte object is filled up with spaces before its closing brace, where JSON ignores them,
  // so the size is the one thing tested at the limit.
  body.insert(body.size() - 1, std::string(kMaxRequestBody - body.size(), ' '));
  ASSERT_EQ(body.size(), kMaxRequestBody);
  EXPECT_TRUE(decodePayload(body));
}

}  // namespace
}  // namespace korvane::core
