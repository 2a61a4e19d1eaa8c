// Helpers of the Windows suite: paths between Linux and the Wine prefix,
// files, and scenarios run in a child process of their own.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>

#include "common/Text.h"

namespace WineTest {

// A Linux path as the Windows side sees it, through the Z: drive.
inline std::string windowsPath(const std::string& unixPath)
{
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

// The prefix the suite runs in (Wine passes the Linux environment on).
inline std::string prefixUnixPath()
{
    const char* prefix = std::getenv("WINEPREFIX");
    return prefix != nullptr ? prefix : "";
}

using TestSupport::readFile;
using TestSupport::writeFile;

inline bool exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs `commandLine` and waits for it at most `timeoutMs`; its exit code,
// or -1 when it could not start or did not end in time (it is then ended).
inline long runProcess(const std::string& commandLine, DWORD timeoutMs)
{
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    long result = -1;
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code))
            result = static_cast<long>(code);
    } else {
        TerminateProcess(process.hProcess, 99);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

// Starts a Linux program by its Linux path (Wine runs it natively) and
// leaves it running; false when it could not be started. Such a process
// gives no handle to wait on: callers watch its effects. Wine leaves
// whatever its own record held in the handles and numbers it hands back for
// one, so closing those could close a handle of this program's (its
// standard output, say): they are left alone.
inline bool startUnixProgram(const std::string& commandLine)
{
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    std::string line = commandLine;
    return CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) != 0;
}

// The scenario a child process was started for; empty in the parent.
inline std::string childScenario()
{
    const char* scenario = std::getenv("VARDENO_CHILD_SCENARIO");
    return scenario != nullptr ? scenario : "";
}

// Runs this program again as a child that runs only `test` (a test that
// does `scenario` when childScenario() names it), with `variable` set to
// `value` in its environment when given. The child's exit code.
inline long runChild(const std::string& test, const std::string& scenario, const std::string& variable = "",
                     const std::string& value = "", DWORD timeoutMs = 30000)
{
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof(self));
    SetEnvironmentVariableA("VARDENO_CHILD_SCENARIO", scenario.c_str());
    char saved[32768] = {};
    const bool hadValue = !variable.empty() && GetEnvironmentVariableA(variable.c_str(), saved, sizeof(saved)) > 0;
    if (!variable.empty())
        SetEnvironmentVariableA(variable.c_str(), value.c_str());
    long code = runProcess("\"" + std::string(self) + "\" --gtest_filter=" + test, timeoutMs);
    SetEnvironmentVariableA("VARDENO_CHILD_SCENARIO", nullptr);
    if (!variable.empty())
        SetEnvironmentVariableA(variable.c_str(), hadValue ? saved : nullptr);
    return code;
}

} // namespace WineTest
