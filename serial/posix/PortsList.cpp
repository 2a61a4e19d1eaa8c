// The serial devices of a Linux machine: device nodes under /dev matched by
// fixed patterns, described from sysfs. Nothing is reported; every failure
// falls back to a plainer description.
#include "serial/Serial.h"
#include "serial/posix/PortsListRoot.h"

#include <glob.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

const size_t initialFormatBuffer = 256;
const int maxFormatPasses = 6;

std::string printfToString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A block from malloc, freed however the scope ends.
struct FreeBlock
{
    void operator()(char* p) const { free(p); }
};

std::string printfToString(const char* format, ...)
{
    size_t size = initialFormatBuffer;
    std::unique_ptr<char, FreeBlock> buffer(static_cast<char*>(malloc(size)));
    if (!buffer)
        return std::string();

    bool formatted = false;
    va_list arguments;
    va_start(arguments, format);
    for (int pass = 1;; ++pass) {
        // Every pass formats the arguments afresh: a va_list may be walked
        // only once, so each pass works on its own copy.
        va_list passArguments;
        va_copy(passArguments, arguments);
        const int written = vsnprintf(buffer.get(), size, format, passArguments);
        va_end(passArguments);

        if (written < 0)
            break;
        if (static_cast<size_t>(written) < size) {
            formatted = true;
            break;
        }
        size = static_cast<size_t>(written) + 1;
        char* grown = static_cast<char*>(realloc(buffer.get(), size));
        if (grown == nullptr)
            break;
        buffer.release(); // realloc has taken it
        buffer.reset(grown);
        if (pass == maxFormatPasses)
            break;
    }
    va_end(arguments);
    // The text is copied only now: the copy may run out of memory.
    return formatted ? std::string(buffer.get()) : std::string();
}

std::string readFirstLine(const std::string& path)
{
    std::ifstream file(path.c_str());
    if (!file.is_open())
        return std::string();
    std::string line;
    std::getline(file, line);
    return line;
}

std::string usbFriendlyName(const std::string& directory)
{
    const std::string manufacturer = readFirstLine(directory + "/manufacturer");
    const std::string product = readFirstLine(directory + "/product");
    const std::string serial = readFirstLine(directory + "/serial");
    if (manufacturer.empty() && product.empty() && serial.empty())
        return std::string();
    return printfToString("%s %s %s", manufacturer.c_str(), product.c_str(), serial.c_str());
}

std::string usbHardwareId(const std::string& directory)
{
    std::string serial = readFirstLine(directory + "/serial");
    if (!serial.empty())
        serial = printfToString("SNR=%s", serial.c_str());
    const std::string vendorId = readFirstLine(directory + "/idVendor");
    const std::string productId = readFirstLine(directory + "/idProduct");
    return printfToString("USB VID:PID=%s:%s %s", vendorId.c_str(), productId.c_str(), serial.c_str());
}

std::vector<std::string> globPatterns(const std::vector<std::string>& patterns)
{
    // The matches are freed also when copying them runs out of memory.
    struct Matches
    {
        glob_t found = {};
        ~Matches() { globfree(&found); }
    } matches;
    std::vector<std::string> paths;
    bool searched = false;
    // A pattern that matches nothing or cannot be searched adds nothing.
    for (const std::string& pattern : patterns) {
        glob(pattern.c_str(), searched ? GLOB_APPEND : 0, nullptr, &matches.found);
        searched = true;
    }
    if (matches.found.gl_pathv != nullptr) {
        for (size_t i = 0; i < matches.found.gl_pathc; ++i)
            paths.push_back(matches.found.gl_pathv[i]);
    }
    return paths;
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return path;
    return path.substr(slash + 1);
}

std::string dirName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return path;
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string realPath(const std::string& path)
{
    std::unique_ptr<char, FreeBlock> resolved(realpath(path.c_str(), nullptr));
    if (!resolved)
        return std::string();
    return std::string(resolved.get());
}

bool pathExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The root goes in front of glob patterns, so its own characters must not
// act as wildcards.
std::string escapeForGlob(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

bool hasPrefix(const std::string& name, const char* prefix)
{
    return name.compare(0, 6, prefix) == 0;
}

} // namespace

namespace Serial {

namespace PortsListInternal {

std::vector<PortInfo> getPortsListUnder(const std::string& root)
{
    const std::string patternRoot = escapeForGlob(root);
    std::vector<std::string> patterns;
    patterns.push_back(patternRoot + "/dev/ttyACM*");
    patterns.push_back(patternRoot + "/dev/ttyS*");
    patterns.push_back(patternRoot + "/dev/ttyUSB*");
    patterns.push_back(patternRoot + "/dev/tty.*");
    patterns.push_back(patternRoot + "/dev/cu.*");

    const std::vector<std::string> matches = globPatterns(patterns);

    std::vector<PortInfo> ports;
    for (const std::string& match : matches) {
        const std::string name = baseName(match);
        const std::string link = printfToString("%s/sys/class/tty/%s/device", root.c_str(), name.c_str());
        std::string description;
        std::string hardwareId;

        // An empty link (a failed format) must not turn into "/id" or a
        // resolution of the current directory.
        if (!link.empty()) {
            std::string directory;
            bool usb = false;
            if (hasPrefix(name, "ttyUSB")) {
                // The tty's device is the USB interface; the USB device sits above it.
                directory = dirName(dirName(realPath(link)));
                usb = true;
            } else if (hasPrefix(name, "ttyACM")) {
                directory = dirName(realPath(link));
                usb = true;
            }
            if (usb) {
                if (!directory.empty() && pathExists(directory)) {
                    description = usbFriendlyName(directory);
                    hardwareId = usbHardwareId(directory);
                }
            } else {
                const std::string idFile = link + "/id";
                if (pathExists(idFile))
                    hardwareId = readFirstLine(idFile);
            }
        }

        if (description.empty())
            description = name;
        if (hardwareId.empty())
            hardwareId = "n/a";

        PortInfo entry;
        entry.port = match;
        entry.description = description;
        entry.hardwareId = hardwareId;
        ports.push_back(entry);
    }
    return ports;
}

} // namespace PortsListInternal

std::vector<PortInfo> GetPortsList()
{
    return PortsListInternal::getPortsListUnder(std::string());
}

} // namespace Serial
