# `cmake --install` and the installed desktop entry (a shell test: it installs this build into a
# folder of its own).
add_test(NAME InstalledDesktopProgram COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${PROJECT_BINARY_DIR})
set_tests_properties(InstalledDesktopProgram PROPERTIES TIMEOUT 120)
