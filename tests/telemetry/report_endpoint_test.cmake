# The local signaling server's report endpoint against awkward senders (a Python test speaking to the real server).
add_test(NAME ReportEndpointAwkwardSenders
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/report_endpoint_test.py)
set_tests_properties(ReportEndpointAwkwardSenders PROPERTIES TIMEOUT 300)
