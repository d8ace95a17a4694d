# The viewer core against a hostile host (see tests/fuzz/fuzz_target.cmake).
quennix_fuzz_target(viewer_core_fuzzer SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/viewer_core_fuzzer.cpp LINK quennix_viewer)
