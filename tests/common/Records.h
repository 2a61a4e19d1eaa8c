// Host value records for byte-exact checks.
#pragma once

#include <cstring>

#include "addin/native/ComponentBase.h"
#include "tools/host/HostStandIn.h"

namespace TestSupport {

// A record whose every byte is `fill`, so that untouched bytes show.
inline AddIn1C::BaseNativeAPI::_tVariant patterned(unsigned char fill, uint16_t typeCode)
{
    AddIn1C::BaseNativeAPI::_tVariant r;
    std::memset(&r, fill, sizeof(r));
    r.vt = typeCode;
    return r;
}

inline bool sameBytes(const AddIn1C::BaseNativeAPI::_tVariant& a, const AddIn1C::BaseNativeAPI::_tVariant& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// The stand-in's memory manager as the library's code sees it: the host
// hands its object over untyped and the library reads it through its own
// declaration of the interface.
inline AddIn1C::BaseNativeAPI::IMemoryManager* library(HostStandIn::MemoryManager& memory)
{
    return reinterpret_cast<AddIn1C::BaseNativeAPI::IMemoryManager*>(&memory);
}

} // namespace TestSupport
