# The token server over TLS on loopback: a passport's Load, Store and Verify
# by password and by finger, and an administration call while 200 callers
# hold connections, and the administrator's logon during a churn of silent
# connections. The passport is enrolled with the sensor's enrolment and
# saved by the passport data object (in this process). Starts fmtokensrv.
find_package(OpenSSL 3 REQUIRED)
fm_bench(tokenserver_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/tokenserver_bench.cpp
  LIBS logonver_core passvault_core sensorsim corelib zdbgtrace hostclient_faces platui platui_testhooks platform OpenSSL::SSL
  OpenSSL::Crypto)
target_include_directories(tokenserver_bench PRIVATE ${PROJECT_SOURCE_DIR}/logonver/tests ${PROJECT_SOURCE_DIR}/tests/support
  ${PROJECT_SOURCE_DIR}/sensordev/tests ${PROJECT_SOURCE_DIR}/sensordev/include ${PROJECT_SOURCE_DIR}/passvault/tests
  ${PROJECT_SOURCE_DIR}/suite/tokenserver/tests)
# Its connect() (TsSource.h) comes first for the plug-ins it loads, which then
# connect from the addresses it chooses.
target_link_options(tokenserver_bench PRIVATE -Wl,--export-dynamic-symbol=connect)
add_dependencies(tokenserver_bench fmtokensrv filebag hostclient remote tlsproto passport passvault sensordev
  sensorgui config matchalg sensor cryptkit dlgkit resmanager ResKv ResKvApp)
