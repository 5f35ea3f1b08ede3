# Project and layer configuration files: value formats, the configuration
# object, its INI and XML forms and the factory. They compile into the GIS
# pack's library because the pack's viewer and layers call them directly.
if(TARGET gis)
    target_sources(gis PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/GisConfig.h ${CMAKE_CURRENT_LIST_DIR}/GisConfig.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisConfigValues.cpp ${CMAKE_CURRENT_LIST_DIR}/GisConfigFactory.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisConfigParamsText.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisConfigSections.cpp ${CMAKE_CURRENT_LIST_DIR}/GisConfigFeatureKeys.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisConfigRenderKeys.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisIniFiles.h ${CMAKE_CURRENT_LIST_DIR}/GisIniFiles.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisConfigIni.h ${CMAKE_CURRENT_LIST_DIR}/GisConfigIni.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisXmlFiles.h ${CMAKE_CURRENT_LIST_DIR}/GisXmlFiles.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisConfigXml.h ${CMAKE_CURRENT_LIST_DIR}/GisConfigXml.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisConfigLayer.cpp
        ${CMAKE_CURRENT_LIST_DIR}/GisConfigViewer.cpp
    )
    target_include_directories(gis PUBLIC ${CMAKE_CURRENT_LIST_DIR})
endif()
