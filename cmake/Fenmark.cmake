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
# Each test gets a fresh data root from the fmtest support library. The
# shared data is ../shared beside the project unless FM_SHARED_DIR is set
# where ctest runs (an empty folder hides it: tests that need it skip).
# Checks run in a copy of a test program (FMTEST_CHILD_TEST) are not listed.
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
               ENVIRONMENT "FM_DEFAULT_SHARED_DIR=${PROJECT_SOURCE_DIR}/../shared;FM_BIN_DIR=${FM_BIN_DIR}")
endfunction()

# fm_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program.
function(fm_bench name)
  if(NOT FM_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  fm_program(${name} SOURCES ${A_SOURCES} LIBS ${A_LIBS} benchmark::benchmark)
endfunction()

# fm_test_folder(<prefix> LIBS ...): the tests of the calling folder, all
# linked with LIBS: tests/test_<x>.cpp -> test program <prefix>_<x>_test,
# tests/helpers/<n>.cpp -> program <n> (children the tests start),
# tests/libs/<n>.cpp -> <n>.so (libraries the tests load).
function(fm_test_folder prefix)
  if(NOT FM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/test_*.cpp)
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    string(REGEX REPLACE "^test_" "" n ${n})
    fm_test(${prefix}_${n}_test SOURCES ${t} LIBS ${A_LIBS})
  endforeach()
  file(GLOB helpers CONFIGURE_DEPENDS ${dir}/helpers/*.cpp)
  foreach(h ${helpers})
    get_filename_component(n ${h} NAME_WE)
    fm_program(${n} SOURCES ${h} LIBS ${A_LIBS})
  endforeach()
  file(GLOB libs CONFIGURE_DEPENDS ${dir}/libs/*.cpp)
  foreach(l ${libs})
    get_filename_component(n ${l} NAME_WE)
    fm_shared_library(${n} SOURCES ${l} LIBS ${A_LIBS})
  endforeach()
endfunction()
