// The record's rules, its JSON text and the strict reading of stored texts;
// the store operations over an in-memory store.
#include <gtest/gtest.h>

#include "shared_signin/context.hpp"
#include "shared_signin/record.hpp"
#include "shared_signin/store.hpp"
#include "signin_testsupport/memory_vault.hpp"

namespace {

using namespace shared_signin;
using signin_testsupport::MemoryVault;

const std::string TOKEN16 = "abcdefghij012345";

TEST(SharedRecord, VaultCoordinates) {
  EXPECT_EQ(shared_vault(), (VaultId{"qz.halvo.desktop.signin", "shared"}));
}

TEST(SharedRecord, TokenCharset) {
  EXPECT_TRUE(signin_token_charset_ok(""));
  EXPECT_TRUE(signin_token_charset_ok("AZaz09+-./=_~"));
  for (const std::string& bad : std::vector<std::string>{" ", ",", ":", "\"", "\t", "\n", "%", "\xC3\xA9", std::string(1, '\0')}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(signin_token_charset_ok("abc" + bad));
  }
}

TEST(SharedRecord, NewRecordRules) {
  struct Case {
    const char* name;
    std::string user_id;
    std::string token;
    bool ok;
  };
  const Case cases[] = {
      {"user id of 64 bytes", std::string(64, 'u'), TOKEN16, true},
      {"user id of 65 bytes", std::string(65, 'u'), TOKEN16, false},
      {"empty user id", "", TOKEN16, false},
      {"user id letters digits _ -", "Ab_9-z", TOKEN16, true},
      {"user id with a full stop", "a.b", TOKEN16, false},
      {"user id with a space", "a b", TOKEN16, false},
      {"user id with a non-ASCII letter", "\xC3\xA9t\xC3\xA9", TOKEN16, false},
      {"token of 16 bytes", "u", TOKEN16, true},
      {"token of 15 bytes", "u", std::string(15, 't'), false},
      {"token of 4096 bytes", "u", std::string(4096, 't'), true},
      {"token of 4097 bytes", "u", std::string(4097, 't'), false},
      {"token with + / = ~", "u", "abcdefgh+/=~ABCD", true},
      {"token with a space", "u", "abcdefgh ABCDEFGH", false},
      {"token with a comma", "u", "abcdefgh,ABCDEFGH", false},
      {"token with a colon", "u", "abcdefgh:ABCDEFGH", false},
      {"token with a quotation mark", "u", "abcdefgh\"ABCDEFGH", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = new_shared_record(c.user_id, c.token);
    ASSERT_EQ(record.has_value(), c.ok);
    if (record) {
      EXPECT_EQ(record->v, 1);
      EXPECT_EQ(record->user_id, c.user_id);
      EXPECT_EQ(record->refresh_token, c.token);
      EXPECT_GT(record->updated_at, 1'600'000'000'000);
    }
  }
}

TEST(SharedRecord, JsonTextIsCompactInMemberOrderAndReadsBack) {
  const SharedRecord record{1, "user-1", "a/b+c=d~e.f_g-h0", -42};
  const std::string text = shared_record_to_json(record);
  EXPECT_EQ(text, R"({"v":1,"user_id":"user-1","refresh_token":"a/b+c=d~e.f_g-h0","updated_at":-42})");
  EXPECT_EQ(parse_shared_record(text), record);
}

TEST(SharedRecord, JsonTextEscapesOnlyWhatJsonNeeds) {
  // Not a valid record, but the writer must still write valid JSON.
  const SharedRecord odd{1, "q\"b\\s\x01/", "x", 0};
  EXPECT_EQ(shared_record_to_json(odd), R"({"v":1,"user_id":"q\"b\\s\u0001/","refresh_token":"x","updated_at":0})");
  EXPECT_EQ(shared_record_to_json({1, "bad\xFF", "x", 0}), "");
}

TEST(SharedRecord, StrictReading) {
  const std::string tok = R"("refresh_token":")" + TOKEN16 + R"(")";
  const std::string good = R"({"v":1,"user_id":"u1",)" + tok + R"(,"updated_at":7})";
  const SharedRecord expected{1, "u1", TOKEN16, 7};
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"as written", good, true},
      {"members in another order", R"({"updated_at":7,)" + tok + R"(,"user_id":"u1","v":1})", true},
      {"array form", R"([1,"u1",")" + TOKEN16 + R"(",7])", true},
      {"array of three", R"([1,"u1",")" + TOKEN16 + R"("])", false},
      {"array of five", R"([1,"u1",")" + TOKEN16 + R"(",7,8])", false},
      {"array of five with a nested fifth", R"([1,"u1",")" + TOKEN16 + R"(",7,{}])", false},
      {"array in another order", R"(["u1",1,")" + TOKEN16 + R"(",7])", false},
      {"extra member with an object",
       R"({"x":{"v":2,"a":[1,{"b":null}]},"v":1,"user_id":"u1",)" + tok + R"(,"updated_at":7})", true},
      {"extra member with an array", R"({"v":1,"x":[[],[1.5,"s"]],"user_id":"u1",)" + tok + R"(,"updated_at":7})",
       true},
      {"extra members of every kind", R"({"a":null,"b":true,"c":1.5e3,"d":"s","v":1,"user_id":"u1",)" + tok +
                                          R"(,"updated_at":7,"a":2})", true},
      {"doubled v", R"({"v":1,"v":1,"user_id":"u1",)" + tok + R"(,"updated_at":7})", false},
      {"doubled user_id", R"({"v":1,"user_id":"u1","user_id":"u1",)" + tok + R"(,"updated_at":7})", false},
      {"missing updated_at", R"({"v":1,"user_id":"u1",)" + tok + "}", false},
      {"v = 2", R"({"v":2,"user_id":"u1",)" + tok + R"(,"updated_at":7})", false},
      {"v = 0", R"({"v":0,"user_id":"u1",)" + tok + R"(,"updated_at":7})", false},
      {"v = 256", R"({"v":256,"user_id":"u1",)" + tok + R"(,"updated_at":7})", false},
      {"v = -1", R"({"v":-1,"user_id":"u1",)" + tok + R"(,"updated_at":7})", false},
      {"v = 1.0", R"({"v":1.0,"user_id":"u1",)" + tok + R"(,"updated_at":7})", false},
      {"v = 1e0", R"({"v":1e0,"user_id":"u1",)" + tok + R"(,"updated_at":7})", false},
      {"v as a string", R"({"v":"1","user_id":"u1",)" + tok + R"(,"updated_at":7})", false},
      {"v null", R"({"v":null,"user_id":"u1",)" + tok + R"(,"updated_at":7})", false},
      {"user_id as a number", R"({"v":1,"user_id":5,)" + tok + R"(,"updated_at":7})", false},
      {"user_id as an object", R"({"v":1,"user_id":{},)" + tok + R"(,"updated_at":7})", false},
      {"user_id with escapes", R"({"v":1,"user_id":"u\u0031",)" + tok + R"(,"updated_at":7})", true},
      {"user_id escaping a space", R"({"v":1,"user_id":"u\u0020",)" + tok + R"(,"updated_at":7})", false},
      {"negative updated_at", R"({"v":1,"user_id":"u1",)" + tok + R"(,"updated_at":-9223372036854775808})", true},
      {"largest updated_at", R"({"v":1,"user_id":"u1",)" + tok + R"(,"updated_at":9223372036854775807})", true},
      {"updated_at past 64 bits", R"({"v":1,"user_id":"u1",)" + tok + R"(,"updated_at":9223372036854775808})",
       false},
      {"updated_at below 64 bits", R"({"v":1,"user_id":"u1",)" + tok + R"(,"updated_at":-9223372036854775809})",
       false},
      {"updated_at with a fraction", R"({"v":1,"user_id":"u1",)" + tok + R"(,"updated_at":7.5})", false},
      {"updated_at as a string", R"({"v":1,"user_id":"u1",)" + tok + R"(,"updated_at":"7"})", false},
      {"token too short", R"({"v":1,"user_id":"u1","refresh_token":"short","updated_at":7})", false},
      {"empty text", "", false},
      {"null", "null", false},
      {"a number", "1", false},
      {"an empty object", "{}", false},
      {"an object followed by an object", good + good, false},
      {"an object followed by spaces and a line feed", good + "  \n", true},
      {"white space before", " \t\r\n" + good, true},
      {"a byte order mark before", "\xEF\xBB\xBF" + good, false},
      {"garbage after", good + " x", false},
      {"a form feed after", good + "\f", false},
      {"not closed", good.substr(0, good.size() - 1), false},
      // A NUL is a byte of the text like any other, not its end.
      {"a NUL and junk after", good + std::string("\0{\"v\":2}", 8), false},
      {"a NUL after", good + std::string(1, '\0'), false},
      {"a NUL before", std::string(1, '\0') + good, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = parse_shared_record(c.text);
    ASSERT_EQ(record.has_value(), c.ok);
    if (record && std::string_view(c.name).find("updated_at") == std::string_view::npos) {
      EXPECT_EQ(*record, expected);
    }
  }
  EXPECT_EQ(parse_shared_record(R"({"v":1,"user_id":"u1",)" + tok + R"(,"updated_at":-9223372036854775808})")
                ->updated_at,
            INT64_MIN);
}

class StoreOverMemory : public ::testing::Test {
 protected:
  SigninContext context() { return make_signin_context({{}, vault_}); }
  std::shared_ptr<MemoryVault> vault_ = std::make_shared<MemoryVault>();
};

TEST_F(StoreOverMemory, ReadGivesRecordNoneOrTheStoresError) {
  auto none = read_shared_record(context());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  vault_->put(shared_vault(), "not a record");
  auto invalid = read_shared_record(context());
  ASSERT_TRUE(invalid);
  EXPECT_FALSE(*invalid);
  EXPECT_EQ(vault_->secret(shared_vault()), "not a record");  // left as it is

  auto record = new_shared_record("u1", TOKEN16);
  const std::string followed_by_nul = shared_record_to_json(*record) + std::string("\0junk", 5);
  vault_->put(shared_vault(), followed_by_nul);
  auto cut = read_shared_record(context());
  ASSERT_TRUE(cut);
  EXPECT_FALSE(*cut);

  ASSERT_TRUE(vault_store_record(context(), shared_record_to_json(*record)));
  auto read = read_shared_record(context());
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, *record);

  vault_->fail_reads("store down");
  auto failed = read_shared_record(context());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "store down");
}

TEST_F(StoreOverMemory, SizeRuleIsCheckedBeforeTheStore) {
  // A 4096-byte token passes the record's rules, but not the entry's size.
  auto record = new_shared_record("u1", std::string(4096, 't'));
  ASSERT_TRUE(record);
  auto stored = vault_store_record(context(), shared_record_to_json(*record));
  EXPECT_FALSE(stored);
  EXPECT_EQ(vault_->writes(), 0);

  // Exactly at the limit of 1280 UTF-16 code units, and one over it.
  const std::string prefix = R"({"v":1,"user_id":"u1","refresh_token":")";
  const std::string suffix = R"(","updated_at":1})";
  const std::size_t room = MAX_RECORD_TEXT_UTF16_UNITS - prefix.size() - suffix.size();
  EXPECT_TRUE(vault_store_record(context(), prefix + std::string(room, 't') + suffix));
  EXPECT_FALSE(vault_store_record(context(), prefix + std::string(room + 1, 't') + suffix));
  EXPECT_EQ(vault_->writes(), 1);
  // Counted in UTF-16 units, not bytes: é is two bytes but one unit.
  std::string accented;
  for (std::size_t i = 0; i < room; ++i) accented += "\xC3\xA9";
  EXPECT_TRUE(vault_store_record(context(), prefix + accented + suffix));
}

TEST_F(StoreOverMemory, StoreFailureAndDeleteOfAMissingEntry) {
  EXPECT_TRUE(vault_delete_record(context()));
  vault_->fail_writes("refused");
  auto stored = vault_store_record(context(), "{}");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "refused");
  vault_->fail_deletes("locked");
  auto deleted = vault_delete_record(context());
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "locked");
  EXPECT_FALSE(open_vault_entry(*vault_, {"", "shared"}));
}

}  // namespace
