// A pseudo-terminal as the far end of a serial line: the port under test
// opens the slave side by name, the test plays the device on the master.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "serial/Serial.h"

namespace SerialTest {

class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        char path[128] = {};
        if (openpty(&master, &slave, path, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        name = path;
    }
    ~PseudoTerminal()
    {
        hangUp();
        if (slave >= 0)
            ::close(slave);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& path() const { return name; }
    int slaveDescriptor() const { return slave; }

    void send(const std::string& bytes)
    {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Collects what the port wrote until `count` bytes came or `waitMs` passed.
    std::string receive(size_t count, int waitMs = 1000)
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (got.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    // The line settings as the port applied them; the master shows the
    // slave's record.
    termios settings() const
    {
        termios t{};
        EXPECT_EQ(::tcgetattr(master, &t), 0);
        return t;
    }

    // Changes the slave's settings behind the port's back.
    void tamper(const std::function<void(termios&)>& change)
    {
        termios t = settings();
        change(t);
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
    }

    // The far end goes away: the slave side sees a hang-up.
    void hangUp()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

private:
    int master = -1;
    int slave = -1;
    std::string name;
};

// The display device's timeouts: no inter-byte limit, 5 ms per read and write.
inline Serial::Timeout deviceTimeouts()
{
    return {0xFFFFFFFFu, 5, 0, 5, 0};
}

inline Serial::Timeout readWithin(uint32_t totalMs, uint32_t interByteMs = 0xFFFFFFFFu)
{
    return {interByteMs, totalMs, 0, totalMs, 0};
}

inline double millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace SerialTest
