// Internal to the serial layer: the port search below a chosen root
// directory, so that tests can run it on a fake /dev and /sys tree.
#pragma once

#include "serial/Serial.h"

#include <string>
#include <vector>

namespace Serial {
namespace PortsListInternal {

// Searches root + "/dev/..." for the device nodes and reads
// root + "/sys/class/tty/..." for their details. `root` is put in front of
// every path as it stands (no trailing "/"); "" searches the machine itself.
// The `port` of each entry is the path as the search found it, root
// included, so it names the node that would be opened.
std::vector<PortInfo> getPortsListUnder(const std::string& root);

} // namespace PortsListInternal
} // namespace Serial
