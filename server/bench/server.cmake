# Throughput of the local scoring server; included from bench/CMakeLists.txt.
add_executable(benchpad_server_bench ${CMAKE_CURRENT_LIST_DIR}/server_bench.cpp)
target_link_libraries(benchpad_server_bench PRIVATE benchpad_server_lib benchpad_loopback
                                                    benchmark::benchmark_main)
