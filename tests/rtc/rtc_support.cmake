# Fixtures shared by the network layer's tests, and the far-side peer they start as a process.
add_library(quennix_rtc_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/loopback_pair.cpp
            ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp ${CMAKE_CURRENT_LIST_DIR}/rtc_peer.cpp
            ${CMAKE_CURRENT_LIST_DIR}/lossy_udp_relay.cpp ${CMAKE_CURRENT_LIST_DIR}/coturn_server.cpp)
target_link_libraries(quennix_rtc_test_support PUBLIC quennix_rtc)
target_include_directories(quennix_rtc_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_executable(quennix_rtc_peer ${CMAKE_CURRENT_LIST_DIR}/rtc_peer_main.cpp)
target_link_libraries(quennix_rtc_peer PRIVATE quennix_rtc_test_support)

target_link_libraries(quennix_rtc_tests PRIVATE quennix_rtc_test_support)
add_dependencies(quennix_rtc_tests quennix_rtc_peer)
target_compile_definitions(quennix_rtc_tests PRIVATE QUENNIX_RTC_PEER="$<TARGET_FILE:quennix_rtc_peer>"
                           QUENNIX_AIORTC_PEER="${CMAKE_CURRENT_LIST_DIR}/aiortc_peer.py")
