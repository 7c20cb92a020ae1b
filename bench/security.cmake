# The administrator password's check: one scrypt derivation of the stored
# value's cost, against the protected registry key.
fm_bench(security_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/security_bench.cpp
  LIBS security_core corelib zdbgtrace platform)
target_include_directories(security_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
add_dependencies(security_bench cryptkit)
