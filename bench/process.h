// SPDX-License-Identifier: Apache-2.0
#pragma once

// The processes the bench starts, and the folder their files go into: plain POSIX, so that the
// driver links neither Qt nor the runners it measures.

#include <sys/types.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// What ends the bench with status 3: the bench itself broke, whatever the code's speed.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// CLOCK_MONOTONIC nanoseconds: the clock the runners and vrk-sim read too.
long long MonotonicNs();

std::string ReadFile(const std::string &path);

// What the bench is doing, on standard error: standard output is the table alone.
void Progress(const std::string &text);

// A child with its standard input and output on pipes; standard error stays ours, so what
// goes wrong in it is seen. Whatever happens, it does not outlive this object.
class Child {
public:
    explicit Child(const std::vector<std::string> &args,
                   const std::vector<std::pair<std::string, std::string>> &env = {},
                   const std::string &workingDir = {});
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }

    void Send(const std::string &line);
    // The next line of output; fails when none comes within `within`.
    std::string Line(std::chrono::milliseconds within);
    // The next line, which must start with `word`; returns the rest of it.
    std::string Expect(const std::string &word, std::chrono::milliseconds within);
    // Sends `signal` (none: only waits) and waits for the end; SIGKILL after `within`.
    void End(int signal, std::chrono::milliseconds within);

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string pending_;
};

// Ordinary-priority processes that keep every core busy until they are destroyed.
class Workers {
public:
    explicit Workers(long count);
    ~Workers();
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

private:
    std::vector<pid_t> pids_;
};

// The links, logs, font cache and callgrind files of the runs; removed with everything in it at
// the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

} // namespace bench
