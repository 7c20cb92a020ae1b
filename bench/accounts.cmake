fm_bench(accounts_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/accounts_bench.cpp LIBS platacct)
