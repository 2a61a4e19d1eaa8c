#pragma once

#include <functional>
#include <string>

namespace Emulator {

enum class Protocol_t { framed, escpos };

struct Behaviour {
    Protocol_t protocol = Protocol_t::framed;
    std::string versionAnswer;     // the whole answer to the version query
    bool silent = false;           // never answer anything
    bool acknowledgeClear = true;  // framed clear answers ACK, otherwise NAK
};

// One 2x20 display: interprets the bytes it receives, keeps what it shows
// and returns what it answers. Knows nothing about the line it sits on.
class Display {
public:
    static const int columns = 20;
    static const int lines = 2;

    explicit Display(const Behaviour& behaviour);

    // Interprets the bytes; returns the answer bytes (possibly empty).
    std::string feed(const std::string& bytes);

    // Forgets a half-received command, as after garbage on the line.
    void resync();

    // Line 0 or 1 as UTF-8, always 20 characters.
    std::string lineUtf8(int line) const;

    // The 40 code page 866 bytes shown; compares cheaply for changes.
    const std::string& cells() const { return m_cells; }

    // Called just before a clear wipes the screen, so that a text and the
    // clear that follows it in one burst of bytes are both seen.
    std::function<void()> beforeClear;

private:
    void feedFramed(unsigned char byte, std::string& answer);
    void feedEscPos(unsigned char byte, std::string& answer);
    void runFrame(std::string& answer);
    void runEscPos(std::string& answer);
    void put(unsigned char byte);
    void clearScreen();
    void answerWith(std::string& answer, const std::string& bytes) const;

    Behaviour m_behaviour;
    std::string m_cells;
    int m_cursor = 0;          // 0..39 over line 1 then line 2
    std::string m_pending;     // a command received in part
};

} // namespace Emulator
