# Remote calls over the local transport: empty round trip, calls per second
# on one conversation, and a call carrying 64 KB. Starts remote_service.
# Needs the test plug-in and child program, built with the tests.
if(FM_BUILD_TESTS)
  fm_bench(remote_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_bench.cpp LIBS corelib zdbgtrace)
  target_include_directories(remote_bench PRIVATE ${PROJECT_SOURCE_DIR}/suite/remote/tests)
  add_dependencies(remote_bench remote remotetestlib remote_service)
endif()
