# The input flood benchmark starts its own Xvfb with the tests' fixture.
target_sources(input_flood_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/xvfb_display.cpp)
