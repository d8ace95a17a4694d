# The video-layer benchmark runs the host in the two-process tests' helper, with their viewer.
if(TARGET quennix_host_e2e_peer)
  target_sources(video_layer_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/host/host_e2e_viewer.cpp
                                           ${PROJECT_SOURCE_DIR}/tests/host/host_e2e_peer_process.cpp)
  target_link_libraries(video_layer_bench PRIVATE quennix_test_support dep::x11)
  target_compile_definitions(video_layer_bench PRIVATE QUENNIX_HOST_E2E_PEER="$<TARGET_FILE:quennix_host_e2e_peer>")
  add_dependencies(video_layer_bench quennix_host_e2e_peer)
else()
  set_target_properties(video_layer_bench PROPERTIES EXCLUDE_FROM_ALL TRUE)  # needs the tests' helper
endif()
