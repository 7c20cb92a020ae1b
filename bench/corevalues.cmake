# Copying shared values and archive throughput.
fm_bench(corevalues_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/corevalues_bench.cpp
  LIBS corelib zdbgtrace)
