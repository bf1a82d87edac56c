# Throughput of the local scoring server; included from bench/CMakeLists.txt.
add_executable(benchpad_server_bench ${CMAKE_CURRENT_LIST_DIR}/server_bench.cpp)
target_link_libraries(benchpad_server_bench PRIVATE benchpad_server_lib benchpad_loopback
                                                    benchmark::benchmark_main)

# Results, ranking and exports of a large contest from its stored table.
add_executable(benchpad_results_bench ${CMAKE_CURRENT_LIST_DIR}/results_bench.cpp)
target_link_libraries(benchpad_results_bench PRIVATE benchpad_server_lib benchmark::benchmark_main)

# One results-board update, small and large contest, against the results engine alone.
add_executable(benchpad_board_bench ${CMAKE_CURRENT_LIST_DIR}/board_bench.cpp)
target_link_libraries(benchpad_board_bench PRIVATE benchpad_board_lib benchmark::benchmark_main)
