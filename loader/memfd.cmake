# Memory-file route, entry lookup and the UTF-8 repair of loader messages.
add_library(krx_memfd STATIC memfd_route.cpp descriptor_load.cpp entry_lookup.cpp utf8.cpp)
target_include_directories(krx_memfd PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(krx_memfd PUBLIC krx_os)
