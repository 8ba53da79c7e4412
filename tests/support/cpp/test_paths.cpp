#include "tests/support/cpp/test_paths.h"

#include <fstream>
#include <iterator>

namespace tabulon::testkit {

std::filesystem::path source_path(const std::filesystem::path& relative) {
  return std::filesystem::path(TABULON_SOURCE_DIR) / relative;
}

std::filesystem::path testdata_path(const std::filesystem::path& relative) {
  return std::filesystem::path(TABULON_TESTDATA_DIR) / relative;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tabulon::testkit
