# Skin engine: the skin interface contract and its vocabulary, drawing
# primitives, fonts and text, positions, colours and picture references, and
# the front end's request polls.
vx_library(vx_skins
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SkinVocabulary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinInterface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinInterfaceDraw.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinInterfaceObjects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinInterfaceInput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinFont.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinFrontEnd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinRect.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinColor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinImageRef.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinObject.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Skin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinLoader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinVariables.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinScripts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Scripts/SkinScript.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Scripts/SkinScriptTrigger.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinWindowInput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinDrawTarget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinDamage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinLineCache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinTabGroup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinTab.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinListItem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinListBox.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_LIST_DIR}/Scripts
  DEPS vx_foundation vx_picture PkgConfig::FREETYPE PkgConfig::HARFBUZZ PkgConfig::GL)
