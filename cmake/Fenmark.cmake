# Build rules shared by every deliverable.

add_compile_options(-Wall -Wextra)

# fm_shared_library(<name> SOURCES ... [LIBS ...])
# A deliverable or plug-in: <name>.so without "lib", only its API exported,
# its own globals kept private (-fno-gnu-unique, -Bsymbolic), siblings found
# through RUNPATH $ORIGIN. Sources see <NAME>_BUILD while building the library.
function(fm_shared_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  string(TOUPPER ${name} upper)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN"
    SKIP_BUILD_RPATH OFF)
  target_compile_definitions(${name} PRIVATE ${upper}_BUILD)
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--enable-new-dtags -Wl,--no-undefined)
  if(A_LIBS)
    target_link_libraries(${name} ${A_LIBS})
  endif()
endfunction()

# fm_program(<name> SOURCES ... [LIBS ...]): a program beside the libraries.
function(fm_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  target_link_options(${name} PRIVATE -Wl,--enable-new-dtags)
  if(A_LIBS)
    target_link_libraries(${name} ${A_LIBS})
  endif()
endfunction()

# fm_test(<name> SOURCES ... [LIBS ...]): a GoogleTest program run by CTest.
# Each test gets a fresh data root from the fmtest support library.
function(fm_test name)
  if(NOT FM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  fm_program(${name} SOURCES ${A_SOURCES} LIBS ${A_LIBS} fmtest GTest::gtest)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT "FM_SHARED_DIR=${PROJECT_SOURCE_DIR}/../shared;FM_BIN_DIR=${FM_BIN_DIR}")
endfunction()

# fm_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program.
function(fm_bench name)
  if(NOT FM_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  fm_program(${name} SOURCES ${A_SOURCES} LIBS ${A_LIBS} benchmark::benchmark)
endfunction()
