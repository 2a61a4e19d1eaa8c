// Scope logger: writes an entry line when made and an exit line with the
// seconds spent when it goes out of scope, plus lines of its own through
// message(). All lines go to one log file chosen once per process, and to
// the standard output before that.
#pragma once

#include <cstdio>

#include "support/Timer.h"

namespace DebugLoggerNameSpace {

class DebugLogger
{
public:
    explicit DebugLogger(const char* name);
    ~DebugLogger();

    DebugLogger(const DebugLogger&) = delete;
    DebugLogger& operator=(const DebugLogger&) = delete;

    // One log line: the level character, then "[time][name]: text".
    // A text longer than the message buffer is cut at the buffer's end.
    void message(char level, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;

    // Chooses the log file and truncates it; later calls change nothing.
    static void initToFile(const char* path);
    // Chooses the file of this name in the temporary directory.
    static void initToTempFile(const char* name);

    static bool s_writeToFile;

    static constexpr size_t kPathSize = 260;
    static constexpr size_t kMessageSize = 16384;

private:
    // Opens the chosen file for one line (append) or for the truncation at
    // start; null when it cannot be opened safely. Platform-specific.
    static FILE* openLogFile(const char* path, bool truncate);
    // initToFile with the directory (ending in its separator) and the name.
    static void initToFileIn(const char* directory, const char* name);

    const char* name;
    Timer timer;

    static char logFilePath[kPathSize];
    static char messageBuffer[kMessageSize];
};

} // namespace DebugLoggerNameSpace
