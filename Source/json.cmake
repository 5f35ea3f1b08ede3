# JSON documents (tokenizer and object model) and the GeoJSON layer with its
# TopoJSON, CityJSON and Esri JSON readers and its writer. They compile into
# the GIS pack's library, whose layer registry finds the layer.
if(TARGET gis)
    target_sources(gis PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/GisFileJSON.h
        ${CMAKE_CURRENT_LIST_DIR}/GisFileJSONObject.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisFileJSONTokenizer.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisLayerJSON.h
        ${CMAKE_CURRENT_LIST_DIR}/GisLayerJSONReader.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisLayerJSONFormats.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisLayerJSONWriter.cpp
    )
    target_include_directories(gis PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    # The layer registers itself from a static initialiser; naming its symbol
    # keeps the linker from dropping it from the static library.
    target_link_options(gis INTERFACE "LINKER:--undefined=GisLayerJSONRegistered")
endif()
