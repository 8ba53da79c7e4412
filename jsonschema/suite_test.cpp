// The official JSON Schema Test Suite, draft 2020-12. Every required case passes, except the
// cases that need a document from outside the schema: those must fail to compile, since
// references are never fetched. The optional cases are counted and printed; those of the
// formats this validator asserts must pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "jsonschema/jsonschema.h"
#include "jsonschema/test_json.h"
#include "tests/support/cpp/test_paths.h"

namespace tabulon::jsonschema {
namespace {

namespace fs = std::filesystem;
using testing::parse_json;

constexpr const char* kSuite = "json-schema-suite/tests/draft2020-12";

// Cases (file, description) whose schema refers to another document: refused at compile.
const std::set<std::pair<std::string, std::string>> kRemoteCases = {
    {"dynamicRef.json", "strict-tree schema, guards against misspelled properties"},
    {"dynamicRef.json", "tests for implementation dynamic anchor and reference link"},
    {"dynamicRef.json", "$ref and $dynamicAnchor are independent of order - $defs first"},
    {"dynamicRef.json", "$ref and $dynamicAnchor are independent of order - $ref first"},
    {"dynamicRef.json", "$ref to $dynamicRef finds detached $dynamicAnchor"},
    {"refRemote.json", "remote ref"},
    {"refRemote.json", "fragment within remote ref"},
    {"refRemote.json", "anchor within remote ref"},
    {"refRemote.json", "ref within remote ref"},
    {"refRemote.json", "base URI change"},
    {"refRemote.json", "base URI change - change folder"},
    {"refRemote.json", "base URI change - change folder in subschema"},
    {"refRemote.json", "root ref in remote ref"},
    {"refRemote.json", "remote ref with ref to defs"},
    {"refRemote.json", "Location-independent identifier in remote ref"},
    {"refRemote.json", "retrieved nested refs resolve relative to their URI not $id"},
    {"refRemote.json", "remote HTTP ref with different $id"},
    {"refRemote.json", "remote HTTP ref with different URN $id"},
    {"refRemote.json", "remote HTTP ref with nested absolute ref"},
    {"refRemote.json", "$ref to $ref finds detached $anchor"},
};

// Tests (file, case, test) where fixing the dialect to 2020-12 gives the other answer: the
// case's "$schema" names a custom meta-schema from outside the document, which is not read.
const std::set<std::tuple<std::string, std::string, std::string>> kDialectFixed = {
    {"vocabulary.json", "schema that uses custom metaschema with with no validation vocabulary",
     "no validation: invalid number, but it still validates"},
};

std::vector<fs::path> json_files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

JsonValue read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return parse_json(text.str());
}

struct Tally {
  int passed = 0;
  int failed = 0;
  std::vector<std::string> failures;
};

// Runs every case of `file`; with `remote` set, listed cases must fail to compile.
Tally run_file(const fs::path& file, const CompileOptions& options, bool strict) {
  Tally t;
  const std::string name = file.filename().string();
  const JsonValue cases = read_file(file);
  for (const JsonValue& c : cases.as_array()) {
    const std::string& description = c.find("description")->as_string();
    const auto compiled = compile(*c.find("schema"), options);
    const bool remote = strict && kRemoteCases.contains({name, description});
    if (remote) {
      if (compiled) {
        ++t.failed;
        t.failures.push_back(name + ": " + description + ": compiled, but refers outside");
      } else {
        ++t.passed;
      }
      continue;
    }
    if (!compiled) {
      const auto n = static_cast<int>(c.find("tests")->as_array().size());
      t.failed += n;
      t.failures.push_back(name + ": " + description + ": " + compiled.error().message);
      continue;
    }
    for (const JsonValue& test : c.find("tests")->as_array()) {
      const std::string& what = test.find("description")->as_string();
      bool expected = test.find("valid")->as_bool();
      if (strict && kDialectFixed.contains({name, description, what})) expected = !expected;
      const auto result = validate(**compiled, *test.find("data"));
      if (result.has_value() == expected) {
        ++t.passed;
      } else {
        ++t.failed;
        t.failures.push_back(name + ": " + description + ": " + what +
                             (result ? std::string(": valid") : ": " + result.error().message));
      }
    }
  }
  return t;
}

TEST(JsonSchemaSuite, RequiredCasesPass) {
  TABULON_CONFORMANCE_SUITE(suite, kSuite);
  int passed = 0;
  for (const fs::path& file : json_files(suite)) {
    const Tally t = run_file(file, {}, true);
    passed += t.passed;
    for (const std::string& f : t.failures) ADD_FAILURE() << f;
  }
  std::cout << "draft2020-12 required: " << passed << " passed\n";
}

TEST(JsonSchemaSuite, OptionalCasesAreCounted) {
  TABULON_CONFORMANCE_SUITE(suite, kSuite);
  int passed = 0, failed = 0;
  for (const fs::path& file : json_files(suite / "optional")) {
    const Tally t = run_file(file, {}, false);
    std::cout << "optional/" << file.filename().string() << ": " << t.passed << " passed, "
              << t.failed << " failed\n";
    for (const std::string& f : t.failures) std::cout << "    " << f << "\n";
    passed += t.passed;
    failed += t.failed;
  }
  std::cout << "draft2020-12 optional: " << passed << " passed, " << failed << " failed\n";
}

TEST(JsonSchemaSuite, AssertedFormatsPass) {
  static const std::set<std::string> kAsserted = {
      "date-time.json", "date.json", "time.json",     "uuid.json",     "email.json",
      "uri.json",       "ipv4.json", "ipv6.json",     "hostname.json", "regex.json",
      "ecmascript-regex.json"};
  TABULON_CONFORMANCE_SUITE(suite, kSuite);
  CompileOptions options;
  options.assert_formats = true;
  int passed = 0, failed = 0;
  for (const fs::path& file : json_files(suite / "optional/format")) {
    const Tally t = run_file(file, options, false);
    const std::string name = file.filename().string();
    std::cout << "optional/format/" << name << ": " << t.passed << " passed, " << t.failed
              << " failed\n";
    passed += t.passed;
    failed += t.failed;
    if (kAsserted.contains(name)) {
      for (const std::string& f : t.failures) ADD_FAILURE() << f;
    }
  }
  std::cout << "draft2020-12 optional/format: " << passed << " passed, " << failed << " failed\n";
}

}  // namespace
}  // namespace tabulon::jsonschema
