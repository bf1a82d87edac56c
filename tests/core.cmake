# Unit tests of the terminal's rules.
add_executable(test_core test_protocol.cpp test_terminal.cpp test_server_address.cpp test_command_line.cpp
                         test_terminal_settings.cpp)
target_link_libraries(test_core PRIVATE benchpad_core GTest::gtest_main GTest::gmock)
gtest_discover_tests(test_core NO_PRETTY_VALUES PROPERTIES LABELS unit)
