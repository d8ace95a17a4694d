# The latency benchmark runs the demo's host-and-viewer link.
target_link_libraries(glass_to_glass_bench PRIVATE quennix_demo)
