# The browser: list boxes for the skin's lists, the folder tree, navigation
# with history, searches and new playlists; the song lists filled on their
# own thread, with playlists, rows and the information panes; the media
# library on the tag database; the DJ's edits and lists kept on disk while
# the program runs; and auto-mix, which plays the lists on the
# decks (the auto-play state machine, shuffle, the next singers).
vx_room(vx_browser
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VellmixBrowserLists.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixBrowserFolders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixSongLists.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixSongPanes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixMediaLibrary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixSavedWork.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixAutoMix.cpp
  DEPS vx_deck)
