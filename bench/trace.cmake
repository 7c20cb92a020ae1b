fm_bench(trace_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/trace_bench.cpp LIBS zdbgtrace)
