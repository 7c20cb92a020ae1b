# A logon by finger from the sensor to the credentials the logon front end
# receives, with a local passport and with a server passport on a token
# server over TLS on loopback. The passport manager runs in idhost.
fm_bench(logon_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/logon_bench.cpp
  LIBS logonver_core passvault_core sensorsim corelib zdbgtrace platui platui_testhooks platform)
target_include_directories(logon_bench PRIVATE ${PROJECT_SOURCE_DIR}/logonver/tests ${PROJECT_SOURCE_DIR}/tests/support
  ${PROJECT_SOURCE_DIR}/sensordev/tests ${PROJECT_SOURCE_DIR}/sensordev/include ${PROJECT_SOURCE_DIR}/passvault/tests
  ${PROJECT_SOURCE_DIR}/suite/tokenserver/tests)
add_dependencies(logon_bench idhost idhostsrv eventlog passport passvault sensordev sensorgui config matchalg sensor
  cryptkit dlgkit resmanager ResKv ResKvApp fmtokensrv hostclient remote tlsproto wizframe fingerwiz)
# The library's dialogs (the Welcome dialog takes a server passport's user).
fm_resources(logon_bench ${PROJECT_SOURCE_DIR}/logonver/rc/logonver.rc)
