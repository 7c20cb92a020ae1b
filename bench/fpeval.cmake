# Accuracy and speed harness over image folders (and synthetic prints).
fm_program(fpeval SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fpeval/fpeval.cpp LIBS matchalg_core fpgenlib)
fm_tests(fpeval
  TESTS
    fpeval/test_rates.cpp)
if(FM_BUILD_TESTS)
  add_test(NAME fpeval.help COMMAND fpeval --help)
  add_test(NAME fpeval.bad_number COMMAND fpeval --scale 0.7x)
  set_tests_properties(fpeval.bad_number PROPERTIES WILL_FAIL TRUE)
  # Completes and ranks genuine above impostor comparisons on average; the
  # accuracy figures are printed, not asserted.
  add_test(NAME fpeval.synthetic COMMAND fpeval --synthetic)
  # The real sets are found in the shared data as the GoogleTest programs
  # find them; where a set is missing the test is reported skipped, with why.
  function(fpeval_set_test set)
    add_test(NAME fpeval.${set} COMMAND sh -c [=[
      shared=${FM_SHARED_DIR:-$FM_DEFAULT_SHARED_DIR}
      for d in "$shared/data/fingerprints/$1" "$shared/$1"; do
        [ -n "$shared" ] && [ -d "$d" ] && exec "$0" "$d" "$2" "$3"
      done
      echo "[  SKIPPED ] needs the real fingerprint images: no set '$1' in ${shared:-(no FM_SHARED_DIR)}/data/fingerprints"
      ]=] $<TARGET_FILE:fpeval> ${set} ${ARGN})
    set_tests_properties(fpeval.${set} PROPERTIES TIMEOUT 600
      ENVIRONMENT "FM_DEFAULT_SHARED_DIR=${PROJECT_SOURCE_DIR}/../shared"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endfunction()
  # At the set's own resolution, with the level-1 error counts of the full
  # protocol checked exactly (the matcher is deterministic): a change that
  # moves them fails; one meant to move them records the new counts here
  # and says why. About 1.5 s of processor time.
  fpeval_set_test(fvc2002-db1b --expect-level1 20/280,4/2880)
  set_tests_properties(fpeval.fvc2002-db1b PROPERTIES COST 10)
  fpeval_set_test(swipe-16x8 --scale 0.7)
endif()
