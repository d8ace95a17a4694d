# The signaling client against a hostile server (see tests/fuzz/fuzz_target.cmake).
quennix_fuzz_target(signaling_message_fuzzer SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/signaling_message_fuzzer.cpp
                    LINK quennix_signaling)
