# Network layer tests: framing without sockets, and the connection against scripted servers on
# the loopback interface.
add_executable(test_net
  ${CMAKE_CURRENT_LIST_DIR}/test_framing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_connection.cpp
)
target_link_libraries(test_net PRIVATE benchpad_net GTest::gtest_main Threads::Threads)
gtest_discover_tests(test_net NO_PRETTY_VALUES PROPERTIES LABELS net TIMEOUT 60)
