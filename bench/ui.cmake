fm_bench(ui_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ui_bench.cpp LIBS platui)
# Under a private Xvfb (the X11 tests' server fixture).
fm_bench(ui_x11_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ui_x11_bench.cpp LIBS platui)
if(TARGET ui_x11_bench)
  target_include_directories(ui_x11_bench PRIVATE ${PROJECT_SOURCE_DIR}/platform/ui/tests)
  # The fixture waits for the window manager through XCB.
  target_link_libraries(ui_x11_bench PkgConfig::PLATUI_X11)
endif()
