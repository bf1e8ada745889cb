// The folder watch over inotify.
#include "platform/watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Lets a caller poll one folder for changed names and compare single files by size and
// modification time. Opening keeps one inotify descriptor in a shared global, polling drains its
// queue into a list, and closing sets it back to -1. File stamps use none of that state.
struct FolderWatch {
    int fd = -1;
};

FolderWatch folder_watch;

constexpr uint32_t watched_events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY;

void note_name(std::vector<std::string>* names, const char* name) {
    if (std::find(names->begin(), names->end(), name) == names->end())
        names->push_back(name);
}

}  // namespace

bool watch_open(const char* folder) {
    // Closing first means a failed open leaves nothing watched, not the earlier folder.
    watch_close();
    // Non-blocking, so the read loop in watch_changed ends with EAGAIN on an empty queue instead
    // of waiting.
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return false;
    if (inotify_add_watch(fd, folder, watched_events) < 0) {
        close(fd);
        return false;
    }
    folder_watch.fd = fd;
    return true;
}

std::vector<std::string> watch_changed() {
    std::vector<std::string> names;
    if (folder_watch.fd < 0)
        return names;
    // Events are whole records in a read; the buffer holds many with the longest name.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + 256)];
    for (;;) {
        ssize_t got = read(folder_watch.fd, buffer, sizeof buffer);
        if (got <= 0)
            break;  // EAGAIN: nothing more for now
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && (event->mask & watched_events))
                note_name(&names, event->name);
            // len includes the null padding after the name, so this step lands on the next record.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return names;
}

void watch_close() {
    if (folder_watch.fd >= 0)
        close(folder_watch.fd);
    folder_watch = FolderWatch{};
}

FileStamp file_stamp(const char* path) {
    struct stat info {};
    if (stat(path, &info) != 0)
        return {};
    FileStamp stamp;
    stamp.exists = true;
    stamp.size = uint64_t(info.st_size);
    // Widened before multiplying: 2 s and 5 ns give 2000000005.
    stamp.modified_ns = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return stamp;
}
