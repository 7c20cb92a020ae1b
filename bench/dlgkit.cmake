# The common dialogs: a caption window with a parameter dialog, created at
# "back://" by a service object and shown in this process, until its first
# frame is drawn. Starts the dialog tests' service; built with the tests.
if(FM_BUILD_TESTS)
  fm_bench(dlgkit_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/dlgkit_bench.cpp
    LIBS corelib zdbgtrace platui platgfx platform)
  target_include_directories(dlgkit_bench PRIVATE ${PROJECT_SOURCE_DIR}/dlgkit/include
    ${PROJECT_SOURCE_DIR}/dlgkit/tests ${PROJECT_SOURCE_DIR}/tests/support)
  add_dependencies(dlgkit_bench dlgkit resmanager ResKv remote dlgservicelib dlg_service)
endif()
