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
# and plug-ins into the suite's own library folder FM_INSTALL_LIBDIR; the
# programs of FM_LIBEXEC_PROGRAMS into FM_INSTALL_LIBEXECDIR.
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
  if(type STREQUAL "program" AND name IN_LIST FM_LIBEXEC_PROGRAMS)
    set(rpath "$ORIGIN;$ORIGIN/${FM_LIBEXEC_TO_LIB}")
    install(TARGETS ${name} RUNTIME DESTINATION ${FM_INSTALL_LIBEXECDIR})
  elseif(type STREQUAL "program")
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

# Libraries named by a plain name are our own targets (or a system library
# of FM_SYSTEM_LIBS): a misspelt one would otherwise become "-l<name>" and
# fail only at link time, or not at all. Names are noted as they are used and
# checked by fm_check_links() once every folder has been read, since a folder
# may name a target defined later in the tree.
set(FM_SYSTEM_LIBS dl m pthread rt ${CMAKE_DL_LIBS})
function(_fm_note_links owner)
  foreach(l ${ARGN})
    if(l MATCHES "^[A-Za-z_][A-Za-z0-9_]*$" AND NOT l MATCHES "^(PUBLIC|PRIVATE|INTERFACE)$"
       AND NOT l IN_LIST FM_SYSTEM_LIBS)
      set_property(GLOBAL APPEND PROPERTY FM_LINKED_NAMES "${owner}>${l}")
    endif()
  endforeach()
endfunction()

function(fm_check_links)
  get_property(pairs GLOBAL PROPERTY FM_LINKED_NAMES)
  set(bad)
  foreach(p ${pairs})
    string(REPLACE ">" ";" p ${p})
    list(GET p 0 owner)
    list(GET p 1 lib)
    if(NOT TARGET ${lib})
      string(APPEND bad "\n  ${owner} links '${lib}'")
    endif()
  endforeach()
  if(bad)
    message(FATAL_ERROR "Linked names that are no target of this build:${bad}")
  endif()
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
  _fm_note_links(${name} ${A_LIBS})
  if(A_LIBS)
    target_link_libraries(${name} ${A_LIBS})
  endif()
endfunction()

# fm_core_library(<name> <owner> SOURCES ... [LIBS ...])
# A deliverable's code compiled once, as a static library that both its
# shared object <owner> and its tests link. It is compiled as <owner>'s own
# code is (position independent, hidden, -fno-gnu-unique, <OWNER>_BUILD), so
# the tests run the very objects the plug-in is made of and the plug-in
# exports nothing for them.
function(fm_core_library name owner)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  string(TOUPPER ${owner} upper)
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${name} PRIVATE ${upper}_BUILD)
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  _fm_note_links(${name} ${A_LIBS})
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
  _fm_note_links(${name} ${A_LIBS})
  if(A_LIBS)
    target_link_libraries(${name} ${A_LIBS})
  endif()
endfunction()

# fm_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program.
function(fm_bench name)
  if(NOT FM_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  fm_program(${name} SOURCES ${A_SOURCES} LIBS ${A_LIBS} benchmark::benchmark)
endfunction()

# fm_tests(<prefix> [TESTS ...] [HELPERS ...] [LIBS_UNDER_TEST ...] [LINK ...]
#          [INCLUDES ...] [DEPENDS ...] [TIMEOUT <seconds>] [COST <n>])
# The tests of the calling folder, every file named (paths relative to the
# folder), one name a line in alphabetical order so that a new file is one
# new line:
#   TESTS            test_<x>.cpp -> GoogleTest program <prefix>_<x>_test
#   HELPERS          <n>.cpp -> program <n> (children the tests start)
#   LIBS_UNDER_TEST  <n>.cpp -> <n>.so (plug-ins the tests load)
# All of them link LINK and see INCLUDES; the programs also link the
# platform's test hooks (plat/testhooks.h); every test program waits for the
# folder's helpers and plug-ins and for the targets in DEPENDS to be built.
# Each test gets a fresh data root from the fmtest support library. The
# shared data is ../shared beside the project unless FM_SHARED_DIR is set
# where ctest runs (an empty folder hides it: tests that need it skip).
# Checks run in a copy of a test program (FMTEST_CHILD_TEST) are not listed.
# GoogleTest and GoogleMock precompiled once for all test programs: their
# parse was half the compile time of a test file. The owner gets the flags a
# test program gets, so that the compiler accepts the header everywhere
# (-Winvalid-pch makes a refusal an error).
function(_fm_test_pch)
  if(TARGET fm_test_pch)
    return()
  endif()
  add_library(fm_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/pch.cpp)
  # Compiled as a program's code is (-fPIE), not as a library's.
  set_target_properties(fm_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(fm_test_pch PRIVATE -fPIE)
  target_link_libraries(fm_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_compile_definitions(fm_test_pch PRIVATE FM_BUILD_BIN_DIR="${FM_BIN_DIR}"
    FM_BUILD_TEST_BIN_DIR="${FM_TEST_BIN_DIR}")
  target_compile_options(fm_test_pch PRIVATE "$<$<CONFIG:RelWithDebInfo>:-O0;-g1>")
  target_precompile_headers(fm_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

function(fm_tests prefix)
  if(NOT FM_BUILD_TESTS)
    return()
  endif()
  _fm_test_pch()
  cmake_parse_arguments(A "" "TIMEOUT;COST" "TESTS;HELPERS;LIBS_UNDER_TEST;LINK;INCLUDES;DEPENDS" ${ARGN})
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "fm_tests(${prefix}): unknown arguments: ${A_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # COST: ctest starts costlier tests first. A fresh clone has no record of
  # past times, so a long test named late in the list would otherwise run on
  # alone at the end.
  if(NOT A_COST)
    set(A_COST 0)
  endif()
  set(built)
  foreach(kind HELPERS LIBS_UNDER_TEST TESTS)
    foreach(f ${A_${kind}})
      get_filename_component(abs ${f} ABSOLUTE)
      if(NOT EXISTS ${abs})
        message(FATAL_ERROR "fm_tests(${prefix}): ${kind} names ${f}, which does not exist")
      endif()
      get_filename_component(n ${abs} NAME_WE)
      if(kind STREQUAL "HELPERS")
        fm_program(${n} SOURCES ${abs} LIBS ${A_LINK} platform_testhooks)
      elseif(kind STREQUAL "LIBS_UNDER_TEST")
        fm_shared_library(${n} SOURCES ${abs} LIBS ${A_LINK})
      else()
        if(NOT n MATCHES "^test_(.+)$")
          message(FATAL_ERROR "fm_tests(${prefix}): test file ${f} is not named test_<name>.cpp")
        endif()
        set(n ${prefix}_${CMAKE_MATCH_1}_test)
        fm_program(${n} SOURCES ${abs} LIBS ${A_LINK} platform_testhooks fmtest GTest::gtest)
        gtest_discover_tests(${n}
          TEST_PREFIX "${n}."
          DISCOVERY_MODE PRE_TEST
          DISCOVERY_TIMEOUT 60
          # One variable per property: the discovered tests' properties are
          # split at every ';', so a two-entry ENVIRONMENT list lost its
          # second entry.
          PROPERTIES TIMEOUT ${A_TIMEOUT}
                     COST ${A_COST}
                     ENVIRONMENT "FM_DEFAULT_SHARED_DIR=${PROJECT_SOURCE_DIR}/../shared"
                     ENVIRONMENT_MODIFICATION "FM_BIN_DIR=set:${FM_BIN_DIR}")
        if(built OR A_DEPENDS)
          add_dependencies(${n} ${built} ${A_DEPENDS})
        endif()
      endif()
      if(A_INCLUDES)
        target_include_directories(${n} PRIVATE ${A_INCLUDES})
      endif()
      # Test code is built for a quick build, not for speed: GoogleTest's
      # templates at -O2 with full debug information take twice as long to
      # compile, and the code under test keeps the release flags. Not -O1:
      # through the precompiled header GCC 12 loses the standard library's
      # system-header status in inlined string copies and warns inside it.
      target_compile_options(${n} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-O0;-g1>")
      if(kind STREQUAL "TESTS")
        target_precompile_headers(${n} REUSE_FROM fm_test_pch)
      endif()
      if(NOT kind STREQUAL "TESTS")
        list(APPEND built ${n})
      endif()
    endforeach()
  endforeach()
endfunction()
