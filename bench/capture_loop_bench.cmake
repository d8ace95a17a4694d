# The capture-loop benchmark starts its own Xvfb with the tests' fixture.
target_sources(capture_loop_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/xvfb_display.cpp)
target_link_libraries(capture_loop_bench PRIVATE dep::x11)
