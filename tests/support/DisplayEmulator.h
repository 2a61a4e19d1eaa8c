#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/EmulatorRecord.h"

namespace TestSupport {

struct EmulatorOptions {
    std::string protocol = "framed";            // "framed" or "escpos"
    long speed = 9600;                          // the only speed it answers at
    std::optional<std::string> version;         // version text; the emulator's own when unset
    std::optional<std::string> versionAnswer;   // the whole raw answer to the version query
    bool silent = false;                        // never answers
    bool noAck = false;                         // framed clear answered with NAK (15)
    bool paced = false;                         // answer bytes one character time of `speed` apart
    bool hold = true;                           // hold this process for the emulator (see below)
    std::vector<std::string> extraArguments;
};

// Runs display_emulator as a child process for the life of the object.
// The emulator writes its record and screen into a private temporary
// folder; the accessors read them afresh on every call. The binary is the
// one this build made; VARDENO_DISPLAY_EMULATOR in the environment names
// another.
//
// The emulator takes in what happens on the line a moment later (usually
// well under a millisecond), so:
// - wait for bytes with waitForReceived() before looking at the screen or
//   the record, and before mark();
// - bytes are judged at the speed of the opening that wrote them. With
//   `hold` (the default) the test process, its threads and the processes it
//   starts are held at each change of line settings until the emulator has
//   taken in what came before (LineHold::holdThisProcess, for good: a
//   process cannot be let go again), which makes that exact. Unheld, where
//   the emulator could not tell the openings apart (it fell behind a client
//   that reopened at once) it records that, and unsure() counts it;
// - an answer left unread when the port closes is dropped once the emulator
//   has seen the closing (closings() counts it then); an unheld opening
//   made faster than that can still get it, a held one cannot (it sets its
//   line only after the emulator has taken in the closing before it).
class DisplayEmulator {
public:
    explicit DisplayEmulator(const EmulatorOptions& options = EmulatorOptions());
    ~DisplayEmulator();
    DisplayEmulator(const DisplayEmulator&) = delete;
    DisplayEmulator& operator=(const DisplayEmulator&) = delete;

    // The serial side of the pseudo-terminal, e.g. /dev/pts/3.
    const std::string& path() const { return m_path; }
    pid_t pid() const { return m_pid; }
    // Whether this process is held (the kernel may refuse it).
    bool held() const { return m_held; }

    // What arrived since the start or the last mark(), at any speed.
    std::string received() const;
    std::vector<ReceivedChunk> receivedChunks() const;
    // Answers written to the line, and answers dropped because the port was
    // closed by then, since the mark.
    std::vector<std::string> answers() const;
    std::vector<std::string> droppedAnswers() const;
    // Openings and closings of the serial side since the mark.
    int openings() const;
    int closings() const;
    // Received chunks whose opening or speed the emulator had to guess.
    int unsure() const;

    // Later queries see only what happens from now on.
    void mark();

    // Waits until at least `count` bytes were received since the mark. A
    // received byte's effect on the screen is visible once it is counted.
    bool waitForReceived(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const;

    // Line 1 or 2 of the screen as UTF-8, 20 characters.
    std::string line(int number) const;

    // The raw record, for failure messages.
    std::string record() const;

private:
    std::vector<std::string> recordLinesSinceMark(const std::string& kind) const;
    void stop();

    std::string m_folder;
    std::string m_path;
    pid_t m_pid = -1;
    std::size_t m_markedLines = 0;
    bool m_held = false;
};

} // namespace TestSupport
