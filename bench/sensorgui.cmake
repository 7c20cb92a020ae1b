# The verification dialog in the caption window on the real clock: from a
# finger image arriving at the sensor to the dialog knowing the match's
# result, beyond the matcher's own time.
fm_bench(sensorgui_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sensorgui_bench.cpp
  LIBS sensorgui_core corelib zdbgtrace platui platgfx platform)
target_include_directories(sensorgui_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
add_dependencies(sensorgui_bench resmanager sensorres dlgkit)
