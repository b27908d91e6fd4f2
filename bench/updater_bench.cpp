// How fast an installer streamed in base64 pieces reaches the disk: the
// decoder alone against a plain table-driven scalar decoder, and the whole
// body of halvo_update_chunk (decode, append, count, event) against plain
// appends of the same bytes. A 64 MiB installer in 1 MiB base64 pieces.
//
//   updater_bench [rounds]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "framework/testing/fake.hpp"
#include "plain_base64.hpp"
#include "updater.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t INSTALLER_BYTES = 64u << 20;
constexpr std::size_t PIECE_TEXT = 1u << 20;  // base64 characters a piece

std::string encode_base64(std::string_view bytes) { return plain_base64::encode(bytes); }

// The usual scalar decoder, to compare with: one table, one symbol at a time.
using PlainDecoder = plain_base64::Decoder;

// Plain appends: open, write everything, close, a piece at a time.
void plain_append(const fs::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) std::abort();
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::abort();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

// The best of the rounds, in seconds.
double best_of(int rounds, const std::function<void()>& setup, const std::function<void()>& run) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    setup();
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

double mb_per_s(std::size_t bytes, double seconds) { return double(bytes) / 1e6 / seconds; }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  std::mt19937_64 random(7);
  std::string installer(INSTALLER_BYTES, '\0');
  for (std::size_t i = 0; i + 8 <= installer.size(); i += 8) {
    const std::uint64_t v = random();
    std::memcpy(installer.data() + i, &v, 8);
  }
  // 1 MiB of base64 text is 786432 bytes of installer.
  std::vector<std::string> pieces;
  constexpr std::size_t PIECE_BYTES = PIECE_TEXT / 4 * 3;
  for (std::size_t at = 0; at < installer.size(); at += PIECE_BYTES) {
    pieces.push_back(encode_base64(std::string_view(installer).substr(at, PIECE_BYTES)));
  }
  std::size_t text_bytes = 0;
  for (const auto& p : pieces) text_bytes += p.size();

  std::printf("installer %zu bytes in %zu base64 pieces of up to %zu characters, best of %d rounds\n",
              installer.size(), pieces.size(), PIECE_TEXT, rounds);

  // The decoders, in MB/s of base64 input.
  std::size_t sink = 0;
  const PlainDecoder plain;
  const double ours = best_of(rounds, [] {}, [&] {
    for (const auto& p : pieces) sink += decode_chunk_base64(p)->size();
  });
  const double theirs = best_of(rounds, [] {}, [&] {
    for (const auto& p : pieces) sink += plain(p)->size();
  });
  if (*decode_chunk_base64(pieces[3]) != *plain(pieces[3])) return 1;
  std::printf("decode_chunk_base64      %8.0f MB/s of input\n", mb_per_s(text_bytes, ours));
  std::printf("plain scalar decoder     %8.0f MB/s of input   (ours %.2fx)\n", mb_per_s(text_bytes, theirs),
              theirs / ours);

  // The chunk command's body against plain appends, in MB/s of installer bytes.
  const fs::path tmp = fs::temp_directory_path() / ("halvo-bench-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  desk::testing::FakeApp fake;
  const desk::App app = fake.app();
  UpdateSlot slot;
  const double chunked = best_of(
      rounds, [&] { (void)halvo_update_begin(slot, "bench.deb", installer.size()); },
      [&] {
        for (const auto& p : pieces) {
          if (!halvo_update_chunk(app, slot, p)) std::abort();
        }
      });
  if (slot.download->received != installer.size()) return 1;
  const fs::path plain_file = tmp / "plain.bin";
  std::vector<std::string> decoded;
  for (const auto& p : pieces) decoded.push_back(*plain(p));
  const double appended = best_of(
      rounds, [&] { std::fclose(std::fopen(plain_file.c_str(), "w")); },
      [&] {
        for (const auto& d : decoded) plain_append(plain_file, d);
      });
  std::printf("halvo_update_chunk       %8.0f MB/s of installer\n", mb_per_s(installer.size(), chunked));
  std::printf("plain appends            %8.0f MB/s of installer   (ratio %.2f)\n",
              mb_per_s(installer.size(), appended), appended / chunked);
  std::error_code ignored;
  fs::remove_all(tmp, ignored);
  return sink == 0 ? 1 : 0;
}
