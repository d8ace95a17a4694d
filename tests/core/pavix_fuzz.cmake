# libFuzzer target for the cell decoder, only where the compiler is clang. The codec sources are
# compiled into it directly so that they carry the fuzzer's coverage instrumentation.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  file(GLOB pavix_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/core/pavix/pavix_*.cpp)
  add_executable(pavix_decoder_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/pavix/pavix_decoder_fuzzer.cpp ${pavix_sources})
  target_include_directories(pavix_decoder_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(pavix_decoder_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(pavix_decoder_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(pavix_decoder_fuzzer PRIVATE dep::zstd dep::lz4 dep::xxhash)
  # A bounded run: a fixed number of inputs from a fixed seed.
  add_test(NAME PavixDecoderFuzzer COMMAND pavix_decoder_fuzzer -runs=200000 -seed=1)
endif()
