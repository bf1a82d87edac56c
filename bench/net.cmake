# Network layer benchmarks: reader throughput against a plain recv loop, connect plus login.
target_sources(benchpad_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/bench_net.cpp)
target_link_libraries(benchpad_bench PRIVATE benchpad_net benchpad_loopback)
