# Processor level choice: the processor's x86-64 level, TOV_SIMD's meaning
# and the usable level kept for the process.
add_library(krx_simd STATIC cpu_features.cpp simd_override.cpp simd_level.cpp)
target_include_directories(krx_simd PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(krx_simd PUBLIC krx_os)
