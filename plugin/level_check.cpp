// Each build is compiled for one x86-64 level, given as KRX_BUILD_LEVEL
// (1 baseline, 2 v2, 3 v3, 4 v4). The compiler's feature macros must match
// that level exactly, so a build never carries the wrong instruction set.
#ifdef KRX_BUILD_LEVEL

#if KRX_BUILD_LEVEL == 4
#if !defined(__AVX512F__) || !defined(__AVX2__) || !defined(__SSE4_2__) || !defined(__POPCNT__)
#error "the v4 build lacks AVX-512F, AVX2, SSE4.2 or POPCNT"
#endif
#elif KRX_BUILD_LEVEL == 3
#if defined(__AVX512F__)
#error "the v3 build carries AVX-512F"
#endif
#if !defined(__AVX2__) || !defined(__SSE4_2__) || !defined(__POPCNT__)
#error "the v3 build lacks AVX2, SSE4.2 or POPCNT"
#endif
#elif KRX_BUILD_LEVEL == 2
#if defined(__AVX512F__) || defined(__AVX2__)
#error "the v2 build carries AVX2 or AVX-512F"
#endif
#if !defined(__SSE4_2__) || !defined(__POPCNT__)
#error "the v2 build lacks SSE4.2 or POPCNT"
#endif
#elif KRX_BUILD_LEVEL == 1
#if defined(__AVX512F__) || defined(__AVX2__) || defined(__SSE4_2__) || defined(__POPCNT__)
#error "the baseline build carries AVX-512F, AVX2, SSE4.2 or POPCNT"
#endif
#else
#error "KRX_BUILD_LEVEL must be 1, 2, 3 or 4"
#endif

#define KRX_LEVEL_TEXT(level) KRX_LEVEL_TEXT_(level)
#define KRX_LEVEL_TEXT_(level) #level

namespace {

// Names the build's level in its file, so that no two builds are the same
// bytes even where a compiler emits the same code for two levels.
[[gnu::used]] constexpr char BUILD_TAG[] = "KRX-DAL build v" KRX_LEVEL_TEXT(KRX_BUILD_LEVEL);

}  // namespace

#endif  // KRX_BUILD_LEVEL
