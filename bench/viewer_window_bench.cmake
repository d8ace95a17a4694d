# The viewer-window benchmark runs real `quennix` processes (and TigerVNC's, when installed) on
# its own Xvfb screens with the two-process tests' helpers.
target_sources(viewer_window_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/app/quennix_process.cpp)
target_link_libraries(viewer_window_bench PRIVATE quennix_test_support dep::x11)
add_dependencies(viewer_window_bench quennix)
target_compile_definitions(viewer_window_bench PRIVATE QUENNIX_APP_BINARY="$<TARGET_FILE:quennix>"
                           QUENNIX_APP_DIR="$<TARGET_FILE_DIR:quennix>")
