# A full NTLM logon exchange through hostclient's classes, in this process
# and with the client in another process over TLS (hc_server, built with
# the tests).
if(FM_BUILD_TESTS)
  fm_bench(hostclient_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostclient_bench.cpp
    LIBS corelib zdbgtrace hostclient_faces)
  add_dependencies(hostclient_bench hostclient remote tlsproto hc_server)
endif()
