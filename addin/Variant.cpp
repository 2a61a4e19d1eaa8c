/*
 * Turns Variant values into host value records and back, and converts text between wchar_t and the
 * host's 16-bit units. Every text or byte block written into a record is allocated through the
 * host's memory manager, and a failure there throws, so callers that catch exceptions turn it into
 * a failed call. Reading accepts only the type codes listed in extractVariant and throws for any
 * other.
 */
#include "addin/Variant.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace AddIn1C {

using BaseNativeAPI::_tVariant;
using BaseNativeAPI::IMemoryManager;

namespace {

// Every text handed to the host lives in a block from its memory manager.
void* allocateFromHost(IMemoryManager* memoryManager, unsigned long bytes)
{
    // Without a memory manager the host set up the object wrongly; the
    // call fails through the normal failure capture rather than crashing.
    if (memoryManager == nullptr)
        throw std::runtime_error("<no memory manager>");
    void* block = nullptr;
    // A refused block or a null one is reported as std::bad_alloc.
    if (!memoryManager->allocate(&block, bytes) || block == nullptr)
        throw std::bad_alloc();
    return block;
}

void packBytes(const unsigned char* bytes, std::size_t count, uint16_t type, _tVariant* target,
               IMemoryManager* memoryManager)
{
    // One byte more than count for the terminating zero: count 3 allocates 4 bytes, while lenVal
    // records 3.
    void* block = allocateFromHost(memoryManager, static_cast<unsigned long>(count + 1));
    if (count > 0)
        std::memcpy(block, bytes, count);
    static_cast<unsigned char*>(block)[count] = 0;
    target->strVal.ptrVal = block;
    target->strVal.lenVal = static_cast<uint32_t>(count);
    target->vt = type;
}

} // namespace

template <>
void Variant::ConcreteContent<Undefined>::packTo1CVariant(_tVariant* target, IMemoryManager*) const
{
    target->vt = BaseNativeAPI::VTYPE_EMPTY;
}

template <>
void Variant::ConcreteContent<bool>::packTo1CVariant(_tVariant* target, IMemoryManager*) const
{
    // The host reads the flag from the first byte of the value area.
    target->raw[0] = value ? 1 : 0;
    target->vt = BaseNativeAPI::VTYPE_BOOL;
}

// With a 64-bit long, 4294967297 keeps only its low 32 bits and arrives as 1.
template <>
void Variant::ConcreteContent<long>::packTo1CVariant(_tVariant* target, IMemoryManager*) const
{
    // The host's integers are 32 bits: a wider value reaches it cut.
    target->lVal = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(value)));
    target->vt = BaseNativeAPI::VTYPE_I4;
}

template <>
void Variant::ConcreteContent<double>::packTo1CVariant(_tVariant* target, IMemoryManager*) const
{
    target->dblVal = value;
    target->vt = BaseNativeAPI::VTYPE_R8;
}

template <>
void Variant::ConcreteContent<std::wstring>::packTo1CVariant(_tVariant* target,
                                                             IMemoryManager* memoryManager) const
{
    const std::size_t n = value.size();
    // Two bytes per unit plus a terminating zero unit: a 5-character text takes 12 bytes, and
    // lenVal records 5.
    void* block = allocateFromHost(memoryManager, static_cast<unsigned long>((n + 1) * 2));
    unsigned short* units = static_cast<unsigned short*>(block);
    for (std::size_t i = 0; i < n; ++i)
        units[i] = static_cast<unsigned short>(value[i]);
    units[n] = 0;
    target->strVal.ptrVal = block;
    target->strVal.lenVal = static_cast<uint32_t>(n);
    target->vt = BaseNativeAPI::VTYPE_PWSTR;
}

// Packing rules for value types the driver never makes; kept so that the
// host's 8-bit text and binary codes are written the way the host reads them.
template <>
void Variant::ConcreteContent<std::string>::packTo1CVariant(_tVariant* target,
                                                            IMemoryManager* memoryManager) const
{
    packBytes(reinterpret_cast<const unsigned char*>(value.data()), value.size(),
              BaseNativeAPI::VTYPE_STR, target, memoryManager);
}

template <>
void Variant::ConcreteContent<BinaryData>::packTo1CVariant(_tVariant* target,
                                                           IMemoryManager* memoryManager) const
{
    packBytes(value.data, value.size, BaseNativeAPI::VTYPE_BLOB, target, memoryManager);
}

Variant extractVariant(const _tVariant* record)
{
    switch (record->vt) {
    case BaseNativeAPI::VTYPE_EMPTY:
    case BaseNativeAPI::VTYPE_NULL:
        return Variant(Undefined());
    case BaseNativeAPI::VTYPE_I2:
    case BaseNativeAPI::VTYPE_I4:
    case BaseNativeAPI::VTYPE_ERROR:
        // The 16-bit and error codes are read from the same 32-bit field as VTYPE_I4.
        return Variant(static_cast<long>(record->lVal));
    case BaseNativeAPI::VTYPE_R4:
    case BaseNativeAPI::VTYPE_R8:
        return Variant(record->dblVal);
    case BaseNativeAPI::VTYPE_BOOL:
        // Any nonzero first byte counts as true.
        return Variant(record->raw[0] != 0);
    case BaseNativeAPI::VTYPE_PWSTR: {
        const unsigned short* units = static_cast<const unsigned short*>(record->strVal.ptrVal);
        const uint32_t count = record->strVal.lenVal;
        // A null pointer is accepted only with a zero length, and gives an empty text.
        if (units == nullptr) {
            if (count != 0)
                throw std::logic_error("basic_string: construction from null is not valid");
            return Variant(std::wstring());
        }
        // lenVal gives the unit count, so the text is read without looking for a terminator.
        std::wstring text(count, L'\0');
        for (uint32_t i = 0; i < count; ++i)
            text[i] = static_cast<wchar_t>(units[i]);
        return Variant(text);
    }
    default:
        // Codes such as VTYPE_STR and VTYPE_BLOB land here: this side packs them but never reads
        // them.
        throw std::runtime_error("<unsupported variant type>");
    }
}

void packVariant(const Variant& value, _tVariant* record, IMemoryManager* memoryManager)
{
    if (const Variant::Content* content = value.getContent())
        content->packTo1CVariant(record, memoryManager);
}

std::basic_string<unsigned short> convertToPlatform(const std::wstring& text)
{
    // One unit per wchar_t, with the same 16-bit cut as the text packing rule.
    std::basic_string<unsigned short> result(text.size(), 0);
    for (std::size_t i = 0; i < text.size(); ++i)
        result[i] = static_cast<unsigned short>(text[i]);
    return result;
}

std::wstring convertToWString(const std::basic_string<unsigned short>& text)
{
    // Each unit widens to one wchar_t; surrogate pairs stay two characters.
    std::wstring result(text.size(), L'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        result[i] = static_cast<wchar_t>(text[i]);
    return result;
}

} // namespace AddIn1C
