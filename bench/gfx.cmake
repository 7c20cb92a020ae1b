# Drawing: text layout and output, raster operations, and the skinned
# background a dialog paints on every erase.
fm_bench(gfx_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gfx_bench.cpp LIBS corelib zdbgtrace)
