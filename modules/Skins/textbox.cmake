# The skin's text box, part of the skin engine library vx_skins (kept in its
# own fragment; skins.cmake sorts first, so the library exists here).
target_sources(vx_skins PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SkinTextBox.cpp)
