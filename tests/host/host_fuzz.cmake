# The host's message handler against a hostile viewer (see tests/fuzz/fuzz_target.cmake).
quennix_fuzz_target(host_message_fuzzer SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/host_message_fuzzer.cpp LINK quennix_host)
