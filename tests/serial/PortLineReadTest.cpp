// Reading by lines: what is taken, what is left on the device.
#include "PseudoTerminal.h"

#include <vector>

using namespace Serial;
using SerialTest::PseudoTerminal;

namespace {

// Fixture that gives each test a fresh pseudo terminal and a Port on it. The port is built with an
// empty path, and SetUp sets the timeout and the pty's path before opening it.
class SerialLineRead : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Long enough per byte that a paused machine does not cut a line short.
        Timeout timeout = SerialTest::readWithin(300);
        port.setTimeout(timeout);
        port.setPort(pty.path());
        port.open();
        // A fatal failure in SetUp makes gtest skip the test body, so no case reads from a port
        // that never opened.
        ASSERT_TRUE(port.isOpen());
    }

    // What the line read left unread on the device.
    std::string rest(size_t count) { return port.read(count); }

    PseudoTerminal pty;
    // 115200 baud, eight data bits, no parity, one stop bit and no flow control. The empty path is
    // replaced in SetUp.
    Port port{"", 115200, SerialTest::deviceTimeouts(), eightBits, parityNone, stopBitsOne, flowNone};
};

// One readLine case: the bytes sent to the pty, the size limit, the end-of-line string, the line
// expected to be appended, and the bytes expected to stay unread on the device.
struct LineCase
{
    const char* label;
    std::string arriving;
    size_t size;
    std::string eol;
    std::string line;
    std::string left;
};

// Cases are shown by their label in test names and failures.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.label;
}

class SerialReadLine : public SerialLineRead, public ::testing::WithParamInterface<LineCase>
{
};

TEST_P(SerialReadLine, TakesOneLineAndLeavesTheRest)
{
    const LineCase& c = GetParam();
    pty.send(c.arriving);
    // The buffer starts non-empty, which checks that readLine appends after "before:" and that its
    // return value counts only the appended bytes.
    std::string buffer = "before:";
    EXPECT_EQ(port.readLine(buffer, c.size, c.eol), c.line.size());
    EXPECT_EQ(buffer, "before:" + c.line);
    // Reading exactly the expected leftover count shows that the line read consumed no byte past
    // the end of its line.
    EXPECT_EQ(rest(c.left.size()), c.left);
}

// For "a\rb\r\nc" with eol "\r\n", the lone '\r' after 'a' does not end the line. It ends after
// "\r\n" at five bytes, leaving "c". With size 70 against 64, the limit cuts the line and leaves
// six bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialReadLine,
    ::testing::Values(LineCase{"FirmwareAnswer", "V1.0\rXYZ", 64, "\r", "V1.0\r", "XYZ"},
                      LineCase{"NothingArrives", "", 64, "\r", "", ""},
                      LineCase{"SizeEndsALineWithoutEol", std::string(70, 'x'), 64, "\r", std::string(64, 'x'),
                               std::string(6, 'x')},
                      LineCase{"LoneFirstByteOfATwoByteEolDoesNotEnd", "a\rb\r\nc", 64, "\r\n", "a\rb\r\n", "c"},
                      LineCase{"EolLongerThanWhatCame", "\n", 64, "\r\n", "\n", ""},
                      LineCase{"EmptyEolEndsAfterOneByte", "abc", 64, "", "a", "bc"},
                      LineCase{"ZeroSizeReadsNothing", "abc", 0, "\r", "", "abc"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.label); });

// The overload without a buffer returns the line as a string, including its "\r".
TEST_F(SerialLineRead, LineReturnedAsTextStopsAtTheEol)
{
    pty.send("OK\rmore");
    EXPECT_EQ(port.readLine(64, "\r"), "OK\r");
    EXPECT_EQ(rest(4), "more");
}

// One readLines case: the bytes sent, the total size limit, the eol, the lines expected in order,
// and what must stay unread.
struct LinesCase
{
    const char* label;
    std::string arriving;
    size_t size;
    std::string eol;
    std::vector<std::string> lines;
    std::string left;
};

void PrintTo(const LinesCase& c, std::ostream* os)
{
    *os << c.label;
}

class SerialReadLines : public SerialLineRead, public ::testing::WithParamInterface<LinesCase>
{
};

TEST_P(SerialReadLines, SplitsWhatArrivesIntoLines)
{
    const LinesCase& c = GetParam();
    pty.send(c.arriving);
    EXPECT_EQ(port.readLines(c.size, c.eol), c.lines);
    EXPECT_EQ(rest(c.left.size()), c.left);
}

// The size bound counts bytes across all lines. For "ab\ncd" with size 4, "ab\n" takes three
// bytes, "c" fills the fourth, and "d" stays unread.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialReadLines,
    ::testing::Values(
        LinesCase{"UnfinishedLastLine", "a\nbc\nd", 10, "\n", {"a\n", "bc\n", "d"}, ""},
        LinesCase{"SizeBoundEndsTheReading", "ab\ncd", 4, "\n", {"ab\n", "c"}, "d"},
        LinesCase{"SizeBoundRightAfterAnEol", "ab\ncd", 3, "\n", {"ab\n"}, "cd"},
        // A line's end is found in its own bytes, never by borrowing the
        // end of the line before.
        LinesCase{"EolIsNotBorrowedFromThePreviousLine", "a\n\n\nb", 10, "\n\n", {"a\n\n", "\nb"}, ""},
        LinesCase{"NothingArrives", "", 10, "\n", {}, ""},
        LinesCase{"ZeroSizeReadsNothing", "ab", 0, "\n", {}, "ab"}),
    [](const ::testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.label); });

} // namespace
