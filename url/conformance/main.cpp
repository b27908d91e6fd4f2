// url-conformance FILE...: runs the URL parser over files of URL test cases
// (a JSON array; strings are comments, objects are cases) and reports every
// case whose result differs from the expected one.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

using nlohmann::json;

// The cases come from a JavaScript world, where a lone surrogate in a string
// turns into U+FFFD before it reaches a URL parser. The JSON reader refuses
// lone surrogates, so they are replaced in the text before reading it.
std::string replace_lone_surrogates(const std::string& text) {
  auto escape_at = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      char c = text[k];
      int d = (c >= '0' && c <= '9') ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      ++i;
      continue;
    }
    int unit = escape_at(i);
    if (unit < 0) {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int next = escape_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
      out += "\\uFFFD";
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
    } else {
      out.append(text, i, 6);
    }
    i += 6;
  }
  return out;
}

std::string json_text(const std::string& s) {
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

struct Getter {
  const char* name;
  std::string (*get)(const url::Url&);
};

const Getter GETTERS[] = {
    {"href", [](const url::Url& u) { return u.href(); }},
    {"protocol", [](const url::Url& u) { return u.protocol(); }},
    {"username", [](const url::Url& u) { return u.username(); }},
    {"password", [](const url::Url& u) { return u.password(); }},
    {"host", [](const url::Url& u) { return u.host(); }},
    {"hostname", [](const url::Url& u) { return u.hostname(); }},
    {"port", [](const url::Url& u) { return u.port(); }},
    {"pathname", [](const url::Url& u) { return u.pathname(); }},
    {"search", [](const url::Url& u) { return u.search(); }},
    {"hash", [](const url::Url& u) { return u.hash(); }},
    {"origin", [](const url::Url& u) { return u.origin(); }},
};

// Checks one case; returns the lines describing the differences, empty when
// the case passes.
std::vector<std::string> check_case(const json& test) {
  std::vector<std::string> problems;
  if (!test.contains("input") || !test["input"].is_string()) {
    problems.push_back("case without a string \"input\"");
    return problems;
  }
  const std::string input = test["input"].get<std::string>();

  std::optional<url::Url> base;
  bool base_failed = false;
  if (test.contains("base") && test["base"].is_string()) {
    base = url::parse(test["base"].get<std::string>());
    base_failed = !base;
  }
  std::optional<url::Url> result;
  if (!base_failed) result = url::parse(input, base ? &*base : nullptr);

  const bool expect_failure = test.value("failure", false);
  if (expect_failure) {
    if (result) problems.push_back("expected failure, got " + json_text(result->href()));
    return problems;
  }
  if (!result) {
    problems.push_back(base_failed ? "expected success, but the base failed to parse"
                                   : "expected success, got failure");
    return problems;
  }
  for (const Getter& g : GETTERS) {
    if (!test.contains(g.name) || !test[g.name].is_string()) continue;
    std::string expected = test[g.name].get<std::string>();
    std::string actual = g.get(*result);
    if (expected != actual) {
      problems.push_back(std::string(g.name) + ": expected " + json_text(expected) + ", got " +
                         json_text(actual));
    }
  }
  return problems;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: url-conformance FILE...\n";
    return 2;
  }
  long passed = 0;
  long failed = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::cerr << argv[i] << ": cannot open\n";
      return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    json cases = json::parse(replace_lone_surrogates(text.str()), nullptr, false);
    if (cases.is_discarded() || !cases.is_array()) {
      std::cerr << argv[i] << ": not a JSON array of test cases\n";
      return 2;
    }
    for (const json& test : cases) {
      if (!test.is_object()) continue;
      std::vector<std::string> problems = check_case(test);
      if (problems.empty()) {
        ++passed;
        continue;
      }
      ++failed;
      std::cout << "FAIL input " << json_text(test.value("input", std::string()));
      if (test.contains("base") && test["base"].is_string())
        std::cout << " base " << json_text(test["base"].get<std::string>());
      std::cout << '\n';
      for (const std::string& p : problems) std::cout << "  " << p << '\n';
    }
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}
