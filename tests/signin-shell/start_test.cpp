// The start decision: each way it can end, what it logs and what the store
// holds afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <halvo/build_settings.hpp>

#include "shared_signin/lock.hpp"
#include "shared_signin/net.hpp"
#include "shared_signin/record.hpp"
#include "shared_signin/url.hpp"
#include "signin_start.hpp"
#include "support.hpp"

namespace signin_shell_test {
namespace {

using signin_testsupport::ScriptedReply;

const std::string PANEL(halvo::build::PANEL_URL);
constexpr const char* REFRESH = "/api/auth/refresh";
constexpr const char* TICKET_PATH = "/api/sso/ticket";

ScriptedReply refreshed(const std::string& refresh_token) {
  return scripted(200, R"({"token":")" + std::string(NEW_ACCESS) + R"(","refreshToken":")" + refresh_token +
                           R"("})");
}

using SigninStart = SigninFixture;

TEST_F(SigninStart, SwitchedOffDoesNothingButLog) {
  write_stamp("5\n");
  store(record_text("user-1", OLD_TOKEN));
  // The stamp file made the directory; a fresh one shows no lock attempt.
  ScopedEnv fresh_dir("HALVO_SIGNIN_DIR", (scratch_.path() / "untouched").string());
  for (const char* off : {"0", " 0 ", "\t0\n"}) {
    SCOPED_TRACE(off);
    ScopedEnv env("HALVO_SHARED_SIGNIN", off);
    LogCapture log;
    EXPECT_EQ(start_shared_signin(PANEL, services_), PANEL);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"start: off"});
  }
  EXPECT_EQ(LAST_SEEN_SIGNED_OUT_AT.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "untouched"));
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_EQ(vault_->reads(), 0);
}

TEST_F(SigninStart, OtherSwitchValuesLeaveItOn) {
  for (std::optional<std::string> on : {std::optional<std::string>{}, std::optional<std::string>{""},
                                        std::optional<std::string>{"00"}, std::optional<std::string>{"false"},
                                        std::optional<std::string>{"0 0"}}) {
    SCOPED_TRACE(on.value_or("(unset)"));
    ScopedEnv env("HALVO_SHARED_SIGNIN", on);
    EXPECT_TRUE(shared_signin_enabled());
  }
  ScopedEnv env("HALVO_SHARED_SIGNIN", "\xe2\x80\x83" "0\xc2\xa0");  // em space, no-break space
  EXPECT_FALSE(shared_signin_enabled());
}

TEST_F(SigninStart, ReasonWords) {
  EXPECT_EQ(own_signin_reason_word(OwnSigninReason::NoRecord), "no-record");
  EXPECT_EQ(own_signin_reason_word(OwnSigninReason::Refused), "refused");
  EXPECT_EQ(own_signin_reason_word(OwnSigninReason::Offline), "offline");
  EXPECT_EQ(own_signin_reason_word(OwnSigninReason::Busy), "busy");
  EXPECT_EQ(own_signin_reason_word(OwnSigninReason::NoVault), "no-vault");
}

// What the entry holds after the decision.
enum class After { Nothing, Old, Rotated, AsPut };

struct StartCase {
  const char* name;
  std::optional<std::string> entry;  // what the store holds before
  std::optional<ScriptedReply> refresh;
  std::optional<ScriptedReply> ticket;
  const char* read_failure = nullptr;
  const char* write_failure = nullptr;
  const char* delete_failure = nullptr;
  const char* word;  // nullptr: the hand-off
  After after;
  std::size_t requests;
};

TEST_F(SigninStart, OutcomesAndWhatTheStoreKeeps) {
  const std::string old = record_text("user-1", OLD_TOKEN);
  const std::string token_15(15, 'x');
  const StartCase cases[] = {
      {"no entry", std::nullopt, {}, {}, nullptr, nullptr, nullptr, "no-record", After::Nothing, 0},
      {"entry not a record", std::string("null"), {}, {}, nullptr, nullptr, nullptr, "no-record", After::AsPut, 0},
      {"entry with v 2", record_text("user-1", OLD_TOKEN).replace(5, 1, "2"), {}, {}, nullptr, nullptr, nullptr,
       "no-record", After::AsPut, 0},
      {"store unreadable", old, {}, {}, "locked", nullptr, nullptr, "no-vault", After::Old, 0},
      {"refresh 401", old, scripted(401, "{}"), {}, nullptr, nullptr, nullptr, "refused", After::Nothing, 1},
      {"refresh 403", old, scripted(403), {}, nullptr, nullptr, nullptr, "refused", After::Nothing, 1},
      {"refresh 401, delete fails", old, scripted(401), {}, nullptr, nullptr, "gone wrong", "refused",
       After::Old, 1},
      {"refresh 500", old, scripted(500), {}, nullptr, nullptr, nullptr, "offline", After::Old, 1},
      {"refresh 200 not JSON", old, scripted(200, "<html>"), {}, nullptr, nullptr, nullptr, "offline",
       After::Old, 1},
      {"refresh 200 without refreshToken", old, scripted(200, R"({"token":"a"})"), {}, nullptr, nullptr,
       nullptr, "offline", After::Old, 1},
      {"refresh 200 with a 15-byte token", old, refreshed(token_15), {}, nullptr, nullptr, nullptr, "no-vault",
       After::Old, 1},
      {"rotated record not stored", old, refreshed(NEW_TOKEN), {}, nullptr, "full", nullptr, "no-vault", After::Old,
       1},
      {"ticket 403", old, refreshed(NEW_TOKEN), scripted(403), nullptr, nullptr, nullptr, "refused",
       After::Nothing, 2},
      {"ticket 502", old, refreshed(NEW_TOKEN), scripted(502), nullptr, nullptr, nullptr, "offline",
       After::Rotated, 2},
      {"ticket of 15 bytes", old, refreshed(NEW_TOKEN), scripted(200, R"({"ticket":"123456789012345"})"),
       nullptr, nullptr, nullptr, "offline", After::Rotated, 2},
      {"hand-off", old, refreshed(NEW_TOKEN), ticket_reply(), nullptr, nullptr, nullptr, nullptr, After::Rotated,
       2},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    vault_ = std::make_shared<signin_testsupport::MemoryVault>();
    services_.store = vault_;
    if (c.entry) store(*c.entry);
    if (c.read_failure) vault_->fail_reads(c.read_failure);
    if (c.write_failure) vault_->fail_writes(c.write_failure);
    if (c.delete_failure) vault_->fail_deletes(c.delete_failure);
    service_.reply(REFRESH, c.refresh.value_or(scripted(599)));
    service_.reply(TICKET_PATH, c.ticket.value_or(scripted(599)));
    service_.clear_requests();

    LogCapture log;
    const std::string start = start_shared_signin(PANEL, services_);
    const std::vector<std::string> lines = log.lines();

    vault_->fail_reads(std::nullopt);
    if (c.word) {
      EXPECT_EQ(start, PANEL);
      EXPECT_EQ(lines, std::vector<std::string>{"start: own sign-in (" + std::string(c.word) + ")"});
    } else {
      EXPECT_EQ(start, shared_signin::session_handoff_url(TICKET, "/app/tarnwick?standalone=1&sv=1.0.0.13"));
      EXPECT_TRUE(start.starts_with(std::string(shared_signin::API_BASE) + "/api/sso/session?ticket=" + TICKET +
                                    "&next=%2Fapp%2Ftarnwick%3F"));
      EXPECT_EQ(lines, std::vector<std::string>{"start: shared session → ticket hand-off"});
    }
    switch (c.after) {
      case After::Nothing: EXPECT_EQ(stored(), std::nullopt); break;
      case After::Old: EXPECT_EQ(stored(), old); break;
      case After::AsPut: EXPECT_EQ(stored(), c.entry); break;
      case After::Rotated: {
        ASSERT_TRUE(stored().has_value());
        const auto record = shared_signin::parse_shared_record(*stored());
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->user_id, "user-1");
        EXPECT_EQ(record->refresh_token, NEW_TOKEN);
        EXPECT_GT(record->updated_at, 1);
        break;
      }
    }
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), c.requests);
    if (c.requests >= 1) {
      EXPECT_EQ(requests[0].path, REFRESH);
      EXPECT_EQ(requests[0].body, R"({"refreshToken":")" + std::string(OLD_TOKEN) + R"("})");
    }
    if (c.requests >= 2) {
      // The refresh reply's access token buys the ticket.
      EXPECT_EQ(requests[1].path, TICKET_PATH);
      EXPECT_EQ(requests[1].header("authorization"), "Bearer " + std::string(NEW_ACCESS));
    }
    EXPECT_FALSE(lock_file_exists());
    // No token, ticket or reply on the log.
    for (const std::string& line : lines) {
      for (const char* secret : {OLD_TOKEN, NEW_TOKEN, NEW_ACCESS, TICKET}) {
        EXPECT_EQ(line.find(secret), std::string::npos);
      }
    }
  }
}

TEST_F(SigninStart, TicketTimeOutKeepsTheRotatedRecord) {
  services_.http = service_.client_options(std::chrono::milliseconds(400));
  store(record_text("user-1", OLD_TOKEN));
  service_.reply(REFRESH, refreshed(NEW_TOKEN));
  ScriptedReply late = ticket_reply();
  late.head_delay = std::chrono::milliseconds(2000);
  service_.reply(TICKET_PATH, late);

  LogCapture log;
  EXPECT_EQ(start_shared_signin(PANEL, services_), PANEL);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"start: own sign-in (offline)"});
  ASSERT_TRUE(stored().has_value());
  const auto record = shared_signin::parse_shared_record(*stored());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->refresh_token, NEW_TOKEN);
}

TEST_F(SigninStart, PrimesTheStampBeforeTheLock) {
  for (const auto& [file, primed] : std::vector<std::pair<std::optional<std::string>, std::int64_t>>{
           {std::nullopt, 0}, {"1700000000123\n", 1700000000123}, {"junk", 0}, {"-4\n", -4}}) {
    SCOPED_TRACE(file.value_or("(no file)"));
    std::filesystem::remove(dir_ / shared_signin::STAMP_FILE_NAME);
    if (file) write_stamp(*file);
    LAST_SEEN_SIGNED_OUT_AT.store(99);
    LogCapture log;
    (void)start_shared_signin(PANEL, services_);
    EXPECT_EQ(LAST_SEEN_SIGNED_OUT_AT.load(), primed);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"start: own sign-in (no-record)"});
  }
}

TEST_F(SigninStart, HeldLockGivesBusyAfterTheWait) {
  write_stamp("777\n");
  store(record_text("user-1", OLD_TOKEN));
  auto held = shared_signin::acquire_device_lock(dir_, std::chrono::milliseconds(0));
  ASSERT_TRUE(held.has_value());

  LogCapture log;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(start_shared_signin(PANEL, services_), PANEL);
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(log.lines(), std::vector<std::string>{"start: own sign-in (busy)"});
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_EQ(LAST_SEEN_SIGNED_OUT_AT.load(), 777);
  EXPECT_EQ(vault_->reads(), 0);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(lock_file_exists());  // still the other holder's
}

TEST_F(SigninStart, LockThatCannotBeMadeIsBusy) {
  // A file where the directory should be.
  std::filesystem::create_directories(scratch_.path());
  std::ofstream(scratch_.path() / "file") << "x";
  ScopedEnv env("HALVO_SIGNIN_DIR", (scratch_.path() / "file" / "signin").string());
  store(record_text("user-1", OLD_TOKEN));
  LogCapture log;
  EXPECT_EQ(start_shared_signin(PANEL, services_), PANEL);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"start: own sign-in (busy)"});
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(SigninStart, CommandLinePanelAddressComesBackAsNext) {
  store(record_text("user-1", OLD_TOKEN));
  service_.reply(REFRESH, refreshed(NEW_TOKEN));
  service_.reply(TICKET_PATH, ticket_reply());
  LogCapture log;
  const std::string start = start_shared_signin(std::string(halvo::build::WEB_ORIGIN) + "/app/other?x=1#top", services_);
  EXPECT_EQ(start, shared_signin::session_handoff_url(TICKET, "/app/other?x=1#top"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"start: shared session → ticket hand-off"});
}

}  // namespace
}  // namespace signin_shell_test
