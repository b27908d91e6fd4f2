#include "platform/installer_signature.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "fd_io.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace platform {
namespace {

constexpr std::size_t COPY_BLOCK = 1 << 20;
// A signature is a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t MAX_SIGNATURE_BYTES = 64 * 1024;

// A byte range of the installer file.
struct Range {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The installer, opened once without following a link in its place; every
// byte that is checked is read through this descriptor.
class InputFile {
 public:
  static Result<InputFile> open(const std::filesystem::path& path) {
    int fd = -1;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(os_error_text(errno));
    return adopt(fd);
  }
  // The file behind a descriptor that the caller keeps; only pread reads
  // through it, so its offset stays where it was.
  static Result<InputFile> open(int fd) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return fail(os_error_text(errno));
    return adopt(own);
  }
  static Result<InputFile> adopt(int fd) {
    InputFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return fail("the installer is not a regular file");
    file.size_ = static_cast<std::uint64_t>(st.st_size);
    return file;
  }
  InputFile(InputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  [[nodiscard]] std::uint64_t size() const { return size_; }
  [[nodiscard]] bool holds(const Range& r) const { return r.offset <= size_ && r.size <= size_ - r.offset; }

  // Exactly `size` bytes at `offset`; a short file is an error.
  Status read_at(std::uint64_t offset, char* out, std::size_t size) const {
    while (size > 0) {
      const ssize_t n = ::pread(fd_, out, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error_text(errno));
      if (n == 0) return fail("the installer changed while it was checked");
      out += n;
      offset += static_cast<std::uint64_t>(n);
      size -= static_cast<std::size_t>(n);
    }
    return {};
  }
  Result<std::string> read_range(const Range& r) const {
    std::string bytes(static_cast<std::size_t>(r.size), '\0');
    PLATFORM_TRY_STATUS(read_at(r.offset, bytes.data(), bytes.size()));
    return bytes;
  }

 private:
  explicit InputFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

using detail::write_all;

// A folder of our own for what gpgv reads, removed with everything in it.
class ScratchDir {
 public:
  static Result<ScratchDir> create() {
    std::string pattern = (temp_dir() / "halvo-verify-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
    return ScratchDir(pattern);
  }
  ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  // A new file in the folder holding the pieces, one after the other.
  template <class WritePieces>
  Result<std::filesystem::path> write_file(const char* name, WritePieces write_pieces) const {
    const std::filesystem::path file = path_ / name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error_text(errno));
    Status written = write_pieces(fd);
    if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
    if (!written) return fail(written.error());
    return file;
  }

 private:
  explicit ScratchDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// gpgv's verdict on a detached signature. Its exit code alone decides
// nothing: a good signature also shows as a VALIDSIG status line, and a
// signature that carries its own data (PLAINTEXT) did not sign ours.
Status run_gpgv(const std::filesystem::path& keyring, const std::filesystem::path& signature,
                const std::filesystem::path& data) {
  SpawnOptions options;
  options.program = "gpgv";
  options.args = {"--status-fd", "1", "--keyring", std::filesystem::absolute(keyring).string(),
                  signature.string(), data.string()};
  options.stdin_stream = Stream::Null;
  options.stderr_stream = Stream::Null;
  auto outcome = run_and_collect(options);
  if (!outcome) return fail("gpgv cannot be run: " + outcome.error());

  bool valid = false;
  bool own_data = false;
  std::string_view status = outcome->stdout_bytes;
  while (!status.empty()) {
    const std::size_t end = std::min(status.find('\n'), status.size());
    const std::string_view line = status.substr(0, end);
    status.remove_prefix(std::min(end + 1, status.size()));
    if (line.starts_with("[GNUPG:] VALIDSIG ")) valid = true;
    if (line.starts_with("[GNUPG:] PLAINTEXT")) own_data = true;
  }
  if (outcome->exit_code != 0 || !valid || own_data) {
    return fail("the signature is not a valid signature of the publisher");
  }
  return {};
}

Status copy_ranges(const InputFile& in, int out, const std::vector<Range>& ranges) {
  std::string block(COPY_BLOCK, '\0');
  for (const Range& r : ranges) {
    for (std::uint64_t done = 0; done < r.size;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), r.size - done));
      PLATFORM_TRY_STATUS(in.read_at(r.offset + done, block.data(), n));
      PLATFORM_TRY_STATUS(write_all(out, std::string_view(block.data(), n)));
      done += n;
    }
  }
  return {};
}

Status verify_detached(const std::filesystem::path& keyring, std::string_view signature,
                       const std::function<Status(int)>& write_data) {
  auto scratch = ScratchDir::create();
  if (!scratch) return fail(scratch.error());
  auto sig_file = scratch->write_file("signature", [&](int fd) { return write_all(fd, signature); });
  if (!sig_file) return fail(sig_file.error());
  auto data_file = scratch->write_file("data", write_data);
  if (!data_file) return fail(data_file.error());
  return run_gpgv(keyring, *sig_file, *data_file);
}

// --- Debian packages -------------------------------------------------------

struct ArMember {
  std::string name;
  Range data;
};

std::optional<std::uint64_t> parse_decimal(std::string_view field) {
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  if (field.empty() || field.size() > 15) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The members of an ar archive, in order.
Result<std::vector<ArMember>> read_ar_members(const InputFile& in) {
  constexpr std::string_view MAGIC = "!<arch>\n";
  constexpr std::uint64_t HEADER = 60;
  constexpr std::size_t MAX_MEMBERS = 64;
  const auto malformed = [] { return fail("the package is not a well-formed Debian archive"); };

  if (in.size() < MAGIC.size()) return malformed();
  std::string magic(MAGIC.size(), '\0');
  PLATFORM_TRY_STATUS(in.read_at(0, magic.data(), magic.size()));
  if (magic != MAGIC) return malformed();

  std::vector<ArMember> members;
  std::uint64_t offset = MAGIC.size();
  while (offset < in.size()) {
    if (members.size() == MAX_MEMBERS || !in.holds({offset, HEADER})) return malformed();
    std::array<char, HEADER> header{};
    PLATFORM_TRY_STATUS(in.read_at(offset, header.data(), header.size()));
    const std::string_view h(header.data(), header.size());
    if (h.substr(58, 2) != "`\n") return malformed();
    const auto size = parse_decimal(h.substr(48, 10));
    if (!size) return malformed();
    std::string_view name = h.substr(0, 16);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.ends_with('/')) name.remove_suffix(1);  // the GNU form of a short name
    const Range data{offset + HEADER, *size};
    if (!in.holds(data)) return malformed();
    members.push_back({std::string(name), data});
    offset = data.offset + data.size + (data.size & 1);  // members start at even offsets
  }
  return members;
}

bool is_member_with_suffix(std::string_view name, std::string_view stem,
                           std::initializer_list<std::string_view> compressions) {
  if (!name.starts_with(stem)) return false;
  name.remove_prefix(stem.size());
  return name.empty() || std::find(compressions.begin(), compressions.end(), name) != compressions.end();
}

}  // namespace

namespace {

Status verify_deb(const Result<InputFile>& in, const std::filesystem::path& keyring) {
  if (!in) return fail(in.error());
  auto members = read_ar_members(*in);
  if (!members) return fail(members.error());

  // dpkg installs what these three members hold, so exactly they are signed.
  const auto& m = *members;
  if (m.size() < 3 || m[0].name != "debian-binary" ||
      !is_member_with_suffix(m[1].name, "control.tar", {".gz", ".xz", ".zst"}) ||
      !is_member_with_suffix(m[2].name, "data.tar", {".gz", ".xz", ".zst", ".bz2", ".lzma"})) {
    return fail("the package is not a well-formed Debian archive");
  }
  const ArMember* origin = nullptr;
  for (std::size_t i = 3; i < m.size(); ++i) {
    if (!m[i].name.starts_with('_')) return fail("the package holds an unexpected member " + m[i].name);
    if (m[i].name != "_gpgorigin") continue;
    if (origin != nullptr) return fail("the package holds more than one origin signature");
    origin = &m[i];
  }
  if (origin == nullptr) return fail("the package carries no origin signature (_gpgorigin)");
  if (origin->data.size == 0 || origin->data.size > MAX_SIGNATURE_BYTES) {
    return fail("the signature is not a valid signature of the publisher");
  }
  auto signature = in->read_range(origin->data);
  if (!signature) return fail(signature.error());

  const std::vector<Range> signed_parts = {m[0].data, m[1].data, m[2].data};
  return verify_detached(keyring, *signature, [&](int fd) { return copy_ranges(*in, fd, signed_parts); });
}

}  // namespace

Status verify_deb_signature(const std::filesystem::path& file, const std::filesystem::path& keyring) {
  return verify_deb(InputFile::open(file), keyring);
}

Status verify_deb_signature(int fd, const std::filesystem::path& keyring) {
  return verify_deb(InputFile::open(fd), keyring);
}

// --- AppImages -------------------------------------------------------------

namespace {

// Reads unsigned fields of either byte order.
struct ElfReader {
  bool big_endian = false;
  [[nodiscard]] std::uint64_t get(std::string_view bytes, std::size_t at, std::size_t width) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const auto b = static_cast<unsigned char>(bytes[at + (big_endian ? i : width - 1 - i)]);
      v = (v << 8) | b;
    }
    return v;
  }
};

struct ElfSection {
  std::uint32_t name = 0;
  std::uint32_t type = 0;
  std::uint32_t link = 0;
  Range range;
};

constexpr std::uint32_t SHT_NOBITS_TYPE = 8;

struct AppImageLayout {
  Range signature;
  std::optional<Range> key;
};

Result<AppImageLayout> read_appimage_layout(const InputFile& in) {
  const auto malformed = [] { return fail("the AppImage is not a well-formed ELF file"); };
  if (in.size() < 64) return malformed();
  std::string ehdr(64, '\0');
  PLATFORM_TRY_STATUS(in.read_at(0, ehdr.data(), ehdr.size()));
  if (ehdr.substr(0, 4) != "\x7f" "ELF") return malformed();
  const bool is64 = ehdr[4] == 2;
  if (!is64 && ehdr[4] != 1) return malformed();
  if (ehdr[5] != 1 && ehdr[5] != 2) return malformed();
  const ElfReader r{ehdr[5] == 2};

  const std::uint64_t shoff = is64 ? r.get(ehdr, 0x28, 8) : r.get(ehdr, 0x20, 4);
  const std::uint64_t shentsize = r.get(ehdr, is64 ? 0x3A : 0x2E, 2);
  std::uint64_t shnum = r.get(ehdr, is64 ? 0x3C : 0x30, 2);
  std::uint64_t shstrndx = r.get(ehdr, is64 ? 0x3E : 0x32, 2);
  const std::uint64_t min_entry = is64 ? 64 : 40;
  if (shoff == 0 || shoff > in.size() || shentsize < min_entry) return malformed();

  const auto read_section = [&](std::uint64_t index) -> Result<ElfSection> {
    const Range at{shoff + index * shentsize, min_entry};
    if (index > in.size() || !in.holds(at)) return malformed();
    std::string sh(static_cast<std::size_t>(min_entry), '\0');
    PLATFORM_TRY_STATUS(in.read_at(at.offset, sh.data(), sh.size()));
    ElfSection s;
    s.name = static_cast<std::uint32_t>(r.get(sh, 0, 4));
    s.type = static_cast<std::uint32_t>(r.get(sh, 4, 4));
    s.range.offset = is64 ? r.get(sh, 24, 8) : r.get(sh, 16, 4);
    s.range.size = is64 ? r.get(sh, 32, 8) : r.get(sh, 20, 4);
    s.link = static_cast<std::uint32_t>(r.get(sh, is64 ? 40 : 24, 4));
    return s;
  };

  // Many sections: the counts stand in the first section header.
  if (shnum == 0 || shstrndx == 0xffff) {
    auto first = read_section(0);
    if (!first) return fail(first.error());
    if (shnum == 0) shnum = first->range.size;
    if (shstrndx == 0xffff) shstrndx = first->link;
  }
  if (shnum == 0 || shstrndx >= shnum || shnum > in.size() / min_entry) return malformed();

  std::vector<ElfSection> sections;
  sections.reserve(static_cast<std::size_t>(shnum));
  for (std::uint64_t i = 0; i < shnum; ++i) {
    auto s = read_section(i);
    if (!s) return fail(s.error());
    sections.push_back(*s);
  }
  const ElfSection& strtab = sections[static_cast<std::size_t>(shstrndx)];
  if (strtab.type == SHT_NOBITS_TYPE || !in.holds(strtab.range)) return malformed();
  auto names = in.read_range(strtab.range);
  if (!names) return fail(names.error());

  const auto name_of = [&](const ElfSection& s) -> std::string_view {
    if (s.name >= names->size()) return {};
    const std::string_view rest = std::string_view(*names).substr(s.name);
    return rest.substr(0, rest.find('\0'));
  };

  std::optional<Range> signature;
  std::optional<Range> key;
  for (const ElfSection& s : sections) {
    const std::string_view name = name_of(s);
    std::optional<Range>* slot = name == ".sha256_sig" ? &signature : name == ".sig_key" ? &key : nullptr;
    if (slot == nullptr) continue;
    if (slot->has_value()) return fail("the AppImage holds the section " + std::string(name) + " twice");
    if (s.type == SHT_NOBITS_TYPE || !in.holds(s.range)) return malformed();
    *slot = s.range;
  }
  if (!signature) return fail("the AppImage carries no signature (.sha256_sig)");
  return AppImageLayout{*signature, key};
}

// The digest of the file with the given ranges read as zero bytes.
Result<std::string> digest_with_zeroed(const InputFile& in, const std::vector<Range>& zeroed) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  std::string block(COPY_BLOCK, '\0');
  Status read_ok;
  for (std::uint64_t offset = 0; offset < in.size() && read_ok;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), in.size() - offset));
    read_ok = in.read_at(offset, block.data(), n);
    if (!read_ok) break;
    for (const Range& z : zeroed) {
      const std::uint64_t from = std::max(z.offset, offset);
      const std::uint64_t to = std::min(z.offset + z.size, offset + n);
      if (from < to) std::memset(block.data() + (from - offset), 0, static_cast<std::size_t>(to - from));
    }
    g_checksum_update(sum, reinterpret_cast<const guchar*>(block.data()), n);
    offset += n;
  }
  std::string hex = read_ok ? std::string(g_checksum_get_string(sum)) : std::string();
  g_checksum_free(sum);
  if (!read_ok) return fail(read_ok.error());
  return hex;
}

Result<std::string> appimage_digest_of(const InputFile& in, const AppImageLayout& layout) {
  std::vector<Range> zeroed = {layout.signature};
  if (layout.key) zeroed.push_back(*layout.key);
  return digest_with_zeroed(in, zeroed);
}

}  // namespace

Result<std::string> appimage_digest(const std::filesystem::path& file) {
  auto in = InputFile::open(file);
  if (!in) return fail(in.error());
  auto layout = read_appimage_layout(*in);
  if (!layout) return fail(layout.error());
  return appimage_digest_of(*in, *layout);
}

namespace {

Status verify_appimage(const Result<InputFile>& in, const std::filesystem::path& keyring) {
  if (!in) return fail(in.error());
  auto layout = read_appimage_layout(*in);
  if (!layout) return fail(layout.error());

  // The section has a fixed size; the signature fills its start.
  Range sig = layout->signature;
  if (sig.size > MAX_SIGNATURE_BYTES) sig.size = MAX_SIGNATURE_BYTES;
  auto signature = in->read_range(sig);
  if (!signature) return fail(signature.error());
  while (!signature->empty() && signature->back() == '\0') signature->pop_back();
  if (signature->empty()) return fail("the AppImage carries no signature (.sha256_sig)");

  auto digest = appimage_digest_of(*in, *layout);
  if (!digest) return fail(digest.error());
  return verify_detached(keyring, *signature, [&](int fd) { return write_all(fd, *digest); });
}

}  // namespace

Status verify_appimage_signature(const std::filesystem::path& file, const std::filesystem::path& keyring) {
  return verify_appimage(InputFile::open(file), keyring);
}

Status verify_appimage_signature(int fd, const std::filesystem::path& keyring) {
  return verify_appimage(InputFile::open(fd), keyring);
}

}  // namespace platform
