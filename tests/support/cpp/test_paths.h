// Where the C++ tests find their files. The directories are compiled into test_paths.cpp alone,
// so every other test object is the same wherever the checkout lies and the compiler cache
// serves it to any checkout.
#pragma once

#include <filesystem>
#include <string>

namespace tabulon::testkit {

// <checkout>/<relative>: fixtures and support files kept with the sources.
std::filesystem::path source_path(const std::filesystem::path& relative);

// <checkout>/../shared/testdata/<relative>: the public test suites shared beside the checkout.
std::filesystem::path testdata_path(const std::filesystem::path& relative);

// The whole content of a file ("" when it cannot be read; the test's checks then fail).
std::string read_file(const std::filesystem::path& path);

}  // namespace tabulon::testkit
