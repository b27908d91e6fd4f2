/*
 * Checks the updater from the inside out: first the pure helpers that decode base64, compute
 * percentages and clean names, then begin, chunk and install called directly, and last the same
 * commands sent through the dispatcher. The middle part shares one slot per test: begin creates
 * the file and fills the slot, chunk appends to the file and raises the received count, and
 * install compares file, count and announced total, verifies the signature, copies the file and
 * starts the copy. A successful install also ends the program about 0.9 s later on another thread,
 * so tests wait for the fake application's exit code. Programs are looked up through PATH, where
 * fakes record their arguments in place of the real ones.
 */
#include "updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <halvo/build_settings.hpp>

#include "commands.hpp"
#include "fake_bin.hpp"
#include "fixtures.hpp"
#include "plain_base64.hpp"
#include "framework/testing/fake.hpp"
#include "setup.hpp"

namespace {

namespace fs = std::filesystem;
using desk::Json;
using desk::testing::FakeApp;
using shell_test::FakeBin;
using shell_test::ScopedEnv;
using namespace std::chrono_literals;

std::string encode_base64(std::string_view bytes) { return plain_base64::encode(bytes); }
// The oracle for the random test below: the decoder under test has to give the same bytes, or fail
// on the same texts.
const plain_base64::Decoder reference_decode;

TEST(DecodeChunkBase64, TheRulesCases) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> bytes;  // nullopt: "bad base64"
  };
  // Two symbols carry 12 bits, so one byte comes out and four bits are left: QQ is 010000 010000,
  // which gives 01000001 ("A") and drops 0000. QR leaves 0001 and is accepted just the same. A
  // single symbol has 6 bits, too few for a byte, and yields nothing rather than an error. The
  // texts with a NUL pass their length explicitly, since a plain literal would end at the NUL and
  // the bad byte would never reach the decoder.
  const Case cases[] = {
      {"a whole group", "QUJD", "ABC"},
      {"broken by line feeds", "QU\nJD\n", "ABC"},
      {"broken by carriage returns and blanks", "\r\nQ U\tJ\r\nD ", "ABC"},
      {"three symbols", "QUI", "AB"},
      {"two symbols", "QQ", "A"},
      {"one symbol", "Q", ""},
      {"two equals signs", "QQ==", "A"},
      {"one equals sign", "QQ=", "A"},
      {"anything after the first equals sign", "QQ==!!-_\xff" "QUJD", "A"},
      {"an equals sign first", "=QUJD", ""},
      {"an exclamation mark", "QQ!", std::nullopt},
      {"a minus", "QQ-A", std::nullopt},
      {"an underscore", "QQ_A", std::nullopt},
      {"a non-ASCII byte", "QUJD\xc3\xa9", std::nullopt},
      {"a NUL byte", std::string("QU\0D", 4), std::nullopt},
      {"a NUL byte after a whole group", std::string("QUJD\0!!!!", 9), std::nullopt},
      {"a vertical tab is not skipped", "QU\vJD", std::nullopt},
      {"empty", "", ""},
      {"only blanks", " \n\t\r", ""},
      {"pending bits that are not zero", "QR", "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_chunk_base64(c.text);
    if (c.bytes) {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(*decoded, *c.bytes);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), "bad base64");
    }
  }
}

// The fast way through whole groups and the byte-at-a-time way must agree
// wherever a skipped byte, an end or a bad byte falls: random texts of every
// length up to a few hundred, with such bytes dropped in anywhere.
TEST(DecodeChunkBase64, AgreesWithThePlainRuleEverywhere) {
  // The seed is fixed, so a failing round comes back when the same build runs again.
  std::mt19937 random(20240611);
  const std::string specials[] = {"\n", "\r\n", " ", "\t", "=", "==", "!", "\xff", "-"};
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 0 to 399, so all three remainders modulo 3 occur, and with them texts that
    // end in no, one or two equals signs.
    std::string bytes(random() % 400, '\0');
    for (char& b : bytes) b = char(random());
    std::string text = encode_base64(bytes);
    const int inserts = int(random() % 4);
    for (int k = 0; k < inserts && !text.empty(); ++k) {
      // The position may equal text.size(), so a special can also land after the last symbol. An
      // inserted "=" ends the decoding early, which means a bad byte behind it must go unnoticed
      // by both decoders.
      text.insert(random() % (text.size() + 1), specials[random() % std::size(specials)]);
    }
    SCOPED_TRACE(text);
    const auto expected = reference_decode(text);
    const auto decoded = decode_chunk_base64(text);
    // Compares success with success first; the bytes are looked at only when both decoders
    // accepted the text.
    ASSERT_EQ(decoded.has_value(), expected.has_value());
    if (expected) {
      ASSERT_EQ(*decoded, *expected);
    }
  }
  // A large piece decodes to the very bytes, also with 76-column lines.
  std::string big(3 << 20, '\0');
  for (char& b : big) b = char(random());
  std::string text = encode_base64(big);
  EXPECT_EQ(decode_chunk_base64(text).value(), big);
  // The step is 78 because each insertion adds two characters to a line of 76: the breaks go in at
  // 76, 154, 232 and so on.
  for (std::size_t at = 76; at < text.size(); at += 78) text.insert(at, "\r\n");
  EXPECT_EQ(decode_chunk_base64(text).value(), big);
  // 3 MiB is divisible by 3, so the text has no equals sign at which decoding could stop before
  // the middle. The asterisk is therefore reached, whether it replaced a symbol or part of a line
  // break.
  text[text.size() / 2] = '*';
  EXPECT_EQ(decode_chunk_base64(text).error(), "bad base64");
}

TEST(ProgressPercent, RoundsHalfAwayAndStopsAtAHundred) {
  struct Case {
    std::uint64_t received, total;
    std::int32_t percent;
  };
  // The halves tell the rounding rules apart: 25 of 1000 is 2.5 and must give 3, and 1 of 8 is
  // 12.5 and must give 13, where rounding to even would give 2 and 12. A total of 0 means unknown
  // and gives -1, even when nothing has been received. The ~0ull rows would go wrong if received
  // were multiplied by 100 in 64 bits.
  const Case cases[] = {
      {1, 200, 1},       {25, 1000, 3},  {199, 200, 100}, {0, 7, 0},          {0, 0, -1},
      {5, 0, -1},        {201, 200, 100}, {1, 3, 33},     {2, 3, 67},         {1, 8, 13},
      {~0ull, ~0ull, 100}, {~0ull, 1, 100}, {1, ~0ull, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.received) + " of " + std::to_string(c.total));
    EXPECT_EQ(progress_percent(c.received, c.total), c.percent);
  }
}

TEST(CleanInstallerName, Table) {
  // 124 letters plus ".exe" make 128 characters, the longest name accepted; one letter more is
  // refused.
  const std::string long_stem(124, 'a');
  struct Case {
    std::string filename;
    std::optional<std::string> cleaned;  // nullopt: "bad installer name"
  };
  // Either kind of slash ends the folder part, so "a\\b/c.msi" leaves "c.msi" and a trailing slash
  // leaves nothing. Characters that are not allowed are dropped, not replaced, and dots are
  // trimmed at both ends afterwards: the non-ASCII name shrinks to ".exe" and then to "exe". The
  // length counts after that trimming, which is why the last row passes although its file name has
  // 130 characters before it.
  const Case cases[] = {
      {"setup.exe", "setup.exe"},
      {"C:\\Users\\me\\Downloads\\Setup.exe", "Setup.exe"},
      {"/tmp/a/b/halvo_1.0-2.deb", "halvo_1.0-2.deb"},
      {"a\\b/c.msi", "c.msi"},
      {"folder/", std::nullopt},
      {"folder\\", std::nullopt},
      {"...", std::nullopt},
      {"  ::  ", std::nullopt},
      {"", std::nullopt},
      {"my setup.exe", "mysetup.exe"},
      {"\xd9\x86\xd8\xb5\xd8\xa8.exe", "exe"},
      {".exe", "exe"},
      {"setup.exe.", "setup.exe"},
      {"..hidden..deb..", "hidden..deb"},
      {"a:b*c?.deb", "abc.deb"},
      {std::string("x.deb\0.exe", 10), "x.deb.exe"},
      {std::string("\0setup.exe\0", 11), "setup.exe"},
      {long_stem + ".exe", long_stem + ".exe"},
      {long_stem + "a.exe", std::nullopt},
      {"x/" + long_stem + ".exe..", long_stem + ".exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    const auto cleaned = clean_installer_name(c.filename);
    if (c.cleaned) {
      ASSERT_TRUE(cleaned) << cleaned.error();
      EXPECT_EQ(*cleaned, *c.cleaned);
    } else {
      ASSERT_FALSE(cleaned);
      EXPECT_EQ(cleaned.error(), "bad installer name");
    }
  }
}

// --- the commands ----------------------------------------------------------------

// Each test gets a temporary directory of its own (TMPDIR), a fake xdg-open
// and cmd in front of the real PATH, and a marker file that the fake
// programs and the stand-in AppImage write to.
class Updater : public ::testing::Test {
 protected:
  // The order matters: the folder must exist before TMPDIR points at it, and the fakes are added
  // before PATH names their directory. /usr/bin and /bin stay behind the fakes so that real tools
  // such as gpgv are still found.
  void SetUp() override {
    ASSERT_TRUE(fixtures::made().ok) << "make_fixtures.sh failed";
    root_ = fixtures::dir() / ("run-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an earlier run of the same test left, since the folder is named after the test
    // and not made unique.
    fs::remove_all(root_);
    fs::create_directories(root_ / "tmp");
    tmpdir_.emplace("TMPDIR", (root_ / "tmp").c_str());
    marker_env_.emplace("HALVO_TEST_MARKER", marker().c_str());
    bin_.add("xdg-open");
    bin_.add("cmd");
    path_.emplace("PATH", (bin_.dir().string() + ":/usr/bin:/bin").c_str());
  }
  void TearDown() override {
    // No exit thread may outlive the test unnoticed.
    if (started_) {
      // Tests set started_ once an install has succeeded. Some have already waited for the exit
      // themselves, so the code must still be readable here a second time.
      EXPECT_EQ(fake_.wait_for_exit(5s), 0);
    }
  }

  fs::path marker() const { return root_ / "marker"; }
  // Where begin puts its files, given the TMPDIR set in SetUp. The code under test creates this
  // folder itself, so before the first begin it does not exist unless a test makes it.
  fs::path download_dir() const { return root_ / "tmp" / "halvo-update"; }
  const desk::App& app() { return app_; }

  desk::Result<Json> begin(const std::string& name, std::optional<std::uint64_t> total = std::nullopt) {
    return halvo_update_begin(slot_, name, total);
  }
  desk::Result<Json> chunk(const std::string& text) { return halvo_update_chunk(app_, slot_, text); }
  // Passes the fixtures' keyring, against which the genuine fixtures verify. The command
  // halvo_update_install takes no keyring and uses the one of the build.
  desk::Result<Json> install() { return install_download(app_, slot_, fixtures::keyring()); }

  // Streams the bytes in pieces of about a third, each broken into lines.
  void stream(const std::string& bytes) {
    // The piece size is a multiple of 3, so no piece but the last needs an equals sign. For 100
    // bytes it is 100/3/3*3+3 = 36, giving pieces of 36, 36 and 28. The +3 also keeps the size
    // above zero for tiny inputs, where the loop would otherwise never advance.
    const std::size_t piece = bytes.size() / 3 / 3 * 3 + 3;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      std::string text = encode_base64(bytes.substr(at, piece));
      // Breaks after 64 symbols; the step of 65 counts the line feed just inserted.
      for (std::size_t line = 64; line < text.size(); line += 65) text.insert(line, "\n");
      // A failed ASSERT in a helper leaves the helper, not the test, so the calling test runs on
      // after the failure has been recorded.
      ASSERT_TRUE(chunk(text)) << "piece at " << at;
    }
  }

  // The download of a fixture under the given name, announced with its size.
  void download_fixture(const std::string& fixture, const std::string& name) {
    const std::string bytes = fixtures::read(fixtures::file(fixture));
    // The exact size is announced, so install's size check passes and later checks decide the
    // outcome.
    ASSERT_TRUE(begin(name, bytes.size()));
    stream(bytes);
  }

  // The copies that installs checked and started: download_dir()/.installer-*/NAME.
  std::vector<fs::path> sealed_copies() const {
    std::vector<fs::path> found;
    // A test that never got as far as begin has no folder, and directory_iterator would throw on
    // it.
    if (!fs::exists(download_dir())) return found;
    for (const auto& folder : fs::directory_iterator(download_dir())) {
      // The downloads lie in the same folder as plain files; without this filter the inner
      // iterator would be opened on a file and throw.
      if (!folder.path().filename().string().starts_with(".installer-")) continue;
      for (const auto& file : fs::directory_iterator(folder.path())) found.push_back(file.path());
    }
    return found;
  }

  // A copy that an install started: in a folder of its own, which only we
  // can enter, under the download's name, read-only, holding the fixture.
  void expect_sealed(const fs::path& copy, const std::string& name, const std::string& fixture, fs::perms mode) {
    // Uses lstat throughout, so a symbolic link put in place of the folder or the file fails the
    // type checks instead of being followed. The mask 07777 takes in the setuid, setgid and sticky
    // bits, which have to be clear as well. A link count of 1 shows that the copy is not a hard
    // link to the download, through which later writes would reach it.
    SCOPED_TRACE(copy.string());
    EXPECT_EQ(copy.filename(), name);
    EXPECT_EQ(copy.parent_path().parent_path(), download_dir());
    EXPECT_TRUE(copy.parent_path().filename().string().starts_with(".installer-"));
    struct stat st {};
    ASSERT_EQ(::lstat(copy.parent_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(fixtures::read(copy), fixtures::read(fixtures::file(fixture)));
  }

  // Returns a copy taken under the slot's mutex, so a test can keep it as a snapshot and compare
  // it with the slot after a later command.
  std::optional<InstallerDownload> slot_download() {
    std::lock_guard lock(slot_.mutex);
    return slot_.download;
  }

  fs::path root_;
  FakeApp fake_;
  // Initialised from fake_, which therefore has to be declared before it.
  desk::App app_ = fake_.app();
  UpdateSlot slot_;
  FakeBin bin_;
  // Optional, because the values are known only in SetUp, and so that a test can replace one
  // midway, as AnInstallerThatCannotStart does with PATH. Being declared after bin_, they are
  // destroyed before it.
  std::optional<ScopedEnv> tmpdir_, marker_env_, path_;
  bool started_ = false;
};

TEST_F(Updater, BeginCreatesTheFileInAPrivateFolder) {
  // The folder part is cut off and the blank dropped, so the file on disk is not named quite as
  // the page asked; the answer tells the page the real path.
  auto answer = begin("C:\\Downloads\\Halvo Setup.AppImage", 1234);
  ASSERT_TRUE(answer) << answer.error();
  const fs::path expected = download_dir() / "HalvoSetup.AppImage";
  EXPECT_EQ(*answer, Json(expected.string()));
  EXPECT_TRUE(fs::is_regular_file(expected));
  EXPECT_EQ(fs::file_size(expected), 0u);
  struct stat st {};
  ASSERT_EQ(::lstat(download_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  const auto download = slot_download();
  ASSERT_TRUE(download);
  EXPECT_EQ(download->path, expected);
  EXPECT_EQ(download->total, 1234u);
  EXPECT_EQ(download->received, 0u);
}

TEST_F(Updater, BeginChecksNameAndKind) {
  struct Case {
    std::string filename;
    std::string answer;  // the file name, or the error
  };
  // The kind is judged on the cleaned name: ".exe" becomes "exe", which has no extension left, and
  // is refused as a kind, while "setup.exe/" already fails as a name. Letter case does not matter
  // for the kind and is kept in the file name.
  const Case cases[] = {
      {"SETUP.MSI", "SETUP.MSI"},
      {"setup.exe.", "setup.exe"},
      {"tarnwick.deb", "tarnwick.deb"},
      {"x.appimage", "x.appimage"},
      {"\xd9\x86\xd8\xb5\xd8\xa8.exe", "unsupported installer kind"},
      {".exe", "unsupported installer kind"},
      {"setup.tar.gz", "unsupported installer kind"},
      {"setup.exe/", "bad installer name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    auto answer = begin(c.filename);
    // One column serves both outcomes. If a name that should fail is accepted, the comparison
    // still fails, because the answer is then a path and not the error text.
    if (answer) {
      EXPECT_EQ(*answer, Json((download_dir() / c.answer).string()));
    } else {
      EXPECT_EQ(answer.error(), c.answer);
    }
  }
}

TEST_F(Updater, BeginAgainTruncatesTheSameNameAndLeavesOthers) {
  ASSERT_TRUE(begin("a.deb", 0));
  ASSERT_TRUE(chunk(encode_base64("first")));
  // The slot holds one download, so the second begin redirects later pieces to b.deb; a.deb stays
  // on disk but receives nothing more.
  ASSERT_TRUE(begin("b.deb"));
  ASSERT_TRUE(chunk(encode_base64("second")));
  EXPECT_EQ(fixtures::read(download_dir() / "a.deb"), "first");
  // Naming the same file again starts over: the file is emptied, received returns to 0 and the new
  // total replaces the missing one.
  ASSERT_TRUE(begin("b.deb", 9));
  EXPECT_EQ(fixtures::read(download_dir() / "b.deb"), "");
  EXPECT_EQ(slot_download()->received, 0u);
  EXPECT_EQ(slot_download()->total, 9u);
  EXPECT_EQ(fixtures::read(download_dir() / "a.deb"), "first");
}

// The folder's name is known to every user of the machine: one that somebody
// else made or may change is not used, and no link is followed.
TEST_F(Updater, BeginRefusesAFolderThatIsNotOursAlone) {
  fs::create_directory(download_dir());
  fs::permissions(download_dir(), fs::perms::all);
  auto answer = begin("a.deb");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the folder " + download_dir().string() + " can be written by other users");

  // Back to 0700, so that the next refusal can come from the owner alone.
  fs::permissions(download_dir(), fs::perms::owner_all);
  // Giving a folder away takes root; for other users this part is left out.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(download_dir().c_str(), 65534, 65534), 0);
    answer = begin("a.deb");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "the folder " + download_dir().string() + " belongs to another user");
    ASSERT_EQ(::chown(download_dir().c_str(), 0, 0), 0);
  }

  fs::remove_all(download_dir());
  fs::create_directory(root_ / "elsewhere");
  // The link's target belongs to us with mode 0700 and would pass the other checks, so the link
  // itself is the one reason left to refuse.
  fs::permissions(root_ / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(root_ / "elsewhere", download_dir());
  answer = begin("a.deb");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the folder " + download_dir().string() + " is a symbolic link");
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
  // A refused begin must leave the slot empty, or a later chunk would find a download that was
  // never opened.
  EXPECT_FALSE(slot_download());
}

TEST_F(Updater, BeginDoesNotFollowALinkInTheFilesPlace) {
  // Puts a valid download in the slot first, so that the last line can show that the failed begin
  // did not replace it.
  ASSERT_TRUE(begin("a.deb"));
  fixtures::write(root_ / "victim", "keep me");
  fs::create_symlink(root_ / "victim", download_dir() / "b.deb");
  auto answer = begin("b.deb");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Too many levels of symbolic links");
  EXPECT_EQ(fixtures::read(root_ / "victim"), "keep me");
  EXPECT_EQ(slot_download()->path, download_dir() / "a.deb");
}

TEST_F(Updater, ChunkDecodesBeforeLookingAtTheSlot) {
  // The slot is still empty here, so getting "bad base64" and not "no download in progress" proves
  // the order of the two checks.
  EXPECT_EQ(chunk("QQ!").error(), "bad base64");
  EXPECT_EQ(chunk("QUJD").error(), "no download in progress");
  ASSERT_TRUE(begin("a.deb"));
  // The text opens with a complete good group, yet nothing is written: a piece is decoded as a
  // whole before the file is touched, so a bad one can be sent again without leaving half of it
  // behind.
  EXPECT_EQ(chunk("QUJD!").error(), "bad base64");
  EXPECT_EQ(fs::file_size(download_dir() / "a.deb"), 0u);
  EXPECT_EQ(slot_download()->received, 0u);
  EXPECT_TRUE(fake_.emitted().empty());
}

TEST_F(Updater, ChunksAppendAndReportProgress) {
  ASSERT_TRUE(begin("a.deb", 200));
  const std::string bytes(199, 'x');
  // The answer to a chunk is the running total, not the size of the piece. 1 of 200 is 0.5
  // percent, which rounds up to 1.
  EXPECT_EQ(chunk(encode_base64(bytes.substr(0, 1))).value(), Json(1));
  EXPECT_EQ(chunk("").value(), Json(1));  // an empty piece counts nothing but still reports
  EXPECT_EQ(chunk(encode_base64(bytes.substr(1))).value(), Json(199));
  EXPECT_EQ(fixtures::read(download_dir() / "a.deb"), bytes);

  const auto events = fake_.emitted();
  ASSERT_EQ(events.size(), 3u);
  const Json expected[] = {
      {{"received", 1}, {"total", 200}, {"percent", 1}},
      {{"received", 1}, {"total", 200}, {"percent", 1}},
      {{"received", 199}, {"total", 200}, {"percent", 100}},
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].event, "halvo://update-progress");
    EXPECT_EQ(events[i].payload, expected[i]);
    EXPECT_EQ(events[i].payload.size(), 3u);
  }
  // The page receives the members in this order, compactly.
  EXPECT_EQ(events[2].payload.dump(), R"({"received":199,"total":200,"percent":100})");
  // 199 of 200: percent 100, but not complete.
  EXPECT_EQ(install().error(), "size mismatch");
  // Two more bytes make 201 of 200. The chunk is still accepted and the percentage stays at 100;
  // going over the total is caught at install, by the same check as falling short.
  ASSERT_TRUE(chunk(encode_base64("yy")));
  EXPECT_EQ(fake_.emitted().back().payload["percent"], 100);
  EXPECT_EQ(install().error(), "size mismatch");
}

TEST_F(Updater, WithoutATotalEveryEventSaysMinusOne) {
  // A total of 0 and a missing total must behave alike, both in the events and at install.
  ASSERT_TRUE(begin("a.deb", 0));
  ASSERT_TRUE(chunk(encode_base64("abc")));
  ASSERT_TRUE(begin("b.deb"));
  ASSERT_TRUE(chunk(encode_base64("abcdef")));
  for (const auto& event : fake_.emitted()) {
    EXPECT_EQ(event.payload["percent"], -1);
    EXPECT_EQ(event.payload["total"], 0);
  }
  // No size to compare: the next check is the signature's.
  EXPECT_TRUE(install().error().starts_with("installer refused: "));
}

TEST_F(Updater, AFailedEmitStillCountsThePiece) {
  ASSERT_TRUE(begin("a.deb"));
  fake_.fail_emit("no listeners today");
  // Bytes already written have to be counted even if the page was not told, or the received count
  // would no longer match the file and install would call the download incomplete.
  EXPECT_EQ(chunk(encode_base64("abcd")).value(), Json(4));
  EXPECT_EQ(slot_download()->received, 4u);
}

TEST_F(Updater, AFileThatIsGoneFailsTheChunkAndTheInstall) {
  ASSERT_TRUE(begin("a.deb"));
  EXPECT_EQ(install().error(), "incomplete download");  // nothing received
  ASSERT_TRUE(chunk(encode_base64("abcd")));
  fs::remove(download_dir() / "a.deb");
  EXPECT_EQ(chunk(encode_base64("efgh")).error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(download_dir() / "a.deb"));  // an append never creates the file
  // The failed piece is not counted, so the slot still says 4 while the file is gone, and install
  // notices the difference.
  EXPECT_EQ(slot_download()->received, 4u);
  EXPECT_EQ(install().error(), "incomplete download");
}

TEST_F(Updater, AFileChangedBehindOurBackIsIncomplete) {
  ASSERT_TRUE(begin("a.deb"));
  ASSERT_TRUE(chunk(encode_base64("abcdef")));
  // No total was announced, so the received count of 6 is all install can compare with. It must
  // match exactly: 3 bytes are refused, and so are 7.
  fs::resize_file(download_dir() / "a.deb", 3);
  EXPECT_EQ(install().error(), "incomplete download");
  fixtures::write(download_dir() / "a.deb", "abcdefg");
  EXPECT_EQ(install().error(), "incomplete download");
}

TEST_F(Updater, APoisonedSlotAnswersStatePoisoned) {
  ASSERT_TRUE(begin("a.deb"));
  // Set directly, in place of a failure in the middle of a command. Begin reaches the slot only
  // after creating its file, whereas chunk must stop before writing, which the size of 0 at the
  // end shows.
  slot_.poisoned = true;
  EXPECT_EQ(begin("b.deb").error(), "state poisoned");
  EXPECT_TRUE(fs::exists(download_dir() / "b.deb"));  // the empty file stays
  EXPECT_EQ(chunk("QUJD").error(), "state poisoned");
  EXPECT_EQ(install().error(), "state poisoned");
  EXPECT_EQ(halvo_update_install(app_, slot_).error(), "state poisoned");
  EXPECT_EQ(fs::file_size(download_dir() / "a.deb"), 0u);
}

TEST_F(Updater, InstallWithoutADownload) { EXPECT_EQ(install().error(), "no download in progress"); }

TEST_F(Updater, AGenuinePackageIsOpenedAndTheProgramEnds) {
  download_fixture("genuine.deb", "halvo-tarnwick_1.0.1.deb");
  const fs::path path = download_dir() / "halvo-tarnwick_1.0.1.deb";
  auto answer = install();
  ASSERT_TRUE(answer) << answer.error();
  // Set right after the install is known to have succeeded, so that TearDown waits for the exit
  // thread even if a later ASSERT leaves the test early.
  started_ = true;
  // What starts is a sealed copy of the download, and the answer names it.
  ASSERT_TRUE(answer->is_string());
  const fs::path started = answer->get<std::string>();
  expect_sealed(started, "halvo-tarnwick_1.0.1.deb", "genuine.deb", fs::perms::owner_read);
  EXPECT_EQ(sealed_copies(), std::vector<fs::path>{started});
  // One run with a single argument: the opener is handed the sealed copy, not the path the page
  // can write to.
  EXPECT_EQ(bin_.wait_for_runs("xdg-open", 1), (std::vector<std::vector<std::string>>{{started.string()}}));
  EXPECT_EQ(fixtures::read(path), fixtures::read(fixtures::file("genuine.deb")));
  // The program ends 0.9 s after the start, not at once.
  const auto installed = std::chrono::steady_clock::now();
  EXPECT_EQ(fake_.wait_for_exit(500ms), std::nullopt);
  EXPECT_EQ(fake_.wait_for_exit(5s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - installed, 850ms);
  // The download stays where it was.
  EXPECT_EQ(slot_download()->path, path);
}

TEST_F(Updater, AGenuineAppImageIsStartedFromAnExecutableCopy) {
  download_fixture("genuine.AppImage", "Halvo-Tarnwick.AppImage");
  const fs::path path = download_dir() / "Halvo-Tarnwick.AppImage";
  auto answer = install();
  ASSERT_TRUE(answer) << answer.error();
  started_ = true;
  ASSERT_TRUE(answer->is_string());
  expect_sealed(answer->get<std::string>(), "Halvo-Tarnwick.AppImage", "genuine.AppImage",
                fs::perms::owner_read | fs::perms::owner_exec);
  // The download itself is left as the page wrote it.
  EXPECT_TRUE((fs::status(path).permissions() & fs::perms::owner_exec) == fs::perms::none);
  // The started program runs on its own, so its marker is polled for, up to 500 times 10 ms, or 5
  // s.
  for (int i = 0; i < 500 && fixtures::read(marker()).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fixtures::read(marker()), "started with 0 arguments\n");
  EXPECT_TRUE(bin_.runs("xdg-open").empty());
}

TEST_F(Updater, TwoInstallsStartTheInstallerTwice) {
  download_fixture("genuine.deb", "a.deb");
  // The first install leaves the slot filled, so a second one goes through all the checks again
  // and makes another copy, even with the first exit already pending.
  auto first = install();
  auto second = install();
  ASSERT_TRUE(first && second);
  started_ = true;
  EXPECT_NE(*first, *second);  // each start has a copy of its own
  EXPECT_EQ(bin_.wait_for_runs("xdg-open", 2).size(), 2u);
  EXPECT_EQ(sealed_copies().size(), 2u);
  EXPECT_EQ(fake_.wait_for_exit(5s), 0);
  // Pieces after an install are still taken.
  EXPECT_TRUE(chunk(encode_base64("more")));
}

// After an install the page may still rewrite its download before the
// installer gets to read it: a begin of the same name and an unsigned
// package, or one more piece. The installer, which reads its file only a
// while after it starts, still reads the bytes that were checked.
TEST_F(Updater, TheInstallerReadsTheCheckedBytesWhateverThePageDoesNext) {
  // The pause gives the test time to rewrite the download before the fake installer opens its
  // argument; what it reads then goes to the file named in HALVO_TEST_SEEN.
  bin_.add("xdg-open", "sleep 0.3; cat \"$1\" > \"$HALVO_TEST_SEEN\"");
  struct Case {
    const char* name;
    std::function<void()> rewrite;
    std::string download_after;  // what the download holds then
  };
  const std::string genuine = fixtures::read(fixtures::file("genuine.deb"));
  const std::string unsigned_deb = fixtures::read(fixtures::file("unsigned.deb"));
  const Case cases[] = {
      {"a begin of the same name and an unsigned package",
       [&] {
         // Begin empties a.deb before the chunk is appended, so the download then holds the
         // unsigned package alone.
         ASSERT_TRUE(begin("a.deb"));
         ASSERT_TRUE(chunk(encode_base64(unsigned_deb)));
       },
       unsigned_deb},
      {"one more piece", [&] { ASSERT_TRUE(chunk(encode_base64("appended, never checked"))); },
       genuine + "appended, never checked"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file for each case, so that the second cannot pass on the bytes the first one left.
    const fs::path seen = root_ / ("seen-" + std::to_string(++run));
    // Has to be set before install, because the started program takes its environment from this
    // process at that moment.
    ScopedEnv seen_env("HALVO_TEST_SEEN", seen.c_str());
    download_fixture("genuine.deb", "a.deb");
    auto answer = install();
    ASSERT_TRUE(answer) << answer.error();
    started_ = true;
    c.rewrite();
    EXPECT_EQ(fixtures::read(download_dir() / "a.deb"), c.download_after);
    // The fake's records pile up over the loop, so the expected count is the case number, not 1.
    ASSERT_EQ(bin_.wait_for_runs("xdg-open", run).size(), static_cast<std::size_t>(run));
    // Waits for the full size rather than for the file to exist, since cat may still be writing
    // when the file first appears.
    for (int i = 0; i < 1000 && fixtures::read(seen).size() < genuine.size(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fixtures::read(seen), genuine);
    expect_sealed(answer->get<std::string>(), "a.deb", "genuine.deb", fs::perms::owner_read);
  }
}

// A copy that cannot be made is a failed install: nothing starts and the
// program goes on.
TEST_F(Updater, ACopyThatCannotBeMadeStartsNothing) {
  download_fixture("genuine.deb", "a.deb");
  // A link in the download's place, to a file of the very size received.
  fs::copy_file(fixtures::file("genuine.deb"), root_ / "elsewhere.deb");
  fs::remove(download_dir() / "a.deb");
  fs::create_symlink(root_ / "elsewhere.deb", download_dir() / "a.deb");
  EXPECT_EQ(install().error(), "Too many levels of symbolic links");
  fs::remove(download_dir() / "a.deb");
  // A real file again, so that the next failure can only come from making the copy.
  fs::copy_file(fixtures::file("genuine.deb"), download_dir() / "a.deb");
  // Root passes permission checks regardless of the mode bits, so the folder would not stop it.
  if (::geteuid() != 0) {
    // No room for the copy's folder.
    fs::permissions(download_dir(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    EXPECT_EQ(install().error(), "Permission denied");
    fs::permissions(download_dir(), fs::perms::owner_all, fs::perm_options::replace);
  }
  // Longer than the 0.9 s exit delay, so an exit thread started by mistake would show up within
  // the wait.
  EXPECT_EQ(fake_.wait_for_exit(1500ms), std::nullopt);
  EXPECT_TRUE(bin_.runs("xdg-open").empty());
  EXPECT_TRUE(sealed_copies().empty());
  EXPECT_EQ(slot_download()->path, download_dir() / "a.deb");
}

// Only genuine installers start: nothing runs, no exit follows, and the
// download stays as it was, so the program carries on.
TEST_F(Updater, InstallersThatAreNotOurPublishersAreRefused) {
  struct Case {
    const char* fixture;
    const char* name;
    const char* error;
  };
  // The fixtures are downloaded completely and with their true size, so the checks on size pass
  // and the refusal has to come from the signature check. Its kind follows the name given to
  // begin, not the content.
  const Case cases[] = {
      {"unsigned.deb", "a.deb", "installer refused: the package carries no origin signature (_gpgorigin)"},
      {"tampered.deb", "a.deb", "installer refused: the signature is not a valid signature of the publisher"},
      {"stranger.deb", "a.deb", "installer refused: the signature is not a valid signature of the publisher"},
      {"swapped.deb", "a.deb", "installer refused: the signature is not a valid signature of the publisher"},
      {"tampered.AppImage", "a.AppImage", "installer refused: the signature is not a valid signature of the publisher"},
      {"stranger.AppImage", "a.AppImage", "installer refused: the signature is not a valid signature of the publisher"},
      {"unsigned.AppImage", "a.AppImage", "installer refused: the AppImage carries no signature (.sha256_sig)"},
      {"plain.AppImage", "a.AppImage", "installer refused: the AppImage carries no signature (.sha256_sig)"},
      // A genuine package under another kind's name is checked as that kind.
      {"genuine.deb", "a.AppImage", "installer refused: the AppImage is not a well-formed ELF file"},
      {"genuine.deb", "setup.exe", "installer refused: Windows installers (.exe, .msi) cannot be verified on Linux"},
      {"genuine.deb", "SETUP.MSI", "installer refused: Windows installers (.exe, .msi) cannot be verified on Linux"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " as " + c.name);
    download_fixture(c.fixture, c.name);
    // A snapshot from before the install, to show that a refusal changes neither the received
    // count nor the file.
    const auto before = slot_download();
    auto answer = install();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(slot_download()->received, before->received);
    EXPECT_EQ(fixtures::read(before->path), fixtures::read(fixtures::file(c.fixture)));
    EXPECT_TRUE((fs::status(before->path).permissions() & fs::perms::owner_exec) == fs::perms::none);
  }
  // One wait serves all the cases: an exit thread left by any of them would end within 0.9 s of
  // the last install.
  EXPECT_EQ(fake_.wait_for_exit(1500ms), std::nullopt);
  EXPECT_TRUE(bin_.runs("xdg-open").empty());
  EXPECT_TRUE(bin_.runs("cmd").empty());
  EXPECT_TRUE(fixtures::read(marker()).empty());
  // A refused copy is not kept.
  EXPECT_TRUE(sealed_copies().empty());
  // Still running and still taking pieces.
  EXPECT_TRUE(chunk(encode_base64("x")));
}

TEST_F(Updater, WithoutAKeyringEveryInstallerIsRefused) {
  download_fixture("genuine.deb", "a.deb");
  EXPECT_EQ(install_download(app_, slot_, "").error(),
            "installer refused: no publisher keyring is configured in this build");
  // A build may come with a keyring, and then the command would go on to check the signature
  // instead of giving this answer.
  if (halvo::build::PUBLISHER_KEYRING.empty()) {
    EXPECT_EQ(halvo_update_install(app_, slot_).error(),
              "installer refused: no publisher keyring is configured in this build");
  }
  EXPECT_EQ(fake_.wait_for_exit(1s), std::nullopt);
  EXPECT_TRUE(bin_.runs("xdg-open").empty());
}

TEST_F(Updater, AFolderOpenedToOthersAfterTheDownloadIsRefused) {
  download_fixture("genuine.deb", "a.deb");
  // The folder was private when begin looked at it, and the package is genuine; the refusal shows
  // that install examines the folder again itself.
  fs::permissions(download_dir(), fs::perms::all);
  EXPECT_EQ(install().error(),
            "installer refused: the folder " + download_dir().string() + " can be written by other users");
  EXPECT_EQ(fake_.wait_for_exit(1s), std::nullopt);
  EXPECT_TRUE(bin_.runs("xdg-open").empty());
}

TEST_F(Updater, AnInstallerThatCannotStart) {
  download_fixture("genuine.deb", "a.deb");
  // gpgv can still be found, xdg-open cannot.
  fs::create_directory(root_ / "only-gpgv");
  fs::create_symlink("/usr/bin/gpgv", root_ / "only-gpgv" / "gpgv");
  // Leaves gpgv as the one program on PATH. Without it the signature check would fail first and
  // the start would never be tried. The later wait shows that a failed start does not end the
  // program either.
  path_.emplace("PATH", (root_ / "only-gpgv").c_str());
  EXPECT_EQ(install().error(), "Failed to start installer: No such file or directory");
  EXPECT_EQ(fake_.wait_for_exit(1s), std::nullopt);
}

// --- starting and ending -----------------------------------------------------

TEST_F(Updater, LaunchInstallerPerKind) {
  const fs::path dir = root_ / "installers";
  fs::create_directories(dir);
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;  // the path stands where the empty marker "@" does
  };
  // Calls launch_installer directly, so nothing is verified here and the named files need not even
  // exist. The empty argument after "start" is the window title: start takes a quoted first
  // argument for a title, and a quoted path in that place would not be run. A name of no known
  // kind, such as halvo.bin, goes to xdg-open like a package.
  const Case cases[] = {
      {"setup.exe", "cmd", {"/C", "start", "", "@", "/S", "/UPDATE", "/R"}},
      {"SETUP.MSI", "cmd", {"/C", "start", "", "@", "/S", "/UPDATE", "/R"}},
      {"halvo.deb", "xdg-open", {"@"}},
      {"halvo.bin", "xdg-open", {"@"}},
  };
  std::size_t cmd_runs = 0, xdg_runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    ASSERT_TRUE(launch_installer(path));
    // Runs are counted per program, as the fakes keep earlier records: the two Windows names make
    // cmd runs 1 and 2, the other two xdg-open runs 1 and 2.
    std::size_t& count = std::string_view(c.program) == "cmd" ? cmd_runs : xdg_runs;
    const auto runs = bin_.wait_for_runs(c.program, ++count);
    ASSERT_EQ(runs.size(), count);
    std::vector<std::string> expected = c.args;
    for (auto& a : expected) {
      if (a == "@") a = path.string();
    }
    EXPECT_EQ(runs.back(), expected);
  }
  // An AppImage is its own program, started without arguments.
  fs::copy_file(HALVO_MARKER_PROGRAM, dir / "x.AppImage");
  ASSERT_TRUE(launch_installer(dir / "x.AppImage"));
  for (int i = 0; i < 500 && fixtures::read(marker()).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fixtures::read(marker()), "started with 0 arguments\n");
}

TEST_F(Updater, LaunchedInstallersWriteToTheNullDevice) {
  // The file "done" is made last, so once it exists both echoes have run and anything they let
  // through would already be in the captures.
  bin_.add("xdg-open", "echo to-stdout; echo to-stderr >&2; : > '" + (root_ / "done").string() + "'");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto launched = launch_installer(root_ / "a.deb");
  for (int i = 0; i < 500 && !fs::exists(root_ / "done"); ++i) std::this_thread::sleep_for(10ms);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Comes after both captures are closed; an ASSERT that left earlier would keep the output of
  // later tests captured.
  ASSERT_TRUE(launched);
  ASSERT_TRUE(fs::exists(root_ / "done"));
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST(ExitAfterInstaller, AsksTheLoopToEndWithZeroAfterTheDelay) {
  FakeApp fake;
  const auto start = std::chrono::steady_clock::now();
  // Blocks the calling thread for the whole delay, which is why install has to run it on another
  // thread to give its answer at once.
  exit_after_installer(fake.app());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_EQ(fake.exit_code(), 0);
}

TEST(ExitAfterInstallerDeathTest, EndsTheProcessWhenTheLoopIsGone) {
  // In this style the child starts the test binary afresh instead of continuing a fork, which
  // matters because other tests in this program leave threads behind them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeApp fake;
        fake.set_loop_gone(true);
        exit_after_installer(fake.app());
        std::_Exit(3);  // not reached when it works
      },
      ::testing::ExitedWithCode(0), "");
}

// --- through the dispatcher and the set-up step -----------------------------------

// A call from the main window, answered within a few seconds; nullopt when
// the dispatcher does not handle it.
std::optional<desk::testing::Answer> dispatch(FakeApp& fake, std::string command, Json payload) {
  desk::testing::RecordingResolver recorder;
  // A test may dispatch several commands on one fake, so the main window is added on the first
  // call and reused afterwards.
  auto window = fake.window("main") ? fake.window("main") : fake.add_window("main", std::nullopt);
  auto call = desk::testing::make_call(fake.app(), window, std::move(command), std::move(payload), recorder);
  if (!dispatch_command(call)) return std::nullopt;
  // The recorder is local and has to outlive the answer, so the wait happens here and not in the
  // caller.
  return recorder.wait(5s);
}

class UpdaterCommands : public Updater {
 protected:
  void SetUp() override {
    Updater::SetUp();
    // Dispatched commands find their slot in the application's state, so the base class's slot_
    // plays no part for them. Holding the same shared_ptr lets the tests look into the slot the
    // commands use.
    fake_.app().manage(shared_slot_);
  }
  std::shared_ptr<UpdateSlot> shared_slot_ = std::make_shared<UpdateSlot>();
};

TEST_F(UpdaterCommands, DecodeTheirArgumentsAndRunInline) {
  // The unknown member "extra" must be ignored, and the folder part of the name is cut off here as
  // in a direct call.
  auto begun = dispatch(fake_, "halvo_update_begin", {{"filename", "dir/a.deb"}, {"total", 3}, {"extra", true}});
  ASSERT_TRUE(begun && begun->ok) << (begun ? begun->value.dump() : "not handled");
  EXPECT_EQ(begun->value, Json((download_dir() / "a.deb").string()));
  auto chunked = dispatch(fake_, "halvo_update_chunk", {{"data", "QUJD"}});
  ASSERT_TRUE(chunked && chunked->ok);
  EXPECT_EQ(chunked->value, Json(3));
  EXPECT_EQ(shared_slot_->download->received, 3u);
  // The command's own keyring is the build's, which this build leaves empty.
  auto installed = dispatch(fake_, "halvo_update_install", Json::object());
  ASSERT_TRUE(installed);
  EXPECT_FALSE(installed->ok);
  if (halvo::build::PUBLISHER_KEYRING.empty()) {
    EXPECT_EQ(installed->value, Json("installer refused: no publisher keyring is configured in this build"));
  }
}

TEST_F(UpdaterCommands, ArgumentsOfTheWrongKindAreRejectedBeforeTheBody) {
  // A missing name, a number as name, a negative total, a total given as text, null data, and a
  // payload that is not an object.
  const std::pair<const char*, Json> calls[] = {
      {"halvo_update_begin", Json::object()},
      {"halvo_update_begin", {{"filename", 7}}},
      {"halvo_update_begin", {{"filename", "a.deb"}, {"total", -1}}},
      {"halvo_update_begin", {{"filename", "a.deb"}, {"total", "5"}}},
      {"halvo_update_chunk", {{"data", nullptr}}},
      {"halvo_update_chunk", Json::array()},
  };
  for (const auto& [command, payload] : calls) {
    SCOPED_TRACE(std::string(command) + " " + payload.dump());
    auto answer = dispatch(fake_, command, payload);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_TRUE(answer->value.is_string());
  }
  // No folder on disk and an empty slot show that the calls were turned away before begin or chunk
  // did any work.
  EXPECT_FALSE(fs::exists(download_dir()));
  EXPECT_FALSE(shared_slot_->download);
}

TEST_F(Updater, TheSetUpStepRegistersAnEmptySlotFirst) {
  FakeBin reg;
  reg.add("reg", "exit 1");
  // PATH holds nothing but the fake reg, so the set-up step can start no other program by name.
  ScopedEnv path("PATH", reg.dir().c_str());
  ScopedEnv signin("HALVO_SHARED_SIGNIN", "0");
  // Even a set-up that fails at its main window has registered the slot.
  fake_.fail_build_window("no display");
  auto app = fake_.app();
  EXPECT_FALSE(setup_app(app, StartParams{"Tarnwick Studio", PANEL_URL}));
  const auto slot = app.state<UpdateSlot>();
  ASSERT_TRUE(slot);
  EXPECT_FALSE(slot->download);
  EXPECT_FALSE(slot->poisoned);
  // The commands find it.
  auto answer = dispatch(fake_, "halvo_update_chunk", {{"data", "QUJD"}});
  ASSERT_TRUE(answer);
  // This answer needs a slot that was found and is empty, so it confirms the registration through
  // the same route a page would use.
  EXPECT_EQ(answer->value, Json("no download in progress"));
}

TEST_F(Updater, WithoutTheSlotTheCommandsAnswerAnError) {
  // Built on the plain fixture, which registers no slot. The payload has valid arguments for both
  // begin and chunk, so the missing slot is the reason for the error and not a failed decoding.
  for (const char* command : {"halvo_update_begin", "halvo_update_chunk", "halvo_update_install"}) {
    SCOPED_TRACE(command);
    auto answer = dispatch(fake_, command, {{"filename", "a.deb"}, {"data", ""}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
  }
  // Begin must fail before it touches the disk, unlike with a poisoned slot, where its empty file
  // stays behind.
  EXPECT_FALSE(fs::exists(download_dir()));
}

}  // namespace
