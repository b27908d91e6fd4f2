// Native speech for the page's speech bridge, on the speech-dispatcher client
// `spd-say`, found through `which`. Where either is missing there is no
// backend and the page keeps its own speech.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

// "spd-say" when `which spd-say` succeeds, else nothing.
[[nodiscard]] std::optional<std::string> probe_speech_backend();

// Whether a backend exists, probed once for the life of the process. Called
// on the UI thread only.
[[nodiscard]] bool tts_available();

// Cancels current speech and starts speaking the text's first 400 characters
// (Unicode scalar values). A U+0000 in the text or the language code, which
// no command-line argument can hold, is passed on as a blank. A blank text
// starts nothing. Fails with "no tts backend", or with the system's text when
// the speaking program cannot start.
[[nodiscard]] platform::Status tts_speak(std::string_view text, const std::optional<std::string>& lang,
                                         std::optional<float> rate);

// Cancels current speech when there is a backend.
void tts_stop();

// The backend's rate option: rate (1.0 when not given) clamped to 0.1..2.0,
// as a whole percentage away from normal speed, -90..100.
[[nodiscard]] std::int32_t speech_rate_percent(std::optional<float> rate);

// The language code of a language tag: the part before the first hyphen or
// underscore ("fa-IR" gives "fa").
[[nodiscard]] std::string_view speech_language_code(std::string_view lang);
