# Verification from a finger image arriving at the simulated sensor to the
# device's result, against a set of 10 fingers: in one process, and with the
# device in a service process (the tests' service, started by the benchmark)
# and the dialogs here. Needs the test plug-ins, built with the tests.
if(FM_BUILD_TESTS)
  fm_bench(sensordev_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sensordev_bench.cpp
    LIBS sensorsim config_faces corelib zdbgtrace platform platui)
  target_include_directories(sensordev_bench PRIVATE ${PROJECT_SOURCE_DIR}/sensordev/include
    ${PROJECT_SOURCE_DIR}/dlgkit/include
    ${PROJECT_SOURCE_DIR}/sensordev/tests ${PROJECT_SOURCE_DIR}/sensordev/tests/helpers
    ${PROJECT_SOURCE_DIR}/tests/support
    ${PROJECT_SOURCE_DIR}/matchalg/include)
  add_dependencies(sensordev_bench sensordev config matchalg sensor sensordev_testlib remote dlgkit resmanager
    ResKv sensordev_service)
endif()
