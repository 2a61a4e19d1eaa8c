// The display's answers: a display on a pseudo-terminal that answers the
// version query, the second framed query and the clear with bytes from
// the input, at whatever speed it is asked. Through the device's version
// query and clear, and through the driver's DeviceTest as the host calls it.
//
// Invariants:
// - framed version: the answer up to its first "\r" (at most 64 bytes),
//   without a leading "ROM"; ESC/POS: that answer without its first byte,
//   "Unknown" when it has at most one byte;
// - framed clear: true exactly when the answer begins with 06; ESC/POS: true;
// - DeviceTest: true exactly when a version was found (then at 115200 bit/s,
//   the first speed), with the report "Версия прошивки: " + version +
//   "\nСкорость: 115200", never lost; false writes nothing back;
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
#include "tests/fuzz/Mends.h"

using AddIn1C::BaseNativeAPI::_tVariant;
using AddIn1C::BaseNativeAPI::IComponentBase;
using FuzzSupport::check;
using FuzzSupport::hex;

namespace {

const std::string kVersionFramed("\x04\x01\x56\x17", 4);
const std::string kSecondFramed("\x04\x01\x49\x3C\x17", 5);
const std::string kClearFramed("\x04\x01\x43\x31\x58\x17", 6);
const std::string kVersionEscPos("\x1D\x49\x41", 3);

// The display: answers each query it recognises at the end of what it
// received, after dropping whatever the driver left unread, as a line
// that was closed in between would have lost it.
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
            pty.dropUnread();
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

extern "C" long GetClassObject(const unsigned short* name, IComponentBase** object);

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

// Without the dropping of stale input, bytes an answer leaves unread reach
// the next command: such answers are cut to what one read takes.
std::string answerBytes(FuzzedDataProvider& in, std::size_t max)
{
    std::string answer = in.ConsumeRandomLengthString(max);
    if (!FuzzMends::staleInputDropped)
        answer = firstLine(answer);
    return answer;
}

_tVariant textRecord(const std::u16string& text)
{
    _tVariant r{};
    r.vt = AddIn1C::BaseNativeAPI::VTYPE_PWSTR;
    r.strVal.ptrVal = const_cast<char16_t*>(text.c_str());
    r.strVal.lenVal = static_cast<uint32_t>(text.size());
    return r;
}

_tVariant integerRecord(int32_t value)
{
    _tVariant r{};
    r.vt = AddIn1C::BaseNativeAPI::VTYPE_I4;
    r.lVal = value;
    return r;
}

void setParameter(const std::u16string& name, const _tVariant& value)
{
    _tVariant params[2] = {textRecord(name), value};
    _tVariant result{};
    check(driver->CallAsFunc(3, &result, params, 2), "SetParameter failed");
}

std::u16string fromUtf8(const std::string& text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            i += 1;
        } else {
            out += static_cast<char16_t>(((b & 0x1F) << 6) | (text[i + 1] & 0x3F));
            i += 2;
        }
    }
    return out;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One operation against the display; the first broken expectation, or
// an empty text.
std::string runOperation(int operation, bool escpos, bool cLocale, const std::string& version,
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
        const std::u16string port = fromUtf8(display->pty.path);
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
            const std::u16string head = u"Версия прошивки: ";
            const std::u16string tail = u"\nСкорость: 115200";
            bool plain = true;
            for (char c : version)
                plain = plain && c >= 0x20 && c < 0x7F;
            const bool complete = report.size() >= head.size() + tail.size() && report.compare(0, head.size(), head) == 0 &&
                                  report.compare(report.size() - tail.size(), tail.size(), tail) == 0;
            if (FuzzMends::deviceTestReportKept)
                expect(complete, "DeviceTest report lost for " + what);
            if (plain && (complete || !cLocale))
                expect(report == head + std::u16string(version.begin(), version.end()) + tail,
                      "DeviceTest report differs for " + what);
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
    const bool cLocale = FuzzMends::utf8TextRoadInAnyLocale && (flags & 0x40) != 0;
    std::setlocale(LC_ALL, cLocale ? "C" : "C.UTF-8");
    const std::string versionAnswer = answerBytes(in, 100);
    const std::string secondAnswer = answerBytes(in, 20);
    const std::string clearAnswer = answerBytes(in, 10);
    display->set(versionAnswer, secondAnswer, clearAnswer);
    const std::string version = expectedVersion(versionAnswer, escpos);
    const std::string what = "answers " + hex(versionAnswer) + "/ " + hex(secondAnswer) + "/ " + hex(clearAnswer);

    // A machine pause can make a display's answer miss the driver's read
    // window; a fault shows on every try, a pause hardly twice running.
    std::string broken;
    for (int attempt = 0; attempt < 3; ++attempt) {
        broken = runOperation(operation, escpos, cLocale, version, clearAnswer, what);
        memory->release();
        if (broken.empty())
            break;
    }
    if (!broken.empty())
        FuzzSupport::fail(broken);
    return 0;
}
