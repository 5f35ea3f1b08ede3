# The XML reader, writer and document model.
add_library(gisxml STATIC
    ${CMAKE_CURRENT_LIST_DIR}/GisXmlSax.h
    ${CMAKE_CURRENT_LIST_DIR}/GisXmlSax.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GisXmlSaxAttributes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GisXmlSaxStack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GisXmlSaxReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GisXmlSaxScanner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GisXmlSaxText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GisXmlSaxWriter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GisXmlDoc.cpp ${CMAKE_CURRENT_LIST_DIR}/GisXmlDoc.h
)
target_include_directories(gisxml PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gisxml PUBLIC core PRIVATE fpc_warnings)
