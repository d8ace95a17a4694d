# quennix_fuzz_target(name SOURCE file LINK libraries...): one fuzz target and its kept inputs
# (tests/fuzz/inputs/<name>/, every file a regression input). With clang it is a libFuzzer
# executable: ctest replays the inputs, then runs a short search from a fixed seed, bounded in
# runs and time. Other compilers get the same entry point behind a small main that replays the
# inputs, so they run in every build and under every sanitizer.
set(QUENNIX_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
add_custom_target(quennix_fuzzers)

function(quennix_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE" "LINK" ${ARGN})
  file(GLOB inputs CONFIGURE_DEPENDS ${QUENNIX_FUZZ_DIR}/inputs/${name}/*)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${ARG_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set(seeds "")
    if(inputs)
      list(JOIN inputs "," joined)
      set(seeds "-seed_inputs=${joined}")
    endif()
    add_test(NAME ${name}_search COMMAND ${name} -runs=30000 -seed=1 -max_total_time=30 -timeout=10 -malloc_limit_mb=256
                                          ${seeds})
    set_tests_properties(${name}_search PROPERTIES LABELS fuzz TIMEOUT 120)
  else()
    add_executable(${name} ${ARG_SOURCE} ${QUENNIX_FUZZ_DIR}/fuzz_replay_main.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  add_dependencies(quennix_fuzzers ${name})
  if(inputs)
    add_test(NAME ${name}_inputs COMMAND ${name} ${inputs})
    # No handler needs a quarter of a gigabyte at once: a larger allocation is a fault found.
    set_tests_properties(${name}_inputs PROPERTIES LABELS fuzz
                         ENVIRONMENT "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1")
  endif()
endfunction()
