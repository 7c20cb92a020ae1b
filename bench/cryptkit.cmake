# Crypto: SHA-1 and DES-CBC throughput, RSA-512 signing, the own MD2 and SHA-0.
fm_bench(cryptkit_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cryptkit_bench.cpp LIBS cryptkit_core)
