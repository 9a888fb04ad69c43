# The store: purchase tasks on the background worker and the purchases
# database.
vx_room(vx_store
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VellmixStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixStoreDatabase.cpp
  DEPS vx_deck vx_worker)
