#include "updater.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <thread>
#include <utility>

#include <halvo/build_settings.hpp>

#include "platform/env.hpp"
#include "platform/installer_signature.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace {

using desk::Json;
using desk::Result;

constexpr std::size_t MAX_INSTALLER_NAME = 128;
constexpr auto EXIT_DELAY = std::chrono::milliseconds(900);

// --- base64 ------------------------------------------------------------------

// What a byte of a piece is.
constexpr std::uint8_t SKIP = 64;  // tab, LF, CR, space
constexpr std::uint8_t END = 65;   // '='
constexpr std::uint8_t BAD = 66;

constexpr std::array<std::uint8_t, 256> make_symbols() {
  std::array<std::uint8_t, 256> t{};
  t.fill(BAD);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  for (char c : {'\t', '\n', '\r', ' '}) t[static_cast<unsigned char>(c)] = SKIP;
  t['='] = END;
  return t;
}
constexpr std::array<std::uint8_t, 256> SYMBOLS = make_symbols();

// The value of a symbol at each of the four places of a group, already
// shifted into place, so that a whole group is four look-ups and three ORs.
// A byte outside the alphabet sets bit 24, which no valid group reaches.
constexpr std::uint32_t NOT_A_SYMBOL = 1u << 24;
constexpr std::array<std::uint32_t, 256> make_place(unsigned shift) {
  std::array<std::uint32_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) t[c] = SYMBOLS[c] < 64 ? std::uint32_t{SYMBOLS[c]} << shift : NOT_A_SYMBOL;
  return t;
}
constexpr std::array<std::uint32_t, 256> PLACE0 = make_place(18);
constexpr std::array<std::uint32_t, 256> PLACE1 = make_place(12);
constexpr std::array<std::uint32_t, 256> PLACE2 = make_place(6);
constexpr std::array<std::uint32_t, 256> PLACE3 = make_place(0);

inline std::uint32_t group_at(const unsigned char* in) {
  return PLACE0[in[0]] | PLACE1[in[1]] | PLACE2[in[2]] | PLACE3[in[3]];
}

template <class T>
inline T big_endian(T value) {
  if constexpr (std::endian::native == std::endian::little) return std::byteswap(value);
  return value;
}

// Writes the group's three bytes with one 4-byte store; the fourth byte is
// overwritten by the next group or lies beyond the answer's end.
inline void store_group(char* out, std::uint32_t group) {
  const std::uint32_t be = big_endian(group << 8);
  std::memcpy(out, &be, 4);
}

// Two groups (six bytes) with one 8-byte store.
inline void store_two_groups(char* out, std::uint32_t a, std::uint32_t b) {
  const std::uint64_t both = (std::uint64_t{a} << 40) | (std::uint64_t{b} << 16);
  const std::uint64_t be = big_endian(both);
  std::memcpy(out, &be, 8);
}

#if defined(__x86_64__)
// 32 symbols at a time with AVX2, where the processor has it. The class of a
// byte comes from two nibble tables: a byte is outside the alphabet exactly
// when the bits of its low and high nibble's entries meet. Its value is the
// byte plus an offset chosen by the high nibble ('/' told apart from '+').
// Gives the number of input bytes consumed (a multiple of 32); stops before
// the first block that holds anything but symbols.
__attribute__((target("avx2"))) std::size_t decode_blocks_avx2(const unsigned char* in, std::size_t n, char* out) {
  const __m256i low_classes = _mm256_setr_epi8(
      0x0B, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x07, 0x15, 0x17, 0x17, 0x17, 0x15,
      0x0B, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x07, 0x15, 0x17, 0x17, 0x17, 0x15);
  const __m256i high_classes = _mm256_setr_epi8(
      0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x08, 0x10, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
      0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x08, 0x10, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01);
  const __m256i offsets = _mm256_setr_epi8(
      0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  // Four 6-bit values to one 24-bit value per 32-bit lane, then its three
  // bytes in order to the front of each 128-bit half, then both halves together.
  const __m256i pairs = _mm256_set1_epi32(0x01400140);
  const __m256i quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);

  std::size_t i = 0;
  for (; i + 32 <= n; i += 32, out += 24) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(text, 4), nibble);
    const __m256i low = _mm256_and_si256(text, nibble);
    const __m256i bad = _mm256_and_si256(_mm256_shuffle_epi8(low_classes, low), _mm256_shuffle_epi8(high_classes, high));
    if (!_mm256_testz_si256(bad, bad)) break;
    const __m256i roll = _mm256_shuffle_epi8(offsets, _mm256_add_epi8(high, _mm256_cmpeq_epi8(text, slash)));
    const __m256i values = _mm256_add_epi8(text, roll);
    const __m256i packed = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, order), gather);
    // Exactly 24 bytes: nothing is written beyond what the block decodes to.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
  }
  return i;
}

const bool HAS_AVX2 = __builtin_cpu_supports("avx2");
#endif

// The one pass over a piece. Runs of whole groups without a skipped byte go
// the fast way; everything else, one byte at a time through the bit
// accumulator, which is empty again after every fourth symbol. Gives the
// number of bytes written, or nothing for a bad byte.
std::optional<std::size_t> decode_into(std::string_view text, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::size_t o = 0;
  std::uint32_t acc = 0;
  unsigned bits = 0;
  for (;;) {
    if (bits == 0) {
#if defined(__x86_64__)
      if (HAS_AVX2) {
        const std::size_t used = decode_blocks_avx2(in + i, n - i, out + o);
        i += used;
        o += used / 4 * 3;
      }
#endif
      // Four groups a round: the 8-byte stores stay within the buffer,
      // since 16 more input bytes make room for 12 more output bytes.
      while (i + 16 <= n) {
        const std::uint32_t a = group_at(in + i);
        const std::uint32_t b = group_at(in + i + 4);
        const std::uint32_t c = group_at(in + i + 8);
        const std::uint32_t d = group_at(in + i + 12);
        if (((a | b | c | d) & NOT_A_SYMBOL) != 0) break;
        store_two_groups(out + o, a, b);
        store_two_groups(out + o + 6, c, d);
        i += 16;
        o += 12;
      }
      while (i + 4 <= n) {
        const std::uint32_t a = group_at(in + i);
        if ((a & NOT_A_SYMBOL) != 0) break;
        store_group(out + o, a);
        i += 4;
        o += 3;
      }
    }
    if (i == n) break;
    const std::uint8_t v = SYMBOLS[in[i++]];
    if (v < 64) {
      acc = ((acc << 6) | v) & 0xFFFF;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out[o++] = static_cast<char>(acc >> bits);
      }
    } else if (v == END) {
      break;
    } else if (v == BAD) {
      return std::nullopt;
    }
  }
  return o;
}

// --- the slot ------------------------------------------------------------------

// The slot's lock. Leaving the critical section by an exception marks the
// slot poisoned, as its state may be half changed.
class SlotLock {
 public:
  explicit SlotLock(UpdateSlot& slot) : slot_(slot), lock_(slot.mutex), exceptions_(std::uncaught_exceptions()) {}
  SlotLock(const SlotLock&) = delete;
  SlotLock& operator=(const SlotLock&) = delete;
  ~SlotLock() {
    if (std::uncaught_exceptions() > exceptions_) slot_.poisoned = true;
  }
  [[nodiscard]] bool poisoned() const { return slot_.poisoned; }
  std::optional<InstallerDownload>& download() { return slot_.download; }

 private:
  UpdateSlot& slot_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

std::string path_text(const std::filesystem::path& path) { return platform::decode_utf8_lossy(path.native()); }

std::string lower_name(const std::filesystem::path& path) { return platform::to_ascii_lower(path.filename().native()); }

// The folder of our downloads. Its name is known to everyone on the machine,
// so it is used only while it is ours alone (created 0700; an existing one
// must be our own and writable by nobody else): then no other user can put a
// file, or a link, in the place of the one we check and start.
std::filesystem::path download_dir() { return platform::temp_dir() / "halvo-update"; }

// The folders of the copies that are checked and started. A cleaned
// installer name never begins with a dot, so no page command can name one
// of them or anything in them.
constexpr std::string_view SEALED_FOLDER_PREFIX = ".installer-";

desk::Status refused(const std::string& why) { return desk::fail("installer refused: " + why); }

// Whether an installer of this kind can be started at all: one whose
// signature we can check, downloaded into a folder that is ours alone.
desk::Status check_installable(const std::filesystem::path& path, const std::filesystem::path& keyring) {
  if (keyring.empty()) return refused("no publisher keyring is configured in this build");
  const std::string name = lower_name(path);
  if (name.ends_with(".exe") || name.ends_with(".msi")) {
    return refused("Windows installers (.exe, .msi) cannot be verified on Linux");
  }
  if (auto own = platform::check_private_dir(path.parent_path()); !own) return refused(own.error());
  if (!name.ends_with(".appimage") && !name.ends_with(".deb")) {
    return refused("its kind has no signature that can be checked");
  }
  return {};
}

// Whether the sealed copy is an installer of our publisher, as its
// signature tells. Every byte checked is read through the copy's own
// descriptor, and the copy is what gets started.
desk::Status check_authentic(const platform::SealedFile& copy, const std::filesystem::path& keyring) {
  const desk::Status verified = lower_name(copy.path()).ends_with(".appimage")
                                    ? platform::verify_appimage_signature(copy.descriptor(), keyring)
                                    : platform::verify_deb_signature(copy.descriptor(), keyring);
  if (!verified) return refused(verified.error());
  return {};
}

void start_exit_thread(const desk::App& app) {
  try {
    std::thread(exit_after_installer, app).detach();
  } catch (...) {
    // Without the exit thread the installer would run beside us; that is
    // not a state the program can go on in.
    std::abort();
  }
}

}  // namespace

Result<std::string> clean_installer_name(std::string_view filename) {
  const std::size_t slash = filename.find_last_of("/\\");
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  std::string kept;
  for (char c : filename) {
    if (platform::is_ascii_alnum(c) || c == '.' || c == '_' || c == '-') kept.push_back(c);
  }
  const std::size_t first = kept.find_first_not_of('.');
  if (first == std::string::npos) return desk::fail("bad installer name");
  kept = kept.substr(first, kept.find_last_not_of('.') - first + 1);
  if (kept.size() > MAX_INSTALLER_NAME) return desk::fail("bad installer name");
  return kept;
}

Result<std::string> decode_chunk_base64(std::string_view text) {
  std::string bytes;
  bool bad = false;
  bytes.resize_and_overwrite(text.size() / 4 * 3 + 3, [&](char* buffer, std::size_t) {
    const auto written = decode_into(text, buffer);
    bad = !written;
    return written.value_or(0);
  });
  if (bad) return desk::fail("bad base64");
  return bytes;
}

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  return static_cast<std::int32_t>(std::min(std::round(percent), 100.0));
}

desk::Status emit_update_progress(const desk::App& app, const UpdateProgress& progress) {
  Json payload = Json::object();
  payload["received"] = progress.received;
  payload["total"] = progress.total;
  payload["percent"] = progress.percent;
  return app.emit(UPDATE_PROGRESS_EVENT, payload);
}

Result<Json> halvo_update_begin(UpdateSlot& slot, const std::string& filename, std::optional<std::uint64_t> total) {
  // 1. The name.
  auto name = clean_installer_name(filename);
  if (!name) return desk::fail(name.error());
  // 2. The kind; the file keeps the name's own letter case.
  const std::string lower = platform::to_ascii_lower(*name);
  const bool known = std::any_of(INSTALLER_SUFFIXES.begin(), INSTALLER_SUFFIXES.end(),
                                 [&](std::string_view suffix) { return lower.ends_with(suffix); });
  if (!known) return desk::fail("unsupported installer kind");
  // 3. The folder.
  const std::filesystem::path dir = download_dir();
  if (auto made = platform::ensure_private_dir(dir); !made) return desk::fail(made.error());
  // 4. The empty file, truncated when it exists.
  const std::filesystem::path path = dir / *name;
  if (auto created = platform::create_empty_file(path); !created) return desk::fail(created.error());
  // 5.-7. The new download replaces the old one, whose file stays.
  SlotLock lock(slot);
  if (lock.poisoned()) return desk::fail("state poisoned");
  lock.download() = InstallerDownload{path, total.value_or(0), 0};
  return Json(path_text(path));
}

Result<Json> halvo_update_chunk(const desk::App& app, UpdateSlot& slot, std::string_view data) {
  // 1. A malformed piece is refused before the slot is looked at.
  auto bytes = decode_chunk_base64(data);
  if (!bytes) return desk::fail(bytes.error());

  UpdateProgress progress;
  {
    // 2.-5. Held through the write, so that received counts exactly what stands in the file.
    SlotLock lock(slot);
    if (lock.poisoned()) return desk::fail("state poisoned");
    auto& download = lock.download();
    if (!download) return desk::fail("no download in progress");
    if (auto appended = platform::append_to_file(download->path, *bytes); !appended) {
      return desk::fail(appended.error());
    }
    download->received += bytes->size();
    progress.received = download->received;
    progress.total = download->total;
  }
  // 6. The event; a page that does not get it still has the answer.
  progress.percent = progress_percent(progress.received, progress.total);
  (void)emit_update_progress(app, progress);
  // 7.
  return Json(progress.received);
}

Result<Json> install_download(const desk::App& app, UpdateSlot& slot, const std::filesystem::path& keyring) {
  // 1.-2. A copy of the download; the slot keeps it.
  InstallerDownload download;
  {
    SlotLock lock(slot);
    if (lock.poisoned()) return desk::fail("state poisoned");
    if (!lock.download()) return desk::fail("no download in progress");
    download = *lock.download();
  }
  // 3.-4. Complete, and of the announced size.
  const auto size = platform::file_size(download.path);
  if (!size || *size == 0 || *size != download.received) return desk::fail("incomplete download");
  if (download.total != 0 && download.total != download.received) return desk::fail("size mismatch");
  // 5. Only our publisher's installer is started, and only the very bytes
  //    that were checked: the page can still rewrite the download (a begin
  //    of the same name, more pieces) before the installer reads it, so
  //    what is checked and started is a sealed copy that no command reaches.
  if (auto installable = check_installable(download.path, keyring); !installable) {
    return desk::fail(installable.error());
  }
  // An AppImage is a program of its own: its copy may be executed.
  const bool appimage = lower_name(download.path).ends_with(".appimage");
  auto copy = platform::SealedFile::copy_of(download.path, download.path.parent_path(), SEALED_FOLDER_PREFIX,
                                            appimage);
  if (!copy) return desk::fail(copy.error());
  if (copy->size() != download.received) {
    copy->discard();
    return desk::fail("incomplete download");
  }
  if (auto authentic = check_authentic(*copy, keyring); !authentic) {
    copy->discard();
    return desk::fail(authentic.error());
  }
  // 6.
  if (auto started = launch_installer(copy->path()); !started) {
    copy->discard();
    return desk::fail("Failed to start installer: " + started.error());
  }
  // 7. We make way for the installer.
  start_exit_thread(app);
  // 8. The file that was started; it stays for the installer to read.
  return Json(path_text(copy->path()));
}

Result<Json> halvo_update_install(const desk::App& app, UpdateSlot& slot) {
  return install_download(app, slot, std::filesystem::path(std::string(halvo::build::PUBLISHER_KEYRING)));
}

desk::Status launch_installer(const std::filesystem::path& path) {
  const std::string name = lower_name(path);
  platform::SpawnOptions options;
  if (name.ends_with(".exe") || name.ends_with(".msi")) {
    options.program = "cmd";
    options.args = {"/C", "start", "", path.string(), "/S", "/UPDATE", "/R"};
  } else if (name.ends_with(".appimage")) {
    options.program = path.string();
  } else {
    options.program = "xdg-open";
    options.args = {path.string()};
  }
  options.stdout_stream = platform::Stream::Null;
  options.stderr_stream = platform::Stream::Null;
  return platform::spawn_detached(options);
}

void exit_after_installer(desk::App app) {
  std::this_thread::sleep_for(EXIT_DELAY);
  if (app.exit(0)) return;
  // The event loop is gone: nothing else will end the process.
  std::fflush(nullptr);
  std::_Exit(0);
}
