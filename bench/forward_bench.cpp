// krx-bench-forward [Google Benchmark flags]: the cost of one forwarded
// entry_get_factory once the process loader has loaded a build, beside a
// bare uncontended mutex lock, indirect call of the build's get_factory and
// unlock. Prints the ratio of the two medians at the end.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "abi/clap.h"
#include "loader/process_loader.h"
#include "loader/simd_level.h"

namespace {

const char *const BUILDS[4] = {KRX_BENCH_BUILD_V1, KRX_BENCH_BUILD_V2, KRX_BENCH_BUILD_V3, KRX_BENCH_BUILD_V4};

// Kept out of the optimiser's sight, so each call is a real indirect call.
const void *(*volatile bare_get_factory)(const char *) = nullptr;
std::mutex bare_mutex;

void BM_Forwarded(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(krx::entry_get_factory(CLAP_PLUGIN_FACTORY_ID));
}

void BM_BareLockCallUnlock(benchmark::State &state) {
    for (auto _ : state) {
        std::lock_guard lock(bare_mutex);
        benchmark::DoNotOptimize(bare_get_factory(CLAP_PLUGIN_FACTORY_ID));
    }
}

BENCHMARK(BM_Forwarded)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareLockCallUnlock)->Repetitions(15)->ReportAggregatesOnly(true);

// The console output, and the medians kept by benchmark name.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> medians;
};

bool set_up() {
    if (!krx::entry_init("krx-bench-forward")) return false;
    if (krx::entry_get_factory(CLAP_PLUGIN_FACTORY_ID) == nullptr) return false;
    void *h = dlopen(BUILDS[krx::usable_simd_level() - 1], RTLD_NOW | RTLD_LOCAL);
    auto *entry = h ? static_cast<const clap_plugin_entry *>(dlsym(h, "clap_entry")) : nullptr;
    if (!entry || !entry->init("krx-bench-forward")) return false;
    bare_get_factory = entry->get_factory;
    return bare_get_factory(CLAP_PLUGIN_FACTORY_ID) != nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!set_up()) {
        std::fprintf(stderr, "krx-bench-forward: no build loaded\n");
        return 1;
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double forwarded = reporter.medians["BM_Forwarded"];
    const double bare = reporter.medians["BM_BareLockCallUnlock"];
    if (forwarded > 0 && bare > 0) {
        std::printf("\n5. forwarded entry_get_factory after the load: median %.2f ns; bare lock + call + unlock: "
                    "median %.2f ns\n  ratio forwarded / bare %.3f   goal <= 2.00: %s\n",
                    forwarded, bare, forwarded / bare, forwarded / bare <= 2.0 ? "met" : "MISSED");
    }
    krx::entry_deinit();
    return 0;
}
