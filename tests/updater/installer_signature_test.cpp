#include "platform/installer_signature.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Status;

class InstallerSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixtures::made().ok) << "make_fixtures.sh failed";
    // gpgv's inputs go to a scratch folder under TMPDIR; it must be gone after each check.
    scratch_parent_ = fixtures::dir() / ("tmp-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(scratch_parent_);
    ::setenv("TMPDIR", scratch_parent_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(scratch_parent_)) << "a scratch folder was left behind";
  }
  fs::path scratch_parent_;
};

using Verify = Status (*)(const fs::path&, const fs::path&);

struct Case {
  Verify verify;
  const char* file;
  bool genuine;
  const char* error;  // part of the error text
};

TEST_F(InstallerSignature, GenuineTamperedUnsignedAndForeign) {
  const Verify deb = platform::verify_deb_signature;
  const Verify appimage = platform::verify_appimage_signature;
  const Case cases[] = {
      {deb, "genuine.deb", true, ""},
      {deb, "unsigned.deb", false, "no origin signature (_gpgorigin)"},
      {deb, "stranger.deb", false, "not a valid signature of the publisher"},
      {deb, "tampered.deb", false, "not a valid signature of the publisher"},
      // The publisher's signature of another package.
      {deb, "swapped.deb", false, "not a valid signature of the publisher"},
      // A signed message in place of the detached signature.
      {deb, "inline.deb", false, "not a valid signature of the publisher"},
      {deb, "extra.deb", false, "unexpected member extra-member"},
      {deb, "genuine.AppImage", false, "not a well-formed Debian archive"},
      {appimage, "genuine.AppImage", true, ""},
      {appimage, "stranger.AppImage", false, "not a valid signature of the publisher"},
      {appimage, "tampered.AppImage", false, "not a valid signature of the publisher"},
      // The sections are there but hold only zeros.
      {appimage, "unsigned.AppImage", false, "carries no signature (.sha256_sig)"},
      {appimage, "plain.AppImage", false, "carries no signature (.sha256_sig)"},
      {appimage, "genuine.deb", false, "not a well-formed ELF file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.verify == deb ? " as a package" : " as an AppImage"));
    const Status verdict = c.verify(fixtures::file(c.file), fixtures::keyring());
    EXPECT_EQ(verdict.has_value(), c.genuine);
    if (!c.genuine && !verdict) {
      EXPECT_NE(verdict.error().find(c.error), std::string::npos) << verdict.error();
    }
    // The same verdict through a descriptor the caller holds, which stays
    // open and where it was.
    const int fd = ::open(fixtures::file(c.file).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Status by_fd = c.verify == deb ? platform::verify_deb_signature(fd, fixtures::keyring())
                                         : platform::verify_appimage_signature(fd, fixtures::keyring());
    EXPECT_EQ(by_fd, verdict);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    EXPECT_EQ(::close(fd), 0);
  }
}

// The digest is the one the signing side computed with objdump, dd and
// sha256sum: the whole file with both sections zeroed.
TEST_F(InstallerSignature, AppImageDigestLeavesOutBothSections) {
  auto digest = platform::appimage_digest(fixtures::file("genuine.AppImage"));
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ(*digest, fixtures::read(fixtures::file("genuine.AppImage.digest")));
  // The signature itself changes nothing of it.
  EXPECT_EQ(platform::appimage_digest(fixtures::file("unsigned.AppImage")).value(), *digest);
}

TEST_F(InstallerSignature, OnlyThePublishersKeyringVouches) {
  for (const char* file : {"genuine.deb", "genuine.AppImage"}) {
    SCOPED_TRACE(file);
    const bool deb = std::string_view(file).ends_with(".deb");
    const auto verify = [&](const fs::path& keyring) {
      return deb ? platform::verify_deb_signature(fixtures::file(file), keyring)
                 : platform::verify_appimage_signature(fixtures::file(file), keyring);
    };
    EXPECT_FALSE(verify(fixtures::file("stranger.gpg")));
    EXPECT_FALSE(verify(fixtures::file("no-such-keyring.gpg")));
  }
}

TEST_F(InstallerSignature, ALinkInTheFilesPlaceIsNotFollowed) {
  const fs::path link = scratch_parent_.parent_path() / "link.deb";
  fs::remove(link);
  fs::create_symlink(fixtures::file("genuine.deb"), link);
  const Status verdict = platform::verify_deb_signature(link, fixtures::keyring());
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error(), "Too many levels of symbolic links");
  fs::remove(link);
}

// Cut files: a member or a section table that runs past the end is refused
// before anything is read from beyond it.
TEST_F(InstallerSignature, TruncatedFilesAreMalformed) {
  const fs::path cut_deb = scratch_parent_.parent_path() / "cut.deb";
  const std::string deb = fixtures::read(fixtures::file("genuine.deb"));
  fixtures::write(cut_deb, deb.substr(0, deb.size() - 20));
  EXPECT_EQ(platform::verify_deb_signature(cut_deb, fixtures::keyring()).error(),
            "the package is not a well-formed Debian archive");

  const fs::path cut_elf = scratch_parent_.parent_path() / "cut.AppImage";
  const std::string elf = fixtures::read(fixtures::file("genuine.AppImage"));
  fixtures::write(cut_elf, elf.substr(0, elf.size() - 100));
  EXPECT_EQ(platform::verify_appimage_signature(cut_elf, fixtures::keyring()).error(),
            "the AppImage is not a well-formed ELF file");
  fs::remove(cut_deb);
  fs::remove(cut_elf);
}

}  // namespace
