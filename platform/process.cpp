/*
 * Finds programs on PATH, starts them with posix_spawn and moves bytes through a pipe. To feed a
 * child, call spawn_with_pipe, then child_write as often as needed, then child_finish;
 * ChildProcess carries the pid and the pipe's write end between them. run_for_output does the
 * whole cycle in the other direction and ends in the same child_finish.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

std::string find_program(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return access(program.c_str(), X_OK) == 0 ? program : "";
    }
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry, as in "/opt/bin::/bin", traditionally means the current directory; here
        // it is skipped.
        if (dir.empty())
            continue;
        std::string candidate = dir + "/" + program;
        struct stat info {};
        // Directories can pass X_OK too, so only a regular file counts.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

namespace {

// Starts `path` with `args` and the file actions given, which it destroys; posix_spawn's error
// number, 0 on success.
int spawn_program(const std::string& path, const std::vector<std::string>& args,
                  posix_spawn_file_actions_t* actions, pid_t* pid) {
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int error = posix_spawn(pid, path.c_str(), actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(actions);
    return error;
}

}  // namespace

bool spawn_with_pipe(const std::string& path, const std::vector<std::string>& args,
                     ChildProcess* child) {
    int fds[2];
    // Close-on-exec keeps both ends out of the child except the copy dup2 makes: a write end left
    // open there would keep it from seeing end of input.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    pid_t pid = -1;
    int error = spawn_program(path, args, &actions, &pid);
    // Held open here, the read end would let writes fill the pipe and block after the child has
    // gone, instead of failing.
    close(fds[0]);
    if (error != 0) {
        close(fds[1]);
        return false;
    }
    // A child that exits early must not kill us with SIGPIPE: writes then fail with EPIPE.
    signal(SIGPIPE, SIG_IGN);
    child->pid = pid;
    child->stdin_fd = fds[1];
    return true;
}

bool child_write(ChildProcess* child, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = write(child->stdin_fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may be partial: 3000 of 5000 bytes taken leaves 2000 for the next round.
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

int child_finish(ChildProcess* child) {
    // Closed before the wait, or a child that reads to end of input would never exit.
    if (child->stdin_fd >= 0)
        close(child->stdin_fd);
    child->stdin_fd = -1;
    if (child->pid < 0)
        return -1;
    int status = 0;
    while (waitpid(child->pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A second call then returns -1 rather than waiting on a pid that may be reused.
    child->pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_for_output(const std::string& path, const std::vector<std::string>& args,
                   std::string* output) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int error = spawn_program(path, args, &actions, &pid);
    // The read loop meets end of output only once every write end is closed, ours included.
    close(fds[1]);
    if (error != 0) {
        close(fds[0]);
        return -1;
    }
    char buffer[4096];
    // Drained before the wait: a child with more output than the pipe holds would block and never
    // exit.
    for (;;) {
        ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        output->append(buffer, size_t(got));
    }
    close(fds[0]);
    ChildProcess child;
    child.pid = pid;
    return child_finish(&child);
}
