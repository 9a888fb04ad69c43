# Background task, broadcast and store purchase values, and the secret
# text fields among them.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixTaskValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixBroadcastValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixPurchaseValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixSecretValues.cpp)
