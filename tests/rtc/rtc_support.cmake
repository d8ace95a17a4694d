# Fixtures shared by the network layer's tests and its two-process helpers.
add_library(quennix_rtc_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/loopback_pair.cpp)
target_link_libraries(quennix_rtc_test_support PUBLIC quennix_rtc)
target_include_directories(quennix_rtc_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quennix_rtc_tests PRIVATE quennix_rtc_test_support)
