# SHA-256, the verified open and the cache-folder route.
add_library(krx_cache STATIC sha256.cpp open_verified.cpp folder_rule.cpp atomic_copy.cpp cache_route.cpp)
target_include_directories(krx_cache PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(krx_cache PUBLIC krx_memfd krx_os)
