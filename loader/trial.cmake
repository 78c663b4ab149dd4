# The build trial, its report line and the entry operations of one Loader
# (krx_trial), and the process's LOADER_ENTRY over the embedded builds and
# the real routes (krx_loader).
add_library(krx_trial STATIC trial.cpp report_log.cpp loader.cpp)
target_include_directories(krx_trial PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(krx_trial PUBLIC krx_os)

# The route and level libraries are defined beside this one (embedded.cmake
# after it); a consumer links only once all of them exist.
add_library(krx_loader STATIC process_loader.cpp)
target_include_directories(krx_loader PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(krx_loader PUBLIC krx_trial krx_simd krx_memfd krx_cache krx_embedded)
