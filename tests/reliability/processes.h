// Child processes for the reliability suites: a program run in a scratch
// folder (its working directory) with an environment of the test's own,
// optionally held at a start line until the test releases every child at
// once.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/reliability/files.h"

namespace krx::test {

// The whole environment of a child; nothing is inherited but PATH.
using Environment = std::map<std::string, std::string>;

// A scratch folder's environment: the loader's cache and log, the
// plug-in's log and every base folder a library might write under.
inline Environment scratch_environment(const std::string &scratch) {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", scratch},
            {"TMPDIR", scratch},
            {"XDG_CACHE_HOME", scratch + "/xdg-cache"},
            {"XDG_DATA_HOME", scratch + "/xdg-data"},
            {"TOV_SIMD_CACHE", scratch + "/cache"},
            {"TOV_SIMD_LOG", scratch + "/simd.log"},
            {"KRX_DAL_LOG", scratch + "/plugin.log"}};
}

struct Child {
    pid_t pid = -1;
    std::string out_path, err_path;
};

// Starts argv in scratch with env; its output goes to <scratch>/<tag>.out
// and .err. With start_line >= 0 the child waits until that pipe's write end
// is closed everywhere (it closes its own copy, close_too, at once).
inline Child spawn(const std::vector<std::string> &argv, const Environment &env, const std::string &scratch,
                   const std::string &tag, int start_line = -1, int close_too = -1) {
    Child c{-1, scratch + "/" + tag + ".out", scratch + "/" + tag + ".err"};
    std::vector<std::string> env_text;
    for (const auto &[k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char *> args, envp;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    for (auto &e : env_text) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);

    c.pid = ::fork();
    if (c.pid == 0) {
        if (close_too >= 0) ::close(close_too);
        const int out = ::open(c.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(c.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(scratch.c_str()) != 0) {
            ::_exit(126);
        }
        ::close(out);
        ::close(err);
        if (start_line >= 0) {
            char byte;
            while (::read(start_line, &byte, 1) > 0) {
            }
            ::close(start_line);
        }
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return c;
}

struct Ended {
    int exit_status = -1;  // -1 when it did not exit
    int signal = 0;        // the signal that ended it, else 0
    std::string out, err;
};

inline Ended wait_for(const Child &c) {
    Ended e;
    int status = 0;
    if (c.pid > 0 && ::waitpid(c.pid, &status, 0) == c.pid) {
        if (WIFEXITED(status)) e.exit_status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    }
    e.out = read_whole(c.out_path);
    e.err = read_whole(c.err_path);
    return e;
}

inline Ended run(const std::vector<std::string> &argv, const Environment &env, const std::string &scratch,
                 const std::string &tag = "child") {
    return wait_for(spawn(argv, env, scratch, tag));
}

// Starts count children of argv at once: all are forked and wait at one
// start line, then released together. env_of(i) gives child i's
// environment. Returns each child's end, in order.
template <typename EnvOf>
std::vector<Ended> run_together(int count, const std::vector<std::string> &argv, EnvOf env_of,
                                const std::string &scratch) {
    int line[2];
    if (::pipe(line) != 0) return {};
    std::vector<Child> children;
    for (int i = 0; i < count; ++i) {
        children.push_back(spawn(argv, env_of(i), scratch, "child" + std::to_string(i), line[0], line[1]));
    }
    ::close(line[0]);
    ::close(line[1]);  // the last write end: every child starts now
    std::vector<Ended> ends;
    for (const Child &c : children) ends.push_back(wait_for(c));
    return ends;
}

}  // namespace krx::test
