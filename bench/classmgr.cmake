# Class manager: creation in this process, and the start of a process that
# registers a plug-in directory already listed in the shared area. Uses the
# test plug-in cm_one.so and the program cm_child of the corelib tests.
fm_bench(classmgr_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/classmgr_bench.cpp LIBS corelib zdbgtrace)
if(FM_BUILD_TESTS)
  add_dependencies(classmgr_bench cm_one cm_child)
endif()
