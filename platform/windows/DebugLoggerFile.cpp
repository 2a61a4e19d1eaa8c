// Where the log file lives on Windows, and how it is opened: in the user's
// temporary directory, in text mode, so that each line ends with CR LF.
#include "support/DebugLogger.h"

#include <windows.h>

namespace DebugLoggerNameSpace {

void DebugLogger::initToTempFile(const char* name)
{
    if (s_writeToFile)
        return;
    // GetTempPathA writes nothing when the directory does not fit: the
    // name alone then names a file in the current directory.
    char directory[kPathSize] = {};
    GetTempPathA(sizeof(directory), directory);
    directory[sizeof(directory) - 1] = '\0';
    initToFileIn(directory, name);
}

FILE* DebugLogger::openLogFile(const char* path, bool truncate)
{
    if (path[0] == '\0')
        return nullptr;
    FILE* file = nullptr;
    if (fopen_s(&file, path, truncate ? "w+" : "a+") != 0)
        return nullptr;
    return file;
}

} // namespace DebugLoggerNameSpace
