// Runs a program as a child with an environment of the test's choosing and
// collects its exit status, standard output and standard error.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace krx::test {

struct ChildResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out, err;
};

// Variables to set (a value) or remove (nullopt); the rest is inherited.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

inline std::string read_whole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> child_environment(const EnvChanges &changes) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!changes.count(name)) env.push_back(entry);
    }
    for (const auto &[name, value] : changes)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

// scratch: a folder for the two output files.
inline ChildResult run_child(const std::vector<std::string> &argv, const EnvChanges &changes,
                             const std::string &scratch) {
    const std::string out_path = scratch + "/child.out", err_path = scratch + "/child.err";
    std::vector<std::string> env = child_environment(changes);
    std::vector<char *> args, envp;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    for (auto &e : env) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ChildResult r;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = read_whole(out_path);
    r.err = read_whole(err_path);
    return r;
}

}  // namespace krx::test
