# Accuracy and speed harness over image folders (and synthetic prints).
if(TARGET matchalg_core)
  fm_program(fpeval SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fpeval/fpeval.cpp LIBS matchalg_core)
endif()
if(TARGET fpeval AND FM_BUILD_TESTS)
  # Completes and ranks genuine above impostor comparisons on average; the
  # accuracy figures are printed, not asserted.
  add_test(NAME fpeval.synthetic COMMAND fpeval --synthetic)
  set(FPEVAL_DATA ${PROJECT_SOURCE_DIR}/../shared/data/fingerprints)
  foreach(set fvc2002-db1b swipe-16x8)
    if(EXISTS ${FPEVAL_DATA}/${set})
      add_test(NAME fpeval.${set} COMMAND fpeval ${FPEVAL_DATA}/${set} --scale 0.7)
      set_tests_properties(fpeval.${set} PROPERTIES TIMEOUT 600)
    endif()
  endforeach()
endif()
