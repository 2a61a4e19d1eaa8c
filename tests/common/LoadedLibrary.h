// The built library as the host holds it: loaded once per process (dlopen,
// LoadLibrary) with one component object. The test program names the
// library in VARDENO_LIBRARY.
#pragma once

#include "tools/host/HostStandIn.h"

namespace TestSupport {

inline HostStandIn::Host& host()
{
    static HostStandIn::Host h(VARDENO_LIBRARY);
    if (h.object == nullptr)
        h.create();
    return h;
}

} // namespace TestSupport
