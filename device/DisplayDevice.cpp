#include "device/DisplayDevice.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "addin/AddInManager.h"
#include "device/CodePages.h"
#include "driver/DisplayDriver.h"
#include "support/ControlBytes.h"
#include "support/DebugLogger.h"
#include "support/StringConvert.h"

using DebugLoggerNameSpace::DebugLogger;

#if defined(_WIN32)
#define DEVICE_SCOPE(name) "DisplayDevice::" name
#else
#define DEVICE_SCOPE(name) name
#endif

const long s_speedData[10] = {115200, 57600, 38400, 19200, 9600, 4800, 2400, 1200, 600, 300};

namespace {

const size_t kSpeedCount = sizeof(s_speedData) / sizeof(s_speedData[0]);
const int kWriteAttempts = 5;
const int kReadAttempts = 5;
const size_t kAnswerLimit = 64;
const size_t kLineWidth = 20;

// Every opening uses these: no inter-byte limit, 5 ms for each write call
// and for each read call at 4800 bit/s and above. A read that gives up
// before the next byte of an answer can arrive cuts the answer, and its
// tail then reaches a later opening; so at slower speeds a read waits 24 bit
// times (2.4 characters of 10 bits: start, 8 data, stop), which is exactly
// 5 ms at 4800 bit/s: 10 ms at 2400, 20 at 1200, 40 at 600, 80 at 300.
//
// A write on Windows ends only once its bytes are in the chip: a 16550 takes
// them into its 16-byte FIFO at the line's speed, so five calls of 5 ms
// cut a 20-character line from 2400 bit/s down. There each byte adds a
// character and a half (15 bit times), rounded up to whole ms: 1 ms from
// 19200 bit/s up, 2 at 9600, 7 at 2400, 50 at 300. The Linux write only
// hands the bytes to the terminal driver's buffer and never waits for the
// line; a longer time there would only draw out a write to a line that has
// gone.
Serial::Timeout commandTimeouts(long baudRate)
{
    const uint32_t fastest = 5;
    const long bitTimes = 24;
    uint32_t read = fastest;
    uint32_t writePerByte = 0;
    if (baudRate > 0) {
        const long slow = (bitTimes * 1000 + baudRate - 1) / baudRate;
        if (slow > static_cast<long>(fastest))
            read = static_cast<uint32_t>(slow);
#if defined(_WIN32)
        const long writeBitTimes = 15;
        writePerByte = static_cast<uint32_t>((writeBitTimes * 1000 + baudRate - 1) / baudRate);
#endif
    }
    return Serial::Timeout{0xFFFFFFFF, read, 0, fastest, writePerByte};
}

std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 0x0F];
    }
    return text;
}

bool isTableSpeed(long speed)
{
    for (long entry : s_speedData) {
        if (entry == speed)
            return true;
    }
    return false;
}

void pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The pieces between "\n" bytes; empty pieces are dropped.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// The display wants windows-1251 first; the pieces are UTF-8.
std::string toWindows1251(const std::string& piece)
{
    // One byte more than the input can need with its terminator.
    std::vector<char> buffer(piece.size() + 1);
    convert_utf8_to_windows1251(piece.c_str(), buffer.data(), static_cast<unsigned long>(buffer.size()));
    return std::string(buffer.data());
}

} // namespace

DisplayDevice::DisplayDevice() : portName(""), model(0), baudRate(0), port(nullptr), driver(nullptr)
{
    AddIn1C::AddInManager& manager = AddIn1C::AddInManager::getSingleton();
    if (manager.ready())
        driver = dynamic_cast<DisplayDriver*>(manager.getObject(DisplayDriver::getClassName()));
    port = new Serial::Port("", 115200, Serial::Timeout{0, 0, 0, 0, 0}, Serial::eightBits, Serial::parityNone,
                            Serial::stopBitsOne, Serial::flowNone);
}

DisplayDevice::~DisplayDevice()
{
    delete port;
}

void DisplayDevice::setPort(const std::string& name)
{
    portName = name;
}

void DisplayDevice::setModel(long value)
{
    model = value;
}

void DisplayDevice::setBaudRate(long index)
{
    baudRate = index >= 0 && static_cast<size_t>(index) < kSpeedCount ? s_speedData[index] : 0;
}

long DisplayDevice::getBaudRate()
{
    return baudRate;
}

bool DisplayDevice::openPort()
{
    if (port->isOpen())
        return true;
    port->setBaudrate(static_cast<unsigned int>(baudRate));
    port->setPort(portName);
    Serial::Timeout timeouts = commandTimeouts(baudRate);
    port->setTimeout(timeouts);
    // Judge this opening by what it records: an earlier glitch of the port
    // must not fail every later command.
    port->resetLastError();
    port->open();
    if (port->getLastErrorCode() == 0) {
        // Whatever waits from before this opening (the tail of an answer
        // that came too late for an earlier command, noise) is not the
        // answer to the command about to go out.
        port->flushInput();
        return true;
    }
    reportPortError();
    // A failed opening leaves the port closed, so that a path that is not
    // a terminal never receives a command and the next one opens afresh.
    port->close();
    return false;
}

void DisplayDevice::reportPortError()
{
    const unsigned long code = port->getLastErrorCode();
    if (code == 0 || driver == nullptr)
        return;
    driver->errorCode = static_cast<long>(code);
    driver->errorText = StringConvert::AnsiToUnicode(port->getLastErrorDescription());
}

void DisplayDevice::closePort()
{
    if (port->isOpen())
        port->close();
}

bool DisplayDevice::sendCommand(std::string& command, std::string& answer, bool waitAnswer)
{
    DebugLogger logger(DEVICE_SCOPE("sendCommand"));
    if (!openPort())
        return false;
    std::string rest = command;
    logger.message(' ', "RAW command: [%s]", toHex(rest).c_str());

    bool written = false;
    for (int attempt = 0; attempt < kWriteAttempts && !written; ++attempt) {
        size_t count = port->write(rest);
        if (count == rest.size())
            written = true;
        else if (count < rest.size())
            rest = rest.substr(count);
    }
    if (!written) {
        // The opening worked, so the failure is this command's (the display
        // gone mid-command): the host is told why, as for a failed opening.
        reportPortError();
        closePort();
        return false;
    }
    if (!waitAnswer) {
        closePort();
        return true;
    }

    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (port->readLine(answer, kAnswerLimit, "\r") > 0) {
            logger.message(' ', "RAW answer: [%s]", toHex(answer).c_str());
            break;
        }
    }
    closePort();
    return true;
}

bool DisplayDevice::clear()
{
    DebugLogger logger(DEVICE_SCOPE("clear"));
    std::string answer;
    if (framed()) {
        std::string command("\x04\x01\x43\x31\x58\x17", 6);
        return sendCommand(command, answer, true) && !answer.empty() && answer[0] == '\x06';
    }
    std::string command("\x0C", 1);
    return sendCommand(command, answer, false);
}

void DisplayDevice::setLine(long line)
{
    DebugLogger logger(DEVICE_SCOPE("setLine"));
    const bool first = line <= 1;
    std::string answer;
    std::string command = framed() ? std::string("\x04\x01\x50", 3) + (first ? '\x31' : '\x45') + '\x17'
                                   : std::string("\x1F\x24\x01", 3) + (first ? '\x01' : '\x02');
    sendCommand(command, answer, false);
}

std::string DisplayDevice::getFirmwareVersion()
{
    DebugLogger logger(DEVICE_SCOPE("getFirmwareVersion"));
    std::string version;
    if (framed()) {
        std::string query("\x04\x01\x56\x17", 4);
        if (!sendCommand(query, version, true))
            return version;
        if (version.compare(0, 3, "ROM") == 0)
            version.erase(0, 3);
        std::string second("\x04\x01\x49\x3C\x17", 5);
        std::string dropped;
        sendCommand(second, dropped, true);
        return version;
    }

    logger.message(' ', "Using EPSON protocol");
    struct Step
    {
        const char* logLine;
        std::string bytes;
        bool waitAnswer;
    };
    const Step steps[] = {
        {"Init device", std::string("\x1B\x40", 2), false},
        {"Set font", std::string("\x1B\x52\x0C", 3), false},
        {"Set code page", std::string("\x1B\x74\x06", 3), false},
        {"Get firmware version", std::string("\x1D\x49\x41", 3), true},
    };
    bool firstStep = true;
    for (const Step& step : steps) {
        logger.message(' ', "%s", step.logLine);
        if (!firstStep)
            pause();
        firstStep = false;
        std::string bytes = step.bytes;
        std::string answer;
        if (!sendCommand(bytes, step.waitAnswer ? version : answer, step.waitAnswer))
            return std::string();
    }
    pause();
    if (version.size() <= 1) {
        logger.message(' ', "No answer");
        version = "Unknown";
        clear();
        return version;
    }
    version.erase(0, 1);
    logger.message(' ', "Firmware version: %s", version.c_str());
    return version;
}

bool DisplayDevice::testDevice()
{
    DebugLogger logger(DEVICE_SCOPE("testDevice"));
    if (portName.empty())
        return false;
    // Without a valid configured speed there is nothing to try first.
    if (isTableSpeed(baudRate) && !getFirmwareVersion().empty())
        return true;
    logger.message(' ', "Search display speed");
    for (size_t index = 0; index < kSpeedCount; ++index) {
        logger.message(' ', "Test baudrate %u", static_cast<unsigned int>(s_speedData[index]));
        setBaudRate(static_cast<long>(index));
        if (!getFirmwareVersion().empty()) {
            logger.message(' ', "Display found");
            return true;
        }
    }
    return false;
}

std::string DisplayDevice::stripUnreadSymbols(const std::string& text)
{
    std::string result(text);
    for (char& c : result) {
        if (static_cast<unsigned char>(c) == 0xA0)
            c = ' ';
    }
    return result;
}

bool DisplayDevice::printText(std::wstring& text)
{
    DebugLogger logger(DEVICE_SCOPE("printText"));
    if (text.empty())
        return true;
    // The host's text in the 8-bit form, for the log. One character that
    // form cannot hold (a lone surrogate half on Linux) must not lose the
    // whole text.
    std::string eightBit = StringConvert::UnicodeToAnsi(text);
    if (eightBit.empty())
        eightBit = StringConvert::UnicodeToAnsiReplacing(text);
    logger.message(' ', "Text from 1C: [%s]", eightBit.c_str());
    // The display's road starts from UTF-8 on every build, never from the
    // system's ANSI code page: the customer reads the same text whatever
    // code page the machine runs with.
    std::vector<std::string> pieces = splitLines(StringConvert::UnicodeToUtf8(text));
    if (pieces.empty())
        return true; // nothing to show: send nothing
    if (pieces.size() > 2)
        pieces.resize(2);
    // A form feed in a product name, a whole command, the "\r" of a "\r\n"
    // line end: shown as spaces, never obeyed.
    for (std::string& piece : pieces)
        ControlBytes::blank(piece.data(), piece.data() + piece.size());
#if !defined(_WIN32)
    logger.message(' ', "S1: %i, S2: %i", static_cast<int>(pieces[0].size()),
                   static_cast<int>(pieces.size() > 1 ? pieces[1].size() : 0));
#endif
    for (std::string& piece : pieces)
        piece = toWindows1251(piece);
    bool sent = true;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const long line = static_cast<long>(i) + 1;
        setLine(line);
        std::string stripped = stripUnreadSymbols(pieces[i]);
        std::string shown = AnsiTo866(stripped);
        shown.resize(kLineWidth, ' ');
        logger.message(' ', "Line %ld: [%s]", line, shown.c_str());
        std::string answer;
        // A line that did not go out is a failure the host must hear of;
        // the port's reason is in the last error by now.
        if (!sendCommand(shown, answer, false))
            sent = false;
    }
    return sent;
}
