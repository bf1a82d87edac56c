# Window tests on the offscreen platform; they share the one display, so they run serially.
if(TARGET benchpad_ui)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(test_ui test_window.cpp test_startup.cpp)
  target_link_libraries(test_ui PRIVATE benchpad_ui benchpad_net benchpad_loopback Qt6::Test GTest::gtest)
  gtest_discover_tests(test_ui NO_PRETTY_VALUES PROPERTIES LABELS ui RUN_SERIAL TRUE
                       ENVIRONMENT QT_QPA_PLATFORM=offscreen DISCOVERY_TIMEOUT 30)
endif()
