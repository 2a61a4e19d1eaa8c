// The generic component object, driven through IComponentBase exactly as
// the host drives it, with a small component class of the tests' own that
// has what the driver lacks: properties, defaulted parameters, methods that
// throw, that assign one argument of three, that return nothing.
#include <gtest/gtest.h>

#include "common/Records.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "addin/AddInObject.h"
#include "tools/host/HostStandIn.h"

using AddIn1C::Variant;
using AddIn1C::VariantParameters;
using AddIn1C::BaseNativeAPI::_tVariant;
using AddIn1C::BaseNativeAPI::IComponentBase;
using AddIn1C::BaseNativeAPI::IHostConnection;
using HostStandIn::fromUnits;
using HostStandIn::units;
using HostStandIn::Value;

namespace {

// Counts every entry into its methods and setter in calls, so a test can tell whether the
// component let a call through. It inherits the host-facing interface from AddInObject<Probe>,
// which also supplies the errorCode, errorText and russianLocale members the tests read directly.
class Probe : public AddIn1C::AddInObject<Probe>
{
public:
    // The name RegisterExtensionAs hands back and the source every error report carries, as the
    // tests check with u"Probe".
    static std::wstring getClassName() { return L"Probe"; }

    // The order of registration fixes the indices: Echo is 0 and Optional is 10, and the generic
    // GetLastError follows at 11. The third argument is the parameter count and the last is how
    // many trailing parameters are defaulted.
    static void getMetadata(Metadata& md)
    {
        md.addFunction(L"Echo", L"Эхо", 1, &Probe::echo, 0);
        md.addFunction(L"Twice", L"Дважды", 1, &Probe::twice, 0);
        md.addFunction(L"SetMiddle", L"Середина", 3, &Probe::setMiddle, 0);
        md.addFunction(L"Reassign", L"Заново", 1, &Probe::reassign, 0);
        md.addFunction(L"AssignTwice", L"ДваРаза", 1, &Probe::assignTwice, 0);
        md.addFunction(L"NumberThenText", L"ЧислоИТекст", 2, &Probe::numberThenText, 0);
        md.addFunction(L"Nothing", L"Ничего", 0, &Probe::nothing, 0);
        md.addFunction(L"ThrowWide", L"Широкое", 0, &Probe::throwWide, 0);
        md.addFunction(L"ThrowOther", L"Другое", 0, &Probe::throwOther, 0);
        md.addFunction(L"ThrowBytes", L"Байты", 0, &Probe::throwBytes, 0);
        // Optional reuses nothing, which ignores its arguments; three parameters with the last two
        // defaulted give parameters 1 and 2 the default mark.
        md.addFunction(L"Optional", L"Необязательные", 3, &Probe::nothing, 2);
        // Level is the only property that is both readable and writable; all three properties
        // share setLevel as their setter.
        md.addProperty(L"Level", L"Уровень", Metadata::readable | Metadata::writable, &Probe::setLevel,
                       &Probe::getLevel);
        // Status is readable only, yet it is still given setLevel, and
        // PropertyValuesGoThroughTheGetterAndSetter shows that setter running.
        md.addProperty(L"Status", L"Состояние", Metadata::readable, &Probe::setLevel, &Probe::getStatus);
        // Secret is writable only, and its getter throws, which lets PropertyFailures exercise a
        // failing GetPropVal.
        md.addProperty(L"Secret", L"Секрет", Metadata::writable, &Probe::setLevel, &Probe::getSecret);
    }

    Variant echo(VariantParameters& p)
    {
        ++calls;
        // Returns the argument as the result unchanged and assigns nothing, so its argument record
        // must come back exactly as the host made it.
        return p[0];
    }
    Variant twice(VariantParameters& p)
    {
        ++calls;
        // get<long> does not convert, so a text argument throws Variant::BadCast here and the call
        // fails with "<bad cast>".
        return Variant(p[0].get<long>() * 2);
    }
    Variant setMiddle(VariantParameters& p)
    {
        ++calls;
        // Only the middle of the three arguments is assigned; OnlyAssignedArgumentsAreWrittenBack
        // checks that the other two come back byte for byte.
        p[1] = std::wstring(L"changed");
        return Variant(true);
    }
    Variant reassign(VariantParameters& p)
    {
        ++calls;
        // An equal value still counts as an assignment, because every assignment replaces the
        // content (see EveryAssignmentReplacesTheContent).
        p[0] = p[0].get<std::wstring>(); // the same text again
        return Variant();
    }
    // The second value's content is the same size as the host's original,
    // so the allocator readily hands it the block the first assignment freed.
    Variant assignTwice(VariantParameters& p)
    {
        ++calls;
        // The second assignment replaces the content the first one made; the argument must still
        // come back as start + 2.
        p[0] = p[0].get<long>() + 1;
        p[0] = p[0].get<long>() + 1;
        return Variant();
    }
    Variant numberThenText(VariantParameters& p)
    {
        ++calls;
        // The number needs no host block but the text does, so with the memory manager refusing,
        // the first write lands and the second fails.
        p[0] = 7L;
        p[1] = std::wstring(L"late");
        return Variant(1L);
    }
    Variant nothing(VariantParameters&)
    {
        ++calls;
        return Variant();
    }
    Variant throwWide(VariantParameters&)
    {
        ++calls;
        // Throws a std::wstring rather than an exception class; its text becomes the error
        // description under code 111.
        throw std::wstring(L"Порт занят");
    }
    Variant throwOther(VariantParameters&)
    {
        ++calls;
        // Throws a type the component does not know, which it records as code 666 with "<unknown
        // error>".
        throw 42;
    }
    Variant throwBytes(VariantParameters&)
    {
        ++calls;
        // what() returns narrow bytes, two of them at 0x80 or above, which exercises how the
        // component widens them to 16-bit units.
        throw std::runtime_error("caf\xC3\xA9!");
    }

    void setLevel(const Variant& v)
    {
        ++calls;
        level = v;
    }
    Variant getLevel() { return level; }
    Variant getStatus() { return Variant(std::wstring(L"ready")); }
    // GetPropVal on Secret therefore fails, leaves the host record untouched and produces one
    // report.
    Variant getSecret() { throw std::runtime_error("not readable"); }

    int calls = 0;
    // Starts as a long so a read before any write comes back as an integer.
    Variant level = Variant(0L);
};

// A host connection that fails by throwing.
class ThrowingConnection : public IHostConnection
{
public:
    // Counts the attempt and then throws, so ThrowingConnectionIsSwallowed can see the component
    // called the host once and kept going.
    bool reportError(long, const unsigned short*, const unsigned short*, long) override
    {
        ++attempts;
        throw std::runtime_error("host connection broken");
    }
    int attempts = 0;
};

using TestSupport::patterned;
using TestSupport::sameBytes;

class ComponentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Error reports from failed calls land in connection.reports.
        ASSERT_TRUE(component->Init(&connection));
        // Text values written back to the host need this manager;
        // TextWithoutMemoryManagerFailsTheCall shows what happens without it.
        ASSERT_TRUE(component->setMemManager(&memory));
    }

    long method(const std::u16string& name)
    {
        // FindMethod takes host 16-bit units; a missing name records a test failure but still
        // returns -1, so the following call goes on and fails on its own.
        long index = component->FindMethod(units(name));
        EXPECT_GE(index, 0) << "no method " << HostStandIn::toUtf8(name);
        return index;
    }

    // Calls by name; the result record starts as `result`.
    bool call(const std::u16string& name, std::vector<_tVariant>& params, _tVariant& result)
    {
        // An empty vector is passed as a null pointer with count 0, the way a host passes a call
        // with no arguments.
        return component->CallAsFunc(method(name), &result, params.empty() ? nullptr : params.data(),
                                     static_cast<long>(params.size()));
    }

    struct LastError
    {
        int32_t code;
        std::u16string text;
    };
    // Reads the error through the generic GetLastError. The text comes back through its one
    // argument as code 22, the code text is written as, and the number comes back as the result
    // with code 3, the code a long is written as.
    LastError lastError()
    {
        // The argument starts empty so that only the text the component assigns can be there
        // afterwards.
        std::vector<_tVariant> params = {Value::empty().record()};
        _tVariant result = Value::empty().record();
        EXPECT_TRUE(call(u"GetLastError", params, result));
        EXPECT_EQ(HostStandIn::typeOf(result), 3);
        EXPECT_EQ(HostStandIn::typeOf(params[0]), 22);
        return {HostStandIn::integerOf(result), HostStandIn::textOf(params[0])};
    }

    // Members are destroyed in reverse order, so probe goes before the connection and memory
    // manager it was given.
    HostStandIn::MemoryManager memory;
    HostStandIn::Connection connection;
    Probe probe;
    IComponentBase* component = &probe;
};

} // namespace

// ---- Table and lookup ----

TEST_F(ComponentTest, GetLastErrorFollowsTheClassOwnMethods)
{
    // Eleven Probe methods plus GetLastError make 12. The lookups of "getlasterror" and "ECHO"
    // show that Latin names match regardless of case.
    EXPECT_EQ(component->GetNMethods(), 12);
    EXPECT_EQ(method(u"getlasterror"), 11);
    // The second argument picks the name: 1 gives the Russian alias and 0 the English name
    // (compare the GetPropName calls below).
    EXPECT_EQ(fromUnits(component->GetMethodName(11, 1)), u"ПолучитьОшибку");
    EXPECT_EQ(component->GetNParams(11), 1);
    EXPECT_EQ(method(u"ECHO"), 0);
    EXPECT_EQ(method(u"Эхо"), 0);

    unsigned short* name = nullptr;
    ASSERT_TRUE(component->RegisterExtensionAs(&name));
    EXPECT_EQ(fromUnits(name), u"Probe");

    // Before any failure the last error is code 0 with an empty text.
    const LastError fresh = lastError();
    EXPECT_EQ(fresh.code, 0);
    EXPECT_EQ(fresh.text, u"");
}

// ---- Properties ----

TEST_F(ComponentTest, PropertyLookupAndFlags)
{
    EXPECT_EQ(component->GetNProps(), 3);
    EXPECT_EQ(component->FindProp(units(u"level")), 0);
    EXPECT_EQ(component->FindProp(units(u"Состояние")), 1);
    // Unlike Latin names, Cyrillic names are not folded, so the upper-case alias is not found.
    EXPECT_EQ(component->FindProp(units(u"СОСТОЯНИЕ")), -1) << "Cyrillic names match exactly";
    EXPECT_EQ(component->FindProp(units(u"Leve")), -1);
    EXPECT_EQ(component->FindProp(nullptr), -1);
    EXPECT_EQ(fromUnits(component->GetPropName(2, 0)), u"Secret");
    EXPECT_EQ(fromUnits(component->GetPropName(2, 1)), u"Секрет");
    // An index past the three properties gets a null name.
    EXPECT_EQ(component->GetPropName(3, 0), nullptr);

    struct Case
    {
        long index;
        bool readable;
        bool writable;
    };
    // Indices 3 and -1 lie outside the table, and both questions answer false for them.
    for (const Case& c : {Case{0, true, true}, Case{1, true, false}, Case{2, false, true}, Case{3, false, false},
                          Case{-1, false, false}}) {
        EXPECT_EQ(component->IsPropReadable(c.index), c.readable) << "property " << c.index;
        EXPECT_EQ(component->IsPropWritable(c.index), c.writable) << "property " << c.index;
    }
}

TEST_F(ComponentTest, PropertyValuesGoThroughTheGetterAndSetter)
{
    // An integer set through the setter comes back through the getter as code 3 with the same
    // value.
    _tVariant value = Value::integer(7).record();
    ASSERT_TRUE(component->SetPropVal(0, &value));
    _tVariant read = Value::empty().record();
    ASSERT_TRUE(component->GetPropVal(0, &read));
    EXPECT_EQ(HostStandIn::typeOf(read), 3);
    EXPECT_EQ(HostStandIn::integerOf(read), 7);

    Value text = Value::text(u"ночь");
    value = text.record();
    ASSERT_TRUE(component->SetPropVal(0, &value));
    ASSERT_TRUE(component->GetPropVal(0, &read));
    EXPECT_EQ(HostStandIn::textOf(read), u"ночь");
    // The getter's value is copied into a new host block rather than handing back the pointer the
    // setter received.
    EXPECT_NE(read.strVal.ptrVal, value.strVal.ptrVal) << "the host gets a block of its own";

    ASSERT_TRUE(component->GetPropVal(1, &read));
    EXPECT_EQ(HostStandIn::textOf(read), u"ready");

    // The flags are only answers to the host: a read-only property's setter still runs.
    value = Value::boolean(true).record();
    // SetPropVal on read-only Status returns true and runs setLevel once, and nothing is reported.
    const int before = probe.calls;
    EXPECT_TRUE(component->SetPropVal(1, &value));
    EXPECT_EQ(probe.calls, before + 1);
    EXPECT_TRUE(connection.reports.empty());
}

TEST_F(ComponentTest, PropertyFailures)
{
    // Out of range: false, the record untouched, nothing recorded.
    _tVariant r = patterned(0x5A, 3);
    // sameBytes compares whole records, so a change to any byte, including the pattern bytes
    // beyond the value, fails the check.
    const _tVariant untouched = r;
    EXPECT_FALSE(component->GetPropVal(3, &r));
    EXPECT_FALSE(component->GetPropVal(-1, &r));
    EXPECT_FALSE(component->SetPropVal(3, &r));
    EXPECT_TRUE(sameBytes(r, untouched));
    EXPECT_TRUE(connection.reports.empty());

    // No record from the host: false, neither the getter nor the setter runs.
    const int callsBefore = probe.calls;
    // A null record is refused before the getter or setter runs; the unchanged call count proves
    // neither was entered.
    EXPECT_FALSE(component->GetPropVal(0, nullptr));
    EXPECT_FALSE(component->SetPropVal(0, nullptr));
    EXPECT_EQ(probe.calls, callsBefore);
    EXPECT_TRUE(connection.reports.empty());

    // A getter that throws: false, the record untouched, the error kept and reported.
    EXPECT_FALSE(component->GetPropVal(2, &r));
    EXPECT_TRUE(sameBytes(r, untouched));
    // The report carries 1005 as its code, the class name as its source and the getter's what() as
    // its description, with the same errorCode 111 that lastError would return.
    ASSERT_EQ(connection.reports.size(), 1u);
    EXPECT_EQ(connection.reports[0].code, 1005);
    EXPECT_EQ(connection.reports[0].source, u"Probe");
    EXPECT_EQ(connection.reports[0].description, u"not readable");
    EXPECT_EQ(connection.reports[0].errorCode, 111);

    // A value of a refused type: the setter does not run.
    _tVariant refused = Value::raw(8).record();
    const int before = probe.calls;
    // Code 8 is one of the codes extractVariant refuses (see HostValueRead.RefusedTypeCodes), so
    // reading the value fails before setLevel would run.
    EXPECT_FALSE(component->SetPropVal(0, &refused));
    EXPECT_EQ(probe.calls, before);
    const LastError e = lastError();
    EXPECT_EQ(e.code, 111);
    EXPECT_EQ(e.text, u"<unsupported variant type>");
}

// ---- Defaulted parameters ----

TEST_F(ComponentTest, ParameterDefaultsMarkTheTrailingParameters)
{
    const long optional = method(u"Optional"); // 3 parameters, the last 2 defaulted
    const long echo = method(u"Echo");         // 1 parameter, none defaulted
    struct Case
    {
        long index;
        long param;
        uint16_t code;
    };
    // A parameter index at or past count minus defaulted count gets code 10, and the others get 0.
    // For Optional, 3 - 2 = 1, so parameters 1, 2 and even 3 get 10; for Echo, 1 - 0 = 1, so only
    // parameter 1 does. Index -1 gets 0.
    const std::vector<Case> cases = {
        {optional, 0, 0}, {optional, 1, 10}, {optional, 2, 10}, {optional, 3, 10}, {optional, -1, 0},
        {echo, 0, 0},     {echo, 1, 10},
    };
    for (const Case& c : cases) {
        _tVariant r = patterned(0x5A, 3);
        _tVariant expected = r;
        expected.vt = c.code;
        // The answer is true even for parameter indices outside the method's range; only the
        // method index is checked (see the case after the loop).
        EXPECT_TRUE(component->GetParamDefValue(c.index, c.param, &r));
        EXPECT_TRUE(sameBytes(r, expected)) << "method " << c.index << " parameter " << c.param
                                            << ": only the type code is set";
    }
    _tVariant r = patterned(0x5A, 3);
    const _tVariant untouched = r;
    EXPECT_FALSE(component->GetParamDefValue(component->GetNMethods(), 0, &r));
    EXPECT_TRUE(sameBytes(r, untouched));

    // A defaulted parameter still has to be passed: the count must match.
    std::vector<_tVariant> one = {Value::integer(1).record()};
    _tVariant result = Value::empty().record();
    // Declared defaults do not relax the argument count: one argument for three parameters is
    // refused.
    EXPECT_FALSE(call(u"Optional", one, result));
}

// ---- Calls ----

TEST_F(ComponentTest, MethodFailuresBecomeTheLastErrorAndAReport)
{
    struct Case
    {
        std::u16string method;
        std::vector<_tVariant> params;
        int32_t code;
        std::u16string text;
    };
    Value text = Value::text(u"12");
    // Thrown std::wstring values and std::exception types (including BadCast and the refused type
    // code's runtime_error) give code 111 with their text; anything else gives 666. In the
    // ThrowBytes case, byte 0xC3 as a signed char is -61, which as a 16-bit unit is 0xFFC3.
    const std::vector<Case> cases = {
        {u"ThrowWide", {}, 111, u"Порт занят"},
        {u"ThrowOther", {}, 666, u"<unknown error>"},
        // Bytes of what() at 0x80 and above are widened with their sign.
        {u"ThrowBytes", {}, 111, std::u16string(u"caf") + char16_t(0xFFC3) + char16_t(0xFFA9) + u"!"},
        {u"Twice", {text.record()}, 111, u"<bad cast>"},
        {u"Echo", {Value::raw(13).record()}, 111, u"<unsupported variant type>"},
    };
    // Each case is copied because call needs a non-const argument vector.
    for (Case c : cases) {
        // Cleared each round so that exactly one report per failing call can be asserted.
        connection.reports.clear();
        _tVariant result = patterned(0x5A, 3);
        const _tVariant untouched = result;
        EXPECT_FALSE(call(c.method, c.params, result)) << HostStandIn::toUtf8(c.method);
        EXPECT_TRUE(sameBytes(result, untouched)) << HostStandIn::toUtf8(c.method);
        ASSERT_EQ(connection.reports.size(), 1u) << HostStandIn::toUtf8(c.method);
        EXPECT_EQ(connection.reports[0].code, 1005);
        EXPECT_EQ(connection.reports[0].source, u"Probe");
        EXPECT_EQ(connection.reports[0].description, c.text) << HostStandIn::toUtf8(c.method);
        EXPECT_EQ(connection.reports[0].errorCode, c.code) << HostStandIn::toUtf8(c.method);
        // Reading the last error twice shows that reading it does not clear it.
        for (int twice = 0; twice < 2; ++twice) {
            const LastError e = lastError();
            EXPECT_EQ(e.code, c.code) << HostStandIn::toUtf8(c.method);
            EXPECT_EQ(e.text, c.text) << HostStandIn::toUtf8(c.method);
        }
    }
}

TEST_F(ComponentTest, OnlyAssignedArgumentsAreWrittenBack)
{
    Value keep = Value::text(u"keep");
    std::vector<_tVariant> params = {Value::integer(1).record(), keep.record(), Value::boolean(true).record()};
    params[0].reserved[0] = 0x42; // marks that a rewrite would not keep
    params[2].raw[5] = 0x42;
    // The copies let the untouched arguments be compared byte for byte after the call.
    const std::vector<_tVariant> before = params;
    _tVariant result = Value::empty().record();
    ASSERT_TRUE(call(u"SetMiddle", params, result));
    EXPECT_TRUE(sameBytes(params[0], before[0]));
    EXPECT_TRUE(sameBytes(params[2], before[2]));
    EXPECT_EQ(HostStandIn::textOf(params[1]), u"changed");
    // The host's own "keep" storage still reads "keep": the new text went into a fresh block, and
    // params[1] now points there.
    EXPECT_EQ(HostStandIn::textOf(keep.record()), u"keep") << "the host's own text is not written into";
    // 11 is the code a bool result is written as (compare the pack tests).
    EXPECT_EQ(HostStandIn::typeOf(result), 11);

    // A method that assigns nothing leaves even a text argument as the host made it.
    std::vector<_tVariant> echoed = {keep.record()};
    const _tVariant echoedBefore = echoed[0];
    ASSERT_TRUE(call(u"Echo", echoed, result));
    EXPECT_TRUE(sameBytes(echoed[0], echoedBefore));
    EXPECT_EQ(HostStandIn::textOf(result), u"keep");
    // Even an unchanged echo result gets its own block instead of reusing the argument's pointer.
    EXPECT_NE(result.strVal.ptrVal, echoed[0].strVal.ptrVal);
}

TEST_F(ComponentTest, ArgumentAssignedAnEqualValueIsWrittenBack)
{
    Value same = Value::text(u"same");
    std::vector<_tVariant> params = {same.record()};
    _tVariant result = Value::empty().record();
    ASSERT_TRUE(call(u"Reassign", params, result));
    EXPECT_EQ(HostStandIn::textOf(params[0]), u"same");
    ASSERT_EQ(memory.blocks.size(), 1u);
    EXPECT_EQ(params[0].strVal.ptrVal, memory.blocks[0].address);
}

// Seen in the plain build: the address sanitizer never reuses a freed block
// at once, which hid the fault.
TEST_F(ComponentTest, ArgumentAssignedTwiceIsWrittenBack)
{
    // Three starting values, one of them negative, each must come back increased by 2.
    for (int32_t start : {1, 40, -7}) {
        std::vector<_tVariant> params = {Value::integer(start).record()};
        _tVariant result = Value::empty().record();
        ASSERT_TRUE(call(u"AssignTwice", params, result));
        EXPECT_EQ(HostStandIn::typeOf(params[0]), 3);
        EXPECT_EQ(HostStandIn::integerOf(params[0]), start + 2);
    }
}

// A method returning an empty Variant still succeeds, and since packing a Variant without content
// writes nothing, the result keeps its pattern.
TEST_F(ComponentTest, EmptyResultLeavesTheResultRecord)
{
    std::vector<_tVariant> none;
    _tVariant result = patterned(0x5A, 3);
    const _tVariant untouched = result;
    EXPECT_TRUE(call(u"Nothing", none, result));
    EXPECT_TRUE(sameBytes(result, untouched));
}

TEST_F(ComponentTest, RefusedCallsRunNothingAndRecordNothing)
{
    // A known last error first, to see that refusals leave it.
    std::vector<_tVariant> none;
    _tVariant result = Value::empty().record();
    // ThrowWide sets a known last error first, and the report it makes is then cleared, so every
    // later report or change comes from the refusals.
    ASSERT_FALSE(call(u"ThrowWide", none, result));
    connection.reports.clear();
    const int callsBefore = probe.calls;

    const long echo = method(u"Echo");
    struct Case
    {
        const char* what;
        long index;
        long count;
    };
    // The first two cases are bad method indices, and the last two pass 0 and 2 arguments to a
    // one-parameter method. Two records are always supplied so that a count of 2 reads real data.
    const std::vector<Case> cases = {
        {"index past the table", component->GetNMethods(), 1},
        {"negative index", -1, 1},
        {"one argument too few", echo, 0},
        {"one argument too many", echo, 2},
    };
    for (const Case& c : cases) {
        std::vector<_tVariant> params = {Value::integer(5).record(), Value::integer(6).record()};
        const std::vector<_tVariant> before = params;
        _tVariant r = patterned(0x5A, 3);
        const _tVariant untouched = r;
        EXPECT_FALSE(component->CallAsFunc(c.index, &r, params.data(), c.count)) << c.what;
        EXPECT_TRUE(sameBytes(r, untouched)) << c.what;
        EXPECT_TRUE(sameBytes(params[0], before[0]) && sameBytes(params[1], before[1])) << c.what;
    }
    // Every method is a function: as a procedure nothing runs.
    std::vector<_tVariant> one = {Value::integer(5).record()};
    // CallAsProc refuses every method, including one that would throw; the unchanged call count
    // and empty reports show nothing ran.
    EXPECT_FALSE(component->CallAsProc(echo, one.data(), 1));
    EXPECT_FALSE(component->CallAsProc(method(u"ThrowOther"), nullptr, 0));
    // HasRetVal answers true even for index 99, past the table.
    EXPECT_TRUE(component->HasRetVal(99));

    EXPECT_EQ(probe.calls, callsBefore);
    EXPECT_TRUE(connection.reports.empty());
    // None of the refusals replaced the last error left by ThrowWide.
    const LastError e = lastError();
    EXPECT_EQ(e.code, 111);
    EXPECT_EQ(e.text, u"Порт занят");
}

TEST_F(ComponentTest, RefusedHostBlockKeepsTheArgumentsAlreadyWritten)
{
    std::vector<_tVariant> params = {Value::integer(1).record(), Value::integer(2).record()};
    _tVariant result = patterned(0x5A, 3);
    const _tVariant untouched = result;
    memory.refuse = true;
    EXPECT_FALSE(call(u"NumberThenText", params, result));
    memory.refuse = false;
    EXPECT_EQ(HostStandIn::integerOf(params[0]), 7) << "written before the refusal";
    // The second argument keeps the host's integer 2 with code 3, since its text could not be
    // written.
    EXPECT_EQ(HostStandIn::typeOf(params[1]), 3);
    EXPECT_EQ(HostStandIn::integerOf(params[1]), 2);
    EXPECT_TRUE(sameBytes(result, untouched));
    EXPECT_EQ(lastError().code, 111);
}

TEST_F(ComponentTest, TextWithoutMemoryManagerFailsTheCall)
{
    // Passing null returns false, and afterwards the component has no manager to allocate text
    // from.
    EXPECT_FALSE(component->setMemManager(nullptr));
    Value text = Value::text(u"echo me");
    std::vector<_tVariant> params = {text.record()};
    _tVariant result = patterned(0x5A, 3);
    const _tVariant untouched = result;
    EXPECT_FALSE(call(u"Echo", params, result));
    EXPECT_TRUE(sameBytes(result, untouched));
    // The failure is kept in the fields inherited from AddInObject, as well as reported once.
    EXPECT_EQ(probe.errorCode, 111);
    EXPECT_FALSE(probe.errorText.empty());
    EXPECT_EQ(connection.reports.size(), 1u);

    // Values without a text need no host block.
    params = {Value::integer(3).record()};
    // An integer echo needs no block, so it still succeeds without a manager.
    EXPECT_TRUE(call(u"Echo", params, result));
    EXPECT_EQ(HostStandIn::integerOf(result), 3);
}

TEST_F(ComponentTest, ThrowingConnectionIsSwallowed)
{
    ThrowingConnection broken;
    // Init again replaces the connection; the cast picks the IHostConnection overload explicitly.
    ASSERT_TRUE(component->Init(static_cast<IHostConnection*>(&broken)));
    std::vector<_tVariant> none;
    _tVariant result = Value::empty().record();
    EXPECT_FALSE(call(u"ThrowWide", none, result));
    // The connection's exception was caught: the call simply returned false, and the last error
    // was still kept.
    EXPECT_EQ(broken.attempts, 1);
    const LastError e = lastError();
    EXPECT_EQ(e.code, 111);
    EXPECT_EQ(e.text, u"Порт занят");

    // Without a connection failures are only kept.
    EXPECT_FALSE(component->Init(nullptr));
    EXPECT_FALSE(call(u"ThrowOther", none, result));
    EXPECT_EQ(broken.attempts, 1);
    EXPECT_EQ(lastError().code, 666);
}

// ---- Locale ----

TEST(ComponentLocale, OnlyALowercaseRuPrefixSetsTheRussianFlag)
{
    struct Case
    {
        const char16_t* locale;
        bool russian;
    };
    // Only texts beginning with the lower-case units "ru" set the flag; upper- or mixed-case, one
    // letter, empty and null do not.
    const std::vector<Case> cases = {
        {u"ru", true},  {u"ru_RU", true}, {u"rus", true}, {u"RU", false}, {u"Ru_RU", false},
        {u"r", false},  {u"", false},     {u"en_US", false}, {nullptr, false},
    };
    for (const Case& c : cases) {
        Probe probe;
        IComponentBase* component = &probe;
        // The char16_t literal is passed as the host's unsigned short units; a null pointer must
        // be accepted without crashing.
        component->SetLocale(reinterpret_cast<const unsigned short*>(c.locale));
        EXPECT_EQ(probe.russianLocale, c.russian)
            << (c.locale ? HostStandIn::toUtf8(c.locale) : std::string("(null)"));
    }
}

TEST(ComponentLocale, LaterLocalesKeepTheRussianFlag)
{
    Probe probe;
    IComponentBase* component = &probe;
    component->SetLocale(units(u"ru_RU"));
    component->SetLocale(units(u"en_US"));
    component->SetLocale(nullptr);
    // Once set, the flag is not cleared by a later non-Russian locale or by a null one.
    EXPECT_TRUE(probe.russianLocale);
}
