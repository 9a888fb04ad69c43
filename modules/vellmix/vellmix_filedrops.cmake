# Files dropped on skin objects (installs, lists, drop boxes) and drags
# started from them.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixFileDrops.cpp)
