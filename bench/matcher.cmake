# Matching speed: one-to-one, from stored template bytes, one-to-many.
fm_bench(matcher_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/matcher_bench.cpp
  LIBS matchalg_core corelib fpgenlib)
target_compile_definitions(matcher_bench PRIVATE FM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  FM_GALLERY_CACHE="${CMAKE_CURRENT_BINARY_DIR}/matcher_bench_gallery.bin")
