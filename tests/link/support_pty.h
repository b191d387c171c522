#pragma once
// Pseudo-terminal pairs made by socat, the port map pointed at them, and hooks into the system calls
// under TKeshComm.
#include "KeshComm.h"
#include "SerialSys.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ptytest {

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// socat joining two pseudo-terminals, reachable as <dir>/a and <dir>/b.
class SocatPair {
public:
    SocatPair()
    {
        char tmpl[] = "/tmp/tt_link_XXXXXX";
        dir_ = mkdtemp(tmpl) ? tmpl : "";
        a_ = dir_ + "/a";
        b_ = dir_ + "/b";
        Start();
    }
    ~SocatPair()
    {
        Stop();
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);  // links and the test's settings file
    }
    bool Start()
    {
        const std::string ea = "pty,rawer,link=" + a_;
        const std::string eb = "pty,rawer,link=" + b_;
        std::vector<char*> argv = {const_cast<char*>("socat"), const_cast<char*>(ea.c_str()),
                                   const_cast<char*>(eb.c_str()), nullptr};
        if (posix_spawnp(&pid_, "socat", nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return false;
        }
        struct stat st {};
        return WaitUntil([&] { return ::stat(a_.c_str(), &st) == 0 && ::stat(b_.c_str(), &st) == 0; },
                         5000);
    }
    void Stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (!WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 2000)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    bool Ready() const
    {
        struct stat st {};
        return pid_ > 0 && ::stat(a_.c_str(), &st) == 0 && ::stat(b_.c_str(), &st) == 0;
    }
    const std::string& A() const { return a_; }
    const std::string& B() const { return b_; }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_, a_, b_;
    pid_t pid_ = -1;
};

// Points the settings of the terminal at a private folder for this test program.
inline void UsePrivateSettings(const std::string& dir)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir));
}

inline void MapPort(int n, const std::string& path)
{
    QSettings s(QStringLiteral("Brelling"), QStringLiteral("Tavrel"));
    const QString key = QStringLiteral("Ports/COM%1").arg(n);
    if (path.empty())
        s.remove(key);
    else
        s.setValue(key, QString::fromStdString(path));
    s.sync();
}

// Raw reads and writes on the far end of a pair.
class FarEnd {
public:
    explicit FarEnd(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~FarEnd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    bool Send(const std::vector<uint8_t>& bytes) const
    {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Collects until count bytes arrived or the time is up.
    std::vector<uint8_t> Receive(size_t count, int timeoutMs = 3000) const
    {
        std::vector<uint8_t> got;
        WaitUntil(
            [&] {
                uint8_t buf[512];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0)
                    got.insert(got.end(), buf, buf + n);
                return got.size() >= count;
            },
            timeoutMs);
        return got;
    }
    int Fd() const { return fd_; }

private:
    int fd_;
};

// Replaces the system calls under TKeshComm with hooks that default to the real calls; restored on
// destruction.
struct SysHooks {
    std::function<int(int, unsigned long, void*)> ioctl;
    std::function<ssize_t(int, const void*, size_t)> write;
    std::function<ssize_t(int, void*, size_t)> read;
    int readCalls = 0;

    SysHooks()
    {
        current() = this;
        auto& s = tavrel::posix::Sys();
        s.Ioctl = [](int fd, unsigned long r, void* a) {
            auto* h = current();
            return h->ioctl ? h->ioctl(fd, r, a) : tavrel::posix::RealSys().Ioctl(fd, r, a);
        };
        s.Write = [](int fd, const void* b, size_t n) {
            auto* h = current();
            return h->write ? h->write(fd, b, n) : tavrel::posix::RealSys().Write(fd, b, n);
        };
        s.Read = [](int fd, void* b, size_t n) {
            auto* h = current();
            ++h->readCalls;
            return h->read ? h->read(fd, b, n) : tavrel::posix::RealSys().Read(fd, b, n);
        };
    }
    ~SysHooks()
    {
        tavrel::posix::Sys() = tavrel::posix::RealSys();
        current() = nullptr;
    }
    static SysHooks*& current()
    {
        static SysHooks* h = nullptr;
        return h;
    }
};

}  // namespace ptytest
