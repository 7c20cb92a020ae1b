# Image to minutiae of the fingerprint pipeline.
fm_bench(imagepipe_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/imagepipe_bench.cpp LIBS matchalg_core fpgenlib)
target_compile_definitions(imagepipe_bench PRIVATE FM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
