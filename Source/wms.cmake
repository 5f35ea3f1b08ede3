# The WMS client: the service's capabilities, requests and layer tree
# (GisFileWMS) and the map layer that draws and queries it (GisLayerWMS).
# They compile into the GIS pack's library beside the configuration units.
if(TARGET gis)
    target_sources(gis PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/GisFileWMS.h
        ${CMAKE_CURRENT_LIST_DIR}/GisFileWMS.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisFileWMSAddress.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisFileWMSCapabilities.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisFileWMSRequests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisFileWMSTree.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisLayerWMS.h
        ${CMAKE_CURRENT_LIST_DIR}/GisLayerWMS.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisLayerWMSOpen.cpp
    )

    target_include_directories(gis PUBLIC ${CMAKE_CURRENT_LIST_DIR})
endif()
