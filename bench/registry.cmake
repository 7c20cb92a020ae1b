# Registry store: the cached read that the trace does on every call.
fm_bench(registry_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_bench.cpp LIBS platform platform_testhooks)
