# The store purchase tasks and the purchases database.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixStoreDatabase.cpp)
