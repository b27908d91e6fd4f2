// The record in a real Secret Service (a throw-away one per test process).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/secret_store.hpp"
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

// The items that `secret-tool search --all` lists.
std::size_t item_count(const std::string& search_output) {
  std::size_t count = 0;
  for (auto at = search_output.find("attribute.service"); at != std::string::npos;
       at = search_output.find("attribute.service", at + 1)) {
    ++count;
  }
  return count;
}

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
  EXPECT_EQ(item_count(items), 1u) << items;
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
using namespace std::chrono_literals;

// A time well past the store's own limit, for a loaded machine; D-Bus's own
// time-out of 25 s is what a call without a limit would take.
constexpr auto WITHIN_BOUND = platform::SECRET_SERVICE_TIMEOUT + 15s;

TEST_F(SecretServiceStore, SecretThatIsNotTextIsNoRecordAndCanBeDeleted) {
  const std::string bytes = "{\"v\":\xff}";
  ASSERT_TRUE(service_->tool_store(SERVICE, "shared", bytes));
  // The bytes arrive as they are; what they hold is for the record to judge.
  auto raw = store_->read_secret(shared_vault());
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(*raw, bytes);
  auto read = read_shared_record(context());
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(*read);
  ASSERT_TRUE(vault_delete_record(*store_, shared_vault()));
  EXPECT_EQ(service_->tool_lookup(SERVICE, "shared"), std::nullopt);
  auto after = read_shared_record(context());
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

TEST_F(SecretServiceStore, EverySecretByteArrivesWithItsLength) {
  for (const std::string& secret : {std::string("{\"v\":1}\0junk", 12), std::string("\0", 1),
                                    std::string("a\xff\xfe\0b", 5), std::string()}) {
    SCOPED_TRACE(testing::PrintToString(secret));
    ASSERT_TRUE(store_->write_secret(shared_vault(), secret));
    auto read = store_->read_secret(shared_vault());
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(*read);
    EXPECT_EQ(**read, secret);
  }
}

// Every operation on a store that cannot serve fails, within the limit,
// saying why.
void expect_every_operation_fails(const std::shared_ptr<VaultStore>& store, const std::string& says) {
  const auto valid = shared_record_to_json(*new_shared_record("next", TOKEN));
  SigninServices services;
  services.store = store;
  const struct {
    const char* name;
    std::function<std::optional<std::string>()> run;  // the error, none on success
  } operations[] = {
      {"read", [&] {
         auto r = read_shared_record(make_signin_context(services));
         return r ? std::nullopt : std::optional<std::string>(r.error());
       }},
      {"store", [&] {
         auto r = vault_store_record(*store, shared_vault(), valid);
         return r ? std::nullopt : std::optional<std::string>(r.error());
       }},
      {"delete", [&] {
         auto r = vault_delete_record(*store, shared_vault());
         return r ? std::nullopt : std::optional<std::string>(r.error());
       }},
  };
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.name);
    const auto start = std::chrono::steady_clock::now();
    const auto error = operation.run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, WITHIN_BOUND);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(says), std::string::npos) << *error;
  }
}

TEST_F(SecretServiceStore, LockedKeyringIsAnErrorAndKeepsTheEntry) {
  auto record = new_shared_record("user-1", TOKEN);
  ASSERT_TRUE(vault_store_record(*store_, shared_vault(), shared_record_to_json(*record)));
  auto locked = service_->lock_collections();
  ASSERT_TRUE(locked) << locked.error();

  expect_every_operation_fails(store_, "locked");
  // The entry is still there, locked, for when the keyring opens again.
  EXPECT_EQ(item_count(service_->tool_search(SERVICE)), 1u) << service_->tool_search(SERVICE);
}

TEST_F(SecretServiceStore, LockedKeyringWithoutTheEntry) {
  auto locked = service_->lock_collections();
  ASSERT_TRUE(locked) << locked.error();
  // Nothing of ours is there, locked or not: nothing to read or remove.
  auto read = read_shared_record(context());
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(*read);
  EXPECT_TRUE(vault_delete_record(*store_, shared_vault()));
  // But nothing can be stored either.
  EXPECT_FALSE(vault_store_record(*store_, shared_vault(), shared_record_to_json(*new_shared_record("u", TOKEN))));
}

TEST_F(SecretServiceStore, StalledServiceEndsEveryCallWithinTheLimit) {
  auto record = new_shared_record("user-1", TOKEN);
  ASSERT_TRUE(vault_store_record(*store_, shared_vault(), shared_record_to_json(*record)));
  service_->stall();
  expect_every_operation_fails(store_, "did not answer in time");
  // Once the service answers again, nothing has changed and it serves.
  service_->resume();
  auto read = read_shared_record(context());
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(*read);
  EXPECT_EQ(**read, *record);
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
