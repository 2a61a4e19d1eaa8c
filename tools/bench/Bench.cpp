// vardeno_bench: what each host call costs against the display emulator on
// a pseudo-terminal, as medians over repeats, beside the figure it should
// come near, with the CPU time spent as a share of the wall time (every
// wait should sleep in the kernel, so waiting calls spend almost none).
//
//   vardeno_bench --library PATH --emulator PATH [--repeats N]
//   vardeno_bench.exe --library PATH --ports SILENT,FRAMED,ESCPOS [--repeats N]
//
// The Windows build runs under Wine; it cannot start the Linux emulators
// itself, so scripts/bench.sh starts them, links them into the prefix as
// COM ports and names those (a silent, a framed and an ESC/POS display).
//
// The serial read and the single command run in this process on the
// driver's own classes; Open and StringOutputOnCustomerDisplay go through
// the built library, loaded and called the way the host does.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "device/DisplayDevice.h"
#include "serial/Serial.h"
#include "support/DebugLogger.h"
#include "tools/host/HostStandIn.h"

namespace {

struct Figure
{
    double wallMs = 0;    // median
    double cpuShare = 0;  // CPU time over wall time, all repeats together
};

double cpuSeconds()
{
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& time) {
        return ((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
#else
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

Figure measure(int repeats, const std::function<void()>& body)
{
    std::vector<double> walls;
    double wallTotal = 0, cpuTotal = 0;
    for (int i = 0; i < repeats; ++i) {
        const double cpuBefore = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        body();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuTotal += cpuSeconds() - cpuBefore;
        wallTotal += wall;
        walls.push_back(wall * 1000);
    }
    std::sort(walls.begin(), walls.end());
    Figure figure;
    figure.wallMs = walls[walls.size() / 2];
    figure.cpuShare = wallTotal > 0 ? cpuTotal / wallTotal : 0;
    return figure;
}

#if defined(_WIN32)
// Under Wine the emulators are already running: only their COM ports.
struct Emulator
{
    std::string path;
};
#else
// A display emulator for the life of the object; its serial side's path.
class Emulator
{
public:
    Emulator(const std::string& program, const std::vector<std::string>& options)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            die("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& option : options)
                argv.push_back(const_cast<char*>(option.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            path += c;
        // The screens it prints later go nowhere: it ignores the broken pipe.
        ::close(fds[0]);
        if (path.empty())
            die("the display emulator did not start: " + program);
    }
    ~Emulator()
    {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    std::string path;

private:
    [[noreturn]] static void die(const std::string& what)
    {
        std::fprintf(stderr, "vardeno_bench: %s\n", what.c_str());
        std::exit(2);
    }
    pid_t pid = -1;
};

// What the driver does for one command, done with plain calls: open,
// configure the line (raw, 8N1, 115200), write, close.
void plainTransaction(const std::string& path, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    termios settings{};
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&settings, B115200);
    ::cfsetospeed(&settings, B115200);
    ::tcsetattr(fd, TCSANOW, &settings);
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    (void)written;
    ::close(fd);
}
#endif

// The driver sets the process locale on Open; the figures keep their
// decimal point whatever it set.
class DecimalPoint
{
public:
    DecimalPoint() : saved(std::setlocale(LC_NUMERIC, nullptr)) { std::setlocale(LC_NUMERIC, "C"); }
    ~DecimalPoint() { std::setlocale(LC_NUMERIC, saved.c_str()); }
    DecimalPoint(const DecimalPoint&) = delete;
    DecimalPoint& operator=(const DecimalPoint&) = delete;

private:
    std::string saved;
};

void row(const char* what, const Figure& figure, const std::string& reference, double referenceMs)
{
    DecimalPoint point;
    if (figure.wallMs < 0) {
        std::printf("%-42s %12s  %-40s %6s  %8s\n", what, "-", reference.c_str(), "-", "-");
        return;
    }
    char ratio[32] = "";
    if (referenceMs > 0)
        std::snprintf(ratio, sizeof ratio, "%.2f", figure.wallMs / referenceMs);
    std::printf("%-42s %9.2f ms  %-40s %6s  %6.1f %%\n", what, figure.wallMs, reference.c_str(), ratio,
                figure.cpuShare * 100);
}

std::string format(const char* pattern, double value)
{
    DecimalPoint point;
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    std::string library, emulatorProgram, ports;
    int repeats = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--library")
            library = argv[i + 1];
        else if (option == "--emulator")
            emulatorProgram = argv[i + 1];
        else if (option == "--ports")
            ports = argv[i + 1];
        else if (option == "--repeats")
            repeats = std::max(1, std::atoi(argv[i + 1]));
    }
#if defined(_WIN32)
    const bool usable = !library.empty() && std::count(ports.begin(), ports.end(), ',') == 2;
    const char* usage = "usage: vardeno_bench --library PATH --ports SILENT,FRAMED,ESCPOS [--repeats N]\n";
#else
    const bool usable = !library.empty() && !emulatorProgram.empty();
    const char* usage = "usage: vardeno_bench --library PATH --emulator PATH [--repeats N]\n";
#endif
    if (!usable) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }

#if defined(_WIN32)
    // This process logs like the driver does, to a file of its own.
    char folder[MAX_PATH];
    ::GetTempPathA(MAX_PATH, folder);
    const std::string logPath = std::string(folder) + "vardeno-bench-" + std::to_string(::GetCurrentProcessId()) + ".log";
    DebugLoggerNameSpace::DebugLogger::initToFile(logPath.c_str());

    const std::size_t first = ports.find(','), second = ports.find(',', first + 1);
    Emulator silent{ports.substr(0, first)};
    Emulator framed{ports.substr(first + 1, second - first - 1)};
    Emulator escpos{ports.substr(second + 1)};
    const char* where = "Windows build under Wine, display emulator on a pseudo-terminal linked as a COM port";
#else
    char folder[] = "/tmp/vardeno-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 2;
    const std::string logPath = std::string(folder) + "/debug.log";
    DebugLoggerNameSpace::DebugLogger::initToFile(logPath.c_str());

    Emulator silent(emulatorProgram, {"--silent", "--speed", "115200"});
    Emulator framed(emulatorProgram, {"--protocol", "framed", "--speed", "115200"});
    Emulator escpos(emulatorProgram, {"--protocol", "escpos", "--speed", "115200"});
    const char* where = "Linux build, display emulator on a pseudo-terminal";
#endif
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the emulators settle

    std::printf("Vardeno benchmark (%s):\nmedians of %d repeats (Open: %d)\n\n", where, repeats,
                std::max(3, repeats / 3));
    std::printf("%-42s %12s  %-40s %6s  %8s\n", "measurement", "median", "compared with", "ratio", "CPU/wall");

    // One read of one byte that receives nothing, on an open port.
    Serial::Port port(silent.path, 115200, Serial::Timeout{0xFFFFFFFF, 5, 0, 5, 0}, Serial::eightBits,
                      Serial::parityNone, Serial::stopBitsOne, Serial::flowNone);
#if defined(_WIN32)
    // The Windows port keeps only the reads the device uses; a line of at
    // most one byte is one read of one byte.
    std::string received;
    const Figure read = measure(repeats * 4, [&] { port.readLine(received, 1, "\n"); });
#else
    unsigned char byte;
    const Figure read = measure(repeats * 4, [&] { port.read(&byte, 1); });
#endif
    port.close();
    row("one read receiving nothing", read, "the 5 ms deadline (about 4 ms promised)", 5.0);

    // One command that waits for an answer that never comes.
    DisplayDevice device;
    device.setPort(silent.path);
    device.setBaudRate(0);
    device.setModel(0);
    const Figure command = measure(repeats * 2, [&] {
        std::string query("\x04\x01\x56\x17", 4), answer;
        device.sendCommand(query, answer, true);
    });
    row("command with no answer", command, "5 empty reads (5 x one read)", 5 * read.wallMs);

    HostStandIn::Host host(library);
    host.create();
    using HostStandIn::Value;
    auto setting = [&](const char* name, const Value& value) { host.call(u"SetParameter", {Value::utf8(name), value}); };

    // Open against a framed display that never answers: the whole search.
    setting("Model", Value::integer(0));
    setting("BaudRate", Value::integer(0));
    setting("COMPort", Value::utf8(silent.path));
    const Figure open = measure(std::max(3, repeats / 3), [&] { host.call(u"Open", {Value::empty()}); });
    // The search asks at the configured speed, then at each of the ten:
    // two commands a query, five empty reads a command, and each read waits
    // 24 bit times of its speed, at least 5 ms (slow lines need the time).
    double bound = 0;
    for (long speed : {115200L, 115200L, 57600L, 38400L, 19200L, 9600L, 4800L, 2400L, 1200L, 600L, 300L})
        bound += 2 * 5 * std::max(5.0, std::ceil(24000.0 / static_cast<double>(speed)));
    row("Open, framed display never answering", open, format("11 queries x 2 x 5 reads = %.0f ms", bound), bound);

    // The ESC/POS version query with its four 50 ms pauses.
    DisplayDevice escposDevice;
    escposDevice.setPort(escpos.path);
    escposDevice.setBaudRate(0);
    escposDevice.setModel(2);
    const Figure version = measure(std::max(3, repeats / 2), [&] { escposDevice.getFirmwareVersion(); });
    row("ESC/POS version query", version, "its pauses, 4 x 50 ms", 200.0);

    // Two lines of text on an open display, against doing the same four
    // transactions with plain calls.
    setting("COMPort", Value::utf8(framed.path));
    HostStandIn::CallResult opened = host.call(u"Open", {Value::empty()});
    const int32_t id = HostStandIn::integerOf(opened.params[0]);
    const Value text = Value::utf8("Итого: 1 250,00 руб.\nСпасибо за покупку!");
    const Figure output = measure(repeats * 2, [&] { host.call(u"StringOutputOnCustomerDisplay", {Value::integer(id), text}); });
#if defined(_WIN32)
    // No termios here: the text output stands without its baseline.
    Figure baseline;
    baseline.wallMs = -1;
    row("two-line StringOutputOnCustomerDisplay", output, "(no termios baseline on Windows)", 0);
#else
    const std::string cursor1("\x04\x01\x50\x31\x17", 5), cursor2("\x04\x01\x50\x45\x17", 5);
    const std::string line(20, 'x');
    const Figure baseline = measure(repeats * 2, [&] {
        plainTransaction(framed.path, cursor1);
        plainTransaction(framed.path, line);
        plainTransaction(framed.path, cursor2);
        plainTransaction(framed.path, line);
    });
    row("two-line StringOutputOnCustomerDisplay", output,
        format("4 x open, termios, write, close = %.2f ms", baseline.wallMs), baseline.wallMs);
#endif
    row("  (that baseline itself)", baseline, "", 0);
    host.call(u"Close", {Value::integer(id)});

    std::printf("\nratio: the median over the figure it is compared with. CPU/wall: user and system time of\n"
                "this process over the wall time of all repeats; a call that waits should spend almost none.\n");
    if (!opened.ok)
        std::printf("warning: the answering display was not found; the text output figure is not valid\n");
    std::remove(logPath.c_str());
#if !defined(_WIN32)
    ::rmdir(folder);
#endif
    return 0;
}
