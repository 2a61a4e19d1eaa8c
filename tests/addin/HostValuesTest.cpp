// Host value records and AddIn1C::Variant: reading a record by its type
// code, writing a value back, the texts and the typed read.
#include <gtest/gtest.h>

#include "common/Records.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "addin/Variant.h"
#include "tools/host/HostStandIn.h"

using AddIn1C::BinaryData;
using AddIn1C::Undefined;
using AddIn1C::Variant;
using AddIn1C::BaseNativeAPI::_tVariant;
using HostStandIn::MemoryManager;
using HostStandIn::Value;

namespace {

using TestSupport::library;
using TestSupport::patterned;
using TestSupport::sameBytes;

// Copies the double's object representation so the pack and read cases can compare the full eight
// bytes.
std::vector<unsigned char> bytesOf(double value)
{
    std::vector<unsigned char> bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

// The value a Variant holds, printed with its type, for comparisons.
std::string describe(const Variant& v)
{
    // Turns a Variant into type plus value text, so EXPECT_EQ prints both sides on a mismatch and
    // keeps no content apart from Undefined.
    if (v.getContent() == nullptr)
        return "(no content)";
    const std::type_info& t = v.getContent()->type();
    if (t == typeid(Undefined))
        return "undefined";
    if (t == typeid(bool))
        return v.get<bool>() ? "bool true" : "bool false";
    if (t == typeid(long))
        return "long " + std::to_string(v.get<long>());
    if (t == typeid(double)) {
        char text[64];
        // %.17g prints enough digits to tell any two doubles apart, so the comparison is exact.
        std::snprintf(text, sizeof(text), "double %.17g", v.get<double>());
        return text;
    }
    if (t == typeid(std::wstring)) {
        std::string units;
        // Wide text is printed unit by unit as numbers, so embedded zeros and units above 0x7FFF
        // stay visible.
        for (wchar_t c : v.get<std::wstring>())
            units += " " + std::to_string(static_cast<unsigned long>(c));
        return "text of" + units;
    }
    return "other";
}

// Reads count 16-bit units from the record's text pointer; callers pass n + 1 to include the
// terminating zero.
std::vector<unsigned short> unitsAt(const _tVariant& r, std::size_t count)
{
    const unsigned short* p = static_cast<const unsigned short*>(r.strVal.ptrVal);
    return std::vector<unsigned short>(p, p + count);
}

} // namespace

// ---- Reading a host record by its type code ----

TEST(HostValueRead, RefusedTypeCodes)
{
    std::vector<uint16_t> refused = {1, 6, 7, 8, 9, 12, 13, 23, 24, 100, 65535};
    // All of codes 15 to 21 are refused as well.
    for (uint16_t code = 15; code <= 21; ++code)
        refused.push_back(code);
    for (uint16_t code : refused) {
        // Each refused code must raise std::runtime_error with exactly "<unsupported variant
        // type>"; any other exception counts as a failure.
        _tVariant r = Value::raw(code, {1, 2, 3, 4}).record();
        try {
            AddIn1C::extractVariant(&r);
            ADD_FAILURE() << "code " << code << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "<unsupported variant type>") << "code " << code;
        } catch (...) {
            ADD_FAILURE() << "code " << code << " raised something other than std::runtime_error";
        }
    }
}

TEST(HostValueRead, AcceptedTypeCodesAndTheBytesTheyRead)
{
    const double pi = 3.141592653589793; // its low four bytes are not zero
    struct Case
    {
        uint16_t code;
        std::vector<unsigned char> bytes;
        Variant expected;
    };
    // Codes 0 and 10 read as Undefined whatever the bytes are. Codes 2, 3 and 14 read four bytes
    // as a signed long; on a little-endian machine, 05 FF FF FF is 0xFFFFFF05, which is -251. The
    // minimum is written as -2147483647L - 1 because 2147483648L does not fit a 32-bit long. Codes
    // 4 and 5 read eight-byte doubles, and 11 reads its first byte as a bool.
    const std::vector<Case> cases = {
        {0, {7, 7, 7, 7}, Variant(Undefined())},
        {10, {7, 7, 7, 7}, Variant(Undefined())},
        {2, {0xFE, 0xFF, 0xFF, 0xFF}, Variant(-2L)}, // all four bytes, not a 16-bit read
        {3, {0x00, 0x00, 0x00, 0x80}, Variant(-2147483647L - 1)},
        {3, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF}, Variant(2147483647L)}, // the fifth byte is not read
        {14, {0x05, 0x00, 0x00, 0x00}, Variant(5L)},
        {14, {0x05, 0xFF, 0xFF, 0xFF}, Variant(-251L)},
        {4, bytesOf(pi), Variant(pi)}, // eight bytes, not a 4-byte float
        {5, bytesOf(-0.1), Variant(-0.1)},
        {11, {2}, Variant(true)},
        {11, {1}, Variant(true)},
        {11, {0, 1, 1, 1}, Variant(false)}, // only the first byte counts
    };
    for (const Case& c : cases) {
        _tVariant r = Value::raw(c.code, c.bytes).record();
        const _tVariant before = r;
        Variant read = AddIn1C::extractVariant(&r);
        EXPECT_EQ(describe(read), describe(c.expected)) << "code " << c.code;
        // Reading leaves every byte of the host record as it was.
        EXPECT_TRUE(sameBytes(r, before)) << "code " << c.code << ": the record is only read";
    }
}

TEST(HostValueRead, Texts)
{
    struct Case
    {
        const char* what;
        std::u16string storage;
        uint32_t count;
        std::wstring expected;
    };
    // The count alone sets the length, even past an embedded zero or short of the storage's end.
    // Each 16-bit unit becomes one wide character, so a surrogate pair stays two elements even
    // where wchar_t is 32 bits.
    const std::vector<Case> cases = {
        {"count 0", u"abc", 0, L""},
        {"embedded zero unit", std::u16string(u"a\0b", 3), 3, std::wstring(L"a\0b", 3)},
        {"exactly count units", u"abcdef", 4, L"abcd"},
        {"units above 0x7FFF zero-extended", u"\u0416\uFFFF", 2, std::wstring{0x0416, 0xFFFF}},
        {"surrogate halves stay two characters", u"\U0001F600", 2, std::wstring{0xD83D, 0xDE00}},
    };
    for (const Case& c : cases) {
        _tVariant r = Value::raw(22).record();
        // The pointer is aimed at the test's own storage, and the count is set apart from it, so
        // the case can make the count smaller than the storage.
        r.strVal.ptrVal = const_cast<char16_t*>(c.storage.c_str());
        r.strVal.lenVal = c.count;
        EXPECT_EQ(describe(AddIn1C::extractVariant(&r)), describe(Variant(c.expected))) << c.what;
    }
}

TEST(HostValueRead, NullTextPointer)
{
    // A null pointer with count 0 reads as empty text, while the same pointer with count 3 must be
    // refused with std::logic_error.
    _tVariant r = Value::raw(22).record();
    r.strVal.ptrVal = nullptr;
    r.strVal.lenVal = 0;
    EXPECT_EQ(AddIn1C::extractVariant(&r).get<std::wstring>(), L"");

    r.strVal.lenVal = 3;
    EXPECT_THROW(AddIn1C::extractVariant(&r), std::logic_error);
}

// ---- Writing a value into a host record ----

TEST(HostValuePack, NumbersAndBooleansWriteOnlyTheirBytes)
{
    MemoryManager memory;
    struct Case
    {
        const char* what;
        Variant value;
        uint16_t code;
        std::vector<unsigned char> valueBytes; // what the value area starts with
    };
    // The value area must start with valueBytes while every other byte keeps the 0xAA pattern;
    // undefined changes only the code, to 0.
    const std::vector<Case> cases = {
        {"true", Variant(true), 11, {1}},
        {"false", Variant(false), 11, {0}},
#if !defined(_WIN32) // a 64-bit long: only its low 32 bits reach the host
        {"long 4294967297 cut to 1", Variant(4294967297L), 3, {1, 0, 0, 0}},
        {"long 4294967295 cut to -1", Variant(4294967295L), 3, {0xFF, 0xFF, 0xFF, 0xFF}},
#endif
        {"long -2", Variant(-2L), 3, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"double", Variant(-0.1), 5, bytesOf(-0.1)},
        {"undefined", Variant(Undefined()), 0, {}},
    };
    for (const Case& c : cases) {
        // Code 22 and the 0xAA pattern make any stray write, or a code left unchanged, show up in
        // the comparison.
        _tVariant r = patterned(0xAA, 22);
        _tVariant expected = r;
        for (std::size_t i = 0; i < c.valueBytes.size(); ++i)
            expected.raw[i] = c.valueBytes[i];
        expected.vt = c.code;
        AddIn1C::packVariant(c.value, &r, library(memory));
        EXPECT_TRUE(sameBytes(r, expected)) << c.what << ": wrote " << HostStandIn::describe(r);
    }
    // None of these values took a host block.
    EXPECT_TRUE(memory.blocks.empty());
}

TEST(HostValuePack, ReadValuesGoBackAsTheirOwnCodes)
{
    MemoryManager memory;
    // Code 10 is read as undefined, and undefined is written as code 0.
    _tVariant null = Value::raw(10).record();
    // The code is preset to 10 so the check sees the write of code 0 rather than a leftover.
    _tVariant target = patterned(0x11, 10);
    AddIn1C::packVariant(AddIn1C::extractVariant(&null), &target, library(memory));
    EXPECT_EQ(target.vt, 0);

    // A boolean read from the byte 2 is written back as the byte 1.
    _tVariant two = Value::raw(11, {2}).record();
    target = patterned(0x11, 0);
    AddIn1C::packVariant(AddIn1C::extractVariant(&two), &target, library(memory));
    EXPECT_EQ(target.vt, 11);
    EXPECT_EQ(target.raw[0], 1);

    // Codes 2 and 14 come back as code 3.
    _tVariant error = Value::raw(14, {0x05, 0xFF, 0xFF, 0xFF}).record();
    // The target still holds code 11 from the boolean; the read of code 14 comes back as code 3.
    AddIn1C::packVariant(AddIn1C::extractVariant(&error), &target, library(memory));
    EXPECT_EQ(target.vt, 3);
    EXPECT_EQ(target.lVal, -251);
}

TEST(HostValuePack, TextIsCopiedIntoAHostBlockWithItsTerminatingZero)
{
    struct Case
    {
        const char* what;
        std::wstring text;
        std::vector<unsigned short> units; // without the terminating zero
    };
    const std::vector<Case> cases = {
        {"empty", L"", {}},
        {"Cyrillic", L"Жук", {0x0416, 0x0443, 0x043A}},
        {"embedded zero", std::wstring(L"a\0b", 3), {'a', 0, 'b'}},
#if defined(_WIN32) // 16-bit wide characters: the surrogate pair as it is
        {"U+1F600 as its surrogate pair", L"\U0001F600", {0xD83D, 0xDE00}},
#else
        {"U+1F600 cut to its low 16 bits", L"\U0001F600", {0xF600}},
#endif
    };
    for (const Case& c : cases) {
        // A fresh manager per case makes blocks[0] this case's only block.
        MemoryManager memory;
        _tVariant r = patterned(0x55, 3);
        AddIn1C::packVariant(Variant(c.text), &r, library(memory));
        const std::size_t n = c.units.size();
        ASSERT_EQ(memory.blocks.size(), 1u) << c.what;
        // Each unit takes two bytes, plus two for the terminating zero: "Жук" has 3 units and
        // takes 8 bytes, and even empty text takes a 2-byte block.
        EXPECT_EQ(memory.blocks[0].bytes, 2 * n + 2) << c.what;
        EXPECT_EQ(r.strVal.ptrVal, memory.blocks[0].address) << c.what;
        EXPECT_EQ(r.strVal.lenVal, n) << c.what;
        EXPECT_EQ(r.vt, 22) << c.what;
        std::vector<unsigned short> expected = c.units;
        expected.push_back(0);
        EXPECT_EQ(unitsAt(r, n + 1), expected) << c.what;
    }
}

TEST(HostValuePack, SurrogatePairFromTheHostGoesBackUnchanged)
{
    const std::u16string host = u"x\U0001F600y";
    Value in = Value::text(host);
    _tVariant r = in.record();
    Variant read = AddIn1C::extractVariant(&r);
    // Four elements, x, the two surrogate halves and y: the pair is not combined into one
    // character.
    EXPECT_EQ(read.get<std::wstring>().size(), 4u);

    MemoryManager memory;
    _tVariant out = Value::empty().record();
    AddIn1C::packVariant(read, &out, library(memory));
    // Each element's low 16 bits are the original unit, so the text goes back exactly as the host
    // sent it.
    EXPECT_EQ(HostStandIn::textOf(out), host);

    // The same through the two conversion functions.
    std::basic_string<unsigned short> units(reinterpret_cast<const unsigned short*>(host.c_str()), host.size());
    EXPECT_EQ(AddIn1C::convertToPlatform(AddIn1C::convertToWString(units)), units);
#if !defined(_WIN32) // 32-bit wide characters keep only their low 16 bits
    // A wide literal holding one code point above 0xFFFF becomes the single unit 0xF600.
    EXPECT_EQ(AddIn1C::convertToPlatform(L"\U0001F600"), std::basic_string<unsigned short>(1, 0xF600));
#endif
}

TEST(HostValuePack, VariantWithoutContentLeavesTheRecordAsItWas)
{
    MemoryManager memory;
    _tVariant r = patterned(0x3C, 22);
    const _tVariant before = r;
    // A Variant without content writes nothing and takes no block.
    AddIn1C::packVariant(Variant(), &r, library(memory));
    EXPECT_TRUE(sameBytes(r, before));
    EXPECT_TRUE(memory.blocks.empty());
}

TEST(HostValuePack, RefusedAllocationThrowsBadAllocAndLeavesTheRecord)
{
    MemoryManager memory;
    memory.refuse = true;
    // Empty text needs a block for its terminating zero too, so it is refused as well.
    const std::vector<Variant> texts = {Variant(std::wstring(L"text")), Variant(std::wstring())};
    for (const Variant& text : texts) {
        _tVariant r = patterned(0x3C, 3);
        const _tVariant before = r;
        // The record is unchanged, so nothing is written before the allocation succeeds.
        EXPECT_THROW(AddIn1C::packVariant(text, &r, library(memory)), std::bad_alloc);
        EXPECT_TRUE(sameBytes(r, before));
    }
    // The byte rules refuse the same way.
    _tVariant r = patterned(0x3C, 3);
    const _tVariant before = r;
    // A narrow std::string content is packed directly, since it is not built from a host record
    // here.
    EXPECT_THROW(Variant::ConcreteContent<std::string>("abc").packTo1CVariant(&r, library(memory)), std::bad_alloc);
    EXPECT_TRUE(sameBytes(r, before));
}

TEST(HostValuePack, ByteStringAndBinaryRules)
{
    const unsigned char bytes[] = {0x00, 0xFF, 0x41};
    struct Case
    {
        const char* what;
        const Variant::Content* content;
        uint16_t code;
    };
    // The bytes include 0x00 and 0xFF, so the copy must follow the count rather than stop at a
    // zero byte.
    Variant::ConcreteContent<std::string> narrow(std::string(reinterpret_cast<const char*>(bytes), 3));
    Variant::ConcreteContent<BinaryData> binary(BinaryData{bytes, 3});
    for (const Case& c : {Case{"8-bit text", &narrow, 8}, Case{"binary", &binary, 23}}) {
        MemoryManager memory;
        _tVariant r = patterned(0x77, 0);
        c.content->packTo1CVariant(&r, library(memory));
        ASSERT_EQ(memory.blocks.size(), 1u) << c.what;
        EXPECT_EQ(memory.blocks[0].bytes, 4u) << c.what << ": count + 1 bytes";
        EXPECT_EQ(r.vt, c.code) << c.what;
        EXPECT_EQ(r.strVal.lenVal, 3u) << c.what;
        ASSERT_EQ(r.strVal.ptrVal, memory.blocks[0].address) << c.what;
        // Four bytes are compared so the appended zero after the three data bytes is checked too.
        EXPECT_EQ(std::memcmp(r.strVal.ptrVal, "\x00\xFF\x41\x00", 4), 0) << c.what;
    }
}

// ---- The Variant itself ----

TEST(VariantValue, TypedReadDoesNotConvert)
{
    const Variant number(42L);
    EXPECT_EQ(number.get<long>(), 42L);
    // get<T> requires the exact stored type: a long cannot be read as double or bool, let alone as
    // text.
    EXPECT_THROW(number.get<std::wstring>(), Variant::BadCast);
    EXPECT_THROW(number.get<double>(), Variant::BadCast);
    EXPECT_THROW(number.get<bool>(), Variant::BadCast);

    const Variant text(std::wstring(L"42"));
    EXPECT_EQ(text.get<std::wstring>(), L"42");
    try {
        text.get<long>();
        ADD_FAILURE() << "a text was read as a number";
    } catch (const std::exception& e) {
        // The same what() text the component reports when Twice gets a text argument.
        EXPECT_STREQ(e.what(), "<bad cast>");
    }
}

TEST(VariantValue, EveryAssignmentReplacesTheContent)
{
    Variant v(5L);
    const Variant::Content* first = v.getContent();
    // An equal value still gets new content, which is why
    // ArgumentAssignedAnEqualValueIsWrittenBack expects a write-back.
    v = 5L;
    EXPECT_NE(v.getContent(), first) << "assigning an equal value";
    EXPECT_EQ(v.get<long>(), 5L);

    const Variant equal(5L);
    const Variant::Content* second = v.getContent();
    v = equal;
    EXPECT_NE(v.getContent(), second) << "copy-assigning an equal Variant";
    EXPECT_NE(v.getContent(), equal.getContent()) << "contents are never shared";

    const Variant::Content* third = v.getContent();
    Variant& self = v;
    // Self-assignment also replaces the content, yet it must keep the value.
    v = self;
    EXPECT_NE(v.getContent(), third) << "self-assignment";
    EXPECT_EQ(v.get<long>(), 5L) << "self-assignment keeps the value";

    // Assigning an empty Variant leaves no content at all, rather than Undefined.
    v = Variant();
    EXPECT_EQ(v.getContent(), nullptr);

    // Copy construction gives the copy a content of its own, so two Variants never point at the
    // same content.
    const Variant copy(equal);
    EXPECT_NE(copy.getContent(), equal.getContent());
    EXPECT_EQ(copy.get<long>(), 5L);
}
