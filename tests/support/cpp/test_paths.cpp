#include "tests/support/cpp/test_paths.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

namespace tabulon::testkit {

namespace {

std::filesystem::path testdata_root() {
  const char* named = std::getenv("TABULON_TESTDATA");
  const std::filesystem::path root =
      named != nullptr && *named != '\0' ? named : TABULON_TESTDATA_DIR;
  return root.lexically_normal();
}

}  // namespace

std::filesystem::path source_path(const std::filesystem::path& relative) {
  return std::filesystem::path(TABULON_SOURCE_DIR) / relative;
}

std::filesystem::path testdata_path(const std::filesystem::path& relative) {
  return testdata_root() / relative;
}

std::string missing_suite(const std::filesystem::path& relative) {
  return "missing conformance suite " + relative.generic_string() + ", looked for in " +
         testdata_root().string() + "; set TABULON_TESTDATA to the folder that holds the suites";
}

bool suites_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tabulon::testkit
