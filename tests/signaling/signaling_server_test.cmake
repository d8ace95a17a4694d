# The local signaling server against hostile clients (a Python test speaking to the real server).
add_test(NAME SignalingServerHostileClients
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/signaling_server_test.py)
set_tests_properties(SignalingServerHostileClients PROPERTIES TIMEOUT 300)

# Its report endpoint against awkward senders.
add_test(NAME ReportEndpointAwkwardSenders
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/report_endpoint_test.py)
set_tests_properties(ReportEndpointAwkwardSenders PROPERTIES TIMEOUT 300)
