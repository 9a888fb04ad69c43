# The folder cache and its loading thread, disk folders, sorting and folder
# pictures.
vx_test(test_foldercache
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FolderCacheTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DiskFolderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SortTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/TagCache/TagCacheTestUtil.cpp
    ${CMAKE_SOURCE_DIR}/tests/Tags/TagTestUtil.cpp
  DEPS vx_tagcache)
target_include_directories(test_foldercache PRIVATE ${CMAKE_SOURCE_DIR}/tests/Tags ${CMAKE_SOURCE_DIR}/tests/TagCache)
