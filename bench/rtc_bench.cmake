# The data-channel benchmark runs its far peer as a second process: itself with --peer.
if(TARGET rtc_datachannel_bench)
  target_sources(rtc_datachannel_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/rtc/rtc_peer.cpp
                 ${PROJECT_SOURCE_DIR}/tests/rtc/child_process.cpp)
  target_include_directories(rtc_datachannel_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/rtc)
endif()
