# The peer-connection set-up tests drive real connections with the network layer's fixtures.
target_link_libraries(quennix_core_tests PRIVATE quennix_rtc_test_support)
