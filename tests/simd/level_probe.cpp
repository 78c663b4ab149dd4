// Prints the processor's level, for running under an emulated processor.
#include <cstdio>

#include "loader/simd_level.h"

int main() {
    std::printf("%d\n", krx::detect_cpu_level());
    return 0;
}
