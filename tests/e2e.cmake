# The terminal's logic and connection against the real scoring server.
if(TARGET benchpad_server_core)
  add_executable(test_end_to_end test_end_to_end.cpp)
  target_include_directories(test_end_to_end PRIVATE ${PROJECT_SOURCE_DIR}/server/tests)
  target_link_libraries(test_end_to_end PRIVATE benchpad_core benchpad_net benchpad_server_core
                                                 benchpad_loopback GTest::gtest_main)
  gtest_discover_tests(test_end_to_end NO_PRETTY_VALUES PROPERTIES LABELS net DISCOVERY_TIMEOUT 30)
endif()
