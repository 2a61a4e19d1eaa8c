// One display device talking to the display emulator over a real
// pseudo-terminal: what goes on the wire, what the display shows, what
// reaches the driver's last error and the debug log.
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "addin/AddInManager.h"
#include "common/Text.h"
#include "device/DisplayDevice.h"
#include "driver/DisplayDriver.h"
#include "tests/support/DisplayEmulator.h"

using TestSupport::DisplayEmulator;
using TestSupport::EmulatorOptions;

namespace {

using TestSupport::bytes;
using TestSupport::hex;

// Framed commands as they go on the wire: each opens with 0x04 0x01 and closes with 0x17, so a
// line position takes five bytes and a clear six.
const std::string kFramedVersion = bytes({0x04, 0x01, 0x56, 0x17});
const std::string kFramedSecond = bytes({0x04, 0x01, 0x49, 0x3C, 0x17});
const std::string kFramedClear = bytes({0x04, 0x01, 0x43, 0x31, 0x58, 0x17});
const std::string kFramedLine1 = bytes({0x04, 0x01, 0x50, 0x31, 0x17});
const std::string kFramedLine2 = bytes({0x04, 0x01, 0x50, 0x45, 0x17});
// ESC/POS line positions are four bytes each and differ only in the last byte, the row, 1 or 2.
const std::string kEscPosLine1 = bytes({0x1F, 0x24, 0x01, 0x01});
const std::string kEscPosLine2 = bytes({0x1F, 0x24, 0x01, 0x02});
// The eleven bytes sent when an ESC/POS display is asked its version, compared whole.
const std::string kEscPosQuery = bytes({0x1B, 0x40, 0x1B, 0x52, 0x0C, 0x1B, 0x74, 0x06, 0x1D, 0x49, 0x41});
// An ESC/POS clear is the single byte 0x0C, a form feed, so text must never carry one out raw (see
// the control-byte test at the end).
const std::string kEscPosClear = bytes({0x0C});

// The one driver object of the process, which receives port errors.
DisplayDriver& driver()
{
    // InitAddIns runs only while the manager is not ready, so every call after the first returns
    // the same registered object.
    AddIn1C::AddInManager& manager = AddIn1C::AddInManager::getSingleton();
    if (!manager.ready())
        AddIn1C::InitAddIns(manager);
    return *dynamic_cast<DisplayDriver*>(manager.getObject(L"Vardeno"));
}

// The debug log from the moment the object is made.
class LogSince
{
public:
    // The log's size when the object is made becomes the starting offset, so text() returns only
    // lines written after that; with no log yet the offset is 0 and the whole file counts.
    LogSince() : offset(size()) {}
    std::string text() const
    {
        std::ifstream in(kPath, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int count(const std::string& needle) const
    {
        const std::string all = text();
        int n = 0;
        // The search resumes one byte after each match, so overlapping matches each count: "aa"
        // occurs twice in "aaa".
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++n;
        return n;
    }

private:
    static constexpr const char* kPath = "/tmp/Vardeno_debug.log";
    static size_t size()
    {
        struct stat info;
        return stat(kPath, &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
    }
    size_t offset;
};

EmulatorOptions display(const char* protocol, long speed, bool silent = false)
{
    EmulatorOptions o;
    o.protocol = protocol;
    o.speed = speed;
    o.silent = silent;
    return o;
}

// A device on the emulator's port, as the driver sets one up.
class DeviceOnEmulator : public ::testing::Test
{
protected:
    // Calling attach again replaces both the emulator and the device, so one test can try two
    // displays in turn.
    void attach(const EmulatorOptions& options, long model, long speedIndex)
    {
        // The driver object is made before the device because port errors are reported to it.
        driver(); // registered first, so that the device finds it
        emulator.reset(new DisplayEmulator(options));
        device.reset(new DisplayDevice());
        device->setPort(emulator->path());
        device->setModel(model);
        // speedIndex is a position in the speed table checked in SpeedTable: 4 selects 9600 and 0
        // selects 115200.
        device->setBaudRate(speedIndex);
    }

    // Everything the display received, once `expected` bytes have arrived.
    std::string wire(size_t expected)
    {
        // Blocks until at least `expected` bytes have arrived, so callers size it from the
        // commands they sent.
        emulator->waitForReceived(expected);
        return emulator->received();
    }

    std::unique_ptr<DisplayEmulator> emulator;
    std::unique_ptr<DisplayDevice> device;
};

} // namespace

TEST(SpeedTable, IndexesSelectSpeeds)
{
    DisplayDevice device;
    // Index i selects expected[i], from 115200 down to 300.
    const long expected[] = {115200, 57600, 38400, 19200, 9600, 4800, 2400, 1200, 600, 300};
    for (long i = 0; i < 10; ++i) {
        device.setBaudRate(i);
        EXPECT_EQ(device.getBaudRate(), expected[i]);
    }
    // 1L << 40 would be 0, a valid index, if cut to 32 bits; it must still select no speed.
    for (long outside : {-1L, 10L, 1L << 40}) {
        device.setBaudRate(outside);
        EXPECT_EQ(device.getBaudRate(), 0) << "index " << outside << " selects no speed";
    }
}

TEST_F(DeviceOnEmulator, FramedCommandsOnTheWire)
{
    attach(display("framed", 9600), 0, 4);
    LogSince log;
    EXPECT_TRUE(device->clear());
    device->setLine(1);
    device->setLine(0);
    device->setLine(-3);
    device->setLine(2);
    device->setLine(5);
    EXPECT_EQ(hex(wire(6 + 5 * 5)),
              hex(kFramedClear + kFramedLine1 + kFramedLine1 + kFramedLine1 + kFramedLine2 + kFramedLine2));
    // Only the clear waits for an answer, beginning 0x06, so the log shows one command with its
    // answer.
    EXPECT_EQ(log.count("[sendCommand]: RAW command: [040143315817]"), 1);
    EXPECT_EQ(log.count("[sendCommand]: RAW answer: [06"), 1);
    EXPECT_EQ(log.count("[sendCommand]: RAW command: [0401503117]"), 3);
    EXPECT_EQ(log.count("[setLine]: ==>"), 5);
}

TEST_F(DeviceOnEmulator, FramedVersionDropsRomAndSendsTheSecondCommand)
{
    EmulatorOptions options = display("framed", 9600);
    options.version = "V2.7";
    attach(options, 1, 4);
    EXPECT_EQ(device->getFirmwareVersion(), "V2.7\r") << "everything after ROM, the end of line included";
    // 9 bytes: the four-byte version query and the five-byte second command.
    EXPECT_EQ(hex(wire(9)), hex(kFramedVersion + kFramedSecond));
}

TEST_F(DeviceOnEmulator, FramedClearNeedsTheAcknowledgement)
{
    EmulatorOptions noAck = display("framed", 9600);
    noAck.noAck = true;
    attach(noAck, 0, 4);
    // The display answers but sends no acknowledgement, and clear() fails.
    EXPECT_FALSE(device->clear());

    // A silent display: clear() fails and no answer is logged at all.
    attach(display("framed", 9600, true), 0, 4);
    LogSince log;
    EXPECT_FALSE(device->clear()) << "no answer at all";
    EXPECT_EQ(log.count("RAW answer"), 0);
}

TEST_F(DeviceOnEmulator, EscPosCommandsOnTheWire)
{
    attach(display("escpos", 9600), 2, 4);
    EXPECT_TRUE(device->clear());
    device->setLine(1);
    device->setLine(2);
    // 9 bytes: the one-byte clear and two four-byte line positions.
    EXPECT_EQ(hex(wire(9)), hex(kEscPosClear + kEscPosLine1 + kEscPosLine2));
}

TEST_F(DeviceOnEmulator, EscPosVersionIsTheAnswerAfterItsHeader)
{
    EmulatorOptions options = display("escpos", 9600);
    options.version = "EP-1.2";
    attach(options, 7, 4);
    LogSince log;
    EXPECT_EQ(device->getFirmwareVersion(), "EP-1.2");
    // With an answer, nothing follows the query: no clear.
    EXPECT_EQ(hex(wire(11)), hex(kEscPosQuery));
    const std::string text = log.text();
    const char* inOrder[] = {"Using EPSON protocol", "Init device", "Set font", "Set code page",
                             "Get firmware version", "Firmware version: EP-1.2"};
    size_t at = 0;
    for (const char* line : inOrder) {
        // Each search starts where the last match was found, so the lines must appear in this
        // order; once one is missing, every later search also reports npos.
        at = text.find(line, at);
        EXPECT_NE(at, std::string::npos) << line;
    }
}

TEST_F(DeviceOnEmulator, EscPosWithoutAnAnswerIsUnknownAndClears)
{
    attach(display("escpos", 9600, true), 2, 4);
    LogSince log;
    EXPECT_EQ(device->getFirmwareVersion(), "Unknown");
    // Without an answer the query is followed by a clear, giving 11 + 1 bytes.
    EXPECT_EQ(hex(wire(12)), hex(kEscPosQuery + kEscPosClear));
    EXPECT_EQ(log.count("No answer"), 1);

    EmulatorOptions oneByte = display("escpos", 9600);
    // The answer is the header byte alone.
    oneByte.versionAnswer = "\x5F";
    attach(oneByte, 2, 4);
    EXPECT_EQ(device->getFirmwareVersion(), "Unknown") << "a header alone is no version";
}

TEST_F(DeviceOnEmulator, SpeedSearchFindsAFramedDisplay)
{
    for (long speed : {9600L, 300L}) {
        SCOPED_TRACE(speed);
        // Index 0 starts at 115200, so the search runs, logs 115200 once and the display's own
        // speed once, and keeps the speed it found.
        attach(display("framed", speed), 0, 0);
        LogSince log;
        EXPECT_TRUE(device->testDevice());
        EXPECT_EQ(device->getBaudRate(), speed);
        EXPECT_EQ(log.count("Search display speed"), 1);
        EXPECT_EQ(log.count("Display found"), 1);
        EXPECT_EQ(log.count("Test baudrate 115200"), 1);
        EXPECT_EQ(log.count("Test baudrate " + std::to_string(speed)), 1);
    }
}

TEST_F(DeviceOnEmulator, SpeedSearchTriesTheSetSpeedFirst)
{
    attach(display("framed", 9600), 0, 4);
    LogSince log;
    EXPECT_TRUE(device->testDevice());
    EXPECT_EQ(device->getBaudRate(), 9600);
    EXPECT_EQ(log.count("Search display speed"), 0);
    // The set speed answers at once: one version query and the second command, with no search.
    EXPECT_EQ(hex(wire(9)), hex(kFramedVersion + kFramedSecond)) << "one query, at 9600";
}

TEST_F(DeviceOnEmulator, SilentFramedDisplayIsNotFoundAndLeftAt300)
{
    attach(display("framed", 9600, true), 0, 4);
    LogSince log;
    EXPECT_FALSE(device->testDevice());
    // All ten table speeds are tried without an answer, and the device stays at 300, the table's
    // last speed.
    EXPECT_EQ(device->getBaudRate(), 300);
    EXPECT_EQ(log.count("Test baudrate "), 10);
    EXPECT_EQ(log.count("Display found"), 0);
}

TEST_F(DeviceOnEmulator, SpeedOutsideTheTableGoesStraightToTheSearch)
{
    attach(display("framed", 9600), 0, 10);
    LogSince log;
    EXPECT_TRUE(device->testDevice());
    EXPECT_EQ(device->getBaudRate(), 9600);
    const std::vector<TestSupport::ReceivedChunk> chunks = emulator->receivedChunks();
    ASSERT_FALSE(chunks.empty());
    // Index 10 selects no speed, so the first bytes go out at 115200, the first speed of the
    // search.
    EXPECT_EQ(chunks.front().speed, 115200) << "no query at a speed that is not in the table";
    EXPECT_EQ(log.count("Search display speed"), 1);
}

TEST_F(DeviceOnEmulator, EscPosIsFoundAtTheFirstSpeedEvenWhenSilent)
{
    attach(display("escpos", 9600, true), 2, 0);
    LogSince log;
    EXPECT_TRUE(device->testDevice());
    // A silent ESC/POS display still passes at index 0: the query gets no answer, a clear follows
    // (11 + 1 bytes), and no search is logged.
    EXPECT_EQ(device->getBaudRate(), 115200);
    EXPECT_EQ(log.count("Search display speed"), 0);
    EXPECT_EQ(hex(wire(12)), hex(kEscPosQuery + kEscPosClear));
}

TEST_F(DeviceOnEmulator, EmptyPortNameSendsNothing)
{
    attach(display("framed", 9600), 0, 4);
    device->setPort("");
    EXPECT_FALSE(device->testDevice());
    // With an empty port name the port is never opened.
    EXPECT_EQ(emulator->openings(), 0);
}

TEST(DevicePortError, ReachesTheDriversLastError)
{
    DisplayDriver& d = driver();
    // Both fields are cleared first, so the checks below see only what this test sets.
    d.errorCode = 0;
    d.errorText.clear();
    LogSince log;
    DisplayDevice device;
    device.setModel(0);
    device.setBaudRate(4);
    EXPECT_FALSE(device.clear());
    // An empty port name gives code 335 and fails before any command is logged.
    EXPECT_EQ(d.errorCode, 335);
    EXPECT_EQ(d.errorText, L"Port name empty!");
    EXPECT_EQ(log.count("RAW command"), 0);

    device.setPort("/dev/no-such-serial-port");
    EXPECT_FALSE(device.clear());
    // A missing device file gives the system's ENOENT, and the message ends with that number.
    EXPECT_EQ(d.errorCode, ENOENT);
    EXPECT_EQ(d.errorText, L"Unknown error opening the serial port : " + std::to_wstring(ENOENT));
}

// An earlier failure of the port must not fail later openings that work.
TEST_F(DeviceOnEmulator, EarlierPortFailureDoesNotFailLaterCommands)
{
    attach(display("framed", 9600), 0, 4);
    device->setPort("/dev/no-such-serial-port");
    EXPECT_FALSE(device->clear());
    device->setPort(emulator->path());
    DisplayDriver& d = driver();
    for (int i = 0; i < 4; ++i) {
        // Reset before each command, so a stale code from the failed opening would show here.
        d.errorCode = 0;
        EXPECT_TRUE(device->clear()) << "command " << i;
        EXPECT_EQ(d.errorCode, 0);
    }
    // The emulator notices a closing a moment after it happens.
    for (int wait = 0; wait < 200 && emulator->closings() < emulator->openings(); ++wait)
        usleep(5000);
    EXPECT_EQ(emulator->openings(), 4);
    EXPECT_EQ(emulator->closings(), 4) << "the port is closed after every command";
}

// A path that opens but is no terminal fails every time and never
// receives a byte.
TEST(DevicePortError, FileThatIsNoTerminalReceivesNothing)
{
    char path[] = "/tmp/vardeno-not-a-port-XXXXXX";
    // mkstemp makes an empty regular file and fills in the XXXXXX; it is closed at once so that
    // only the device opens it, by path.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    driver();
    DisplayDevice device;
    device.setPort(path);
    device.setModel(2);
    device.setBaudRate(4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(device.clear()) << "command " << i;
        std::wstring text = L"Итого";
        device.printText(text);
    }
    struct stat info;
    ASSERT_EQ(stat(path, &info), 0);
    // After three clears and three texts the file must still be 0 bytes long.
    EXPECT_EQ(info.st_size, 0) << "display commands were written into a file";
    unlink(path);
}

class TextOutput : public DeviceOnEmulator
{
protected:
    void SetUp() override
    {
        // The old locale is copied into a string, since the pointer setlocale returns may be
        // overwritten by the next call; TearDown restores it.
        previous = std::setlocale(LC_ALL, nullptr);
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    }
    void TearDown() override { std::setlocale(LC_ALL, previous.c_str()); }

    std::string show(const std::wstring& text, size_t expectedBytes)
    {
        // printText takes a non-const reference; the copy lets the test check that the caller's
        // text comes back unchanged.
        std::wstring copy = text;
        emulator->mark();
        EXPECT_TRUE(device->printText(copy));
        EXPECT_EQ(copy, text) << "the text is not changed";
        return wire(expectedBytes);
    }

    std::string previous;
};

std::string line(const std::string& cp866)
{
    // Pads one line of code page 866 bytes to the display's width of 20; the argument must be at
    // most 20 bytes long.
    return cp866 + std::string(20 - cp866.size(), ' ');
}

TEST_F(TextOutput, OneLineInCodePage866)
{
    attach(display("framed", 9600), 0, 4);
    // 25 bytes: the five-byte line command and 20 bytes of text, the five code page 866 bytes of
    // "Итого" then 15 spaces.
    EXPECT_EQ(hex(show(L"Итого", 25)), hex(kFramedLine1 + line(bytes({0x88, 0xE2, 0xAE, 0xA3, 0xAE}))));
    EXPECT_EQ(emulator->line(1), "Итого               ");
}

struct TextCase
{
    const char* name;
    std::wstring text;
    const char* line1; // what the screen shows, padded to 20
    const char* line2; // nullptr: line 2 not sent (it stays blank)
};

// Gives gtest the case's name for messages instead of a dump of its bytes.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class TextCases : public TextOutput, public ::testing::WithParamInterface<TextCase>
{
};

TEST_P(TextCases, SentAsTwoLinesOfTwenty)
{
    const TextCase& c = GetParam();
    attach(display("escpos", 9600), 2, 4);
    // Each line goes as its 4-byte position command and 20 characters.
    const size_t expected = c.line2 != nullptr ? 2 * (4 + 20) : 4 + 20;
    EXPECT_EQ(show(c.text, expected).size(), expected);
    EXPECT_EQ(emulator->line(1), c.line1);
    EXPECT_EQ(emulator->line(2), c.line2 != nullptr ? c.line2 : "                    ");
}

// A newline splits lines and empty pieces are skipped; only the first two lines are sent, each cut
// or padded to 20 characters.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextCases,
    ::testing::Values(
        TextCase{"NoBreakSpaceAndA", L"a\u00A0b\n\u0430\u00A0\u0430", "a b                 ",
                 "а а                 "},
        TextCase{"YoShownAsYe", L"\u0401\u0451", "Ее                  ", nullptr},
        TextCase{"LongLineIsCut", L"1234567890123456789012345", "12345678901234567890", nullptr},
        TextCase{"ThirdLineIsDropped", L"one\ntwo\nthree", "one                 ", "two                 "},
        TextCase{"EmptyPiecesAreSkipped", L"\n\nfirst\n\n\nsecond\n", "first               ",
                 "second              "},
        TextCase{"CarriageReturnBecomesASpace", L"ab\r\ncd\r\n", "ab                  ", "cd                  "},
        // One character the text path cannot carry costs only itself.
        TextCase{"UnconvertibleCharacter", L"a\u221Eb\nc", "a?b                 ", "c                   "},
        TextCase{"LoneSurrogate", std::wstring(L"x") + wchar_t(0xD83D) + L"y", "x?y                 ", nullptr}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST_F(TextOutput, TextWithoutLinesSendsNothing)
{
    attach(display("framed", 9600), 0, 4);
    // None of these texts has a non-empty line, so the port is never opened.
    for (const wchar_t* text : {L"", L"\n", L"\n\n\n"}) {
        std::wstring copy = text;
        EXPECT_TRUE(device->printText(copy));
    }
    EXPECT_EQ(emulator->openings(), 0);
}

TEST_F(TextOutput, ScreenShowsBothLines)
{
    attach(display("framed", 9600), 0, 4);
    // 50 bytes: two framed lines, each a five-byte position and 20 characters.
    show(L"Итого: 100,00\nСпасибо!", 50);
    EXPECT_EQ(emulator->line(1), "Итого: 100,00       ");
    EXPECT_EQ(emulator->line(2), "Спасибо!            ");
}

// What the customer reads for the letters and signs the display's alphabet
// lacks: the letter without its mark, a lookalike, or "?"; never another
// letter or a box-drawing glyph, and one character for one. First those of
// windows-1251; then Latin-1 text, whose letters must not become the
// Cyrillic letter that shares their byte value in windows-1251 (é is й
// there, ß is Я).
TEST_F(TextOutput, LettersAndSignsTheDisplayLacksReadAsTheSame)
{
    attach(display("escpos", 9600), 2, 4);
    // The whole range U+00A0 to U+00FF, twenty characters a line.
    auto range = [](wchar_t first, wchar_t last) {
        std::wstring text;
        // last is at most 0xFF, so c <= last ends the loop without the counter wrapping.
        for (wchar_t c = first; c <= last; ++c)
            text += c;
        return text;
    };
    const struct
    {
        std::wstring text;
        const char* screen;
    } cases[] = {
        {L"Чек №5 «Хлеб» – 10 €", "Чек N5 \"Хлеб\" - 10 E"},
        {L"ҐґЄєІіЇїЎўЃѓЌќЈјЅѕ", "ГгЕеIiIiУуГгКкJjSs  "},
        {L"‚„…†‡‰‹›‘’“”•–—™", "'\".++%<>''\"\"*--?    "},
        {L"¤¦§©«¬\u00AD®°±µ¶·»", "?|?C\"--Ro?u?.\"      "},
        // U+0098 is a C1 control: a space, as every control character.
        {L"ЂђЉљЊњЋћЏџ\u0098", "??????????          "},
        {L"Café Müller – 5 €", "Cafe Muller - 5 E   "},
        {L"Straße, Ærø, Ñandú", "Strase, Aro, Nandu  "},
        {L"a\u0085b\u0088c\u009F", "a b c               "},
        {range(0xA0, 0xB3), " !cL?Y|?\"Ca\"--R-o?23"},
        {range(0xB4, 0xC7), "'u?.,1o\"????AAAAAAAC"},
        {range(0xC8, 0xDB), "EEEEIIIIDNOOOOOxOUUU"},
        {range(0xDC, 0xEF), "UY?saaaaaaaceeeeiiii"},
        {range(0xF0, 0xFF), "dnooooo?ouuuuy?y    "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        show(c.text, 4 + 20);
        EXPECT_EQ(emulator->line(1), c.screen);
    }
}

// Text is only ever shown: control bytes in it go out as spaces, so a form
// feed does not clear an ESC/POS display, ESC @ does not reset it, and a
// whole framed command inside a product name is not run.
TEST_F(TextOutput, ControlBytesInTheTextAreShownAsSpaces)
{
    const struct
    {
        const char* protocol;
        long model;
        std::wstring text;
        const char* screen;
    } cases[] = {
        {"escpos", 2, L"Хлеб\fбатон", "Хлеб батон          "},
        {"escpos", 2, L"A\x1B@B\tC\x7F" L"D", "A @B C D            "},
        {"escpos", 2, std::wstring(L"a\0b\x01\x1F", 5) + L"c", "a b  c              "},
        {"framed", 0, L"ab\x04\x01\x43\x31\x58\x17" L"cd", "ab  C1X cd          "},
        {"framed", 0, L"\x04\x01\x50\x45\x17" L"x", "  PE x              "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        attach(display(c.protocol, 9600), c.model, 4);
        // Models 0 and 1 take the five-byte framed position and the others the four-byte ESC/POS
        // one.
        const size_t cursor = c.model <= 1 ? 5 : 4;
        show(L"Итого\nСпасибо!", 2 * (cursor + 20));
        const std::string wire = show(c.text, cursor + 20);
        EXPECT_EQ(emulator->line(1), c.screen);
        EXPECT_EQ(emulator->line(2), "Спасибо!            ") << "the display was cleared or reset";
        // After the cursor command, only the 20 bytes of the line.
        ASSERT_EQ(wire.size(), cursor + 20);
        // Every byte after the position command is 0x20 or above, so no control byte from the text
        // reaches the display.
        for (size_t i = cursor; i < wire.size(); ++i)
            EXPECT_GE(static_cast<unsigned char>(wire[i]), 0x20) << "byte " << i << " of " << hex(wire);
    }
}
