// A private X server for the tests that run the player: Xvfb started directly on a display number
// it picks itself, with an authority file of its own in a private folder. It is stopped and waited
// for before that folder is removed, so nothing of it outlives the test and nothing else (another
// test's server, a wrapper script's clean-up) can step on it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

inline bool xvfb_installed() {
    return std::system("command -v Xvfb >/dev/null 2>&1") == 0;
}

class XvfbServer {
public:
    // `screen`: WIDTHxHEIGHTxDEPTH, e.g. "1024x768x24".
    explicit XvfbServer(const std::string& screen) {
        if (!make_folder() || !write_authority())
            return;
        start(screen);
    }
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& failure() const { return failure_; }  // why it is not running
    const std::string& display() const { return display_; }  // ":N"
    std::filesystem::path authority() const { return folder_ / "authority"; }

    // Sets DISPLAY and XAUTHORITY for a child about to run a client.
    void export_to_environment() const {
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("XAUTHORITY", authority().c_str(), 1);
    }
    // The same as shell assignments, to put in front of a command.
    std::string shell_environment() const {
        return "DISPLAY='" + display_ + "' XAUTHORITY='" + authority().string() + "' ";
    }

    // Ends the server and waits for it: TERM, then KILL if it has not gone after a while.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!exited_within(std::chrono::seconds(20))) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            pid_ = 0;
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
            folder_.clear();
        }
    }

private:
    // Generous: a loaded machine can take many seconds to start a server.
    static constexpr auto start_deadline = std::chrono::seconds(60);

    bool make_folder() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sarvenith-xvfb.XXXXXX";
        if (!mkdtemp(pattern.data())) {
            failure_ = "cannot make a folder for Xvfb: " + pattern;
            return false;
        }
        folder_ = pattern;
        return true;
    }

    // One MIT-MAGIC-COOKIE-1 entry of the wildcard family with no display number: Xlib uses it
    // for whatever display number the server picks, and the server only reads the cookie.
    bool write_authority() {
        std::random_device random;
        std::string cookie;
        for (int i = 0; i < 16; ++i)
            cookie += char(random() & 0xff);
        auto counted = [](const std::string& text) {
            return std::string{char(text.size() >> 8), char(text.size() & 0xff)} + text;
        };
        const std::string family_wild = "\xff\xff";
        std::ofstream out(authority(), std::ios::binary);
        out << family_wild << counted("") << counted("") << counted("MIT-MAGIC-COOKIE-1")
            << counted(cookie);
        if (!out.flush()) {
            failure_ = "cannot write " + authority().string();
            return false;
        }
        return true;
    }

    // Xvfb writes its display number to the pipe once it accepts connections.
    void start(const std::string& screen) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            failure_ = "cannot make a pipe for Xvfb";
            return;
        }
        std::string log = (folder_ / "xvfb.log").string();
        std::string auth = authority().string();
        pid_t pid = fork();
        if (pid == 0) {
            std::string fd = std::to_string(dup(fds[1]));  // the copy stays open across exec
            signal(SIGUSR1, SIG_DFL);  // ignored, it would make Xvfb signal this test
            int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (log_fd >= 0) {
                dup2(log_fd, 1);
                dup2(log_fd, 2);
            }
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-auth", auth.c_str(), "-nolisten",
                   "tcp", "-screen", "0", screen.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            failure_ = "cannot start Xvfb";
            return;
        }
        pid_ = pid;
        std::string number = read_display_number(fds[0]);
        close(fds[0]);
        if (number.empty()) {
            stop_before_removal();
            std::ifstream in(log);
            failure_ = "Xvfb did not start: " + std::string(std::istreambuf_iterator<char>(in), {});
            return;
        }
        display_ = ":" + number;
    }

    // Xvfb writes the number and then a line break, maybe in two writes: read up to the line
    // break, or the second write fails and Xvfb ends.
    static std::string read_display_number(int fd) {
        auto deadline = std::chrono::steady_clock::now() + start_deadline;
        std::string number;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready = {fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0)
                return "";
            char c = 0;
            if (read(fd, &c, 1) != 1)
                return "";
            if (c == '\n')
                return number;
            number += c;
        }
    }

    void stop_before_removal() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

    bool exited_within(std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    pid_t pid_ = 0;
    std::filesystem::path folder_;
    std::string display_;
    std::string failure_;
};
