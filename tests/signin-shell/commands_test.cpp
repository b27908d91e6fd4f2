// The page's sign-in commands through the in-memory framework.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "commands.hpp"
#include "framework/testing/fake.hpp"
#include "shared_signin/lock.hpp"
#include "shared_signin/record.hpp"
#include "signin_commands.hpp"
#include "signin_start.hpp"
#include "support.hpp"
#include "url/url.hpp"

namespace signin_shell_test {
namespace {

using desk::testing::FakeApp;
using desk::testing::FakeWindow;
using signin_testsupport::ScriptedReply;

constexpr const char* TICKET_PATH = "/api/sso/ticket";
constexpr const char* SESSION_PATH = "/api/sso/client-session";
constexpr const char* LOGOUT_PATH = "/api/auth/logout";
constexpr const char* PAGE_ACCESS = "page-access-token";

// An answer as text, so that a failing comparison reads well.
std::string shown(const desk::Result<desk::Json>& answer) {
  return answer ? answer->dump() : "error " + answer.error();
}

ScriptedReply session_reply(const std::string& user, const std::string& refresh_token) {
  return scripted(200, R"({"user":{"id":")" + user + R"("},"token":"session-access","refreshToken":")" +
                           refresh_token + R"("})");
}

// A store that throws: the body that uses it does not finish.
class ThrowingVault final : public shared_signin::VaultStore {
 public:
  platform::Result<std::optional<std::string>> read_secret(const shared_signin::VaultId&) override {
    throw std::runtime_error("store went away");
  }
  platform::Status write_secret(const shared_signin::VaultId&, std::string_view) override {
    throw std::runtime_error("store went away");
  }
  platform::Status delete_secret(const shared_signin::VaultId&) override {
    throw std::runtime_error("store went away");
  }
};

class SigninCommands : public SigninFixture {
 protected:
  SigninCommands() {
    main_ = fake_.add_window("main", parsed(PANEL_URL));
    service_.reply(TICKET_PATH, ticket_reply());
    service_.reply(SESSION_PATH, session_reply("user-2", NEW_TOKEN));
    service_.reply(LOGOUT_PATH, scripted(200, "{}"));
  }

  // The page that the window shows now, as a call from it would carry it.
  [[nodiscard]] CallingPage window(const std::shared_ptr<FakeWindow>& fake) const {
    return CallingPage{desk::Window(fake), fake->document()};
  }
  [[nodiscard]] std::optional<shared_signin::SharedRecord> record() const {
    auto text = stored();
    return text ? shared_signin::parse_shared_record(*text) : std::nullopt;
  }

  FakeApp fake_;
  desk::App app_ = fake_.app();
  std::shared_ptr<FakeWindow> main_;
};

TEST_F(SigninCommands, StateReadsTheStoreWithoutLockOrLog) {
  struct Row {
    const char* name;
    std::optional<std::string> entry;
    const char* read_failure;
    bool signed_in;
  };
  const Row rows[] = {
      {"valid record", record_text("user-1", OLD_TOKEN), nullptr, true},
      {"no entry", std::nullopt, nullptr, false},
      {"entry not JSON", std::string("{not json"), nullptr, false},
      {"store fails", record_text("user-1", OLD_TOKEN), "no access", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vault_ = std::make_shared<signin_testsupport::MemoryVault>();
    services_.store = vault_;
    if (row.entry) store(*row.entry);
    vault_->fail_reads(row.read_failure ? std::optional<std::string>(row.read_failure) : std::nullopt);
    LogCapture log;
    EXPECT_EQ(shown(halvo_signin_state(window(main_), services_)),
              row.signed_in ? R"({"signed_in":true})" : R"({"signed_in":false})");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(vault_->reads(), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_));
}

TEST_F(SigninCommands, GuardRefusesEveryCommandButForget) {
  store(record_text("user-1", OLD_TOKEN));
  auto other_label = fake_.add_window("private-1", parsed(PANEL_URL));
  auto other_host = fake_.add_window("main", parsed("https://games.halvo.test/app/tarnwick"));
  auto plain_http = fake_.add_window("main", parsed("http://www.halvo.test/app/tarnwick"));
  auto unreadable = fake_.add_window("main", std::nullopt);
  const std::pair<const char*, std::shared_ptr<FakeWindow>> callers[] = {
      {"another label on the panel", other_label},
      {"main on another host", other_host},
      {"main over http", plain_http},
      {"main whose address cannot be read", unreadable}};
  for (const auto& [name, fake] : callers) {
    SCOPED_TRACE(name);
    const CallingPage caller = window(fake);
    LogCapture log;
    EXPECT_EQ(shown(halvo_signin_state(caller, services_)), "error no");
    EXPECT_EQ(shown(halvo_signin_mint(app_, caller, PAGE_ACCESS, services_)),
              "error no");
    EXPECT_EQ(shown(halvo_signin_share(app_, caller, TICKET, services_)), "error no");
    EXPECT_EQ(shown(halvo_signin_forget_here(app_, caller, services_)),
              "error no");
    EXPECT_TRUE(log.lines().empty());
    for (const std::string& op : fake->ops()) EXPECT_EQ(op, "current_url");
  }
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_EQ(vault_->reads() + vault_->writes() + vault_->deletes(), 0);

  // The plain forget has no guard: it signs out everywhere, whoever asks.
  LogCapture log;
  EXPECT_EQ(shown(halvo_signin_forget(app_, services_)), "true");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"forget: record removed"});
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(service_.requests_to(LOGOUT_PATH).size(), 1u);
}

// Calls made by a document that the window has since replaced, even by the
// panel itself: each guarded command refuses them when its guard runs, and
// nothing reaches the store, the service or the window.
TEST_F(SigninCommands, CallsOfAReplacedDocumentAreRefused) {
  store(record_text("user-1", OLD_TOKEN));
  auto subdomain = fake_.add_window("main", parsed("https://games.halvo.test/app/tarnwick"));
  const CallingPage from_subdomain = window(subdomain);
  ASSERT_TRUE(subdomain->navigate(parsed(PANEL_URL)));
  const CallingPage from_old_panel = window(main_);
  ASSERT_TRUE(main_->navigate(parsed(PANEL_URL)));
  for (const auto& [name, caller] : {std::pair{"the subdomain page, the panel shown now", from_subdomain},
                                     std::pair{"an older document of the panel", from_old_panel}}) {
    SCOPED_TRACE(name);
    const auto fake = name == std::string_view("an older document of the panel") ? main_ : subdomain;
    fake->clear_ops();
    LogCapture log;
    EXPECT_EQ(shown(halvo_signin_state(caller, services_)), "error no");
    EXPECT_EQ(shown(halvo_signin_mint(app_, caller, PAGE_ACCESS, services_)), "error no");
    EXPECT_EQ(shown(halvo_signin_share(app_, caller, TICKET, services_)), "error no");
    EXPECT_EQ(shown(halvo_signin_forget_here(app_, caller, services_)), "error no");
    EXPECT_TRUE(log.lines().empty());
    for (const std::string& op : fake->ops()) EXPECT_EQ(op, "current_url");
  }
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_EQ(vault_->reads() + vault_->writes() + vault_->deletes(), 0);
  // The document shown now is the own page.
  EXPECT_EQ(shown(halvo_signin_state(window(main_), services_)), R"({"signed_in":true})");
}

TEST_F(SigninCommands, SwitchedOffCommandsTouchNothing) {
  store(record_text("user-1", OLD_TOKEN));
  write_stamp("42\n");
  ScopedEnv fresh_dir("HALVO_SIGNIN_DIR", (scratch_.path() / "untouched").string());
  for (const char* off : {"0", " 0\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(off)));
    ScopedEnv env("HALVO_SHARED_SIGNIN", off);
    main_->clear_ops();
    LAST_SEEN_SIGNED_OUT_AT.store(7);
    LogCapture log;
    EXPECT_EQ(shown(halvo_signin_state(window(main_), services_)), R"({"signed_in":false})");
    EXPECT_EQ(shown(halvo_signin_mint(app_, window(main_), PAGE_ACCESS, services_)), "false");
    EXPECT_EQ(shown(halvo_signin_share(app_, window(main_), TICKET, services_)), "false");
    EXPECT_EQ(shown(halvo_signin_forget(app_, services_)), "false");
    EXPECT_TRUE(log.lines().empty());

    // Forget-here still makes this webview forget its sign-in.
    main_->clear_ops();
    LogCapture here_log;
    EXPECT_EQ(shown(halvo_signin_forget_here(app_, window(main_), services_)), "false");
    EXPECT_EQ(here_log.lines(), std::vector<std::string>{"forget: this app clears its cookies now"});
    EXPECT_EQ(main_->ops(), (std::vector<std::string>{"current_url", "clear_browsing_data",
                                                       "navigate " + parsed(PANEL_URL).href()}));
    // The fresh directory has no stamp.
    EXPECT_EQ(LAST_SEEN_SIGNED_OUT_AT.load(), 0);
  }
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_EQ(vault_->reads() + vault_->writes() + vault_->deletes(), 0);
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "untouched"));
  EXPECT_EQ(stored(), record_text("user-1", OLD_TOKEN));
}

TEST_F(SigninCommands, SwitchValuesThatLeaveItOn) {
  store(record_text("user-1", OLD_TOKEN));
  for (const char* on : {"00", "false", ""}) {
    SCOPED_TRACE(testing::PrintToString(std::string(on)));
    ScopedEnv env("HALVO_SHARED_SIGNIN", on);
    EXPECT_EQ(shown(halvo_signin_state(window(main_), services_)),
              R"({"signed_in":true})");
    LogCapture log;
    EXPECT_EQ(shown(halvo_signin_mint(app_, window(main_), PAGE_ACCESS, services_)), "true");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"mint: shared record written"});
  }
}

struct MintCase {
  const char* name;
  std::string access;
  std::optional<ScriptedReply> ticket;
  std::optional<ScriptedReply> session;
  const char* write_failure;
  const char* word;  // nullptr: success
  std::size_t requests;
};

TEST_F(SigninCommands, MintOutcomes) {
  const std::string old = record_text("user-1", OLD_TOKEN);
  const MintCase cases[] = {
      {"success", PAGE_ACCESS, {}, {}, nullptr, nullptr, 2},
      {"leading blank is sent as given", std::string(" ") + PAGE_ACCESS, {}, {}, nullptr, nullptr, 2},
      {"blank token", " \t\n\xe2\x80\x83", {}, {}, nullptr, "bad-token", 0},
      {"empty token", "", {}, {}, nullptr, "bad-token", 0},
      {"ticket 403", PAGE_ACCESS, scripted(403), {}, nullptr, "refused", 1},
      {"ticket 401", PAGE_ACCESS, scripted(401), {}, nullptr, "refused", 1},
      {"ticket 500", PAGE_ACCESS, scripted(500), {}, nullptr, "unavailable", 1},
      {"ticket not JSON", PAGE_ACCESS, scripted(200, "ok"), {}, nullptr, "bad-reply", 1},
      {"access with a line feed is not sent", std::string(PAGE_ACCESS) + "\n1", {}, {}, nullptr, "unavailable", 0},
      {"session 403", PAGE_ACCESS, {}, scripted(403), nullptr, "refused", 2},
      {"session 429", PAGE_ACCESS, {}, scripted(429), nullptr, "unavailable", 2},
      {"session without refreshToken", PAGE_ACCESS, {},
       scripted(200, R"({"user":{"id":"user-2"},"token":"t"})"), nullptr, "bad-reply", 2},
      {"session token of 15 bytes", PAGE_ACCESS, {}, session_reply("user-2", std::string(15, 'k')), nullptr,
       "no-vault", 2},
      {"session user id with a dot", PAGE_ACCESS, {}, session_reply("user.2", NEW_TOKEN), nullptr, "no-vault", 2},
      {"store refuses", PAGE_ACCESS, {}, {}, "refused by store", "no-vault", 2},
  };
  for (const MintCase& c : cases) {
    SCOPED_TRACE(c.name);
    vault_ = std::make_shared<signin_testsupport::MemoryVault>();
    services_.store = vault_;
    store(old);
    if (c.write_failure) vault_->fail_writes(c.write_failure);
    service_.reply(TICKET_PATH, c.ticket.value_or(ticket_reply()));
    service_.reply(SESSION_PATH, c.session.value_or(session_reply("user-2", NEW_TOKEN)));
    service_.clear_requests();
    std::filesystem::remove_all(dir_);

    LogCapture log;
    auto answer = halvo_signin_mint(app_, window(main_), c.access, services_);
    const auto lines = log.lines();
    if (c.word) {
      EXPECT_EQ(shown(answer), "error " + std::string(c.word));
      EXPECT_EQ(lines, std::vector<std::string>{"mint: " + std::string(c.word)});
      EXPECT_EQ(stored(), old);  // a failed mint leaves the record as it was
    } else {
      EXPECT_EQ(shown(answer), "true");
      EXPECT_EQ(lines, std::vector<std::string>{"mint: shared record written"});
      ASSERT_TRUE(record().has_value());
      EXPECT_EQ(record()->user_id, "user-2");
      EXPECT_EQ(record()->refresh_token, NEW_TOKEN);
    }
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), c.requests);
    if (c.requests >= 1) {
      EXPECT_EQ(requests[0].path, TICKET_PATH);
      EXPECT_EQ(requests[0].header("authorization"), "Bearer " + c.access);
    }
    if (c.requests >= 2) {
      EXPECT_EQ(requests[1].path, SESSION_PATH);
      EXPECT_EQ(requests[1].body, R"({"ticket":")" + std::string(TICKET) + R"("})");
    }
    // The blank test comes before the lock.
    EXPECT_EQ(std::filesystem::exists(dir_), std::string_view(c.word ? c.word : "") != "bad-token");
    EXPECT_FALSE(lock_file_exists());
    for (const std::string& line : lines) EXPECT_EQ(line.find(TICKET), std::string::npos);
  }
}

TEST_F(SigninCommands, ShareOutcomes) {
  const std::string old = record_text("user-1", OLD_TOKEN);
  struct Row {
    const char* name;
    std::string ticket;
    std::optional<ScriptedReply> session;
    const char* word;
    std::size_t requests;
  };
  const Row rows[] = {
      {"success", TICKET, {}, nullptr, 1},
      {"leading blank is sent as given", std::string(" ") + TICKET, {}, nullptr, 1},
      {"blank ticket", "  ", {}, "bad-ticket", 0},
      {"session 401", TICKET, scripted(401), "refused", 1},
      {"session 500", TICKET, scripted(500), "unavailable", 1},
      {"session with an empty user id", TICKET, session_reply("", NEW_TOKEN), "bad-reply", 1},
      {"session token of 15 bytes", TICKET, session_reply("user-2", std::string(15, 'k')), "no-vault", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    store(old);
    service_.reply(SESSION_PATH, row.session.value_or(session_reply("user-2", NEW_TOKEN)));
    service_.clear_requests();
    LogCapture log;
    auto answer = halvo_signin_share(app_, window(main_), row.ticket, services_);
    const auto lines = log.lines();
    if (row.word) {
      EXPECT_EQ(shown(answer), "error " + std::string(row.word));
      EXPECT_EQ(lines, std::vector<std::string>{"adopt: " + std::string(row.word)});
      EXPECT_EQ(stored(), old);
    } else {
      EXPECT_EQ(shown(answer), "true");
      EXPECT_EQ(lines, std::vector<std::string>{"adopt: shared record written"});
      ASSERT_TRUE(record().has_value());
      EXPECT_EQ(record()->refresh_token, NEW_TOKEN);
    }
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), row.requests);
    if (row.requests == 1) {
      EXPECT_EQ(requests[0].path, SESSION_PATH);
      EXPECT_EQ(requests[0].body, desk::Json::object({{"ticket", row.ticket}}).dump());
    }
    EXPECT_FALSE(lock_file_exists());
  }
}

TEST_F(SigninCommands, BodyThatDoesNotFinishIsWorker) {
  services_.store = std::make_shared<ThrowingVault>();
  LogCapture log;
  EXPECT_EQ(shown(halvo_signin_mint(app_, window(main_), PAGE_ACCESS, services_)),
            "error worker");
  EXPECT_EQ(shown(halvo_signin_share(app_, window(main_), TICKET, services_)),
            "error worker");
  EXPECT_EQ(shown(halvo_signin_forget(app_, services_)), "error worker");
  main_->clear_ops();
  LAST_SEEN_SIGNED_OUT_AT.store(3);
  EXPECT_EQ(shown(halvo_signin_forget_here(app_, window(main_), services_)),
            "error worker");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(main_->ops(), std::vector<std::string>{"current_url"});
  EXPECT_EQ(LAST_SEEN_SIGNED_OUT_AT.load(), 3);
  // The lock went with the body.
  EXPECT_FALSE(lock_file_exists());
}

TEST_F(SigninCommands, ForgetSignsOutEverywhere) {
  // With a record: the service logs the user out and the stamp rises.
  store(record_text("user-1", OLD_TOKEN));
  write_stamp("10\n");
  LAST_SEEN_SIGNED_OUT_AT.store(10);
  {
    LogCapture log;
    EXPECT_EQ(shown(halvo_signin_forget(app_, services_)), "true");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"forget: record removed"});
  }
  EXPECT_EQ(stored(), std::nullopt);
  const auto logout = service_.requests_to(LOGOUT_PATH);
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].body, R"({"everywhere":true,"refreshToken":")" + std::string(OLD_TOKEN) + R"("})");
  const std::int64_t first = shared_signin::read_signed_out_at(dir_);
  EXPECT_GT(first, 10);
  // The plain forget leaves this process's memory to the watcher.
  EXPECT_EQ(LAST_SEEN_SIGNED_OUT_AT.load(), 10);

  // Without one: no request, but the stamp rises all the same.
  {
    LogCapture log;
    EXPECT_EQ(shown(halvo_signin_forget(app_, services_)), "false");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"forget: no record"});
  }
  EXPECT_EQ(service_.requests_to(LOGOUT_PATH).size(), 1u);
  EXPECT_GT(shared_signin::read_signed_out_at(dir_), first);

  // A store that cannot delete.
  store(record_text("user-1", OLD_TOKEN));
  vault_->fail_deletes("denied");
  LogCapture log;
  EXPECT_EQ(shown(halvo_signin_forget(app_, services_)), "error no-vault");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"forget: no-vault"});
}

TEST_F(SigninCommands, ForgetHereSignsOutThenClearsAndGoesToTheBuiltInPanel) {
  store(record_text("user-1", OLD_TOKEN));
  // A copy started with another panel address on the same host.
  main_->set_current_url(parsed(std::string(halvo::build::WEB_ORIGIN) + "/app/other?x=1"));
  LAST_SEEN_SIGNED_OUT_AT.store(5);
  LogCapture log;
  EXPECT_EQ(shown(halvo_signin_forget_here(app_, window(main_), services_)), "true");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"forget: record removed",
                                                    "forget: this app clears its cookies now"}));
  EXPECT_EQ(main_->ops(), (std::vector<std::string>{"current_url", "clear_browsing_data",
                                                     "navigate " + parsed(PANEL_URL).href()}));
  EXPECT_EQ(LAST_SEEN_SIGNED_OUT_AT.load(), shared_signin::read_signed_out_at(dir_));
  EXPECT_GT(LAST_SEEN_SIGNED_OUT_AT.load(), 5);
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(SigninCommands, ForgetHereIgnoresFailedLocalSteps) {
  main_->fail("clear_browsing_data", "no data manager");
  main_->fail("navigate", "refused");
  LogCapture log;
  EXPECT_EQ(shown(halvo_signin_forget_here(app_, window(main_), services_)), "false");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"forget: no record", "forget: this app clears its cookies now"}));
  EXPECT_EQ(main_->ops(), (std::vector<std::string>{"current_url", "clear_browsing_data",
                                                     "navigate " + parsed(PANEL_URL).href()}));
}

TEST_F(SigninCommands, BusySignOutLeavesThisWebviewAlone) {
  store(record_text("user-1", OLD_TOKEN));
  write_stamp("10\n");
  LAST_SEEN_SIGNED_OUT_AT.store(10);
  auto held = shared_signin::acquire_device_lock(dir_, std::chrono::milliseconds(0));
  ASSERT_TRUE(held.has_value());
  LogCapture log;
  EXPECT_EQ(shown(halvo_signin_forget_here(app_, window(main_), services_)),
            "error busy");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"forget: busy"});
  EXPECT_EQ(main_->ops(), std::vector<std::string>{"current_url"});
  EXPECT_FALSE(main_->state().browsing_data_cleared);
  EXPECT_EQ(LAST_SEEN_SIGNED_OUT_AT.load(), 10);
  EXPECT_EQ(stored(), record_text("user-1", OLD_TOKEN));
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_EQ(shared_signin::read_signed_out_at(dir_), 10);
}

TEST_F(SigninCommands, ConcurrentMintsTakeTurnsUnderTheLock) {
  ScriptedReply slow_ticket = ticket_reply();
  slow_ticket.head_delay = std::chrono::milliseconds(600);
  service_.reply(TICKET_PATH, slow_ticket);
  LogCapture log;
  auto first = std::async(std::launch::async, [&] { return halvo_signin_mint(app_, window(main_), "a-1", services_); });
  auto second = std::async(std::launch::async, [&] { return halvo_signin_mint(app_, window(main_), "a-2", services_); });
  EXPECT_EQ(shown(first.get()), "true");
  EXPECT_EQ(shown(second.get()), "true");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"mint: shared record written", "mint: shared record written"}));
  // Without the lock both tickets would be asked for before either session.
  std::vector<std::string> paths;
  for (const auto& request : service_.requests()) paths.push_back(request.path);
  EXPECT_EQ(paths, (std::vector<std::string>{TICKET_PATH, SESSION_PATH, TICKET_PATH, SESSION_PATH}));
}

TEST_F(SigninCommands, MintWaitingLongerThanTheLockWaitIsBusy) {
  ScriptedReply slow_ticket = ticket_reply();
  slow_ticket.head_delay = std::chrono::milliseconds(3600);
  service_.queue(TICKET_PATH, slow_ticket);
  LogCapture log;
  auto first = std::async(std::launch::async, [&] { return halvo_signin_mint(app_, window(main_), "a-1", services_); });
  // The first is under way once its ticket request has arrived.
  for (int i = 0; i < 200 && service_.requests_to(TICKET_PATH).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto second = halvo_signin_mint(app_, window(main_), "a-2", services_);
  EXPECT_EQ(shown(second), "error busy");
  EXPECT_EQ(shown(first.get()), "true");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"mint: busy", "mint: shared record written"}));
  EXPECT_EQ(service_.requests_to(TICKET_PATH).size(), 1u);
}

}  // namespace
}  // namespace signin_shell_test
