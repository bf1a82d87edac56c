# The terminal program itself, started as a person or a desktop would.
if(TARGET benchpad)
  add_executable(test_program test_program.cpp)
  target_link_libraries(test_program PRIVATE GTest::gtest_main)
  target_compile_definitions(test_program PRIVATE BENCHPAD_PROGRAM="$<TARGET_FILE:benchpad>"
                                                  BENCHPAD_VERSION="${PROJECT_VERSION}")
  add_dependencies(test_program benchpad)
  gtest_discover_tests(test_program PROPERTIES LABELS ui DISCOVERY_TIMEOUT 30)
endif()
