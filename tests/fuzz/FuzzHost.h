// The host's side for the fuzz targets: a memory manager that follows a
// script of grants, refusals and lies, and a connection that records the
// reports and can call back into the component while it reports.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "addin/native/ComponentBase.h"
#include "tests/fuzz/FuzzSupport.h"

namespace FuzzHost {

using AddIn1C::BaseNativeAPI::_tVariant;

// What the memory manager does with one request.
enum class Grant : uint8_t {
    block,        // true and a block of the size asked for
    refuse,       // false, no block
    trueNoBlock,  // a lie: true, but no block
    falseButBlock // a lie: false, but a block all the same, which must stay untouched
};

constexpr unsigned char kRefusedPattern = 0xA5;

// A target that makes the process's allocations fail points this at its
// countdown; the host's own code (the memory manager, the connection) then
// runs with the failures held back, as a real host's allocations are not
// the component's.
inline long* allocationFailures = nullptr;

class HostSide
{
public:
    HostSide() : saved(allocationFailures ? *allocationFailures : 0)
    {
        if (allocationFailures)
            *allocationFailures = 0;
    }
    ~HostSide()
    {
        if (allocationFailures)
            *allocationFailures = saved;
    }
    HostSide(const HostSide&) = delete;
    HostSide& operator=(const HostSide&) = delete;

private:
    long saved;
};

class Memory : public AddIn1C::BaseNativeAPI::IMemoryManager
{
public:
    ~Memory() override { release(); }

    bool allocate(void** out, unsigned long bytes) override
    {
        HostSide host;
        Grant grant = Grant::block;
        if (!script.empty())
            grant = script[next++ % script.size()];
        if (grant == Grant::refuse)
            return false;
        if (grant == Grant::trueNoBlock) {
            *out = nullptr;
            return true;
        }
        // Exactly the size asked for, so that a text written past its
        // block shows as a heap overflow.
        void* block = std::malloc(bytes == 0 ? 1 : bytes);
        if (block == nullptr)
            FuzzSupport::fail("out of memory in the host stand-in");
        if (grant == Grant::falseButBlock) {
            std::memset(block, kRefusedPattern, bytes);
            refused.push_back({block, bytes});
            *out = block;
            return false;
        }
        granted[block] = bytes;
        *out = block;
        return true;
    }

    // The size of a block granted since the last release(), or 0.
    unsigned long grantedSize(const void* block) const
    {
        auto found = granted.find(const_cast<void*>(block));
        return found == granted.end() ? 0 : found->second;
    }

    // Blocks handed over with a refusal must never be written or kept.
    void checkRefusedUntouched() const
    {
        for (const auto& entry : refused) {
            const unsigned char* bytes = static_cast<const unsigned char*>(entry.first);
            for (unsigned long i = 0; i < entry.second; ++i)
                FuzzSupport::check(bytes[i] == kRefusedPattern, "the component wrote into a block it was refused");
        }
    }

    bool isRefusedBlock(const void* p) const
    {
        for (const auto& entry : refused) {
            if (entry.first == p)
                return true;
        }
        return false;
    }

    void release()
    {
        for (auto& entry : granted)
            std::free(entry.first);
        for (auto& entry : refused)
            std::free(entry.first);
        granted.clear();
        refused.clear();
        next = 0;
    }

    std::vector<Grant> script; // cycled through; empty: always a block
    std::size_t next = 0;

private:
    std::map<void*, unsigned long> granted;
    std::vector<std::pair<void*, unsigned long>> refused;
};

class Connection : public AddIn1C::BaseNativeAPI::IHostConnection
{
public:
    bool reportError(long code, const unsigned short* source, const unsigned short* description,
                     long errorCode) override
    {
        HostSide host;
        FuzzSupport::check(source != nullptr && description != nullptr, "an error report without its texts");
        std::u16string text;
        for (const unsigned short* p = description; *p != 0; ++p)
            text += static_cast<char16_t>(*p);
        reports.push_back({code, text, errorCode});
        if (reenter && depth == 0) {
            ++depth;
            reenter();
            --depth;
        }
        return true;
    }

    struct Report
    {
        long code;
        std::u16string description;
        long errorCode;
    };
    std::vector<Report> reports;
    std::function<void()> reenter; // called from inside a report, once deep
    int depth = 0;
};

// A text a host record written by the component points to, checked to fit
// the block the host gave for it.
inline std::u16string writtenText(const _tVariant& record, const Memory& memory, const std::string& where)
{
    const void* block = record.strVal.ptrVal;
    const uint32_t length = record.strVal.lenVal;
    FuzzSupport::check(block != nullptr, where + ": a text record without its text");
    const unsigned long size = memory.grantedSize(block);
    FuzzSupport::check(size != 0, where + ": a text outside every block the host granted");
    FuzzSupport::check(static_cast<unsigned long long>(length) * 2 + 2 <= size,
                       where + ": a text longer than its host block");
    const unsigned short* units = static_cast<const unsigned short*>(block);
    FuzzSupport::check(units[length] == 0, where + ": a text without its terminating zero");
    std::u16string text;
    for (uint32_t i = 0; i < length; ++i)
        text += static_cast<char16_t>(units[i]);
    return text;
}

// A record the component wrote: a value it can write, and a text that fits.
inline void checkWritten(const _tVariant& record, const Memory& memory, const std::string& where)
{
    switch (record.vt) {
    case AddIn1C::BaseNativeAPI::VTYPE_EMPTY:
    case AddIn1C::BaseNativeAPI::VTYPE_I4:
    case AddIn1C::BaseNativeAPI::VTYPE_R8:
    case AddIn1C::BaseNativeAPI::VTYPE_BOOL:
        return;
    case AddIn1C::BaseNativeAPI::VTYPE_PWSTR:
        writtenText(record, memory, where);
        return;
    default:
        FuzzSupport::fail(where + ": written with the type code " + std::to_string(record.vt));
    }
}

inline bool sameRecord(const _tVariant& a, const _tVariant& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A text record over `text`, which must outlive it.
inline _tVariant textRecord(const std::u16string& text)
{
    _tVariant r{};
    r.vt = AddIn1C::BaseNativeAPI::VTYPE_PWSTR;
    r.strVal.ptrVal = const_cast<char16_t*>(text.c_str());
    r.strVal.lenVal = static_cast<uint32_t>(text.size());
    return r;
}

inline _tVariant integerRecord(int32_t value)
{
    _tVariant r{};
    r.vt = AddIn1C::BaseNativeAPI::VTYPE_I4;
    r.lVal = value;
    return r;
}

// ASCII text (a port path) as the host's wide text.
inline std::u16string toU16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

} // namespace FuzzHost
