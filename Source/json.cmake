# JSON documents (tokenizer and object model) and the GeoJSON layer with its
# TopoJSON, CityJSON and Esri JSON readers and its writer. They compile into
# the GIS pack's library, whose layer registry finds the layer.
if(TARGET gis)
    target_sources(gis PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/GisFileJSON.h
        ${CMAKE_CURRENT_LIST_DIR}/GisFileJSONObject.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisFileJSONTokenizer.cpp
    )
    target_include_directories(gis PUBLIC ${CMAKE_CURRENT_LIST_DIR})
endif()
