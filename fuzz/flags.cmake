# The fuzzing build (-DTABULON_FUZZ=ON, clang only): every library, test and module is compiled
# with libFuzzer's coverage hooks on top of AddressSanitizer and UndefinedBehaviorSanitizer (the
# top CMakeLists.txt adds those), so that the targets in fuzz/ see the edges of the code they
# drive. fuzz/run configures it alone; scripts/test builds it with the tests as its sanitizer
# build. The hooks cost little outside a fuzzer: the sanitizer runtime has them do nothing.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzzing build needs clang (CC=clang-19 CXX=clang++-19)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link)
# lld (Debian's lld-19, from scripts/install-deps) links the sanitized tests, modules and fuzz
# targets in about a fifth of the time the system's linker takes.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TABULON_HAVE_LLD)
if(TABULON_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
# libstdc++ 12's std::stable_sort calls its own deprecated get_temporary_buffer, which clang
# reports where the sort is instantiated; the product build (g++) still reports our own uses.
add_compile_options(-Wno-deprecated-declarations)
