add_library(krx_os STATIC os.cpp os_error.cpp retry_io.cpp)
target_include_directories(krx_os PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(krx_os PUBLIC krx_common ${CMAKE_DL_LIBS})
