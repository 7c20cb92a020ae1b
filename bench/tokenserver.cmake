# The token server over TLS on loopback: a passport's Load, Store and Verify
# by password, and an administration call while 200 callers hold
# connections. Starts fmtokensrv.
find_package(OpenSSL 3 REQUIRED)
fm_bench(tokenserver_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/tokenserver_bench.cpp
  LIBS corelib zdbgtrace hostclient_faces OpenSSL::SSL OpenSSL::Crypto)
target_include_directories(tokenserver_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
add_dependencies(tokenserver_bench fmtokensrv filebag hostclient remote tlsproto)
