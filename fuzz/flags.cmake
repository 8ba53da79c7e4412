# The fuzzing build (-DTABULON_FUZZ=ON, clang only): every library is compiled with libFuzzer's
# coverage hooks under AddressSanitizer and UndefinedBehaviorSanitizer, so that the targets in
# fuzz/ see the edges of the code they drive. fuzz/run configures and builds it.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzzing build needs clang (CC=clang-19 CXX=clang++-19)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
# libstdc++ 12's std::stable_sort calls its own deprecated get_temporary_buffer, which clang
# reports where the sort is instantiated; the product build (g++) still reports our own uses.
add_compile_options(-Wno-deprecated-declarations)
