// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// Root ignores file modes, so a test run as root plays the operator as nobody.
inline constexpr uid_t kNobody = 65534;
inline bool DropsRoot() {
    return ::geteuid() == 0;
}

// In a child about to exec the program: what the operator's terminal gives it, whatever ran the
// tests (a signal ignored here by nohup would stay ignored in the program), then the operator's
// user. Ends the child with status 126 where the system refuses the user.
inline void BecomeTheOperator(const std::string &home) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        ::signal(signo, SIG_DFL);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    if (DropsRoot() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        ::_exit(126);
}

// A folder of the operator's own with a copy of a program in it, so that its Settings.txt is the
// test's; `locked` leaves the folder to root, as an administrator's install would be.
class OperatorInstall {
public:
    explicit OperatorInstall(const std::string &program, bool locked = false) {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "quorvel-operator-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        dir_ = pattern + "/";
        exe_ = dir_ + fs::path(program).filename().string();
        fs::copy_file(program, exe_);
        ::chmod(exe_.c_str(), 0755);
        ::chmod(dir_.c_str(), 0755);
        if (!locked && DropsRoot())
            ::chown(dir_.c_str(), kNobody, kNobody);
    }
    ~OperatorInstall() {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    OperatorInstall(const OperatorInstall &) = delete;
    OperatorInstall &operator=(const OperatorInstall &) = delete;

    const std::string &dir() const { return dir_; }
    const std::string &exe() const { return exe_; }
    std::string settings() const { return dir_ + "Settings.txt"; }

    // The test's folders may sit where nobody cannot reach (a home folder of mode 0700).
    bool RunsForTheOperator() const {
        if (dir_.empty())
            return false;
        if (!DropsRoot())
            return true;
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(1);
            ::_exit(::access(exe_.c_str(), X_OK) == 0 ? 0 : 1);
        }
        int status = 1;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::string dir_, exe_;
};
