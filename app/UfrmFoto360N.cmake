# The panorama window: photo download with progress, the panorama control
# bound to the data module's photo, and the upload of the cut view.
add_library(panowindow STATIC
    ${CMAKE_CURRENT_LIST_DIR}/UfrmFoto360N.h
    ${CMAKE_CURRENT_LIST_DIR}/UfrmFoto360N.cpp)
target_include_directories(panowindow PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(panowindow PUBLIC appcore panorama http core Qt6::Widgets
                                 PRIVATE fpc_warnings)
