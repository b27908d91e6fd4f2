#include "shared_signin/record.hpp"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "json_text.hpp"
#include "platform/text.hpp"
#include "shared_signin/context.hpp"
#include "shared_signin/lock.hpp"
#include "shared_signin/store.hpp"

namespace shared_signin {
namespace {

using json = nlohmann::json;

bool user_id_byte_ok(char c) { return platform::is_ascii_alnum(c) || c == '_' || c == '-'; }

bool user_id_ok(std::string_view id) {
  if (id.empty() || id.size() > USER_ID_MAX_BYTES) return false;
  for (char c : id) {
    if (!user_id_byte_ok(c)) return false;
  }
  return true;
}

bool token_ok(std::string_view token) {
  return token.size() >= TOKEN_MIN_BYTES && token.size() <= TOKEN_MAX_BYTES && signin_token_charset_ok(token);
}

enum class Field : std::size_t { V, UserId, RefreshToken, UpdatedAt, Other };
constexpr std::size_t FIELD_COUNT = 4;

Field field_named(std::string_view name) {
  if (name == "v") return Field::V;
  if (name == "user_id") return Field::UserId;
  if (name == "refresh_token") return Field::RefreshToken;
  if (name == "updated_at") return Field::UpdatedAt;
  return Field::Other;
}

// Reads the record's text event by event, so that what a document model
// would hide stays visible: a member given twice, an integer written as
// 1.0, the exact count of an array. Members of other names are skipped
// whatever they hold.
class RecordReader final : public json::json_sax_t {
 public:
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t n) override { return integer(n < 0, static_cast<std::uint64_t>(n), n); }
  bool number_unsigned(number_unsigned_t n) override { return integer(false, n, 0); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& s) override {
    if (!in_record_value()) return depth_ > 0;
    const Field f = current_field();
    if (too_many_) return false;
    if (f == Field::Other) return true;
    if (f != Field::UserId && f != Field::RefreshToken) return false;
    if (!mark(f)) return false;
    (f == Field::UserId ? record_.user_id : record_.refresh_token) = std::move(s);
    return true;
  }

  bool start_object(std::size_t) override { return open(Form::Object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Form::Array); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ == 1) pending_ = field_named(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  [[nodiscard]] std::optional<SharedRecord> result() const {
    for (bool s : seen_) {
      if (!s) return std::nullopt;
    }
    return record_;
  }

 private:
  enum class Form { None, Object, Array };

  // A value that stands directly in the record (not nested in a skipped one).
  [[nodiscard]] bool in_record_value() const { return depth_ == 1; }

  Field current_field() {
    if (form_ == Form::Object) return pending_;
    // The array form: the fields in their order, exactly four.
    if (next_index_ >= FIELD_COUNT) {
      too_many_ = true;
      return Field::V;  // never reached: callers see too_many_ first
    }
    return static_cast<Field>(next_index_++);
  }

  bool mark(Field f) {
    auto& s = seen_[static_cast<std::size_t>(f)];
    if (s) return false;  // a second occurrence
    s = true;
    return true;
  }

  bool scalar() {
    if (!in_record_value()) return depth_ > 0;
    const Field f = current_field();
    if (too_many_) return false;
    return f == Field::Other;
  }

  bool integer(bool negative, std::uint64_t as_unsigned, std::int64_t as_signed) {
    if (!in_record_value()) return depth_ > 0;
    const Field f = current_field();
    if (too_many_) return false;
    if (f == Field::Other) return true;
    if (f == Field::V) {
      if (negative || as_unsigned > 255) return false;
      if (!mark(f)) return false;
      record_.v = static_cast<std::uint8_t>(as_unsigned);
      return true;
    }
    if (f == Field::UpdatedAt) {
      if (!negative && as_unsigned > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return false;
      }
      if (!mark(f)) return false;
      record_.updated_at = negative ? as_signed : static_cast<std::int64_t>(as_unsigned);
      return true;
    }
    return false;  // a number where a text belongs
  }

  bool open(Form form) {
    if (depth_ == 0) {
      form_ = form;
    } else if (depth_ == 1) {
      // A nested value is only allowed as a skipped member of the object.
      const Field f = current_field();
      if (too_many_ || f != Field::Other) return false;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 0 && form_ == Form::Array && next_index_ != FIELD_COUNT) return false;
    return true;
  }

  Form form_ = Form::None;
  std::size_t depth_ = 0;
  Field pending_ = Field::Other;
  std::size_t next_index_ = 0;
  bool too_many_ = false;
  std::array<bool, FIELD_COUNT> seen_{};
  SharedRecord record_;
};

}  // namespace

VaultId shared_vault() { return {"qz.halvo.desktop.signin", "shared"}; }

bool signin_token_charset_ok(std::string_view bytes) {
  for (char c : bytes) {
    const bool ok = platform::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '=' ||
                    c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

std::optional<SharedRecord> new_shared_record(std::string_view user_id, std::string_view refresh_token) {
  if (user_id.empty() || user_id.size() > USER_ID_MAX_BYTES) return std::nullopt;
  for (char c : user_id) {
    if (!user_id_byte_ok(c)) return std::nullopt;
  }
  if (refresh_token.size() < TOKEN_MIN_BYTES || refresh_token.size() > TOKEN_MAX_BYTES) return std::nullopt;
  if (!signin_token_charset_ok(refresh_token)) return std::nullopt;
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_unix_ms()};
}

std::string shared_record_to_json(const SharedRecord& record) {
  try {
    nlohmann::ordered_json doc;
    doc["v"] = record.v;
    doc["user_id"] = record.user_id;
    doc["refresh_token"] = record.refresh_token;
    doc["updated_at"] = record.updated_at;
    return doc.dump();
  } catch (const std::exception&) {
    // Only a text that is not UTF-8 gets here; no valid record holds one.
    return {};
  }
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  // Nothing but white space around the value, to the text's very end.
  if (!detail::json_text_readable_whole(text)) return std::nullopt;
  RecordReader reader;
  bool read = false;
  try {
    read = json::sax_parse(text.begin(), text.end(), &reader);
  } catch (const std::exception&) {
    read = false;
  }
  if (!read) return std::nullopt;
  auto record = reader.result();
  if (!record || record->v != 1 || !user_id_ok(record->user_id) || !token_ok(record->refresh_token)) {
    return std::nullopt;
  }
  return record;
}

platform::Result<std::optional<SharedRecord>> read_shared_record(const SigninContext& context) {
  // 1. Open the entry.
  auto entry = open_vault_entry(*context.store, context.vault);
  if (!entry) return platform::fail(entry.error());
  // 2. Its secret; a missing entry is no record.
  auto secret = entry->read_secret();
  if (!secret) return platform::fail(secret.error());
  if (!*secret) return std::optional<SharedRecord>{};
  // 3.-6. A text that is not a valid record is no record either.
  return parse_shared_record(**secret);
}

}  // namespace shared_signin
