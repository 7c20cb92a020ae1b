# A user's logon by finger on a server passport: against fmtokensrv over TLS
# on loopback, and from the local copy.
fm_bench(passvault_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/passvault_bench.cpp
  LIBS passvault_core fpgenlib corelib zdbgtrace platform)
target_include_directories(passvault_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support
  ${PROJECT_SOURCE_DIR}/suite/tokenserver/tests ${PROJECT_SOURCE_DIR}/matchalg/include ${PROJECT_SOURCE_DIR}/passvault/tests)
add_dependencies(passvault_bench fmtokensrv hostclient remote tlsproto cryptkit config sensordev matchalg dlgkit
  resmanager)
