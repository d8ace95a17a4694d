# The in-process fixture of the application tests, and the executable the two-process tests run.
target_sources(quennix_app_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app_fixture.cpp ${CMAKE_CURRENT_LIST_DIR}/quennix_process.cpp
               ${CMAKE_CURRENT_LIST_DIR}/x_desktop.cpp ${CMAKE_CURRENT_LIST_DIR}/managed_desktop.cpp)
target_compile_definitions(quennix_app_tests PRIVATE QUENNIX_APP_BINARY="$<TARGET_FILE:quennix>"
                           QUENNIX_DEMO_BINARY="$<TARGET_FILE:quennix-demo>")
add_dependencies(quennix_app_tests quennix quennix-demo)
