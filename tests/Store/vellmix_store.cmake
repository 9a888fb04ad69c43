# Store purchases: the purchases database (read back with sqlite3) and the
# purchase tasks against stand-in HTTPS stores on 127.0.0.1 (python3, a
# test CA made by openssl).
vx_test(test_vellmix_store
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/StoreTest.cpp
  DEPS vx_vellmix vx_httptestserver vx_apptestsupport)
