// Drives the built driver library as the 1C host would and prints every
// call with its result and the driver's last error.
//
//   vardeno_host --library PATH                   the component's identity
//   vardeno_host --library PATH --port DEVICE [--model N] [--baud INDEX] [--text TEXT]
//       the settings, then Open, DeviceTest, StringOutputOnCustomerDisplay,
//       ClearCustomerDisplay and Close on the display at DEVICE (a serial
//       device path, or the display emulator's pseudo-terminal)
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/host/HostStandIn.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

using namespace HostStandIn;

namespace {

struct Options
{
    std::string library;
    std::string port;
    int model = 0;
    int baud = 4;
    std::string text = "Итого: 1 250,00 руб.\nСпасибо за покупку!";
    bool clear = true;
};

void usage()
{
    std::fprintf(stderr,
                 "usage: vardeno_host --library PATH [--port DEVICE [--model N] [--baud INDEX] [--text TEXT] "
                 "[--no-clear]]\n");
}

// The call has already run when show is entered, since its result is an argument, so GetLastError
// here reports on that call; r comes back unchanged so callers can read the records the component
// wrote into its params.
CallResult show(Host& host, const std::string& label, const CallResult& r)
{
    auto error = host.lastError();
    std::printf("%-45s -> %s, result %s; GetLastError %d \"%s\"\n", label.c_str(), r.ok ? "ok" : "FAILED",
                describe(r.result).c_str(), error.first, toUtf8(error.second).c_str());
    return r;
}

// Each method is listed by its name for alias 0 and alias 1 with its parameter count, then
// GetVersion is called with no arguments.
void showIdentity(Host& host)
{
    IComponentBase* object = host.object;
    long count = static_cast<long>(object->GetNMethods());
    std::printf("%ld methods:\n", count);
    for (long i = 0; i < count; ++i) {
        std::printf("  %2ld %-30s %ld parameter(s)  %s\n", i, toUtf8(fromUnits(object->GetMethodName(i, 0))).c_str(),
                    static_cast<long>(object->GetNParams(i)), toUtf8(fromUnits(object->GetMethodName(i, 1))).c_str());
    }
    show(host, "GetVersion", host.call(u"GetVersion"));
    // GetDescription gets seven empty records as parameters; the component fills them, so they are
    // printed only after the call returns.
    CallResult description = show(host, "GetDescription", host.call(u"GetDescription", std::vector<Value>(7, Value::empty())));
    for (size_t i = 0; i < description.params.size(); ++i)
        std::printf("    [%zu] %s\n", i, describe(description.params[i]).c_str());
}

void driveDisplay(Host& host, const Options& options)
{
    // The single empty parameter comes back holding the settings text; textOf yields an empty
    // string if the component left it as anything other than a type-22 record.
    CallResult parameters = show(host, "GetParameters", host.call(u"GetParameters", {Value::empty()}));
    std::printf("%s", toUtf8(textOf(parameters.params[0])).c_str());

    show(host, "SetParameter(\"COMPort\", \"" + options.port + "\")",
         host.call(u"SetParameter", {Value::text(u"COMPort"), Value::utf8(options.port)}));
    show(host, "SetParameter(\"Model\", " + std::to_string(options.model) + ")",
         host.call(u"SetParameter", {Value::text(u"Model"), Value::integer(options.model)}));
    show(host, "SetParameter(\"BaudRate\", " + std::to_string(options.baud) + ")",
         host.call(u"SetParameter", {Value::text(u"BaudRate"), Value::integer(options.baud)}));

    // The display counts as opened only if the call succeeded and the boolean result is true;
    // otherwise nothing further is sent.
    CallResult opened = show(host, "Open", host.call(u"Open", {Value::empty()}));
    if (!opened.ok || !booleanOf(opened.result)) {
        std::printf("no display answered on %s\n", options.port.c_str());
        return;
    }
    // Open writes the device identifier into its first parameter, and every later call names the
    // device by it.
    const int32_t id = integerOf(opened.params[0]);
    std::printf("    device identifier %d\n", id);

    // DeviceTest takes two empty records; only the first is printed.
    CallResult test = show(host, "DeviceTest", host.call(u"DeviceTest", {Value::empty(), Value::empty()}));
    std::printf("    %s\n", describe(test.params[0]).c_str());

    std::string shown = options.text;
    // Each newline becomes the two characters backslash and n, for the printed label only; the
    // text sent is unchanged. The next search starts at p + 2 to skip what was just inserted: in
    // "a\nb" p is 1, the string becomes 4 characters, and the search resumes at 3.
    for (size_t p = shown.find('\n'); p != std::string::npos; p = shown.find('\n', p + 2))
        shown.replace(p, 1, "\\n");
    show(host, "StringOutputOnCustomerDisplay(" + std::to_string(id) + ", \"" + shown + "\")",
         host.call(u"StringOutputOnCustomerDisplay", {Value::integer(id), Value::utf8(options.text)}));
    if (options.clear)
        show(host, "ClearCustomerDisplay(" + std::to_string(id) + ")",
             host.call(u"ClearCustomerDisplay", {Value::integer(id)}));
    // Close is sent whenever Open succeeded, whether or not the clear was skipped.
    show(host, "Close(" + std::to_string(id) + ")", host.call(u"Close", {Value::integer(id)}));
}

// The arguments in UTF-8. Windows hands a program's narrow arguments over
// in the ANSI code page, which cannot carry every text: take the wide ones.
std::vector<std::string> arguments(int argc, char** argv)
{
    std::vector<std::string> out;
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    int count = 0;
    // If the wide command line cannot be split, wide is null, no arguments are collected, and main
    // then finds no library and prints the usage.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; wide != nullptr && i < count; ++i)
        out.push_back(toUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    LocalFree(wide);
    // Our output is UTF-8, like the Linux program's.
    SetConsoleOutputCP(CP_UTF8);
#else
    for (int i = 0; i < argc; ++i)
        out.push_back(argv[i]);
#endif
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = arguments(argc, argv);
    Options options;
    // Index 0 is the program name. A flag that needs a value only matches when another argument
    // follows it, so a trailing value flag or any unknown argument ends the run with the usage and
    // exit code 2.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool hasValue = i + 1 < args.size();
        if (arg == "--library" && hasValue)
            options.library = args[++i];
        else if (arg == "--port" && hasValue)
            options.port = args[++i];
        else if (arg == "--model" && hasValue)
            options.model = std::atoi(args[++i].c_str());
        else if (arg == "--baud" && hasValue)
            options.baud = std::atoi(args[++i].c_str());
        else if (arg == "--text" && hasValue)
            options.text = args[++i];
        else if (arg == "--no-clear")
            options.clear = false;
        else {
            usage();
            return 2;
        }
    }
    if (options.library.empty()) {
        usage();
        return 2;
    }
    try {
#if defined(_WIN32)
        // Texts to the host, the log and port names are in this code page.
        std::printf("ANSI code page %u\n", GetACP());
#endif
        // Loading the library or resolving its exports may throw; that is caught below and ends
        // the run with exit code 1.
        Host host(options.library);
        std::printf("GetClassNames -> \"%s\"\n", toUtf8(fromUnits(host.GetClassNames())).c_str());
        // create uses the default class name and runs Init and setMemManager before showIdentity
        // uses host.object.
        if (host.create() == nullptr) {
            std::printf("GetClassObject(\"Vardeno\") gave no object\n");
            return 1;
        }
        showIdentity(host);
        // Without --port only the identity is shown.
        if (!options.port.empty())
            driveDisplay(host, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vardeno_host: %s\n", e.what());
        return 1;
    }
    return 0;
}
