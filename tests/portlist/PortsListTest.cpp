#include "serial/Serial.h"
#include "serial/posix/PortsListRoot.h"

#include <gtest/gtest.h>

#include "tests/host/FailingAllocator.h"

#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Entry = std::tuple<std::string, std::string, std::string>; // port, description, hardwareId

std::vector<Entry> entries(const std::vector<Serial::PortInfo>& ports)
{
    std::vector<Entry> result;
    for (const Serial::PortInfo& p : ports)
        result.emplace_back(p.port, p.description, p.hardwareId);
    return result;
}

// A fake machine: device nodes are plain files, sysfs links are relative
// symbolic links laid out as the kernel lays them out.
class FakeRoot
{
public:
    explicit FakeRoot(const std::string& below = "")
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vardeno_ports_XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        top = buffer.data();
        path = top + below;
        fs::create_directories(path);
    }
    ~FakeRoot()
    {
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }

    void file(const std::string& relative, const std::string& content = "") const
    {
        const fs::path full = path + "/" + relative;
        fs::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << content;
    }
    void dir(const std::string& relative) const { fs::create_directories(path + "/" + relative); }
    void link(const std::string& relative, const std::string& target) const
    {
        const fs::path full = path + "/" + relative;
        fs::create_directories(full.parent_path());
        fs::create_directory_symlink(target, full);
    }

    // A USB serial tty as sysfs shows it: /sys/class/tty/<name> leads into
    // the interface directory <usb>/<usb>:1.0, and its "device" link
    // resolves to <interface>/<name> for ttyUSB or to <interface> for ttyACM.
    std::string usbTty(const std::string& name, const std::string& usb) const
    {
        const std::string usbDir = "sys/devices/pci0000:00/usb1/" + usb;
        const std::string interface = usbDir + "/" + usb + ":1.0";
        const bool acm = name.compare(0, 6, "ttyACM") == 0;
        const std::string ttyParent = acm ? interface : interface + "/" + name;
        dir(ttyParent + "/tty/" + name);
        link("sys/class/tty/" + name, "../../devices/pci0000:00/usb1/" + usb + "/" + usb + ":1.0/" +
                                          (acm ? "" : name + "/") + "tty/" + name);
        link(ttyParent + "/tty/" + name + "/device", acm ? "../.." : "../../../" + name);
        file("dev/" + name);
        return usbDir;
    }

    std::vector<Serial::PortInfo> list() const { return Serial::PortsListInternal::getPortsListUnder(path); }

    std::string top;
    std::string path;
};

TEST(PortsListTest, NoDeviceNodesGiveAnEmptyList)
{
    FakeRoot noDev;
    EXPECT_TRUE(noDev.list().empty());

    FakeRoot otherNodes;
    for (const char* node : {"dev/tty0", "dev/ttyAMA0", "dev/console", "dev/ttys0", "dev/cu"})
        otherNodes.file(node);
    otherNodes.file("sys/class/tty/tty0/device/id", "x\n");
    EXPECT_TRUE(otherNodes.list().empty());
}

TEST(PortsListTest, ListsPatternsInOrderSortedByNameWithinEach)
{
    FakeRoot root;
    for (const char* node : {"dev/cu.usbserial-1", "dev/tty.usbserial-1", "dev/ttyUSB0", "dev/ttyS2", "dev/ttyS10",
                             "dev/ttyS1", "dev/ttyACM1", "dev/ttyACM0", "dev/tty1"})
        root.file(node);

    std::vector<std::string> ports;
    for (const Serial::PortInfo& p : root.list())
        ports.push_back(p.port.substr(root.path.size()));
    EXPECT_EQ(ports, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyS1", "/dev/ttyS10",
                                               "/dev/ttyS2", "/dev/ttyUSB0", "/dev/tty.usbserial-1",
                                               "/dev/cu.usbserial-1"}));
}

TEST(PortsListTest, DescribesEachKindOfDeviceFromSysfs)
{
    FakeRoot root;
    const std::string& r = root.path;

    // Platform ports: first line of the id file, kept with its carriage
    // return; an empty or missing id falls back to "n/a".
    root.file("dev/ttyS0");
    root.file("sys/class/tty/ttyS0/device/id", "PNP0501\r\nsecond line\n");
    root.file("dev/ttyS1");
    root.dir("sys/class/tty/ttyS1/device");
    root.file("dev/ttyS3");
    root.file("sys/class/tty/ttyS3/device/id", "");
    root.file("dev/ttyS4");

    // FTDI adapter with all attributes; a decoy one level too low must not be read.
    const std::string ftdi = root.usbTty("ttyUSB0", "1-1");
    root.file(ftdi + "/manufacturer", "FTDI\r\n");
    root.file(ftdi + "/product", "FT232R USB UART\n");
    root.file(ftdi + "/serial", "A1B2C3\n");
    root.file(ftdi + "/idVendor", "0403\n");
    root.file(ftdi + "/idProduct", "6001\n");
    root.file(ftdi + "/1-1:1.0/idVendor", "ffff\n");

    // Adapter without name attributes: base name, but still a USB identifier.
    const std::string bare = root.usbTty("ttyUSB1", "1-2");
    root.file(bare + "/idVendor", "067b");
    root.file(bare + "/idProduct", "2303");

    // USB tty whose sysfs link is missing.
    root.file("dev/ttyUSB2");

    // CDC-ACM display with a Cyrillic product, no serial number, and a
    // manufacturer text that makes the description longer than 255 bytes.
    const std::string acm = root.usbTty("ttyACM0", "1-3");
    const std::string longMaker(300, 'M');
    root.file(acm + "/manufacturer", longMaker + "\n");
    root.file(acm + "/product", "Дисплей покупателя\n");
    root.file(acm + "/idVendor", "2341\n");
    root.file(acm + "/idProduct", "0043\n");
    root.file("sys/devices/pci0000:00/usb1/idVendor", "eeee\n");

    const std::vector<Entry> expected = {
        {r + "/dev/ttyACM0", longMaker + " Дисплей покупателя ", "USB VID:PID=2341:0043 "},
        {r + "/dev/ttyS0", "ttyS0", "PNP0501\r"},
        {r + "/dev/ttyS1", "ttyS1", "n/a"},
        {r + "/dev/ttyS3", "ttyS3", "n/a"},
        {r + "/dev/ttyS4", "ttyS4", "n/a"},
        {r + "/dev/ttyUSB0", "FTDI\r FT232R USB UART A1B2C3", "USB VID:PID=0403:6001 SNR=A1B2C3"},
        {r + "/dev/ttyUSB1", "ttyUSB1", "USB VID:PID=067b:2303 "},
        {r + "/dev/ttyUSB2", "ttyUSB2", "n/a"},
    };
    EXPECT_EQ(entries(root.list()), expected);
}

TEST(PortsListTest, UsbDirectoryWithoutAnyAttributeStillGivesAUsbIdentifier)
{
    FakeRoot root;
    root.usbTty("ttyUSB0", "2-1");
    root.usbTty("ttyACM0", "2-2");
    const std::vector<Entry> expected = {
        {root.path + "/dev/ttyACM0", "ttyACM0", "USB VID:PID=: "},
        {root.path + "/dev/ttyUSB0", "ttyUSB0", "USB VID:PID=: "},
    };
    EXPECT_EQ(entries(root.list()), expected);
}

// The root is part of every formatted sysfs path, so a long one makes the
// formatting grow its buffer, and wildcard characters in it must match
// only themselves.
TEST(PortsListTest, RootPathIsTakenLiterallyWhateverItsLengthOrCharacters)
{
    const std::vector<std::string> belows = {"", "/" + std::string(120, 'a') + "/" + std::string(150, 'b'),
                                             "/odd [x]*?\\ name"};
    for (const std::string& below : belows) {
        SCOPED_TRACE(below);
        FakeRoot root(below);
        root.file("dev/ttyS0");
        root.file("sys/class/tty/ttyS0/device/id", "PNP0501\n");
        const std::string usb = root.usbTty("ttyUSB0", "3-1");
        root.file(usb + "/product", "Тавик\n");
        root.file(usb + "/serial", "7\n");

        const std::vector<Entry> expected = {
            {root.path + "/dev/ttyS0", "ttyS0", "PNP0501"},
            {root.path + "/dev/ttyUSB0", " Тавик 7", "USB VID:PID=: SNR=7"},
        };
        EXPECT_EQ(entries(root.list()), expected);
    }
}

TEST(PortsListTest, MachineListNamesDevNodesAndFillsEveryField)
{
    for (const Serial::PortInfo& p : Serial::GetPortsList()) {
        EXPECT_EQ(p.port.compare(0, 5, "/dev/"), 0) << p.port;
        EXPECT_FALSE(p.description.empty()) << p.port;
        EXPECT_FALSE(p.hardwareId.empty()) << p.port;
    }
}

} // namespace

// The search runs out of memory at each of its allocations in turn: it may
// fail, but it keeps nothing (the sanitizer build's leak check sees the
// rest; the plain build compares the heap in use). The first sweep only
// warms up what a process allocates once, on its first exception from
// each place.
TEST(PortsListTest, RunningOutOfMemoryAnywhereLeaksNothing)
{
    FakeRoot root;
    root.file("dev/ttyS0");
    root.file("sys/class/tty/ttyS0/device/id", "PNP0501\n");
    root.usbTty("ttyUSB0", "1-1");
    root.file("dev/ttyACM0");
    const std::size_t expected = root.list().size();

    for (int sweep = 0; sweep < 2; ++sweep) {
        bool completed = false;
        for (long failAt = 1; !completed && failAt < 10000; ++failAt) {
            const std::size_t before = mallinfo2().uordblks;
            armAllocationFailure(failAt);
            std::size_t found = expected;
            try {
                found = root.list().size();
            } catch (const std::bad_alloc&) {
            }
            completed = !disarmAllocationFailure();
            const std::size_t after = mallinfo2().uordblks;
            if (sweep == 1) {
                EXPECT_EQ(found, expected);
                EXPECT_EQ(after, before) << "allocation " << failAt << " failed";
            }
        }
        EXPECT_TRUE(completed);
    }
}
