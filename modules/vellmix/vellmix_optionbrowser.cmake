# Value 21 "option": the browser, tag, waveform and skin keys (skin menu and
# switch, skin zoom, settings folder).
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixOptionBrowser.cpp)
