// The Linux display emulator seen from a Windows test program under Wine:
// started as a Linux process (Wine starts a program given by its Unix
// path), its pseudo-terminal linked into the prefix as a COM port, its
// record and screen read through drive Z:.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/EmulatorRecord.h"

namespace TestSupport {

struct WineEmulatorOptions
{
    std::string protocol = "framed"; // "framed" or "escpos"
    long speed = 9600;               // the only speed it answers at
    int comPort = 20;                // COM<n>: the link in the prefix's dosdevices
    std::string extraArguments;      // more of the emulator's options, e.g. "--refuse-speed all"
    bool paced = false;              // answer bytes one character time of `speed` apart
};

// Runs the emulator for the life of the object. The emulator binary is the
// Linux build's (VARDENO_DISPLAY_EMULATOR_PATH); the prefix is $WINEPREFIX.
class WineDisplayEmulator
{
public:
    explicit WineDisplayEmulator(const WineEmulatorOptions& options = WineEmulatorOptions());
    ~WineDisplayEmulator();
    WineDisplayEmulator(const WineDisplayEmulator&) = delete;
    WineDisplayEmulator& operator=(const WineDisplayEmulator&) = delete;

    // The port name for the driver's settings, e.g. "COM20".
    const std::string& port() const { return m_port; }

    // What arrived since the start or the last mark(), at any speed.
    std::vector<ReceivedChunk> receivedChunks() const;
    int openings() const;
    void mark();

    // Line 1 or 2 of the screen as UTF-8, 20 characters.
    std::string line(int number) const;
    std::string record() const;

    // The COM port vanishes from the prefix (its link removed) and comes
    // back (linked to the same line again).
    void removePort();
    void restorePort();

private:
    std::vector<std::string> recordLines(const std::string& kind) const;
    void runAndWait(const std::string& command);
    void stop();

    std::string m_unixFolder;    // /tmp/...
    std::string m_windowsFolder; // Z:\tmp\...
    std::string m_port;
    std::string m_link;          // the link's Unix path
    std::string m_line;          // the pseudo-terminal, /dev/pts/N
    std::string m_pid;           // of the process that runs the emulator
    std::size_t m_markedLines = 0;
};

// Runs a Linux command line (Wine passes it to the Unix program as its
// arguments, split by the Windows rules) without waiting for it.
void runUnixCommand(const std::string& commandLine);

} // namespace TestSupport
