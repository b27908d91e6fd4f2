// Parses any bytes, alone or against one of a few bases, and serialises the
// result. Nothing may crash, and a serialisation must parse back to the same
// record and the same serialisation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

const char* const BASES[] = {
    "https://user:pass@example.org:8080/a/b/c?q=1#f",
    "file:///C:/dir/file.txt",
    "file://host/share/x",
    "data:text/plain,opaque?q#f",
    "web+demo://h/p/q?x",
    "web+demo:/p/q",
};

void check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "%s for input of %zu bytes\n", what, input.size());
  std::abort();
}

void exercise(const url::Url& u) {
  // Every getter, for whatever they might trip over.
  std::size_t total = u.protocol().size() + u.username().size() + u.password().size() +
                      u.host().size() + u.hostname().size() + u.port().size() +
                      u.pathname().size() + u.search().size() + u.hash().size() +
                      u.origin().size();
  (void)total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the base, the rest is the input.
  const std::size_t choice = data[0] % (std::size(BASES) + 1);
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::optional<url::Url> base;
  if (choice < std::size(BASES)) {
    base = url::parse(BASES[choice]);
    check(base.has_value(), "a fixed base failed to parse", input);
  }
  std::optional<url::Url> u = url::parse(input, base ? &*base : nullptr);
  if (!u) return 0;
  exercise(*u);

  const std::string href = u->href();
  std::optional<url::Url> again = url::parse(href);
  check(again.has_value(), "a serialisation failed to parse", input);
  check(again->href() == href, "a serialisation parsed to another serialisation", input);
  check(*again == *u, "a serialisation parsed to another record", input);
  check(url::hosts_equal(*again, *u), "a serialisation parsed to another host", input);
  return 0;
}
