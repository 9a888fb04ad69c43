# The browser's search as it is typed: rows at once, a new text stops the
# running search, searches no list shows leave the folder cache.
vx_test(test_vellmix_browser_search
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BrowserSearchTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/TagCache/TagCacheTestUtil.cpp
    ${CMAKE_SOURCE_DIR}/tests/Tags/TagTestUtil.cpp
  DEPS vx_vellmix vx_apptestsupport)
target_include_directories(test_vellmix_browser_search PRIVATE ${CMAKE_SOURCE_DIR}/tests/Playlists
                           ${CMAKE_SOURCE_DIR}/tests/TagCache ${CMAKE_SOURCE_DIR}/tests/Tags)
