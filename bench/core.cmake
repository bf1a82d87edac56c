target_sources(benchpad_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/bench_core.cpp)
target_link_libraries(benchpad_bench PRIVATE benchpad_core)
