# Tests of the local scoring server; included from tests/CMakeLists.txt after GoogleTest.
add_executable(benchpad_server_tests
  ${CMAKE_CURRENT_LIST_DIR}/console_writer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csv_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decimal_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/judge_lines_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/results_server_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/results_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/roster_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/score_store_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/judge_addresses_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_process_test.cpp
)
cmake_path(ABSOLUTE_PATH CMAKE_CURRENT_LIST_DIR NORMALIZE OUTPUT_VARIABLE benchpad_server_tests_dir)
cmake_path(APPEND benchpad_server_tests_dir .. .. examples demo-roster.txt
           OUTPUT_VARIABLE benchpad_demo_roster)
cmake_path(NORMAL_PATH benchpad_demo_roster)
target_compile_definitions(benchpad_server_tests PRIVATE
  BENCHPAD_DEMO_ROSTER="${benchpad_demo_roster}"
  BENCHPAD_SERVER_FIXTURES="${benchpad_server_tests_dir}/fixtures"
  BENCHPAD_SERVER_PROGRAM="$<TARGET_FILE:benchpad-server>"
)
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(benchpad_server_tests PRIVATE benchpad_server_lib benchpad_board_lib
                      benchpad_loopback nlohmann_json::nlohmann_json PkgConfig::HTTPLIB
                      GTest::gtest_main)
add_dependencies(benchpad_server_tests benchpad-server)
# Cases are named by their name generators; the values themselves hold bytes that make poor names.
gtest_discover_tests(benchpad_server_tests
  NO_PRETTY_VALUES
  PROPERTIES LABELS server
  DISCOVERY_TIMEOUT 30
)

# The board in a real browser: headless Chromium driven by Selenium against the real program.
# Debian's python3 holds python3-selenium, whichever python3 comes first on the PATH.
find_program(BENCHPAD_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT BENCHPAD_SYSTEM_PYTHON)
  find_program(BENCHPAD_SYSTEM_PYTHON NAMES python3 REQUIRED)
endif()
add_test(NAME board.browser
  COMMAND ${BENCHPAD_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/browser/board_browser_test.py
          --server $<TARGET_FILE:benchpad-server>
          --screenshots ${CMAKE_BINARY_DIR}/board-screenshots)
set_tests_properties(board.browser PROPERTIES
  LABELS board
  SKIP_RETURN_CODE 77
  TIMEOUT 120
  # One browser at a time: it is heavy for a small machine.
  RUN_SERIAL TRUE)
