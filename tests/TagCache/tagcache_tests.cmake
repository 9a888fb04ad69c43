vx_test(test_tagcache
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TagCacheTestUtil.cpp
    ${CMAKE_SOURCE_DIR}/tests/Tags/TagTestUtil.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SQLDatabaseTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DatabaseFileTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RowsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BrowserFolderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BadDatabaseTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StoredDataTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TagCacheThreadsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LibraryJournalTest.cpp
  DEPS vx_tagcache)
target_include_directories(test_tagcache PRIVATE ${CMAKE_SOURCE_DIR}/tests/Tags)
