# The browser's values (search field, lists, menus, volume events), the
# window and tag-editor values, and the browser values' calls into parts
# wired in later.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixWindowValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixBrowserValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixBrowserValueSeams.cpp)
