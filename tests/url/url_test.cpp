// What the shared URL test data leaves out: the host comparison, the record
// beyond its getters, bytes that are not UTF-8, the IDNA rules this parser
// adds on top of ICU, and hostile inputs of great length.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url/url.hpp"

namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

url::Url must_parse(std::string_view input) {
  auto u = url::parse(input);
  EXPECT_TRUE(u.has_value()) << input;
  return u.value_or(url::Url{});
}

TEST(HostsEqual, ComparesSerialisedHosts) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      // Both without a host.
      {"about:blank", "data:text/plain,x", true},
      {"mailto:someone@example.org", "about:blank", true},
      // One without a host, one with; the empty host counts as a host.
      {"about:blank", "https://example.org/", false},
      {"about:blank", "file:///etc/hosts", false},
      {"file:///a", "file://localhost/b", true},
      // Case, port, path and scheme do not matter; the serialised host does.
      {"https://EXAMPLE.org/a", "http://example.ORG:8080/b", true},
      {"https://example.org./", "https://example.org/", false},
      {"https://www.example.org/", "https://example.org/", false},
      // IDNA mapping: full-width letters, non-transitional ß, Punycode.
      {"https://ＥＸＡＭＰＬＥ.org/", "https://example.org/", true},
      {"https://faß.example/", "https://xn--fa-hia.example/", true},
      {"https://faß.example/", "https://fass.example/", false},
      {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/", true},
      // Percent-encoded and numeric forms of one address.
      {"https://%65xample.org/", "https://example.org/", true},
      {"http://0x7f.1/", "http://127.0.0.1/", true},
      {"http://[0:0::1]/", "http://[::1]/", true},
      // An opaque host is compared as written, case and all.
      {"foo://Host/", "foo://host/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    url::Url a = must_parse(c.a);
    url::Url b = must_parse(c.b);
    EXPECT_EQ(url::hosts_equal(a, b), c.equal);
    EXPECT_EQ(url::hosts_equal(b, a), c.equal);
  }
}

TEST(Record, TellsAbsentFromEmpty) {
  url::Url plain = must_parse("https://example.org/p");
  EXPECT_FALSE(plain.query().has_value());
  EXPECT_FALSE(plain.fragment().has_value());

  url::Url empty = must_parse("https://example.org/p?#");
  ASSERT_TRUE(empty.query().has_value());
  EXPECT_EQ(*empty.query(), "");
  ASSERT_TRUE(empty.fragment().has_value());
  EXPECT_EQ(*empty.fragment(), "");
  EXPECT_EQ(empty.search(), "");
  EXPECT_EQ(empty.hash(), "");
  EXPECT_EQ(empty.href(), "https://example.org/p?#");
}

TEST(Record, PortsSchemesAndOpaquePaths) {
  url::Url u = must_parse("HTTPS://example.org:443/");
  EXPECT_EQ(u.scheme(), "https");
  EXPECT_TRUE(u.is_special());
  EXPECT_FALSE(u.port_number().has_value());

  u = must_parse("https://example.org:00080/");
  ASSERT_TRUE(u.port_number().has_value());
  EXPECT_EQ(*u.port_number(), 80);
  EXPECT_EQ(u.port(), "80");

  u = must_parse("wss://example.org:65535/");
  EXPECT_EQ(u.port_number(), std::optional<std::uint16_t>(65535));
  EXPECT_FALSE(url::parse("wss://example.org:65536/").has_value());
  EXPECT_FALSE(url::parse("wss://example.org:" + repeat("9", 1000) + "/").has_value());

  u = must_parse("mailto:Someone@Example.org");
  EXPECT_TRUE(u.has_opaque_path());
  EXPECT_FALSE(u.has_host());
  EXPECT_FALSE(u.is_special());
  EXPECT_EQ(u.pathname(), "Someone@Example.org");
  EXPECT_EQ(u.origin(), "null");

  u = must_parse("web+demo://h/x");
  EXPECT_FALSE(u.has_opaque_path());
  EXPECT_EQ(u.origin(), "null");
}

TEST(InvalidUtf8, BecomesReplacementCharacters) {
  struct Case {
    std::string input;
    std::optional<std::string> href;
  };
  const std::string fffd = "%EF%BF%BD";
  const Case cases[] = {
      {"https://h/\xFF", "https://h/" + fffd},
      {"https://h/?\xFF#\xFF", "https://h/?" + fffd + "#" + fffd},
      // An overlong "/" is two bad bytes, not a slash.
      {"https://h/a\xC0\xAF" "b", "https://h/a" + fffd + fffd + "b"},
      // A UTF-8 encoded surrogate is three bad bytes.
      {"https://h/\xED\xA0\x80", "https://h/" + fffd + fffd + fffd},
      // A tab between two stray bytes must not join them into "é".
      {"https://h/\xC3\t\xA9", "https://h/" + fffd + fffd},
      // A truncated sequence at the end, and one before ASCII.
      {"https://h/\xE2\x82", "https://h/" + fffd},
      {"https://h/\xE2\x82z", "https://h/" + fffd + "z"},
      {"foo:\xFF", "foo:" + fffd},
      {"foo://h\xFF/", "foo://h" + fffd + "/"},
      // In a domain U+FFFD is not allowed, written raw or percent-encoded.
      {"https://h\xFF/", std::nullopt},
      {"https://h%FF/", std::nullopt},
      {"https://h%C3/", std::nullopt},
      // A scheme with a bad byte is no scheme.
      {"ht\xFFtp://h/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = url::parse(c.input);
    ASSERT_EQ(u.has_value(), c.href.has_value());
    if (u) {
      EXPECT_EQ(u->href(), *c.href);
    }
  }
}

TEST(Idna, RulesBeyondTheTestData) {
  struct Case {
    const char* input;
    const char* host;  // nullptr: failure
  };
  const Case cases[] = {
      // A right-to-left label makes the whole name bidirectional: then every
      // label has to meet the bidi rule, also the ones without RTL letters.
      {"https://\xD8\xA7.x/", "xn--mgb.x"},
      {"https://\xD8\xA7.1x/", nullptr},
      {"https://x.1.\xD7\x90/", nullptr},
      {"https://\xC3\xA9.xn--mgb.1x/", nullptr},
      // An all-ASCII name is taken as written, even when it would not decode.
      {"https://xn--mgb.1x/", "xn--mgb.1x"},
      {"https://XN--pokxncvks.example/", "xn--pokxncvks.example"},
      // Otherwise an ACE label has to decode to a label that reads back the
      // same: not to another "xn--" label, not to nothing, not to ASCII.
      {"https://xn--9ca.\xC3\xA9/", "xn--9ca.xn--9ca"},
      {"https://xn--xn---epa.\xC3\xA9/", nullptr},
      {"https://xn--.\xC3\xA9/", nullptr},
      {"https://xn--abc-.\xC3\xA9/", nullptr},
      {"https://xn--pokxncvks.\xC3\xA9/", nullptr},
      // Joiners need their context; hyphens and empty labels are not checked.
      {"https://a\xE2\x80\x8C" "b.\xC3\xA9/", nullptr},
      {"https://-\xC3\xA9-.ab--c/", "xn-----bja.ab--c"},
      {"https://\xC3\xA9./", "xn--9ca."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = url::parse(c.input);
    if (!c.host) {
      EXPECT_FALSE(u.has_value()) << (u ? u->href() : "");
      continue;
    }
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->hostname(), c.host);
  }
}

TEST(Idna, LongLabels) {
  // No length limit on an ASCII name or its labels.
  const std::string long_label = repeat("a", 5000);
  url::Url u = must_parse("https://" + long_label + ".example/");
  EXPECT_EQ(u.hostname(), long_label + ".example");
  // An ACE label far past any DNS limit is refused rather than decoded.
  EXPECT_FALSE(url::parse("https://\xC3\xA9.xn--" + repeat("a", 5000) + "/").has_value());
}

// Inputs that would take quadratic time in a careless parser. They are not
// timed here; that they finish with the right result is the test.
TEST(Hostile, LongInputsComplete) {
  const std::size_t n = 200000;

  url::Url u = must_parse("https://h/" + repeat("../", n) + "x");
  EXPECT_EQ(u.pathname(), "/x");

  u = must_parse("https://h/" + repeat("a/../", n));
  EXPECT_EQ(u.pathname(), "/");

  u = must_parse("https://h" + repeat("/", n));
  EXPECT_EQ(u.pathname(), repeat("/", n));

  u = must_parse("file:" + repeat("\\.", n));
  EXPECT_EQ(u.href(), "file:///");

  u = must_parse("https://h/" + repeat("%", n) + "?" + repeat("%", n) + "#" + repeat("%", n));
  EXPECT_EQ(u.pathname(), "/" + repeat("%", n));
  EXPECT_EQ(u.search(), "?" + repeat("%", n));

  EXPECT_FALSE(url::parse("https://" + repeat("%", n) + "/").has_value());

  u = must_parse("https://" + repeat(".", n) + "/");
  EXPECT_EQ(u.hostname(), repeat(".", n));

  u = must_parse("https://" + repeat("\xC3\xA4.", n / 2) + "x/");
  EXPECT_EQ(u.hostname(), repeat("xn--4ca.", n / 2) + "x");

  u = must_parse("https://" + repeat("@", n) + "h/");
  EXPECT_EQ(u.username(), repeat("%40", n - 1));

  u = must_parse("https://" + repeat("a:b@", n) + "h/");
  EXPECT_EQ(u.password(), "b" + repeat("%40a%3Ab", n - 1));

  u = must_parse(repeat(" \t", n) + "https://h/" + repeat("\n", n) + repeat("\x01", n));
  EXPECT_EQ(u.href(), "https://h/");

  u = must_parse("data:" + repeat(" ", n) + "x");
  EXPECT_EQ(u.pathname(), repeat(" ", n) + "x");

  EXPECT_FALSE(url::parse("https://[" + repeat("1:", n) + "]/").has_value());
  EXPECT_FALSE(url::parse("https://1" + repeat(".1", n) + "/").has_value());
  EXPECT_FALSE(url::parse("https://a" + repeat("\xE2\x80\x8C\xCC\x80", n) + "/").has_value());

  u = must_parse(repeat("blob:", n));
  EXPECT_EQ(u.origin(), "null");
}

TEST(Href, ParsesBackToItself) {
  // Serialisations that only read back the same through the parser's care:
  // an empty first path segment without a host, dot segments that look like
  // drive letters, and hosts written in every number form.
  const char* inputs[] = {
      "web+demo:/.//not-a-host/",
      "web+demo:/..//not-a-host/",
      "file:///C|/../../x",
      "file://localhost/C:/x",
      "http://0300.0250.0.1/",
      "http://[::ffff:1.2.3.4]/",
      "sc:\\../",
      "data: a ?b#c",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    url::Url first = must_parse(input);
    url::Url second = must_parse(first.href());
    EXPECT_EQ(second.href(), first.href());
    EXPECT_EQ(second, first);
  }
}

}  // namespace
