// Runs a command-line program of the project as a user runs it: its arguments, the test's
// environment with some variables set over it, standard input from /dev/null, and its two output
// streams caught in files, which are read back and removed when it has ended.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace toolprocess {

struct ToolRun {
    int status = -1; // the exit status, -1 when a signal ended the program
    std::string out;
    std::string err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Starts `program` with `args` and the environment with `env` ("NAME=value") set over it; its
// output goes to `capture`.stdout and `capture`.stderr. Answers its process id, -1 on failure.
inline pid_t start(const std::string& program, const std::vector<std::string>& args,
                   const std::string& capture, const std::vector<std::string>& env = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (capture + ".stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (capture + ".stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment(env);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(env.begin(), env.end(),
                         [&](const std::string& v) { return v.rfind(name, 0) == 0; })) {
            environment.push_back(entry);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for a started program and reads what it wrote; `signal`, when given, names the signal
// that ended it (0 when it exited).
inline ToolRun finish(pid_t pid, const std::string& capture, int* signal = nullptr) {
    ToolRun r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (signal != nullptr) {
            *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
    }
    r.out = slurp(capture + ".stdout");
    r.err = slurp(capture + ".stderr");
    std::remove((capture + ".stdout").c_str());
    std::remove((capture + ".stderr").c_str());
    return r;
}

} // namespace toolprocess
