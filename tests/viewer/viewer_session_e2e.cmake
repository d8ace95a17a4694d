# The end-to-end tests run the demo's host-and-viewer link against a real Xvfb and the local
# signaling server.
target_link_libraries(quennix_viewer_tests PRIVATE quennix_demo quennix_host dep::x11)
