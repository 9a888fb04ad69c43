# The preferences: the bridge to the core's settings, the preferences
# window's filling and binding logic over a view interface, and the
# preferences command (Ctrl+Comma) that shows the skin's options window.
target_sources(vx_frontend PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PreferencesBridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PreferencesWindow.cpp)
