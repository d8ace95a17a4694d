# The renderer benchmark draws into a window on its own Xvfb with Mesa.
target_sources(render_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/xvfb_display.cpp)
