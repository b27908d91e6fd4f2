#include "framework/context.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace desk {
namespace {

std::string brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

TEST(SemVer, ParsesStrictly) {
  const auto full = SemVer::parse("1.20.3-rc.1-x.0+build.007");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->major, 1U);
  EXPECT_EQ(full->minor, 20U);
  EXPECT_EQ(full->patch, 3U);
  EXPECT_EQ(full->pre_release, "rc.1-x.0");
  EXPECT_EQ(full->build_metadata, "build.007");
  EXPECT_EQ(full->to_string(), "1.20.3-rc.1-x.0+build.007");
  EXPECT_EQ(SemVer::parse("1.0.0")->to_string(), "1.0.0");
  EXPECT_EQ(SemVer::parse("18446744073709551615.0.0")->major, 18446744073709551615ULL);

  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0+", "1.0.0-01",
                          "1.0.0-a..b", "1.0.0-a_b", "v1.0.0", " 1.0.0", "1.0.0 ", "18446744073709551616.0.0",
                          "1.-1.0", "1.0.0+a+b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SemVer::parse(bad).has_value());
  }
  EXPECT_TRUE(SemVer::parse("1.0.0-0a.00a+001").has_value());  // alphanumerics and build parts may lead with zero
}

TEST(ServeAsset, FallbackChain) {
  Assets assets;
  assets.files["/index.html"] = brotli("<!doctype html>\n<html><body></body></html>\n");
  assets.files["/about.html"] = brotli("about");
  assets.files["/docs/index.html"] = brotli("docs");
  assets.files["/app.js"] = brotli("console.log(1)");
  assets.files["/logo.SVG"] = brotli("<svg/>");
  assets.files["/broken.html"] = "this is not a Brotli stream";

  struct Case {
    const char* request;
    const char* served;
    const char* mime;
  };
  const Case cases[] = {
      {"index.html", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"about", "/about.html", "text/html"},
      {"/about.html", "/about.html", "text/html"},
      {"docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"app.js", "/app.js", "text/javascript"},
      {"logo.SVG", "/logo.SVG", "image/svg+xml"},
      {"/no/such/page", "/index.html", "text/html"},
      {"app.js.map", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const auto served = serve_asset(assets, c.request);
    ASSERT_TRUE(served.has_value()) << served.error();
    EXPECT_EQ(served->path, c.served);
    EXPECT_EQ(served->mime_type, c.mime);
  }
  EXPECT_EQ(serve_asset(assets, "about")->bytes, "about");
  EXPECT_EQ(serve_asset(assets, "/nothing")->bytes, "<!doctype html>\n<html><body></body></html>\n");

  const auto broken = serve_asset(assets, "broken.html");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().find("/broken.html"), std::string::npos);

  // A truncated stream does not pass as a short page.
  const std::string big(100000, 'x');
  assets.files["/big.txt"] = brotli(big).substr(0, 5);
  EXPECT_FALSE(serve_asset(assets, "big.txt").has_value());
  assets.files["/big.txt"] = brotli(big);
  EXPECT_EQ(serve_asset(assets, "big.txt")->bytes, big);  // more than one output buffer
}

TEST(ServeAsset, NothingToFallBackTo) {
  Assets assets;
  assets.files["/app.js"] = brotli("x");
  const auto missing = serve_asset(assets, "/elsewhere");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("/elsewhere"), std::string::npos);
  EXPECT_FALSE(serve_asset(Assets{}, "index.html").has_value());
}

}  // namespace
}  // namespace desk
