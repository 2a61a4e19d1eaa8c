/*
 * Emulates a 2x20 character display that is fed raw bytes and returns the bytes it would answer.
 * feed passes each byte to the framed or the ESC/POS parser, chosen by the Behaviour protocol.
 * Each parser keeps a partly received command in m_pending and writes any other byte to the screen
 * at the cursor. A finished command is run by runFrame or runEscPos, which clear, move the cursor
 * or add an answer. Answers go through answerWith, so a silent display returns none.
 */
#include "Display.h"

#include "Cp866.h"

#include <algorithm>

namespace Emulator {

namespace {

const unsigned char EOT = 0x04, SOH = 0x01, ETB = 0x17, ACK = 0x06, NAK = 0x15;
const unsigned char FF = 0x0C, ESC = 0x1B, US = 0x1F, GS = 0x1D;

// A frame that has not ended after this many bytes was garbage.
const std::size_t maxFrame = 16;

// Whole length of an ESC/POS sequence from its first two bytes.
std::size_t escPosLength(unsigned char first, unsigned char second)
{
    if (first == ESC)
        return (second == 'R' || second == 't') ? 3 : 2;
    if (first == US)
        return second == '$' ? 4 : 2;
    // Only ESC, US and GS are ever buffered by feedEscPos, so any other first byte here is GS.
    return second == 'I' ? 3 : 2;  // GS
}

} // namespace

Display::Display(const Behaviour& behaviour)
    : m_behaviour(behaviour), m_cells(columns * lines, ' ')
{
}

std::string Display::feed(const std::string& bytes)
{
    std::string answer;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (m_behaviour.protocol == Protocol_t::framed)
            feedFramed(byte, answer);
        else
            feedEscPos(byte, answer);
    }
    return answer;
}

void Display::resync()
{
    m_pending.clear();
}

std::string Display::lineUtf8(int line) const
{
    std::string out;
    for (int col = 0; col < columns; ++col)
        out += cp866ToUtf8(static_cast<unsigned char>(m_cells[line * columns + col]));
    return out;
}

void Display::feedFramed(unsigned char byte, std::string& answer)
{
    if (m_pending.empty()) {
        if (byte == EOT)
            m_pending += static_cast<char>(byte);
        else
            put(byte);
        return;
    }
    // The byte after EOT is run again from the empty state, so a second EOT can still open a
    // frame.
    if (m_pending.size() == 1 && byte != SOH) {
        // A lone EOT was text after all.
        m_pending.clear();
        put(EOT);
        feedFramed(byte, answer);
        return;
    }
    m_pending += static_cast<char>(byte);
    // If no ETB arrives within 16 bytes, the frame is dropped and none of its bytes reach the
    // screen.
    if (byte == ETB) {
        runFrame(answer);
        m_pending.clear();
    } else if (m_pending.size() >= maxFrame) {
        m_pending.clear();
    }
}

void Display::runFrame(std::string& answer)
{
    // EOT SOH letter args... ETB
    if (m_pending.size() < 4)
        return;
    const char letter = m_pending[2];
    const std::string args = m_pending.substr(3, m_pending.size() - 4);
    switch (letter) {
    case 'C':
        clearScreen();
        answerWith(answer, std::string(1, static_cast<char>(m_behaviour.acknowledgeClear ? ACK : NAK)));
        break;
    case 'P':
        if (args.size() == 1) {
            int index = static_cast<unsigned char>(args[0]) - 0x31;
            m_cursor = std::clamp(index, 0, columns * lines - 1);
        }
        break;
    case 'V':
        answerWith(answer, m_behaviour.versionAnswer);
        break;
    default:
        // 'I' and anything else: accepted without an answer.
        break;
    }
}

void Display::feedEscPos(unsigned char byte, std::string& answer)
{
    if (m_pending.empty()) {
        if (byte == ESC || byte == US || byte == GS)
            m_pending += static_cast<char>(byte);
        else if (byte == FF)
            clearScreen();
        else
            put(byte);
        return;
    }
    m_pending += static_cast<char>(byte);
    const auto first = static_cast<unsigned char>(m_pending[0]);
    const auto second = static_cast<unsigned char>(m_pending[1]);
    // The buffer reaches two bytes on the first byte added here, so both bytes passed to
    // escPosLength always exist.
    if (m_pending.size() == escPosLength(first, second)) {
        runEscPos(answer);
        m_pending.clear();
    }
}

void Display::runEscPos(std::string& answer)
{
    const auto first = static_cast<unsigned char>(m_pending[0]);
    const char second = m_pending[1];
    if (first == ESC && second == '@') {
        clearScreen();
    } else if (first == US && second == '$') {
        int col = std::clamp(static_cast<unsigned char>(m_pending[2]) - 1, 0, columns - 1);
        int line = std::clamp(static_cast<unsigned char>(m_pending[3]) - 1, 0, lines - 1);
        m_cursor = line * columns + col;
    } else if (first == GS && second == 'I' && m_pending[2] == 'A') {
        answerWith(answer, m_behaviour.versionAnswer);
    }
    // Font and code page selections change nothing here: the screen is
    // always decoded as code page 866.
}

void Display::put(unsigned char byte)
{
    m_cells[m_cursor] = static_cast<char>(byte);
    m_cursor = (m_cursor + 1) % (columns * lines);
}

void Display::clearScreen()
{
    // The hook runs while the old text is still in m_cells.
    if (beforeClear)
        beforeClear();
    m_cells.assign(columns * lines, ' ');
    m_cursor = 0;
}

void Display::answerWith(std::string& answer, const std::string& bytes) const
{
    // A silent display also drops the ACK or NAK after a framed clear.
    if (!m_behaviour.silent)
        answer += bytes;
}

} // namespace Emulator
