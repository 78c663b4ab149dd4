// The C++ runtime parts that the module links statically (strings, vectors,
// new and delete, a mutex and the exceptions they may throw), pulled into
// the plain object by one function that nothing calls. No code of ours runs
// when the object is loaded.
#include <mutex>
#include <string>
#include <vector>

namespace {
std::mutex runtime_mutex;
}

__attribute__((visibility("hidden"))) size_t krx_bench_runtime_user(int n) {
    std::lock_guard lock(runtime_mutex);
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) texts.push_back(std::to_string(i) + ".so");
    return texts.size();
}
