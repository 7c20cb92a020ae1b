# Build rules shared by every deliverable.

add_compile_options(-Wall -Wextra)
# CI turns warnings into errors (make check WERROR=ON); off for users, whose
# newer compilers may warn about things ours does not.
if(FM_WERROR)
  add_compile_options(-Werror)
endif()

# Where a target goes follows from where its sources are. Anything built from
# a tests/ or fuzz/ folder (test programs, the children they start, the
# plug-ins they load) lands in FM_TEST_BIN_DIR, anything from bench/ in
# FM_BENCH_BIN_DIR; neither is installed. Everything else is part of the
# suite: built into FM_BIN_DIR (programs and libraries together, so the build
# tree runs as it is) and installed, programs into the bin folder, libraries
# and plug-ins into the suite's own library folder FM_INSTALL_LIBDIR.
function(_fm_kind out)
  set(kind suite)
  foreach(s ${ARGN})
    get_filename_component(abs ${s} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    if(rel MATCHES "^(.*/)?(tests|fuzz)/")
      set(kind test)
      break()
    elseif(rel MATCHES "^bench/")
      set(kind bench)
    endif()
  endforeach()
  set(${out} ${kind} PARENT_SCOPE)
endfunction()

# Output folder, RUNPATH and install rule of a program or library by its kind.
# The suite's files carry the same RUNPATH built and installed (no rewriting
# at install, which would leave an empty entry, the current directory, in the
# built ones): libraries $ORIGIN, programs $ORIGIN and the library folder
# relative to the bin folder (absent in the build tree, where everything
# shares one folder). Development artefacts find the suite in FM_BIN_DIR.
function(_fm_place name type kind)
  target_link_options(${name} PRIVATE -Wl,--enable-new-dtags)
  if(NOT kind STREQUAL "suite")
    if(kind STREQUAL "test")
      set(dir ${FM_TEST_BIN_DIR})
    else()
      set(dir ${FM_BENCH_BIN_DIR})
    endif()
    set_target_properties(${name} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${dir}
      LIBRARY_OUTPUT_DIRECTORY ${dir}
      BUILD_RPATH "$ORIGIN;${FM_BIN_DIR}"
      SKIP_BUILD_RPATH OFF)
    # fmpaths.h finds the built suite and the test artefacts through these.
    target_compile_definitions(${name} PRIVATE FM_BUILD_BIN_DIR="${FM_BIN_DIR}"
      FM_BUILD_TEST_BIN_DIR="${FM_TEST_BIN_DIR}")
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    return()
  endif()
  if(type STREQUAL "program")
    set(rpath "$ORIGIN;$ORIGIN/${FM_BIN_TO_LIB}")
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    set(rpath "$ORIGIN")
    install(TARGETS ${name} LIBRARY DESTINATION ${FM_INSTALL_LIBDIR})
  endif()
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${FM_BIN_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${FM_BIN_DIR}
    INSTALL_RPATH "${rpath}"
    BUILD_WITH_INSTALL_RPATH ON)
endfunction()

# fm_shared_library(<name> SOURCES ... [LIBS ...])
# A deliverable or plug-in: <name>.so without "lib", only its API exported,
# its own globals kept private (-fno-gnu-unique, -Bsymbolic), siblings found
# through RUNPATH. Sources see <NAME>_BUILD while building the library.
function(fm_shared_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  string(TOUPPER ${name} upper)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  _fm_kind(kind ${A_SOURCES})
  _fm_place(${name} library ${kind})
  target_compile_definitions(${name} PRIVATE ${upper}_BUILD)
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
  if(A_LIBS)
    target_link_libraries(${name} ${A_LIBS})
  endif()
endfunction()

# fm_program(<name> SOURCES ... [LIBS ...]): a program; see _fm_place.
function(fm_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _fm_kind(kind ${A_SOURCES})
  _fm_place(${name} program ${kind})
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
    # One variable per property: the discovered tests' properties are split
    # at every ';', so a two-entry ENVIRONMENT list lost its second entry.
    PROPERTIES TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT "FM_SHARED_DIR=${PROJECT_SOURCE_DIR}/../shared"
               ENVIRONMENT_MODIFICATION "FM_BIN_DIR=set:${FM_BIN_DIR}")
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
