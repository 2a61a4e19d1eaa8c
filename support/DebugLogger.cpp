#include "support/DebugLogger.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "support/ControlBytes.h"
#include "support/Mutex.h"

namespace DebugLoggerNameSpace {

bool DebugLogger::s_writeToFile = false;
char DebugLogger::logFilePath[DebugLogger::kPathSize] = {};
char DebugLogger::messageBuffer[DebugLogger::kMessageSize] = {};

namespace {

class Lock
{
public:
    explicit Lock(Mutex& m) : mutex(m) { mutex.lock(); }
    ~Lock() { mutex.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    Mutex& mutex;
};

} // namespace

DebugLogger::DebugLogger(const char* loggerName) : name(loggerName)
{
    timer.restart();
    message(' ', "==>");
}

DebugLogger::~DebugLogger()
{
    message(' ', "<== in %.3f sec.", timer.elapsed());
}

void DebugLogger::initToFile(const char* path)
{
    if (s_writeToFile)
        return;
    std::memset(logFilePath, 0, sizeof(logFilePath));
    // A path that does not fit is not cut down to some other file's name:
    // the path stays empty, and every line is dropped like the lines of a
    // file that cannot be opened.
    if (path != nullptr && std::strlen(path) < sizeof(logFilePath)) {
        std::strcpy(logFilePath, path);
        if (FILE* file = openLogFile(logFilePath, true))
            std::fclose(file);
    }
    s_writeToFile = true;
}

void DebugLogger::initToFileIn(const char* directory, const char* name)
{
    char path[kPathSize];
    const int length = std::snprintf(path, sizeof(path), "%s%s", directory, name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(path)) {
        initToFile(nullptr); // does not fit: choose file logging, drop lines
        return;
    }
    initToFile(path);
}

void DebugLogger::message(char level, const char* format, ...)
{
    static Mutex mutex;
    Lock lock(mutex);

    va_list args;
    va_start(args, format);
    // vsnprintf never writes past the buffer; a longer text is cut.
    std::vsnprintf(messageBuffer, sizeof(messageBuffer), format, args);
    va_end(args);
    // One message, one line: a line feed in a logged text would otherwise
    // start a line that looks like one of ours.
    ControlBytes::blank(messageBuffer, messageBuffer + std::strlen(messageBuffer));

    char timeText[80] = {};
    std::tm local{};
#if defined(_WIN32)
    __time64_t now = _time64(nullptr);
    const bool known = _localtime64_s(&local, &now) == 0;
#else
    std::time_t now = std::time(nullptr);
    const bool known = localtime_r(&now, &local) != nullptr;
#endif
    if (known)
        std::strftime(timeText, sizeof(timeText), "%X", &local);

    if (s_writeToFile) {
        FILE* file = openLogFile(logFilePath, false);
        if (file == nullptr)
            return;
        std::fputc(level, file);
        std::fprintf(file, "[%s][%s]: %s\n", timeText, name, messageBuffer);
        std::fflush(file);
        std::fclose(file);
    } else {
        std::putc(level, stdout);
        std::printf("[%s][%s]: %s\n", timeText, name, messageBuffer);
    }
}

} // namespace DebugLoggerNameSpace
