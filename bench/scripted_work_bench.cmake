# The scripted-work benchmark runs the host in the two-process tests' helper and drives its own
# Xvfb with the tests' fixtures.
target_sources(scripted_work_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/host/host_e2e_viewer.cpp
               ${PROJECT_SOURCE_DIR}/tests/support/xvfb_display.cpp ${PROJECT_SOURCE_DIR}/tests/support/net_helpers.cpp)
target_link_libraries(scripted_work_bench PRIVATE dep::x11)
if(NOT TARGET quennix_host_e2e_peer)
  add_executable(quennix_host_e2e_peer ${PROJECT_SOURCE_DIR}/tests/host/host_e2e_peer.cpp)
  target_link_libraries(quennix_host_e2e_peer PRIVATE quennix_host)
  target_include_directories(quennix_host_e2e_peer PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
add_dependencies(scripted_work_bench quennix_host_e2e_peer)
target_compile_definitions(scripted_work_bench PRIVATE QUENNIX_HOST_E2E_PEER="$<TARGET_FILE:quennix_host_e2e_peer>")
target_link_libraries(scripted_work_bench PRIVATE quennix_demo)
