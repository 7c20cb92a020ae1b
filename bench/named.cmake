fm_bench(named_mutex_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/named_mutex_bench.cpp LIBS platform)
