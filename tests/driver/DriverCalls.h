// The driver's settings and results, called by name through the loaded
// library the way the host calls them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/LoadedLibrary.h"

namespace TestSupport {

inline HostStandIn::CallResult set(const std::u16string& name, const HostStandIn::Value& value)
{
    return host().call(u"SetParameter", {HostStandIn::Value::text(name), value});
}

inline void useDisplay(const std::string& port, int model = 0, int speedIndex = 4)
{
    using HostStandIn::Value;
    ASSERT_TRUE(set(u"COMPort", Value::utf8(port)).ok);
    ASSERT_TRUE(set(u"Model", Value::integer(model)).ok);
    ASSERT_TRUE(set(u"BaudRate", Value::integer(speedIndex)).ok);
}

// The method's boolean result; the call itself must have gone through.
inline bool result(const HostStandIn::CallResult& r)
{
    EXPECT_TRUE(r.ok);
    return HostStandIn::booleanOf(r.result);
}

} // namespace TestSupport
