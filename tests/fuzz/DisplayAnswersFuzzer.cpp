// The display's answers: a display on a pseudo-terminal that answers the
// version query, the second framed query and the clear with bytes from
// the input, at whatever speed it is asked. Through the device's version
// query and clear, and through the driver's DeviceTest as the host calls it,
// under "C" and under C.UTF-8. What an answer has beyond the driver's read
// stays on the line, so each command must be judged by its own answer.
//
// Invariants:
// - framed version: the answer up to its first "\r" (at most 64 bytes),
//   without a leading "ROM"; ESC/POS: that answer without its first byte,
//   "Unknown" when it has at most one byte;
// - framed clear: true exactly when the answer begins with 06; ESC/POS: true;
// - DeviceTest: true exactly when a version was found (then at 115200 bit/s,
//   the first speed), with the report "Версия прошивки: " + version +
//   "\nСкорость: 115200" in any locale, never lost: the version's zero
//   bytes left out, its UTF-8 read as such and each byte that begins no
//   well-formed character shown as "?"; false writes nothing back;
// - every operation ends within a bound (the full speed search included).
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <fuzzer/FuzzedDataProvider.h>

#include "device/DisplayDevice.h"
#include "support/DebugLogger.h"
#include "tests/fuzz/FuzzHost.h"
#include "tests/fuzz/FuzzSupport.h"

using AddIn1C::BaseNativeAPI::_tVariant;
using AddIn1C::BaseNativeAPI::IComponentBase;
using FuzzHost::integerRecord;
using FuzzHost::textRecord;
using FuzzHost::toU16;
using FuzzSupport::check;
using FuzzSupport::hex;

namespace {

const std::string kVersionFramed("\x04\x01\x56\x17", 4);
const std::string kSecondFramed("\x04\x01\x49\x3C\x17", 5);
const std::string kClearFramed("\x04\x01\x43\x31\x58\x17", 6);
const std::string kVersionEscPos("\x1D\x49\x41", 3);

// The display: answers each query it recognises at the end of what it
// received. Whatever of an answer the driver does not read stays in the
// line's input until the driver drops it.
class AnsweringDisplay
{
public:
    AnsweringDisplay()
    {
        std::thread([this] { run(); }).detach();
    }

    void set(const std::string& version, const std::string& second, const std::string& clear)
    {
        std::lock_guard<std::mutex> lock(mutex);
        versionAnswer = version;
        secondAnswer = second;
        clearAnswer = clear;
    }

    FuzzSupport::Pty pty;

private:
    void run()
    {
        std::string received;
        for (;;) {
            std::string chunk = pty.drain(0, 1000);
            if (chunk.empty())
                continue;
            received += chunk;
            std::string answer;
            bool matched = true;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (endsWith(received, kVersionFramed) || endsWith(received, kVersionEscPos))
                    answer = versionAnswer;
                else if (endsWith(received, kSecondFramed))
                    answer = secondAnswer;
                else if (endsWith(received, kClearFramed))
                    answer = clearAnswer;
                else
                    matched = false;
            }
            if (!matched) {
                if (received.size() > 64)
                    received.erase(0, received.size() - 16);
                continue;
            }
            received.clear();
            std::size_t done = 0;
            while (done < answer.size()) {
                ssize_t n = ::write(pty.master, answer.data() + done, answer.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
        }
    }

    static bool endsWith(const std::string& text, const std::string& tail)
    {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }

    std::mutex mutex;
    std::string versionAnswer, secondAnswer, clearAnswer;
};

AnsweringDisplay* display = nullptr;
IComponentBase* driver = nullptr;
FuzzHost::Memory* memory = nullptr;
FuzzHost::Connection* connection = nullptr;

// What one read of an answer takes: up to and with the first "\r", at
// most 64 bytes.
std::string firstLine(const std::string& answer)
{
    std::string line = answer.substr(0, 64);
    const std::size_t cr = line.find('\r');
    return cr == std::string::npos ? line : line.substr(0, cr + 1);
}

std::string expectedVersion(const std::string& answer, bool escpos)
{
    std::string line = firstLine(answer);
    if (escpos)
        return line.size() <= 1 ? "Unknown" : line.substr(1);
    if (line.compare(0, 3, "ROM") == 0)
        line.erase(0, 3);
    return line;
}

// The length of the well-formed UTF-8 character at `at`, or 0 (the byte
// ranges of the Unicode standard's table of well-formed sequences).
std::size_t wellFormedLength(const std::string& text, std::size_t at)
{
    auto byte = [&text](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0x100u; };
    auto in = [](unsigned int b, unsigned int low, unsigned int high) { return b >= low && b <= high; };
    const unsigned int b0 = byte(at), b1 = byte(at + 1), b2 = byte(at + 2), b3 = byte(at + 3);
    if (b0 < 0x80)
        return 1;
    if (in(b0, 0xC2, 0xDF))
        return in(b1, 0x80, 0xBF) ? 2 : 0;
    if (in(b0, 0xE0, 0xEF)) {
        const bool second = b0 == 0xE0 ? in(b1, 0xA0, 0xBF) : b0 == 0xED ? in(b1, 0x80, 0x9F) : in(b1, 0x80, 0xBF);
        return second && in(b2, 0x80, 0xBF) ? 3 : 0;
    }
    if (in(b0, 0xF0, 0xF4)) {
        const bool second = b0 == 0xF0 ? in(b1, 0x90, 0xBF) : b0 == 0xF4 ? in(b1, 0x80, 0x8F) : in(b1, 0x80, 0xBF);
        return second && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// The version as the report must give it, in the host's UTF-16.
std::u16string readableVersion(const std::string& version)
{
    std::string bytes;
    for (char c : version) {
        if (c != '\0')
            bytes += c;
    }
    std::u16string out;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = wellFormedLength(bytes, at);
        if (length == 0) {
            out += u'?';
            ++at;
            continue;
        }
        static const unsigned char leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        uint32_t c = static_cast<unsigned char>(bytes[at]) & leadMask[length];
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(bytes[at + k]) & 0x3F);
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        at += length;
    }
    return out;
}

void setParameter(const std::u16string& name, const _tVariant& value)
{
    _tVariant params[2] = {textRecord(name), value};
    _tVariant result{};
    check(driver->CallAsFunc(3, &result, params, 2), "SetParameter failed");
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One operation against the display; the first broken expectation, or
// an empty text.
std::string runOperation(int operation, bool escpos, const std::string& version,
                         const std::string& clearAnswer, const std::string& what)
{
    std::string broken;
    auto expect = [&broken](bool condition, const std::string& message) {
        if (!condition && broken.empty())
            broken = message;
    };
    const auto start = std::chrono::steady_clock::now();
    if (operation == 0) {
        DisplayDevice device;
        device.setPort(display->pty.path);
        device.setBaudRate(0);
        device.setModel(escpos ? 2 : 0);
        const std::string got = device.getFirmwareVersion();
        expect(got == version, "version " + hex(got) + "instead of " + hex(version) + "for " + what);
        expect(seconds(start) < 3.0, "the version query took " + std::to_string(seconds(start)) + " s");
    } else if (operation == 1) {
        DisplayDevice device;
        device.setPort(display->pty.path);
        device.setBaudRate(0);
        device.setModel(escpos ? 2 : 0);
        const bool cleared = device.clear();
        const std::string line = firstLine(clearAnswer);
        const bool expected = escpos || (!line.empty() && line[0] == '\x06');
        expect(cleared == expected, std::string("clear gave ") + (cleared ? "true" : "false") + " for " + what);
        expect(seconds(start) < 2.0, "the clear took " + std::to_string(seconds(start)) + " s");
    } else {
        setParameter(u"Model", integerRecord(escpos ? 2 : 0));
        const std::u16string port = toU16(display->pty.path);
        setParameter(u"COMPort", textRecord(port));
        setParameter(u"BaudRate", integerRecord(0));
        _tVariant params[2] = {};
        _tVariant result{};
        expect(driver->CallAsFunc(6, &result, params, 2), "DeviceTest failed as a call");
        expect(result.vt == AddIn1C::BaseNativeAPI::VTYPE_BOOL, "DeviceTest without a Boolean result");
        const bool found = result.raw[0] != 0;
        expect(found == !version.empty(), std::string("DeviceTest ") + (found ? "found" : "did not find") +
                                             " the display for " + what);
        if (!found) {
            expect(params[0].vt == 0 && params[1].vt == 0, "a failed DeviceTest wrote back");
        } else {
            const std::u16string report = FuzzHost::writtenText(params[0], *memory, "DeviceTest report");
            const std::u16string expected = u"Версия прошивки: " + readableVersion(version) + u"\nСкорость: 115200";
            expect(report == expected, "DeviceTest report differs for " + what);
        }
        expect(params[1].vt == 0, "DeviceTest wrote its second parameter");
        expect(seconds(start) < 15.0, "DeviceTest took " + std::to_string(seconds(start)) + " s");
    }
    return broken;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    DebugLoggerNameSpace::DebugLogger::initToFile("/dev/null");
    display = new AnsweringDisplay();
    memory = new FuzzHost::Memory();
    connection = new FuzzHost::Connection();
    const std::u16string name = u"Vardeno";
    if (GetClassObject(reinterpret_cast<const unsigned short*>(name.c_str()), &driver) != 1 || driver == nullptr)
        FuzzSupport::fail("no driver object");
    driver->Init(connection);
    driver->setMemManager(memory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    const bool escpos = (flags & 1) != 0;
    const int operation = (flags >> 1) % 3;
    std::setlocale(LC_ALL, (flags & 0x40) != 0 ? "C" : "C.UTF-8");
    const std::string versionAnswer = in.ConsumeRandomLengthString(100);
    const std::string secondAnswer = in.ConsumeRandomLengthString(20);
    const std::string clearAnswer = in.ConsumeRandomLengthString(10);
    display->set(versionAnswer, secondAnswer, clearAnswer);
    const std::string version = expectedVersion(versionAnswer, escpos);
    const std::string what = "answers " + hex(versionAnswer) + "/ " + hex(secondAnswer) + "/ " + hex(clearAnswer);

    // A machine pause can make a display's answer miss the driver's read
    // window; a fault shows on every try, a pause hardly twice running.
    std::string broken;
    for (int attempt = 0; attempt < 3; ++attempt) {
        broken = runOperation(operation, escpos, version, clearAnswer, what);
        memory->release();
        if (broken.empty())
            break;
    }
    if (!broken.empty())
        FuzzSupport::fail(broken);
    return 0;
}
