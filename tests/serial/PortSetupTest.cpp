// Opening, configuring and closing a port, and its last-error record.
#include "PseudoTerminal.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <climits>
#include <cstring>

using namespace Serial;
using SerialTest::PseudoTerminal;

namespace {

// One open scenario: the device to try, whether the port should end up open, and the exact code
// and text the last-error record must then hold.
struct OpenFailure
{
    const char* label;
    const char* device;
    // True only for a device that opens but then fails configuration, as /dev/null does, so a set
    // error code does not by itself mean the port is closed.
    bool opens;
    unsigned long code;
    std::string text;
};

// Cases are shown by their label in test names and failures.
void PrintTo(const OpenFailure& c, std::ostream* os)
{
    *os << c.label;
}

class SerialOpenFailure : public ::testing::TestWithParam<OpenFailure>
{
};

TEST_P(SerialOpenFailure, RecordsCodeAndText)
{
    const OpenFailure& c = GetParam();
    // An empty name at construction leaves the port closed, so the case's device is tried only by
    // the explicit open below.
    Port port("", 9600, SerialTest::deviceTimeouts(), eightBits, parityNone, stopBitsOne, flowNone);
    ASSERT_FALSE(port.isOpen());
    EXPECT_EQ(port.getLastErrorCode(), 0u) << "a new port starts with a clear record";

    // On a closed port setPort only stores the name, as the rename test shows, so the open below
    // is the single attempt whose outcome is checked.
    port.setPort(c.device);
    port.open();
    EXPECT_EQ(port.isOpen(), c.opens);
    EXPECT_EQ(port.getLastErrorCode(), c.code);
    EXPECT_EQ(port.getLastErrorDescription(), c.text);
}

// The last argument names each instance after its label instead of an index, so a failure points
// straight at its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialOpenFailure,
    ::testing::Values(OpenFailure{"EmptyName", "", false, 335, "Port name empty!"},
                      OpenFailure{"MissingDevice", "/nonexistent/ttyVardeno", false, ENOENT,
                                  "Unknown error opening the serial port : " + std::to_string(ENOENT)},
                      // Not a terminal: opens, but its state cannot be read.
                      OpenFailure{"NotATerminal", "/dev/null", true, ENOTTY,
                                  "Error getting the serial port state: " + std::to_string(ENOTTY)}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.label); });

TEST(SerialOpen, NoFreeDescriptorIsReportedAsTooManyFiles)
{
    // The pty is made before the limit is lowered, so its descriptors already exist and only the
    // port's open can run out.
    PseudoTerminal pty;
    // Made before the limit: the sanitizer runtimes need descriptors too.
    Port port("", 9600, SerialTest::deviceTimeouts(), eightBits, parityNone, stopBitsOne, flowNone);
    port.setPort(pty.path());
    // saved keeps both the soft and hard limit so they can be put back exactly.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Every descriptor below the lowest free one is taken, so a limit there
    // leaves none.
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    // Example: with descriptors 0 to 5 in use, dup returns 6 and is closed again; a soft limit of
    // 6 then leaves no number free, so the port's open must fail with EMFILE.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);

    port.open();
    const bool opened = port.isOpen();
    // The limit is restored before any expectation and after capturing the result, so a failing
    // check cannot leave the process unable to open files for the rest of the run.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_FALSE(opened);
    EXPECT_EQ(port.getLastErrorCode(), static_cast<unsigned long>(EMFILE));
    EXPECT_EQ(port.getLastErrorDescription(), "Too many file handles open");
    // Opening again once the limit is back shows the failed attempt left nothing behind that
    // blocks a retry.
    port.open();
    EXPECT_TRUE(port.isOpen()) << "a descriptor is free again";
}

TEST(SerialOpen, LaterSuccessKeepsTheEarlierFailureRecorded)
{
    PseudoTerminal pty;
    Port port("/nonexistent/ttyVardeno", 9600, SerialTest::deviceTimeouts(), eightBits, parityNone, stopBitsOne,
              flowNone);
    ASSERT_FALSE(port.isOpen());
    port.setPort(pty.path());
    port.open();
    EXPECT_TRUE(port.isOpen());
    // A successful open does not clear the record: the ENOENT from the constructor's attempt on
    // the missing device is still there after the pty opens.
    EXPECT_EQ(port.getLastErrorCode(), static_cast<unsigned long>(ENOENT));
}

// The pty starts from settings that every port set-up must undo.
void dirty(termios& t)
{
    // These canonical, echo and signal bits are all ones that the raw-mode test expects open to
    // clear.
    t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;
    t.c_oflag |= OPOST;
    t.c_iflag |= ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | INPCK | ISTRIP;
    t.c_cflag |= CSTOPB | CRTSCTS;
    // CLOCAL and CREAD are cleared because set-up is expected to set them; if they started set,
    // the check would pass even when open left them alone.
    t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL | CREAD);
    // VMIN 1 and VTIME 5 differ from the 0 and 0 that open is expected to write.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    // B300 is also the speed the custom-rate cases expect to remain when their rate cannot be
    // applied.
    cfsetispeed(&t, B300);
    cfsetospeed(&t, B300);
}

// One framing case: the requested rate, stop bits and flow, the termios speed expected back, and
// the c_cflag and c_iflag bits that must be set or clear.
struct LineSettings
{
    const char* label;
    unsigned int baudrate;
    StopBits_t stopBits;
    FlowControl_t flow;
    speed_t speed;
    // These are masks, not values: a zero mask checks nothing, so each case lists only the bits
    // its stop-bit and flow choice decide.
    tcflag_t cflagSet, cflagClear, iflagSet, iflagClear;
};

void PrintTo(const LineSettings& c, std::ostream* os)
{
    *os << c.label;
}

class SerialLineSettings : public ::testing::TestWithParam<LineSettings>
{
};

TEST_P(SerialLineSettings, OpeningPutsTheLineInRawModeWithTheRequestedFrame)
{
    const LineSettings& c = GetParam();
    PseudoTerminal pty;
    // Dirtying the pty first means each expectation below shows a change made by open, not a value
    // the device already had.
    pty.tamper(dirty);

    Port port(pty.path(), c.baudrate, SerialTest::deviceTimeouts(), eightBits, parityNone, c.stopBits, c.flow);
    ASSERT_TRUE(port.isOpen());
    EXPECT_EQ(port.getLastErrorCode(), 0u);

    const termios t = pty.settings();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // IXON, IXOFF and IXANY are left out here because they depend on the flow setting and are
    // checked through the per-case masks.
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | INPCK | ISTRIP), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // Example for TwoStopSoftwareFlow: cflagSet is CSTOPB and iflagSet is IXON|IXOFF, so both must
    // be present while the CRTSCTS in cflagClear must be absent.
    EXPECT_EQ(t.c_cflag & c.cflagSet, c.cflagSet);
    EXPECT_EQ(t.c_cflag & c.cflagClear, 0u);
    EXPECT_EQ(t.c_iflag & c.iflagSet, c.iflagSet);
    EXPECT_EQ(t.c_iflag & c.iflagClear, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialLineSettings,
    ::testing::Values(
        LineSettings{"OneStopNoFlow", 9600, stopBitsOne, flowNone, B9600, 0, CSTOPB | CRTSCTS, 0,
                     IXON | IXOFF | IXANY},
        LineSettings{"TwoStopSoftwareFlow", 115200, stopBitsTwo, flowSoftware, B115200, CSTOPB, CRTSCTS,
                     IXON | IXOFF, 0},
        // One and a half stop bits are set up as two.
        LineSettings{"OneAndAHalfStopHardwareFlow", 1200, stopBitsOnePointFive, flowHardware, B1200,
                     CSTOPB | CRTSCTS, 0, 0, IXON | IXOFF | IXANY},
        LineSettings{"HighestStandardRate", 4000000, stopBitsOne, flowNone, B4000000, 0, CSTOPB, 0, 0},
        // An unknown flow value right after construction repeats "none".
        LineSettings{"UnknownFlowStartsAsNone", 9600, stopBitsOne, FlowControl_t(3), B9600, 0, CRTSCTS, 0,
                     IXON | IXOFF | IXANY},
        // A rate outside the table asks the driver for a divisor, which a pty
        // refuses: the port is still configured and open, at the old speed.
        LineSettings{"CustomRateKeepsTheDeviceSpeed", 500000, stopBitsOne, flowNone, B300, 0, CSTOPB | CRTSCTS, 0,
                     IXON | IXOFF | IXANY},
        LineSettings{"RateBeyondSigned32Bits", 3000000000u, stopBitsTwo, flowNone, B300, CSTOPB, CRTSCTS, 0, 0}),
    [](const ::testing::TestParamInfo<LineSettings>& info) { return std::string(info.param.label); });

// A pty keeps PARODD and CMSPAR (though not PARENB), so the parity kind
// shows. The line starts with mark parity left over from an earlier user.
TEST(SerialReconfigure, ParitySelectsOddAndStickBitsWithoutLeftovers)
{
    // Each entry pairs a parity with the PARODD and CMSPAR bits expected after open; PARENB is not
    // compared because the pty does not keep it.
    const struct
    {
        Parity_t parity;
        tcflag_t bits;
    } cases[] = {
        {parityNone, 0},
        {parityOdd, PARODD},
        {parityEven, 0},
        {parityMark, PARODD | CMSPAR},
        {paritySpace, CMSPAR},
        {Parity_t(9), 0},
    };
    for (const auto& c : cases) {
        PseudoTerminal pty;
        // All three bits are set beforehand, so a parity set-up that only adds bits without
        // clearing the others would leave extras and fail; Parity_t(9) must end with neither.
        pty.tamper([](termios& t) { t.c_cflag |= PARENB | PARODD | CMSPAR; });
        Port port(pty.path(), 9600, SerialTest::deviceTimeouts(), eightBits, c.parity, stopBitsOne, flowNone);
        ASSERT_TRUE(port.isOpen());
        // Streaming the parity value names the failing entry, since every entry shares this one
        // test.
        EXPECT_EQ(pty.settings().c_cflag & (PARODD | CMSPAR), c.bits) << "parity " << c.parity;
    }
}

TEST(SerialReconfigure, SettersApplyAtOnceOnAnOpenPortAndOnlyStoreOnAClosedOne)
{
    PseudoTerminal pty;
    // Constructed with an empty name so the setters below run while the port is still closed.
    Port port("", 9600, SerialTest::deviceTimeouts(), eightBits, parityNone, stopBitsOne, flowNone);
    port.setBaudrate(2400);
    port.setStopBits(stopBitsTwo);
    EXPECT_EQ(port.getBaudrate(), 2400u);

    port.setPort(pty.path());
    port.open();
    termios t = pty.settings();
    // Nothing reached the device before open, so these checks show open applies the values the
    // setters stored.
    EXPECT_EQ(cfgetospeed(&t), B2400) << "stored settings are applied by open";
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);

    // On an open port each setter changes the device at once; the pty is read right after every
    // call.
    port.setBaudrate(57600);
    t = pty.settings();
    EXPECT_EQ(cfgetospeed(&t), B57600);
    port.setStopBits(stopBitsOne);
    EXPECT_EQ(pty.settings().c_cflag & CSTOPB, 0u);
    port.setFlowControl(flowHardware);
    EXPECT_NE(pty.settings().c_cflag & CRTSCTS, 0u);

    // Each setter re-applies everything, not just its own field.
    pty.tamper([](termios& s) { s.c_lflag |= ICANON; });
    // Parity has nothing to do with ICANON, so ICANON being cleared again shows the whole
    // configuration was re-applied.
    port.setParity(parityEven);
    EXPECT_EQ(pty.settings().c_lflag & ICANON, 0u);

    // The five values are distinct, so getTimeout returning the wrong field would be noticed; the
    // first and last are checked.
    Timeout slow{100, 200, 300, 400, 500};
    port.setTimeout(slow);
    const Timeout got = port.getTimeout();
    EXPECT_EQ(got.interByteTimeout, 100u);
    EXPECT_EQ(got.writeTimeoutMultiplier, 500u);
    EXPECT_EQ(port.getLastErrorCode(), 0u);
}

TEST(SerialReconfigure, UnknownFlowValueReappliesTheFlowControlAppliedLast)
{
    PseudoTerminal pty;
    // Software flow sets IXON and IXOFF at open; the tamper below then removes them from the
    // device.
    Port port(pty.path(), 9600, SerialTest::deviceTimeouts(), eightBits, parityNone, stopBitsOne, flowSoftware);
    ASSERT_TRUE(port.isOpen());
    pty.tamper([](termios& s) { s.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF); });
    // An unknown value restores the software flow applied last, not none: IXON and IXOFF come back
    // and CRTSCTS stays off.
    port.setFlowControl(FlowControl_t(3));
    EXPECT_EQ(pty.settings().c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    EXPECT_EQ(pty.settings().c_cflag & CRTSCTS, 0u);
}

TEST(SerialOpen, OpeningAnOpenPortChangesNothing)
{
    PseudoTerminal pty;
    Port port(pty.path(), 9600, SerialTest::deviceTimeouts(), eightBits, parityNone, stopBitsOne, flowNone);
    ASSERT_TRUE(port.isOpen());
    // A second configuration would clear ICANON again; ICANON staying set shows open returns early
    // on an open port.
    pty.tamper([](termios& s) { s.c_lflag |= ICANON; });
    port.open();
    EXPECT_TRUE(port.isOpen());
    EXPECT_NE(pty.settings().c_lflag & ICANON, 0u) << "no second configuration";
    EXPECT_EQ(port.getLastErrorCode(), 0u);
}

TEST(SerialSetPort, RenamingAnOpenPortReopensItUnderTheNewName)
{
    PseudoTerminal first, second;
    Port port(first.path(), 9600, SerialTest::deviceTimeouts(), eightBits, parityNone, stopBitsOne, flowNone);
    ASSERT_TRUE(port.isOpen());
    // The second pty is dirtied so the ICANON check after renaming shows the port configured the
    // new device.
    second.tamper(dirty);

    port.setPort(second.path());
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.getPort(), second.path());
    EXPECT_EQ(second.settings().c_lflag & ICANON, 0u) << "the new device is configured";
    // Writing and then receiving on the second pty proves the port's descriptor now refers to it
    // and not to the first.
    EXPECT_EQ(port.write(std::string("hi")), 2u);
    EXPECT_EQ(second.receive(2), "hi");

    // Reopening under a missing name fails after the old device was let go, so the port ends
    // closed with ENOENT recorded.
    port.setPort("/nonexistent/ttyVardeno");
    EXPECT_FALSE(port.isOpen()) << "a failed reopen leaves the port closed";
    EXPECT_EQ(port.getLastErrorCode(), static_cast<unsigned long>(ENOENT));

    port.setPort(first.path());
    EXPECT_FALSE(port.isOpen()) << "renaming a closed port only stores the name";
    EXPECT_EQ(port.getPort(), first.path());
}

// The descriptor of the port's device, found among the process's own.
int descriptorOf(const std::string& device, int except)
{
    // Each entry in /proc/self/fd is a link to what that descriptor has open, which readlink
    // resolves to the device path.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        // Skips the dot entries, the pty's own slave descriptor that links to the same path, and
        // the descriptor the directory listing itself uses.
        if (entry->d_name[0] == '.' || fd == except || fd == dirfd(dir))
            continue;
        // readlink does not add a terminator, so the buffer is zeroed and readlink is given one
        // byte less, leaving the result always terminated.
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // If several descriptors matched, the last one read would win; the test expects only the
        // port's to remain once the slave is excluded.
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && device == target)
            found = fd;
    }
    closedir(dir);
    return found;
}

TEST(SerialClose, FailedCloseIsRecordedAndLeavesThePortClosedAndReopenable)
{
    PseudoTerminal pty;
    Port port(pty.path(), 9600, SerialTest::deviceTimeouts(), eightBits, parityNone, stopBitsOne, flowNone);
    ASSERT_TRUE(port.isOpen());
    // Two closes in a row check that closing an already closed port leaves the record at 0.
    port.close();
    port.close();
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.getLastErrorCode(), 0u) << "closing a closed port does nothing";

    port.open();
    // Some other code closes the port's descriptor behind its back.
    const int stolen = descriptorOf(pty.path(), pty.slaveDescriptor());
    ASSERT_GE(stolen, 0);
    ASSERT_EQ(::close(stolen), 0);
    port.close();
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.getLastErrorCode(), static_cast<unsigned long>(EBADF));
    EXPECT_EQ(port.getLastErrorDescription(), "Error while closing serial port: " + std::to_string(EBADF));

    // The number now goes to another file, which the closed port must not
    // reach: a request on the pipe would fail with ENOTTY instead.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // EBADF from the failed close must still be the record after the calls below; any request that
    // reached the pipe would have replaced it.
    ASSERT_EQ(dup2(pipeFds[0], stolen), stolen);
    EXPECT_FALSE(port.waitForChange());
    EXPECT_EQ(port.getLastErrorCode(), static_cast<unsigned long>(EBADF));
    EXPECT_FALSE(port.waitReadable());
    ::close(stolen);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);

    // Even after a failed close the port can open the device again.
    port.open();
    EXPECT_TRUE(port.isOpen());
}

} // namespace
