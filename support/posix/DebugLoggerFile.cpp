// Where the log file lives on Linux, and how it is opened.
#include "support/DebugLogger.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DebugLoggerNameSpace {

void DebugLogger::initToTempFile(const char* name)
{
    initToFileIn("/tmp/", name);
}

FILE* DebugLogger::openLogFile(const char* path, bool truncate)
{
    if (path[0] == '\0')
        return nullptr;
    // The file sits in world-writable /tmp under a fixed name: never follow
    // a symbolic link planted there, and write only into a regular file
    // (a planted FIFO would block the host's thread). The lines carry
    // receipt texts, so they go only into a file of our own user with no
    // other name: a file another user made in advance (and can read), or a
    // hard link to some other file, is left alone. The truncation waits
    // until the file has passed these checks. For the same reason the file
    // is made readable and writable by its owner alone, whatever the umask,
    // and a file left readable by others (by an older version) is closed to
    // them before anything is written into it.
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (truncate ? 0 : O_APPEND);
    int fd = ::open(path, flags, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1 ||
        ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) ||
        (truncate && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return nullptr;
    }
    FILE* file = ::fdopen(fd, truncate ? "w+" : "a+");
    if (file == nullptr)
        ::close(fd);
    return file;
}

} // namespace DebugLoggerNameSpace
