# The skin command layer: VellmixSkinInterface, the application's side of the
# skin engine, with its vocabulary, the handler registry and its value groups,
# the click frame and the choice menus; one file per value group; value 21
# "option", the keys of the options window; the answers to the browser
# lists' clicks, menus and keys with the playlist, folder and file commands
# and the files dropped on skin objects; and the skin's special objects with
# the waveform objects.
vx_room(vx_values
  SOURCES
    # the interface, its vocabulary, the registry and the click frame
    ${CMAKE_CURRENT_LIST_DIR}/VellmixSkinInterface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixVocabulary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixValueWords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixSkinClick.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixLinkValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixValueParts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixChoiceMenu.cpp
    # the value groups, one file each
    ${CMAKE_CURRENT_LIST_DIR}/VellmixTransportValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixMixerValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixPitchValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixLoopValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixTempoValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixMeterValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixJogValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixDeckDisplayValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixEffectValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixEffectSlotValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixSamplerValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixRecordingValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixInputValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixVideoValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixAutoPlayValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixLfoValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixWindowValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixBrowserValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixTaskValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixBroadcastValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixPurchaseValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixSecretValues.cpp
    # value 21 "option": the options window's keys
    ${CMAKE_CURRENT_LIST_DIR}/VellmixOptionValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixOptionDevices.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixOptionDecks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixOptionVinyl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixOptionBrowser.cpp
    # the browser lists' answers, file commands and drops
    ${CMAKE_CURRENT_LIST_DIR}/VellmixListActions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixFileCommands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixFileDrops.cpp
    # the special objects
    ${CMAKE_CURRENT_LIST_DIR}/VellmixSpecialObjects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixWaveformObjects.cpp
  DEPS vx_app vx_browser vx_mixing vx_store vx_deck vx_worker vx_platform_credentials)

# Writes the shipped vocabulary lists from the value words and the skin
# engine's words: make_object_lists <source>/app/settings
add_executable(make_object_lists
  ${CMAKE_CURRENT_LIST_DIR}/tools/MakeObjectLists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixValueWords.cpp)
target_include_directories(make_object_lists PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tools ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(make_object_lists PRIVATE vx_skins)
