// The record in a real Secret Service (a throw-away one per test process).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "shared_signin/context.hpp"
#include "shared_signin/record.hpp"
#include "shared_signin/store.hpp"
#include "signin_testsupport/secret_service.hpp"
#include "signin_testsupport/temp_dir.hpp"

namespace {

using namespace shared_signin;
using signin_testsupport::ThrowAwaySecretService;

const std::string SERVICE = "qz.halvo.desktop.signin";
const std::string TOKEN = "abcdefghijklmnop+/=~";

class SecretServiceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = ThrowAwaySecretService::start();
    ASSERT_TRUE(started) << started.error();
    service_ = std::move(*started);
    store_ = secret_service_vault();
  }

  SigninContext context() { return make_signin_context({{}, store_}); }

  std::unique_ptr<ThrowAwaySecretService> service_;
  std::shared_ptr<VaultStore> store_;
};

TEST_F(SecretServiceStore, MissingEntryReadsAsNoneAndDeletesAsSuccess) {
  auto read = read_shared_record(context());
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(*read);
  EXPECT_TRUE(vault_delete_record(*store_, shared_vault()));
}

TEST_F(SecretServiceStore, StoredRecordIsTheJsonTextUnderServiceAndAccountAlone) {
  auto record = new_shared_record("user-1", TOKEN);
  ASSERT_TRUE(record);
  auto stored = vault_store_record(*store_, shared_vault(), shared_record_to_json(*record));
  ASSERT_TRUE(stored) << stored.error();
  // Another program sees exactly the JSON text under the two attributes.
  EXPECT_EQ(service_->tool_lookup(SERVICE, "shared"), shared_record_to_json(*record));
  // Nothing but the two attributes: no schema of ours either. The daemon
  // names its generic schema for an item without one once it has written
  // the item to its keyring file, so that one may be shown.
  const std::string items = service_->tool_search(SERVICE);
  std::vector<std::string> attributes;
  std::istringstream lines(items);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("attribute.")) attributes.push_back(line);
    if (line.starts_with("schema = ")) {
      EXPECT_EQ(line, "schema = org.freedesktop.Secret.Generic") << items;
    }
  }
  std::sort(attributes.begin(), attributes.end());
  EXPECT_EQ(attributes, (std::vector<std::string>{"attribute.account = shared", "attribute.service = " + SERVICE}))
      << items;
  auto read = read_shared_record(context());
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, *record);
}

TEST_F(SecretServiceStore, EntryWrittenBySecretToolIsFoundAndReplaced) {
  const std::string theirs = R"({"v":1,"user_id":"other","refresh_token":")" + TOKEN + R"(","updated_at":5})";
  ASSERT_TRUE(service_->tool_store(SERVICE, "shared", theirs));
  auto read = read_shared_record(context());
  ASSERT_TRUE(read && *read) << (read ? "none" : read.error());
  EXPECT_EQ((*read)->user_id, "other");

  auto mine = new_shared_record("mine", TOKEN);
  ASSERT_TRUE(vault_store_record(*store_, shared_vault(), shared_record_to_json(*mine)));
  const std::string items = service_->tool_search(SERVICE);
  std::size_t count = 0;
  for (auto at = items.find("attribute.service"); at != std::string::npos; at = items.find("attribute.service", at + 1)) ++count;
  EXPECT_EQ(count, 1u) << items;
  EXPECT_EQ(service_->tool_lookup(SERVICE, "shared"), shared_record_to_json(*mine));

  ASSERT_TRUE(vault_delete_record(*store_, shared_vault()));
  EXPECT_EQ(service_->tool_lookup(SERVICE, "shared"), std::nullopt);
}

TEST_F(SecretServiceStore, EntryWithMoreAttributesIsReplacedToo) {
  const std::string theirs = R"({"v":1,"user_id":"other","refresh_token":")" + TOKEN + R"(","updated_at":5})";
  ASSERT_TRUE(service_->tool_store(SERVICE, "shared", theirs, "theirs", {"xdg:schema", "org.example.Other"}));
  auto read = read_shared_record(context());
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->user_id, "other");

  auto mine = new_shared_record("mine", TOKEN);
  ASSERT_TRUE(vault_store_record(*store_, shared_vault(), shared_record_to_json(*mine)));
  // One entry is left, and it holds what was just stored.
  const std::string items = service_->tool_search(SERVICE);
  EXPECT_EQ(items.find("secret ="), items.rfind("secret =")) << items;
  EXPECT_NE(items.find("\"user_id\":\"mine\""), std::string::npos) << items;
  auto again = read_shared_record(context());
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(*again);
  EXPECT_EQ((*again)->user_id, "mine");
}

}  // namespace

namespace {

using namespace shared_signin;

TEST(SecretServiceStoreFailures, SecretThatIsNotTextIsAnError) {
  auto started = signin_testsupport::ThrowAwaySecretService::start();
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE((*started)->tool_store("qz.halvo.desktop.signin", "shared", "{\"v\":\xff}"));
  auto store = secret_service_vault();
  auto read = read_shared_record(make_signin_context({{}, store}));
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().empty());
  // Deleting it works all the same.
  EXPECT_TRUE(vault_delete_record(*store, shared_vault()));
  auto after = read_shared_record(make_signin_context({{}, store}));
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

TEST(SecretServiceStoreFailures, UnreachableServiceIsAnErrorNotAnAbsentRecord) {
  signin_testsupport::TempDir dir;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
  auto store = secret_service_vault();
  auto read = read_shared_record(make_signin_context({{}, store}));
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().empty());
  EXPECT_FALSE(vault_store_record(*store, shared_vault(), "{}"));
  EXPECT_FALSE(vault_delete_record(*store, shared_vault()));
}

}  // namespace
