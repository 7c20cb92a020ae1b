# Remote protocol over TLS on loopback: an empty call's round trip over an
# established connection, and a new connection with its handshakes.
fm_bench(tlsproto_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/tlsproto_bench.cpp LIBS tlsproto_core)
