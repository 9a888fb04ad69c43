vx_test(test_skins
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VocabularyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinRectTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrontEndRequestTest.cpp
  DEPS vx_skins)
