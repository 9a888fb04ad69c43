# The iTunes library folders and the online catalogue folders (against a
# local stand-in server).
vx_test(test_tagcache_online
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ItunesLibraryTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CatalogueFoldersTest.cpp
  DEPS vx_tagcache vx_httptestserver)
