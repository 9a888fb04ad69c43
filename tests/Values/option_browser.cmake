# The browser, tag, waveform and skin keys of value 21: skin menu and switch
# over temporary skins folders, the settings folder through a stand-in
# xdg-open.
vx_test(test_vellmix_optionbrowser
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/OptionBrowserTest.cpp
  DEPS vx_vellmix vx_platform_desktop vx_apptestsupport)
target_include_directories(test_vellmix_optionbrowser PRIVATE ${CMAKE_CURRENT_LIST_DIR})
