# Playlist files, smart lists and searches in the tag database.
vx_test(test_playlists
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PlaylistTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SmartListTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SearchTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/TagCache/TagCacheTestUtil.cpp
    ${CMAKE_SOURCE_DIR}/tests/Tags/TagTestUtil.cpp
  DEPS vx_tagcache)
target_include_directories(test_playlists PRIVATE ${CMAKE_SOURCE_DIR}/tests/Tags ${CMAKE_SOURCE_DIR}/tests/TagCache)
