// SPDX-License-Identifier: Apache-2.0
#include "process.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {
using std::chrono::milliseconds;

long long MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds folded into one count, so times read in different processes subtract
    // directly; a monotonic clock's count of nanoseconds stays far inside a long long.
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// A file that cannot be opened gives an empty string rather than an error, so the parsers that
// read it find no lines.
std::string ReadFile(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void Progress(const std::string &text) {
    std::fprintf(stderr, "bench: %s\n", text.c_str());
}

Child::Child(const std::vector<std::string> &args,
             const std::vector<std::pair<std::string, std::string>> &env,
             const std::string &workingDir) {
    // Both pipes are close-on-exec, made so atomically, so a child forked at the same moment from
    // another thread does not carry this child's pipe ends past its exec and keep them open.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw Failure("cannot make pipes");
    // execvp wants writable char pointers, so they point into a local copy of the arguments, which
    // lives until the child has called exec.
    std::vector<char *> argv;
    std::vector<std::string> copy = args;
    for (std::string &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        throw Failure("cannot fork");
    if (pid_ == 0) {
        // A duplicate from dup2 is not close-on-exec, so standard input and output survive the
        // exec while the four original pipe ends close.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        // Set before the caller's variables, so the caller's `env` can override this one; after
        // fork it changes the child's environment alone.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        for (const auto &[name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        // Status 127 on a failed chdir or exec; _exit, so the child runs none of the parent's exit
        // handlers and does not flush stdio buffers copied by fork.
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0)
            _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent must close the child's ends: while its own copy of the write end stayed open,
    // read would never see the end of the child's output.
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
}

Child::~Child() {
    if (pid_ > 0) {
        // A child already reaped by End has pid_ -1 and is left alone; any other is killed and
        // waited for, so none is left as a zombie.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0)
        close(in_);
    if (out_ >= 0)
        close(out_);
}

void Child::Send(const std::string &line) {
    const std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw Failure("cannot talk to " + std::to_string(pid_));
}

std::string Child::Line(milliseconds within) {
    // One deadline for the whole line, so partial reads share the budget: with 200 ms, a partial
    // read after 150 ms leaves 50 ms. Bytes after the newline stay in pending_, so "shown
    // 1\ntalking 2\n" read at once gives two lines over two calls.
    const long long deadline = MonotonicNs() + within.count() * 1'000'000LL;
    for (;;) {
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        // Whole milliseconds, rounded down: less than one left counts as none. A poll timeout or
        // error fails the same way.
        const long long left = (deadline - MonotonicNs()) / 1'000'000LL;
        pollfd p{out_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            throw Failure("no answer in time from process " + std::to_string(pid_));
        char buf[65536];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            throw Failure("process " + std::to_string(pid_) + " ended early");
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string Child::Expect(const std::string &word, milliseconds within) {
    const std::string line = Line(within);
    // Starts-with test; the answer skips the word and one separator, so "shown 123" gives "123"
    // and a bare "polls" gives an empty string.
    if (line.rfind(word, 0) != 0)
        throw Failure("expected '" + word + "', got '" + line + "'");
    return line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
}

void Child::End(int signal, milliseconds within) {
    if (signal != 0)
        kill(pid_, signal);
    const long long deadline = MonotonicNs() + within.count() * 1'000'000LL;
    // Checks every 5 ms; on time running out it throws with pid_ still set, so the destructor's
    // SIGKILL and wait end the process.
    while (MonotonicNs() < deadline) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(milliseconds{5});
    }
    throw Failure("process " + std::to_string(pid_) + " did not end");
}

Workers::Workers(long count) {
    for (long i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid < 0)
            throw Failure("cannot fork a worker");
        if (pid == 0) {
            // The volatile counter gives the endless loop an effect the compiler must keep, and
            // the child never leaves it to return into the bench's code.
            volatile unsigned spin = 0;
            for (;;)
                spin = spin + 1;
        }
        pids_.push_back(pid);
    }
}

Workers::~Workers() {
    for (pid_t pid : pids_) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

namespace {
// Removes a folder the bench made, with everything in it; links are removed, not followed.
void RemoveTree(const std::string &path) {
    if (DIR *dir = opendir(path.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string inside = path + "/" + name;
            struct stat st {};
            // lstat, not stat: a link to a folder is unlinked, never entered. rmdir runs even when
            // the folder could not be opened.
            if (lstat(inside.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(inside);
            else
                unlink(inside.c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}
} // namespace

TempDir::TempDir() {
    // mkdtemp rewrites the Xs in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/quorvel-bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw Failure("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    RemoveTree(path_);
}

} // namespace bench
