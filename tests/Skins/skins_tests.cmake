vx_test(test_skins
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VocabularyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinRectTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrontEndRequestTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DrawingPrimitivesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ResourcesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ObjectTabTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ObjectDrawingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WindowTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoaderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InputTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VariablesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScriptTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ListBoxTest.cpp
  DEPS vx_skins vx_platform_gl)
