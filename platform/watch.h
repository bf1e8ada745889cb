// Changes to the files of one folder, as the kernel reports them (inotify): the author mode
// watches the production's folder for its script and archive being written or replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Starts watching `folder` for files written, created, or moved in (editors that save by renaming
// a new file over the old one). False, with nothing watched, when the kernel refuses.
bool watch_open(const char* folder);

// The names (within the folder) of the files that changed since the last call, each once, in the
// order of their first change; empty at once when nothing changed. Never waits.
std::vector<std::string> watch_changed();

void watch_close();

// What a file looks like from outside: a file being written still changes between two looks.
struct FileStamp {
    bool exists = false;
    uint64_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const char* path);
