// Behaviour that exists once per process (registration, the driver's
// construction, the log file's truncation), each scenario in a fresh child
// that loads the library itself. The parent never loads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "FailingAllocator.h"
#include "common/ChildProcess.h"
#include "common/LogLines.h"
#include "common/Text.h"
#include "tools/host/HostStandIn.h"

using namespace HostStandIn;
using TestSupport::runInChild;

namespace {

// The fixed log path the driver writes to. Its truncation happens once per process, so every
// scenario that reads it runs in a child that loads the library itself.
const char kLogPath[] = "/tmp/Vardeno_debug.log";

using TestSupport::lines;
using TestSupport::readFile;

// A scope line in the "C" locale: a space, [HH:MM:SS], [name], ": ", and
// either "==>" or "<== in N.NNN sec.".
struct ScopeLine
{
    // The scope name expected between the second pair of brackets.
    std::string name;
    // Selects the exit form "<== in N.NNN sec." over the entry form "==>".
    bool exit;
};

// Checks fixed offsets. " [" is at 0 and the eight-character time runs from 2 to 9, so the closing
// "]" lands at 10. For " [12:34:56][DisplayDriver]: ==>", the middle "][DisplayDriver]: " starts
// at 10.
bool matches(const std::string& line, const ScopeLine& expected)
{
    const std::string head = " [";
    if (line.compare(0, 2, head) != 0 || !TestSupport::timeOfDayAt(line, 2))
        return false;
    // The name is compared as a whole bracketed piece, so a name that is only a prefix of the
    // actual one does not match.
    const std::string middle = "][" + expected.name + "]: ";
    if (line.compare(10, middle.size(), middle) != 0)
        return false;
    const std::string text = line.substr(10 + middle.size());
    if (!expected.exit)
        return text == "==>";
    // "<== in " seconds with exactly three decimals " sec."
    const std::string prefix = "<== in ", suffix = " sec.";
    // Seven prefix characters, five suffix characters and at least five for "N.NNN" must be
    // present before the inside is examined. "<== in 0.004 sec." is exactly 7+5+5 = 17.
    if (text.compare(0, prefix.size(), prefix) != 0 || text.size() < prefix.size() + suffix.size() + 5 ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string seconds = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    // dot > 0 demands at least one whole-second digit. size == dot + 4 demands exactly three
    // decimals: for "12.345", dot is 2 and the size is 6.
    const size_t dot = seconds.find('.');
    return dot != std::string::npos && dot > 0 && TestSupport::digitsAt(seconds, 0, dot) && seconds.size() == dot + 4 &&
           TestSupport::digitsAt(seconds, dot + 1, 3);
}

// Returns "" when every line matches, otherwise a message naming the first mismatch. The counts
// are compared first so the indexing below stays in range.
std::string expectLines(const std::vector<std::string>& actual, const std::vector<ScopeLine>& expected)
{
    if (actual.size() != expected.size())
        return "expected " + std::to_string(expected.size()) + " log lines, got " + std::to_string(actual.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        if (!matches(actual[i], expected[i]))
            return "log line " + std::to_string(i) + " is [" + actual[i] + "], expected the " +
                   (expected[i].exit ? "exit" : "entry") + " line of " + expected[i].name;
    }
    return "";
}

} // namespace

TEST(FreshProcess, FirstCallRegistersTheClass)
{
    // Runs in a fresh child because class registration happens only once per process.
    auto r = runInChild([] {
        Host host(VARDENO_LIBRARY);
        std::u16string names = fromUnits(host.GetClassNames());
        if (names != u"Vardeno")
            return "class names: " + toUtf8(names);
        return std::string();
    });
    // r.output carries what the child reported, so a failure shows the class names it got.
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(FreshProcess, NoErrorRightAfterConstruction)
{
    auto r = runInChild([] {
        Host host(VARDENO_LIBRARY);
        // The return value is not checked; only the error state afterwards matters here.
        host.create();
        auto error = host.lastError();
        // lastError gives a code and a text, and both must be empty: a zero code and no text.
        if (error.first != 0 || !error.second.empty())
            return std::string("an error after construction");
        return std::string();
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(DebugLog, DriverTruncatesTheLogAndWritesItsScopeLines)
{
    auto r = runInChild([] {
        // Set before the library is loaded, to match the "C" locale line format that ScopeLine
        // describes.
        setenv("LC_ALL", "C", 1);
        // Stale content is written first. Finding exactly two lines after create shows the file
        // was truncated rather than appended to.
        std::ofstream(kLogPath) << "left over from an earlier run\n";
        Host host(VARDENO_LIBRARY);
        host.create();
        std::string failure =
            expectLines(lines(readFile(kLogPath)), {{"DisplayDriver", false}, {"DisplayDriver", true}});
        if (!failure.empty())
            return failure;
        // GetVersion and GetDescription write nothing; the other methods
        // open a scope named after themselves.
        host.call(u"GetVersion");
        host.call(u"GetDescription", std::vector<Value>(7, Value::empty()));
        host.call(u"GetOutputOptions", std::vector<Value>(3, Value::empty()));
        // The whole file is re-read. Only the GetOutputOptions pair may follow the constructor's
        // lines.
        return expectLines(lines(readFile(kLogPath)), {{"DisplayDriver", false},
                                                       {"DisplayDriver", true},
                                                       {"GetOutputOptions", false},
                                                       {"GetOutputOptions", true}});
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(DebugLog, LogIsTheUsersAloneAndAHostTextCannotForgeALine)
{
    auto r = runInChild([] {
        setenv("LC_ALL", "C", 1);
        // The file is removed so the driver has to create it, and umask(0) stops the umask from
        // narrowing the mode. A result of 0600 must then come from the driver itself.
        unlink(kLogPath);
        umask(0);
        Host host(VARDENO_LIBRARY);
        host.create();
        struct stat info;
        // 07777 keeps the permission and special bits and drops the file-type bits.
        if (stat(kLogPath, &info) != 0 || (info.st_mode & 07777) != 0600)
            return std::string("the log file is not readable and writable by its owner alone");
        // A port name with a line feed, as a host may pass it: its log line
        // stays one line, the line feed a space.
        host.call(u"SetParameter", {Value::utf8("COMPort"), Value::utf8("/dev/ttyS3\n [00:00:00][Open]: ==>")});
        // substr(11) skips " [HH:MM:SS]". The two spaces after ttyS3 are the replaced line feed
        // plus the text's own leading space.
        for (const std::string& line : lines(readFile(kLogPath))) {
            if (line.find("COMPort = ") != std::string::npos)
                return line.substr(11) == "[SetParameter]: COMPort = /dev/ttyS3  [00:00:00][Open]: ==>"
                           ? std::string()
                           : "the port name was logged as [" + line + "]";
        }
        // Reached only when no line contains "COMPort = ".
        return std::string("no COMPort line in the log:\n") + readFile(kLogPath);
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(DebugLog, PlantedSymbolicLinkIsNeverFollowed)
{
    // mkdtemp gives a private folder for the file that must survive.
    char dir[] = "/tmp/vardeno-victim-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string victim = std::string(dir) + "/precious.txt";
    std::ofstream(victim) << "precious\n";
    unlink(kLogPath);
    // The link is planted by the parent, which never loads the library; only the child opens the
    // log.
    ASSERT_EQ(symlink(victim.c_str(), kLogPath), 0);

    auto r = runInChild([] {
        Host host(VARDENO_LIBRARY);
        host.create();
        host.call(u"GetOutputOptions", std::vector<Value>(3, Value::empty()));
        return std::string();
    });
    EXPECT_EQ(r.status, 0) << r.output;
    // The victim must be unchanged, and the path must still be a link afterwards.
    EXPECT_EQ(readFile(victim), "precious\n") << "the victim was truncated or written through the link";
    struct stat info;
    ASSERT_EQ(lstat(kLogPath, &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    unlink(kLogPath);
    // The victim is removed before rmdir, which only removes an empty folder.
    unlink(victim.c_str());
    rmdir(dir);
}

// Runs `scenario` with the k-th allocation failing, for k = 1, 2, ... until
// a run needs fewer allocations than k: every failure point is visited.
// A crash in any run fails the test.
template <typename Scenario>
void atEveryAllocation(Scenario scenario)
{
    // 1000 is an upper bound. A scenario that still reaches allocation k at that point ends in
    // FAIL.
    for (long k = 1; k < 1000; ++k) {
        bool complete = false;
        // Each k runs in a fresh child, so state left by an earlier failed allocation cannot leak
        // into the next run.
        auto r = runInChild([&] { return scenario(k); });
        // Status 3 is the scenario's own _exit(3), taken when the armed failure never fired.
        if (r.status == 3)
            complete = true; // the scenario ran without reaching allocation k
        else
            ASSERT_EQ(r.status, 0) << "failing allocation " << k << ": " << r.output;
        if (complete) {
            // At least one allocation must have failed, or nothing was shown.
            ASSERT_GT(k, 1) << "the scenario allocated nothing";
            return;
        }
    }
    FAIL() << "the scenario never finished";
}

TEST(MemoryExhaustion, ClassNamesFailCleanlyAndRecover)
{
    atEveryAllocation([](long k) -> std::string {
        Host host(VARDENO_LIBRARY);
        // Armed just before the call under test, so only its allocations count. Disarming reports
        // whether the k-th allocation was reached.
        armAllocationFailure(k);
        const unsigned short* names = host.GetClassNames();
        bool fired = disarmAllocationFailure();
        // Checked before `fired`: even a call whose allocation failed must return non-null names.
        if (names == nullptr)
            return "null class names";
        // _exit skips destructors and produces exactly status 3.
        if (!fired)
            _exit(3);
        // The second call runs unarmed and must return the full class name.
        std::u16string again = fromUnits(host.GetClassNames());
        if (again != u"Vardeno")
            return "after the failure: " + toUtf8(again);
        return std::string();
    });
}

TEST(MemoryExhaustion, ObjectCreationFailsCleanlyAndRecovers)
{
    atEveryAllocation([](long k) -> std::string {
        Host host(VARDENO_LIBRARY);
        IComponentBase* object = nullptr;
        armAllocationFailure(k);
        // Per the checks below, 1 means success. A failed call must not leave an object behind.
        long rc = host.GetClassObject(units(u"Vardeno"), &object);
        bool fired = disarmAllocationFailure();
        if (!fired)
            _exit(3);
        if (rc == 0 && object != nullptr)
            return std::string("a failed call handed out an object");
        // The call is retried only when nothing was handed out, and the retry must succeed.
        if (object == nullptr && host.GetClassObject(units(u"Vardeno"), &object) != 1)
            return std::string("no recovery");
        if (object == nullptr)
            return std::string("no object after recovery");
        return std::string();
    });
}

TEST(MemoryExhaustion, MethodTableFailsCleanlyAndIsFilledOnceLater)
{
    atEveryAllocation([](long k) -> std::string {
        Host host(VARDENO_LIBRARY);
        host.create();
        armAllocationFailure(k);
        // Under failure the count must be 0 or the full 13, never a partly filled table.
        long count = host.object->GetNMethods();
        bool fired = disarmAllocationFailure();
        if (!fired)
            _exit(3);
        if (count != 0 && count != 13)
            return "method count " + std::to_string(count);
        if (host.object->GetNMethods() != 13)
            return std::string("the table was not filled whole afterwards");
        // GetLastError sits at index 12, the last of the 13 methods.
        if (host.object->FindMethod(units(u"GetLastError")) != 12)
            return std::string("GetLastError is not at 12");
        return std::string();
    });
}

TEST(MemoryExhaustion, CallsFailCleanly)
{
    atEveryAllocation([](long k) -> std::string {
        Host host(VARDENO_LIBRARY);
        host.create();
        // The method table is filled before arming, so its allocations do not take up the failure
        // points being counted.
        host.object->GetNMethods();
        std::vector<Value> seven(7, Value::empty());
        // The parameter records are also built before arming, for the same reason.
        std::vector<_tVariant> params;
        for (const Value& v : seven)
            params.push_back(v.record());
        _tVariant result{};
        armAllocationFailure(k);
        bool ok = host.object->CallAsFunc(1, &result, params.data(), 7);
        bool fired = disarmAllocationFailure();
        if (!fired)
            _exit(3);
        // Whenever the armed failure fired, CallAsFunc must report failure.
        if (ok)
            return std::string("a call whose allocation failed succeeded");
        return std::string();
    });
}
