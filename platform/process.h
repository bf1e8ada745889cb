// Child programs fed through a pipe (the video encoder of the capture). Arguments are passed as
// they are, never through a shell, so names from the command line cannot change what runs.
#pragma once

#include <string>
#include <vector>

struct ChildProcess {
    int pid = -1;
    int stdin_fd = -1;
};

// The full path of `program` found on PATH, or "" when it is not installed.
std::string find_program(const std::string& program);

// Starts `path` with `args` (args[0] is the program's name), its standard input a pipe held by
// the caller. False when the program cannot be started.
bool spawn_with_pipe(const std::string& path, const std::vector<std::string>& args,
                     ChildProcess* child);

// Writes all of `size` bytes to the child's standard input; false once the child has gone.
bool child_write(ChildProcess* child, const void* data, size_t size);

// Runs `path` with `args` (no standard input) and collects its standard output into `output`;
// returns its exit status (-1 when it could not be started, was killed or could not be waited
// for).
int run_for_output(const std::string& path, const std::vector<std::string>& args,
                   std::string* output);

// Closes the child's standard input and waits for it; returns its exit status (-1 when it was
// killed by a signal or could not be waited for).
int child_finish(ChildProcess* child);
