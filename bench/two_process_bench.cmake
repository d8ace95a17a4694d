# Benchmarks that run the host in the two-process tests' helper (quennix_host_e2e_peer) with the
# tests' viewer, and drive their own Xvfb with the tests' fixtures.
if(NOT TARGET quennix_host_e2e_peer)
  add_executable(quennix_host_e2e_peer ${PROJECT_SOURCE_DIR}/tests/host/host_e2e_peer.cpp)
  target_link_libraries(quennix_host_e2e_peer PRIVATE quennix_host)
  target_include_directories(quennix_host_e2e_peer PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
foreach(bench scripted_work_bench video_layer_bench motion_start_bench static_desktop_bench)
  target_sources(${bench} PRIVATE ${PROJECT_SOURCE_DIR}/tests/host/host_e2e_viewer.cpp
                 ${PROJECT_SOURCE_DIR}/tests/host/host_e2e_peer_process.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/xvfb_display.cpp ${PROJECT_SOURCE_DIR}/tests/support/net_helpers.cpp)
  target_link_libraries(${bench} PRIVATE quennix_demo dep::x11)
  add_dependencies(${bench} quennix_host_e2e_peer)
  if(bench STREQUAL "scripted_work_bench")  # the tests' shaping relay and child processes
    target_sources(${bench} PRIVATE ${PROJECT_SOURCE_DIR}/tests/rtc/lossy_udp_relay.cpp
                   ${PROJECT_SOURCE_DIR}/tests/rtc/child_process.cpp)
    target_include_directories(${bench} PRIVATE ${PROJECT_SOURCE_DIR}/tests/rtc)
  endif()
  target_compile_definitions(${bench} PRIVATE QUENNIX_HOST_E2E_PEER="$<TARGET_FILE:quennix_host_e2e_peer>")
endforeach()
