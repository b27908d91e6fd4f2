// The resolver and argument decoding.
#include "framework/invoke.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

namespace desk {

namespace {

// What a page hears when a call was dropped without an answer (a command
// that lost its resolver, a task that never ran): its promise must settle.
constexpr std::string_view UNANSWERED_TEXT = "the command ended without an answer";

}  // namespace

struct Resolver::State {
  explicit State(Deliver d) : deliver(std::move(d)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (!answered.exchange(true)) send(false, Json(std::string(UNANSWERED_TEXT)));
  }

  void answer(bool ok, Json value) {
    if (answered.exchange(true)) return;
    send(ok, std::move(value));
  }

  void send(bool ok, Json value) noexcept {
    if (!deliver) return;
    try {
      deliver(ok, std::move(value));
    } catch (...) {
      // The page side is gone or failed; the call counts as answered.
    }
  }

  Deliver deliver;
  std::atomic<bool> answered{false};
};

Resolver::Resolver(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

void Resolver::resolve(Json value) const { state_->answer(true, std::move(value)); }

void Resolver::reject(std::string text) const { state_->answer(false, Json(std::move(text))); }

bool Resolver::answered() const { return state_->answered.load(); }

std::string not_found_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not found";
  return text;
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

namespace {

std::string payload_not_object_text(std::string_view command) {
  std::string text = "invalid args for command `";
  text += command;
  text += "`: the arguments must be a JSON object";
  return text;
}

std::string json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    default: return "a value of another kind";
  }
}

// The value under the key: nullptr when absent, an error when the payload is
// not an object.
Result<const Json*> find_arg(const InvokeCall& call, std::string_view key) {
  if (!call.payload.is_object()) return fail(payload_not_object_text(call.command));
  const auto found = call.payload.find(key);
  if (found == call.payload.end()) return nullptr;
  return &*found;
}

Result<std::string> as_text(const InvokeCall& call, std::string_view key, const Json& value) {
  if (!value.is_string()) return fail(invalid_args_text(call.command, key, "expected a string, got " + json_kind(value)));
  return value.get<std::string>();
}

Result<double> as_f64(const InvokeCall& call, std::string_view key, const Json& value) {
  if (!value.is_number()) return fail(invalid_args_text(call.command, key, "expected a number, got " + json_kind(value)));
  return value.get<double>();
}

Result<std::uint64_t> as_u64(const InvokeCall& call, std::string_view key, const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return fail(invalid_args_text(call.command, key, "expected a non-negative integer, got " + json_kind(value)));
}

// The nearest float, rounding to even as IEEE 754 does; beyond the float range
// (where a plain conversion would be undefined) it is infinite.
float nearest_float(double value) {
  const float sign = value < 0 ? -1.0F : 1.0F;
  const double magnitude = std::fabs(value);
  // Halfway between the largest float and the next power of two: from here on
  // the nearest float is the infinity.
  if (magnitude >= std::ldexp(1.0, 128) - std::ldexp(1.0, 103)) return sign * std::numeric_limits<float>::infinity();
  if (magnitude > std::numeric_limits<float>::max()) return sign * std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

template <class T, class Convert>
Result<T> required(const InvokeCall& call, std::string_view key, Convert convert) {
  const auto found = find_arg(call, key);
  if (!found) return fail(found.error());
  if (*found == nullptr) return fail(invalid_args_text(call.command, key, "missing required key " + std::string(key)));
  return convert(call, key, **found);
}

template <class T, class Convert>
Result<std::optional<T>> optional(const InvokeCall& call, std::string_view key, Convert convert) {
  const auto found = find_arg(call, key);
  if (!found) return fail(found.error());
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>{};
  auto value = convert(call, key, **found);
  if (!value) return fail(value.error());
  return std::optional<T>(std::move(*value));
}

}  // namespace

Result<std::string> arg_text(const InvokeCall& call, std::string_view key) {
  return required<std::string>(call, key, as_text);
}

Result<std::optional<std::string>> arg_opt_text(const InvokeCall& call, std::string_view key) {
  return optional<std::string>(call, key, as_text);
}

Result<double> arg_f64(const InvokeCall& call, std::string_view key) { return required<double>(call, key, as_f64); }

Result<std::optional<double>> arg_opt_f64(const InvokeCall& call, std::string_view key) {
  return optional<double>(call, key, as_f64);
}

Result<std::optional<float>> arg_opt_f32(const InvokeCall& call, std::string_view key) {
  auto value = optional<double>(call, key, as_f64);
  if (!value) return fail(value.error());
  if (!*value) return std::optional<float>{};
  return std::optional<float>(nearest_float(**value));
}

Result<std::uint64_t> arg_u64(const InvokeCall& call, std::string_view key) {
  return required<std::uint64_t>(call, key, as_u64);
}

Result<std::optional<std::uint64_t>> arg_opt_u64(const InvokeCall& call, std::string_view key) {
  return optional<std::uint64_t>(call, key, as_u64);
}

}  // namespace desk
