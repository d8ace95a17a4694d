# The host session end-to-end tests: the test viewer binding, and the host peer that runs a
# session in a second process for the two-process test.
target_sources(quennix_host_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host_e2e_viewer.cpp
                                          ${CMAKE_CURRENT_SOURCE_DIR}/host_e2e_peer_process.cpp)
target_link_libraries(quennix_host_tests PRIVATE quennix_viewer dep::x11)
target_include_directories(quennix_host_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_executable(quennix_host_e2e_peer ${CMAKE_CURRENT_SOURCE_DIR}/host_e2e_peer.cpp)
target_link_libraries(quennix_host_e2e_peer PRIVATE quennix_host)
target_include_directories(quennix_host_e2e_peer PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_dependencies(quennix_host_tests quennix_host_e2e_peer)
target_compile_definitions(quennix_host_tests PRIVATE QUENNIX_HOST_E2E_PEER="$<TARGET_FILE:quennix_host_e2e_peer>")
