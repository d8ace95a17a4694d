# The report end-to-end tests run a real host and viewer (the demo's link) against Xvfb and the
# local signaling server.
target_link_libraries(quennix_telemetry_tests PRIVATE quennix_demo dep::x11)
