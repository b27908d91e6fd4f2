#include "speech.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/process.hpp"
#include "platform/text.hpp"

namespace {

constexpr std::string_view BACKEND = "spd-say";
constexpr std::size_t MAX_TEXT_SCALARS = 400;

// What the first tts_available found. Only the UI thread touches it.
struct TtsAvailable {
  std::uint8_t probed = 0;
  std::uint8_t available = 0;
};
TtsAvailable TTS_AVAILABLE;

// Silences whatever the speech service is saying; its outcome does not
// matter to anyone.
void cancel_speech(const std::string& backend) {
  (void)platform::run_and_wait({backend, {"-C"}});
}

// A command-line argument cannot hold a U+0000: each one becomes a blank, so
// that the program gets the whole text, never the part before it.
std::string as_argument(std::string_view text) {
  std::string argument(text);
  std::replace(argument.begin(), argument.end(), '\0', ' ');
  return argument;
}

}  // namespace

std::optional<std::string> probe_speech_backend() {
  platform::SpawnOptions lookup{"which", {std::string(BACKEND)}};
  lookup.stdout_stream = platform::Stream::Null;
  lookup.stderr_stream = platform::Stream::Null;
  auto status = platform::run_and_wait(lookup);
  if (status && *status == 0) return std::string(BACKEND);
  return std::nullopt;
}

bool tts_available() {
  if (TTS_AVAILABLE.probed == 0) {
    TTS_AVAILABLE.available = probe_speech_backend().has_value() ? 1 : 0;
    TTS_AVAILABLE.probed = 1;
  }
  return TTS_AVAILABLE.available != 0;
}

std::int32_t speech_rate_percent(std::optional<float> rate) {
  float r = rate.value_or(1.0f);
  if (0.1f > r) r = 0.1f;
  if (2.0f < r) r = 2.0f;
  const float p = std::round((r + (-1.0f)) * 100.0f);
  const auto percent = static_cast<std::int32_t>(p);
  return std::clamp<std::int32_t>(percent, -100, 100);
}

std::string_view speech_language_code(std::string_view lang) {
  return lang.substr(0, std::min(lang.find_first_of("-_"), lang.size()));
}

platform::Status tts_speak(std::string_view text, const std::optional<std::string>& lang,
                           std::optional<float> rate) {
  // 1. The backend, looked for afresh.
  auto backend = probe_speech_backend();
  if (!backend) return platform::fail("no tts backend");

  // 2-3. The cut text, NULs made blanks; a blank one starts nothing, not
  // even the cancel.
  const std::string cut = as_argument(platform::cut_scalars(text, MAX_TEXT_SCALARS));
  if (platform::trim_white_space(cut).empty()) return {};

  // 4. A new text replaces whatever is being said.
  cancel_speech(*backend);

  // 5-6. The speaking command. "--" keeps a text that begins with a hyphen
  // from being read as an option.
  platform::SpawnOptions speak{*backend, {"-r", std::to_string(speech_rate_percent(rate))}};
  if (lang) {
    speak.args.emplace_back("-l");
    speak.args.push_back(as_argument(speech_language_code(*lang)));
  }
  speak.args.emplace_back("--");
  speak.args.emplace_back(cut);
  speak.stdout_stream = platform::Stream::Null;
  speak.stderr_stream = platform::Stream::Null;

  // 7-8. It speaks and ends by itself; nobody waits for it.
  return platform::spawn_detached(speak);
}

void tts_stop() {
  if (auto backend = probe_speech_backend()) cancel_speech(*backend);
}
