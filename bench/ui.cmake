# Window start-up and idle cost, measured as whole processes against a bare Qt window.
if(TARGET benchpad_ui)
  add_executable(bench_window bench_window.cpp)
  target_link_libraries(bench_window PRIVATE benchpad_ui benchpad_net)
endif()
