#include "support.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "shared_signin/lock.hpp"
#include "shared_signin/record.hpp"
#include "signin_start.hpp"

namespace signin_shell_test {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

LogCapture::LogCapture() { ::testing::internal::CaptureStderr(); }

LogCapture::~LogCapture() {
  if (open_) (void)::testing::internal::GetCapturedStderr();
}

std::vector<std::string> LogCapture::lines() {
  if (open_) {
    raw_ = ::testing::internal::GetCapturedStderr();
    open_ = false;
  }
  std::vector<std::string> messages;
  std::istringstream in(raw_);
  const std::string prefix = "[halvo-signin] ";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) {
      messages.push_back(line.substr(prefix.size()));
    } else {
      ADD_FAILURE() << "stray line on standard error: " << line;
    }
  }
  if (!raw_.empty() && raw_.back() != '\n') ADD_FAILURE() << "the last line has no line feed";
  return messages;
}

url::Url parsed(std::string_view text) {
  auto address = url::parse(text);
  if (!address) throw std::invalid_argument("test address does not parse");
  return *address;
}

signin_testsupport::ScriptedReply scripted(int status, std::string body) {
  signin_testsupport::ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

signin_testsupport::ScriptedReply ticket_reply() {
  return scripted(200, R"({"ticket":")" + std::string(TICKET) + R"("})");
}

std::string record_text(const std::string& user_id, const std::string& refresh_token, std::int64_t updated_at) {
  return R"({"v":1,"user_id":")" + user_id + R"(","refresh_token":")" + refresh_token +
         R"(","updated_at":)" + std::to_string(updated_at) + "}";
}

SigninFixture::SigninFixture() { LAST_SEEN_SIGNED_OUT_AT.store(0); }

SigninFixture::~SigninFixture() { LAST_SEEN_SIGNED_OUT_AT.store(0); }

std::optional<std::string> SigninFixture::stored() const { return vault_->secret(shared_signin::shared_vault()); }

void SigninFixture::store(const std::string& text) const { vault_->put(shared_signin::shared_vault(), text); }

void SigninFixture::write_stamp(const std::string& text) const {
  std::filesystem::create_directories(dir_);
  std::ofstream(dir_ / shared_signin::STAMP_FILE_NAME, std::ios::binary | std::ios::trunc) << text;
}

bool SigninFixture::lock_file_exists() const {
  return std::filesystem::exists(dir_ / shared_signin::LOCK_FILE_NAME);
}

}  // namespace signin_shell_test
