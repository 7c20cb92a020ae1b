// The owner of the test programs' precompiled GoogleTest headers (see
// fm_tests in cmake/Fenmark.cmake); it compiles nothing else.
