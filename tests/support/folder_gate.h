// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A folder whose file system stalls as a hung network share does: a tmpfs of the test's own,
// mounted on a fresh folder, under a fanotify permission listener. Every open goes through until
// Hold(); from then on an open of the folder itself by a thread that was not there at Hold() (the
// program's writer, in this process or another) waits until Release(), as an open waits on a
// server that does not answer. Such a wait ends only for a fatal signal. A record's file is all
// written by then and only lacks its name. Needs root for the mount and the listener: ok() says
// whether they could be had, why() why not. Plain C++, for tests with or without Qt.
class FolderGate {
public:
    FolderGate() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorvel-stall-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            why_ = std::string("no folder to mount on: ") + std::strerror(errno);
            return;
        }
        mountPoint_ = pattern;
        if (::mount("quorvel-stall", pattern.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "mode=0777,size=64m") != 0) {
            why_ =
                std::string("a tmpfs of the test's own cannot be mounted: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_TID,
                              O_RDONLY);
        if (fd_ < 0 || ::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_MOUNT,
                                       FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, pattern.c_str()) != 0) {
            why_ = std::string("a permission listener cannot be had: ") + std::strerror(errno);
            return;
        }
        listener_ = std::thread([this] { Listen(); });
        ok_ = true;
    }
    ~FolderGate() {
        Release();
        stop_ = true;
        if (listener_.joinable())
            listener_.join();
        if (fd_ >= 0)
            ::close(fd_); // lets through whatever still waits
        if (mounted_)
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
        if (!mountPoint_.empty())
            ::rmdir(mountPoint_.c_str());
    }
    FolderGate(const FolderGate &) = delete;
    FolderGate &operator=(const FolderGate &) = delete;

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    const std::string &path() const { return mountPoint_; }

    void Hold() {
        std::set<long> present;
        if (DIR *tasks = ::opendir("/proc/self/task")) {
            while (const dirent *entry = ::readdir(tasks))
                if (entry->d_name[0] != '.')
                    present.insert(std::atol(entry->d_name));
            ::closedir(tasks);
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        passing_ = std::move(present);
        hold_ = true;
    }
    // Whether an open waits now.
    bool Holding() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return !held_.empty();
    }
    void Release() {
        const std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
        for (const int fd : held_)
            Allow(fd);
        held_.clear();
    }
    // The names in the folder, dot files included, looked at from a thread that passes.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(mountPoint_))
            names.insert(entry.path().filename().string());
        return names;
    }

private:
    void Allow(int fd) {
        const fanotify_response answer{fd, FAN_ALLOW};
        [[maybe_unused]] const ssize_t n = ::write(fd_, &answer, sizeof answer);
        ::close(fd);
    }
    static bool IsFolder(int fd) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    }
    void Listen() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            alignas(fanotify_event_metadata) char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            const std::lock_guard<std::mutex> lock(mutex_);
            for (auto *event = reinterpret_cast<fanotify_event_metadata *>(buf);
                 FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
                if (hold_ && !passing_.count(event->pid) && IsFolder(event->fd))
                    held_.push_back(event->fd);
                else
                    Allow(event->fd);
            }
        }
    }

    std::string mountPoint_, why_;
    bool mounted_ = false, ok_ = false;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    bool hold_ = false;
    std::set<long> passing_;
    std::vector<int> held_;
    std::thread listener_;
};
