// krx-bench [--samples N] [--figures 123467]: the loader's costs to a host,
// each figure over N fresh worker processes per variant, the compared
// variants interleaved round by round (their order rotating), then medians,
// spreads and the ratios of the medians. Times come from the workers' own clocks around the
// operation, except for sha256sum, which is timed from here around the
// whole process, minus the same process on an empty file.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "loader/simd_level.h"

// POSIX leaves the declaration of environ to the program.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using krx::bench::Summary;
using krx::bench::summarize;

// Indexed by level minus one: usable_simd_level() == 3 selects BUILDS[2].
const char *const BUILDS[4] = {KRX_BENCH_BUILD_V1, KRX_BENCH_BUILD_V2, KRX_BENCH_BUILD_V3, KRX_BENCH_BUILD_V4};
// prepare() deletes this folder with all its contents at each start, so it must not hold anything
// worth keeping.
const std::string WORK = KRX_BENCH_WORK_DIR;

using Values = std::map<std::string, double>;

// argv[0] is the program. run() also reads argv[1] for its failure message, so a command needs at
// least one argument.
struct Command {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // "NAME=value" added to the cleaned environment
};

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Ends the whole benchmark, since a ratio over incomplete samples would mean nothing. Rows already
// printed stay, and so does the work folder.
[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "krx-bench: %s\n", what.c_str());
    std::exit(1);
}

// The environment without the loader's variables, plus extra.
std::vector<std::string> environment(const std::vector<std::string> &extra) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string_view v = *e;
        // A log or cache setting from the calling shell would otherwise reach the workers and
        // change the route they take, or stand beside a second value from extra.
        if (v.starts_with("TOV_SIMD_LOG=") || v.starts_with("TOV_SIMD_CACHE=")) continue;
        env.emplace_back(v);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The result points into texts, so texts must outlive it and stay unchanged until the spawn. The
// null at the end is what exec needs to find the end of the list.
std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> out;
    for (std::string &t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// "ns=1500 read_ns=20" gives ns 1500 and read_ns 20. Words without '=' are dropped, and text that
// does not start with a number becomes 0 through atof.
Values parse_values(const std::string &line) {
    Values values;
    std::istringstream in(line);
    std::string pair;
    while (in >> pair) {
        const size_t eq = pair.find('=');
        if (eq != std::string::npos) values[pair.substr(0, eq)] = std::atof(pair.c_str() + eq + 1);
    }
    return values;
}

// Runs the command to its end; its "key=value" output, and "wall_ns" the
// time from before the spawn to after the wait.
Values run(Command cmd) {
    int out[2];
    if (pipe(out) != 0) die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child needs only the write end, which it now has as its standard output; stderr is left
    // as inherited, so a worker's error text stays visible.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env = environment(cmd.env);
    std::vector<char *> argv = pointers(cmd.argv), envp = pointers(env);
    pid_t pid;
    const uint64_t t0 = now_ns();
    // The variant with p searches PATH, which sha256sum needs because it is given by its bare
    // name.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) die("spawn " + cmd.argv[0]);
    // The parent must drop its own write end before reading: while it is open, read() cannot
    // report the end of the output and the loop below would hang.
    close(out[1]);
    std::string text;
    char buf[4096];
    // Drain the pipe before waiting. A child that fills the pipe would block in write, and a
    // parent already in waitpid would then wait forever.
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    const uint64_t t1 = now_ns();
    close(out[0]);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(cmd.argv[0] + " " + cmd.argv[1] + " failed");
    Values values = parse_values(text);
    // Covers process start and exit as well as the work, which is why sha256sum_on() takes a
    // difference of two such times.
    values["wall_ns"] = static_cast<double>(t1 - t0);
    return values;
}

using Variant = std::function<Values(int round)>;

// rounds × variants samples, interleaved; [variant][round]. One discarded
// warm-up run of each variant first.
std::vector<std::vector<Values>> sample(int rounds, const std::vector<Variant> &variants) {
    const size_t k = variants.size();
    // Round -1 marks the warm-up, whose values are dropped; variants that build names from the
    // round must cope with it, as fresh_copy() does.
    for (size_t v = 0; v < k; ++v) variants[v](-1);
    std::vector<std::vector<Values>> out(k);
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < k; ++i) {
            // With three variants, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0, so no variant
            // keeps the same neighbour position. Each one still runs once per round, so out[v][r]
            // belongs to round r.
            const size_t v = (i + static_cast<size_t>(r)) % k;
            out[v].push_back(variants[v](r));
        }
    }
    return out;
}

// A missing key ends the program instead of shortening the series, so all series of one sample()
// call have equal length, as combine() requires.
std::vector<double> series(const std::vector<Values> &runs, const std::string &key) {
    std::vector<double> out;
    for (const Values &v : runs) {
        auto it = v.find(key);
        if (it == v.end()) die("missing " + key);
        out.push_back(it->second);
    }
    return out;
}

// Adds the parts round by round: {10, 20} and {1, 2} with signs {1, 1} give {11, 22}. Needs at
// least one part, one sign per part and parts as long as the first.
std::vector<double> combine(const std::vector<std::vector<double>> &parts, const std::vector<double> &signs) {
    std::vector<double> out(parts.front().size(), 0.0);
    for (size_t p = 0; p < parts.size(); ++p)
        for (size_t i = 0; i < out.size(); ++i) out[i] += signs[p] * parts[p][i];
    return out;
}

// Takes nanoseconds and prints microseconds, so a median of 1500 shows as 1.5. The column widths
// must match those in header().
void row(const std::string &label, const std::vector<double> &ns) {
    const Summary s = summarize(ns);
    std::printf("  %-58s %10.1f %10.1f %10.1f  (n=%zu)\n", label.c_str(), s.median / 1e3, s.p10 / 1e3,
                s.p90 / 1e3, s.n);
}

void header(const std::string &title) {
    std::printf("\n%s\n  %-58s %10s %10s %10s\n", title.c_str(), "variant (microseconds)", "median", "p10", "p90");
}

enum class Goal { AtMost, AtLeast, None };

// The verdict uses the unrounded value, and a value equal to the limit meets the goal. It is only
// printed: a missed goal does not change the exit status.
void ratio(const std::string &label, double value, Goal goal = Goal::None, double limit = 0) {
    std::printf("  ratio %-52s %7.3f", label.c_str(), value);
    if (goal == Goal::AtMost) std::printf("   goal <= %.2f: %s", limit, value <= limit ? "met" : "MISSED");
    if (goal == Goal::AtLeast) std::printf("   goal >= %.2f: %s", limit, value >= limit ? "met" : "MISSED");
    std::printf("\n");
}

double med(const std::vector<double> &v) { return summarize(v).median; }

// args starts with the worker's mode, such as "module"; the worker program goes in front of it as
// argv[0].
Command worker(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), KRX_BENCH_LOAD_WORKER);
    return {args, env};
}

// Makes the wrapper argv[0] and hands it the whole original command as arguments; the environment
// additions stay as they were.
Command denied(Command cmd) {
    cmd.argv.insert(cmd.argv.begin(), KRX_BENCH_DENY_MEMFD);
    return cmd;
}

// A file that cannot be opened gives an empty string, so callers test for empty before looking at
// the last character.
std::string read_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Uses the first matching line; the + 2 skips the colon and the space after it. Systems without
// such a line get "?".
std::string cpu_model() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
    return "?";
}

// The loader's own report of one first load, to show the route taken.
std::string report_of(Command cmd, const std::string &log) {
    // Removing an earlier log first means that the text returned comes from this run; removing a
    // file that does not exist is no error.
    fs::remove(log);
    cmd.env.push_back("TOV_SIMD_LOG=" + log);
    run(cmd);
    std::string text = read_text(log);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Every compared file is measured from a copy in the work folder, all made
// the same way: a file that the linker wrote sits in the page cache in
// small pages and maps measurably slower (several microseconds per dlopen
// of the module) than one written whole, which would skew the ratios.
struct Setup {
    std::string module;     // copies of the module, the plain object, the
    std::string plain;      // data-only object and the build below
    std::string data_only;
    std::string build;      // the build the loader picks on this machine
    std::string cache_hit;  // a cache folder holding a good copy
    std::string copy;       // that copy
    std::string fresh;      // parent of the per-sample empty cache folders
    std::string empty;      // an empty file, for sha256sum's own cost
    // A double, so that the throughput and memory ratios divide without integer truncation.
    double build_bytes = 0;
};

// Reads s.build and s.build_bytes, so prepare() calls it only after the copies are made. A missing
// build makes file_size throw.
void print_machine(const Setup &s) {
    utsname u{};
    uname(&u);
    const time_t t = time(nullptr);
    char date[64];
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S %Z", localtime(&t));
    std::string load = read_text("/proc/loadavg");
    if (!load.empty() && load.back() == '\n') load.pop_back();
    std::printf("date %s\nmachine: %ld processors, %s, %s %s; load average %s\n", date,
                sysconf(_SC_NPROCESSORS_ONLN), cpu_model().c_str(), u.sysname, u.release, load.c_str());
    for (int level = 1; level <= 4; ++level)
        std::printf("build v%d: %ju bytes\n", level, static_cast<uintmax_t>(fs::file_size(BUILDS[level - 1])));
    std::printf("module: %ju bytes; plain object: %ju bytes; data-only object: %ju bytes\n",
                static_cast<uintmax_t>(fs::file_size(KRX_BENCH_MODULE)),
                static_cast<uintmax_t>(fs::file_size(KRX_BENCH_PLAIN)),
                static_cast<uintmax_t>(fs::file_size(KRX_BENCH_DATA_ONLY)));
    std::printf("compared build: %s (%.0f bytes), measured as %s\n", BUILDS[krx::usable_simd_level() - 1],
                s.build_bytes, s.build.c_str());
}

// copy_file throws when the target exists, so this relies on prepare() having emptied the work
// folder and created objects/.
std::string copied(const std::string &from, const std::string &name) {
    const std::string to = WORK + "/objects/" + name;
    fs::copy_file(from, to);
    return to;
}

Setup prepare() {
    Setup s;
    fs::remove_all(WORK);
    fs::create_directories(WORK + "/objects");
    const int level = krx::usable_simd_level();
    s.module = copied(KRX_BENCH_MODULE, "KRX-DAL-bench.so");
    s.plain = copied(KRX_BENCH_PLAIN, "plain.so");
    s.data_only = copied(KRX_BENCH_DATA_ONLY, "data-only.so");
    s.build = copied(BUILDS[level - 1], "build-v" + std::to_string(level) + ".so");
    s.build_bytes = static_cast<double>(fs::file_size(s.build));
    s.cache_hit = WORK + "/cache-hit";
    s.fresh = WORK + "/fresh";
    s.empty = WORK + "/empty";
    fs::create_directories(s.fresh);
    std::ofstream(s.empty).close();
    print_machine(s);
    std::printf("loader report, memory file: %s\n", report_of(worker({"module", s.module}), WORK + "/r1").c_str());
    // The same command runs twice on purpose: the first run starts without a cache folder and
    // leaves the copy there, the second finds it. Swapping or dropping the first would leave
    // nothing for the search below or for figure 2.
    const Command hit = denied(worker({"module", s.module}, {"TOV_SIMD_CACHE=" + s.cache_hit}));
    std::printf("loader report, memfd refused, no copy: %s\n", report_of(hit, WORK + "/r2").c_str());
    std::printf("loader report, memfd refused, good copy: %s\n", report_of(hit, WORK + "/r3").c_str());
    // The copy's file name is chosen by the loader, so it is found by its extension.
    for (const auto &e : fs::directory_iterator(s.cache_hit))
        if (e.path().extension() == ".so") s.copy = e.path();
    if (s.copy.empty()) die("no copy in " + s.cache_hit);
    return s;
}

// The command is captured by value and run() takes its own copy, so each round starts from the
// same command. The round number is ignored.
Variant of(Command cmd) {
    return [cmd](int) { return run(cmd); };
}

// sha256sum on the file and on an empty file in turn; hash_ns their
// difference.
Variant sha256sum_on(const std::string &file, const std::string &empty) {
    // Both processes run back to back within one sample, so process start and exit cancel out: 5
    // ms on the file less 1 ms on the empty one leaves 4 ms.
    return [file, empty](int) {
        const double full = run({{"sha256sum", file}, {}})["wall_ns"];
        const double none = run({{"sha256sum", empty}, {}})["wall_ns"];
        return Values{{"hash_ns", full - none}};
    };
}

void first_load(const Setup &s, int n) {
    header("1. first load in a fresh process");
    // r follows the order of this list, not the rotated run order; r[0] is the module, r[1] the
    // memory file, r[2] the plain file.
    auto r = sample(n, {of(worker({"module", s.module})), of(worker({"memfd", s.build})),
                        of(worker({"file", s.build}))});
    const auto module = series(r[0], "ns"), bare = series(r[1], "ns"), file = series(r[2], "ns");
    row("module: dlopen .. GetPluginFactory, queries .. ModuleExit", module);
    row("  of which dlopen of the module", series(r[0], "dlopen_ns"));
    row("  of which ModuleEntry, GetPluginFactory, queries", series(r[0], "factory_ns"));
    row("bare: memfd_create, write, dlopen, dlsym, init, get_factory", bare);
    row("plain: dlopen of the build's file, dlsym, init, get_factory", file);
    ratio("module / bare", med(module) / med(bare), Goal::AtMost, 1.10);
    ratio("module / plain file", med(module) / med(file));
}

void cache_hit(const Setup &s, int n) {
    header("2. cache-folder route, good copy present (memfd_create refused by seccomp)");
    auto r = sample(n, {of(denied(worker({"module", s.module}, {"TOV_SIMD_CACHE=" + s.cache_hit}))),
                        of(denied(worker({"read-load", s.copy}))), sha256sum_on(s.copy, s.empty)});
    const auto module = series(r[0], "ns"), read = series(r[1], "read_ns"), load = series(r[1], "load_ns");
    const auto hash = series(r[2], "hash_ns");
    // The steps are summed per round before the median is taken, so the median of the sum need not
    // equal the sum of the medians printed above it.
    const auto base = combine({read, hash, load}, {1, 1, 1});
    row("module: first load through the cache route", module);
    row("open + read of the copy", read);
    row("sha256sum's hashing of the copy (process minus empty file)", hash);
    row("dlopen of the copy, dlsym, init, get_factory", load);
    row("sum: open + read + sha256sum-speed hash + dlopen", base);
    ratio("module / (open + read + hash + dlopen)", med(module) / med(base), Goal::AtMost, 1.25);
}

void fresh_copy(const Setup &s, int n) {
    header("3. cache-folder route writing a fresh copy (memfd_create refused by seccomp)");
    // The tags keep the two variants' folders apart, and round + 1 turns the warm-up's -1 into
    // "m0" or "b0". s is held by reference, which is fine because the variants do not outlive this
    // call.
    auto folder = [&s](const char *tag, int round) { return s.fresh + "/" + tag + std::to_string(round + 1); };
    Variant module = [&s, folder](int round) {
        const std::string dir = folder("m", round);
        Values v = run(denied(worker({"module", s.module}, {"TOV_SIMD_CACHE=" + dir})));
        // Deleted after the worker has ended, so the removal is outside its own timing and the
        // disk does not fill up with one build per round.
        fs::remove_all(dir);
        return v;
    };
    Variant bare = [&s, folder](int round) {
        const std::string dir = folder("b", round);
        Values v = run(denied(worker({"write-load", dir, s.build})));
        fs::remove_all(dir);
        return v;
    };
    // Hashing is timed on the source build, since each round's copies are already gone.
    auto r = sample(n, {module, bare, sha256sum_on(s.build, s.empty)});
    const auto write = series(r[1], "write_ns"), read = series(r[1], "read_ns"), load = series(r[1], "load_ns");
    const auto hash = series(r[2], "hash_ns");
    const auto base = combine({write, read, hash, load}, {1, 1, 1, 1});
    row("module: mkdir, temporary file, fsync, rename, verify, load", series(r[0], "ns"));
    row("mkdir + open + write + fsync + close + rename", write);
    row("open + read of the copy", read);
    row("sha256sum's hashing of the copy (process minus empty file)", hash);
    row("dlopen of the copy, dlsym, init, get_factory", load);
    row("sum of the bare steps", base);
    ratio("module / bare steps", med(series(r[0], "ns")) / med(base));
}

void hashing(const Setup &s, int n) {
    header("4. SHA-256 of the compared build's bytes");
    auto r = sample(n, {of({{KRX_BENCH_HASH_WORKER, "ours", s.build}, {}}),
                        of({{KRX_BENCH_HASH_WORKER, "evp", s.build}, {}}), sha256sum_on(s.build, s.empty)});
    const auto ours = series(r[0], "ns"), evp = series(r[1], "ns"), sum = series(r[2], "hash_ns");
    row("ours, on a buffer", ours);
    row("OpenSSL EVP_sha256, on a buffer", evp);
    row("sha256sum, on the file (process minus empty file)", sum);
    // Megabytes over seconds: 5,000,000 bytes in 2.5 ms is 5 / 0.0025 = 2000 MB/s.
    const double mb = s.build_bytes / 1e6;
    std::printf("  throughput MB/s: ours %.0f, OpenSSL %.0f, sha256sum %.0f\n", mb / (med(ours) / 1e9),
                mb / (med(evp) / 1e9), mb / (med(sum) / 1e9));
    // Speed is the inverse of time, so the other program's time goes on top: 3 ms for sha256sum
    // against 2 ms for ours gives 1.5.
    ratio("ours speed / sha256sum speed", med(sum) / med(ours), Goal::AtLeast, 1.0);
    ratio("ours speed / OpenSSL speed", med(evp) / med(ours));
}

// op is the worker mode and decides how the object is opened; main() calls this once per binding
// mode with the same three objects.
void open_close(const Setup &s, int n, const char *op, const char *title) {
    header(title);
    auto r = sample(n, {of(worker({op, s.module})), of(worker({op, s.plain})), of(worker({op, s.data_only}))});
    const auto module = series(r[0], "ns"), plain = series(r[1], "ns"), data = series(r[2], "ns");
    row("module", module);
    row("plain: module's size, C++ runtime as linked, no code of ours", plain);
    row("data only: module's size, no code at all", data);
    ratio("module / plain", med(module) / med(plain), Goal::AtMost, 1.05);
    ratio("module / data only", med(module) / med(data));
}

void memory(const Setup &s, int n) {
    std::printf("\n7. memory after the first load, growth over the process before it (KiB, median)\n");
    auto r = sample(n, {of(worker({"memory-module", s.module})), of(worker({"memory-memfd", s.build}))});
    const char *keys[] = {"rss_kib", "shared_kib", "pss_anon_kib", "pss_file_kib", "pss_shmem_kib", "memfd_kib"};
    std::printf("  %-14s", "");
    for (const char *k : keys) std::printf(" %13s", k);
    // Must stay in the order of the variants sampled above, since both are indexed by v.
    const char *names[] = {"module", "bare memfd"};
    for (size_t v = 0; v < 2; ++v) {
        std::printf("\n  %-14s", names[v]);
        for (const char *k : keys) std::printf(" %13.0f", med(series(r[v], k)));
    }
    std::printf("\n  build size %.0f KiB\n", s.build_bytes / 1024);
    // The growth is in KiB and the build size in bytes, hence the factor 1024: 4096 KiB over a
    // build of 2,097,152 bytes gives 2.0.
    ratio("module resident growth / build size", med(series(r[0], "rss_kib")) * 1024 / s.build_bytes);
    ratio("module resident growth / bare resident growth",
          med(series(r[0], "rss_kib")) / med(series(r[1], "rss_kib")));
}

struct Options {
    // An odd count makes the median a real sample; with 201 the 10th percentile is the 21st
    // smallest value and the 90th the 181st.
    int samples = 201;
    // Each character selects one figure, and main() ignores characters it does not know. Figure 5
    // is printed by krx-bench-forward.
    std::string figures = "123467";
};

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--samples") == 0) o.samples = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--figures") == 0) o.figures = argv[i + 1];
        else return false;
    }
    // Flags come in pairs, so a valid argc is odd; a flag without its value is skipped by the loop
    // and rejected here. atoi turns text into 0, which the minimum of 3 rejects.
    return argc % 2 == 1 && o.samples >= 3;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) die("usage: krx-bench [--samples N (>= 3)] [--figures 123467]");
    // Line buffering shows each row as it is finished even when the output goes to a file or pipe.
    // It has to be set before the first output to stdout.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int n = o.samples;
    const Setup s = prepare();
    auto wanted = [&o](char figure) { return o.figures.find(figure) != std::string::npos; };
    if (wanted('1')) first_load(s, n);
    if (wanted('2')) cache_hit(s, n);
    // A third of the samples, but at least 11: 201 gives 67, while 30 would give 10 and is raised
    // to 11.
    if (wanted('3')) fresh_copy(s, n / 3 < 11 ? 11 : n / 3);
    if (wanted('4')) hashing(s, n);
    if (wanted('6')) {
        open_close(s, 2 * n, "open-close", "6. dlopen (RTLD_NOW) + dlclose, nothing called");
        open_close(s, 2 * n, "open-close-lazy", "6. dlopen (RTLD_LAZY) + dlclose, nothing called");
    }
    // A fixed 11 rounds, whatever --samples says.
    if (wanted('7')) memory(s, 11);
    return 0;
}
