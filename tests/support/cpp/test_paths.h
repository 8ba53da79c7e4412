// Where the C++ tests find their files. The directories are compiled into test_paths.cpp alone,
// so every other test object is the same wherever the checkout lies and the compiler cache
// serves it to any checkout.
#pragma once

#include <filesystem>
#include <string>

namespace tabulon::testkit {

// <checkout>/<relative>: fixtures and support files kept with the sources.
std::filesystem::path source_path(const std::filesystem::path& relative);

// <test data>/<relative>: the public conformance suites, read from the folder that the
// environment variable TABULON_TESTDATA names, else from <checkout>/../shared/testdata (beside
// the developers' and CI's checkouts, not beside a clone of the repository alone).
std::filesystem::path testdata_path(const std::filesystem::path& relative);

// The one line a test reports when the suite at `relative` is missing: the suite, where it was
// looked for, and the variable that points elsewhere.
std::string missing_suite(const std::filesystem::path& relative);

// Whether a missing suite fails its tests rather than skipping them: under CI=true, which
// always has the suites.
bool suites_required();

// The whole content of a file ("" when it cannot be read; the test's checks then fail).
std::string read_file(const std::filesystem::path& path);

}  // namespace tabulon::testkit

// In a test body: declares `name`, the folder of the conformance suite at `relative` under the
// test data; when that folder is missing, skips the test with missing_suite()'s line, or fails
// it when suites_required().
#define TABULON_CONFORMANCE_SUITE(name, relative)                                  \
  const std::filesystem::path name = ::tabulon::testkit::testdata_path(relative);  \
  if (!std::filesystem::is_directory(name)) {                                      \
    if (::tabulon::testkit::suites_required()) {                                   \
      FAIL() << ::tabulon::testkit::missing_suite(relative);                       \
    }                                                                              \
    GTEST_SKIP() << ::tabulon::testkit::missing_suite(relative);                   \
  }
