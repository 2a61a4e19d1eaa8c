// The component as the host sees it: the built library loaded the way the
// host loads it (dlopen, LoadLibrary), its exports, the interface tables and
// value records in the host's layout, the method table and the driver's
// identity methods.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/LoadedLibrary.h"
#include "tools/host/HostStandIn.h"

using namespace HostStandIn;
// One loaded library and one component object per process, as in the host.
using TestSupport::host;

namespace {

// Every test shares this object, so a memory manager, refusal flag or locale that one test changes
// stays changed for the tests after it unless the test puts it back.
IComponentBase* component()
{
    return host().object;
}

// Restores the host's memory manager when a test has taken it away.
struct MemoryManagerGuard
{
    // Runs even when an ASSERT ends the test early, so the host's memory manager is back in place
    // and accepts blocks before the next test runs.
    ~MemoryManagerGuard()
    {
        host().memory.refuse = false;
        component()->setMemManager(&host().memory);
    }
};

// Alias 0 gives the English name and any other alias gives the Russian one, as MethodTable checks
// below.
std::u16string methodName(long index, long alias)
{
    return fromUnits(component()->GetMethodName(index, alias));
}

} // namespace

// ---- The host's binary layout ----

// Bytes of a record that a write of the given kind may change: the value
// area's first bytes and the type code; everything else stays as it was.
struct WrittenBytes
{
    // For example, {1, false} lets only byte 0 and the type code change, which is the footprint of
    // a boolean write.
    std::size_t valueBytes; // from offset 0
    // When true, bytes 8 to 11 may also change.
    bool length;            // the text length at offset 8
};

// Records laid out back to back as the host lays an argument array, each
// filled with a pattern, with one more record after the last as a guard.
std::vector<_tVariant> patternedArray(std::size_t count)
{
    // One record more than asked for; that last record is the guard that must come out of the call
    // unchanged.
    std::vector<_tVariant> records(count + 1);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Each record gets its own fill byte (record 2 is all 0xA2), so a write into the wrong
        // record or at the wrong offset shows as a changed byte.
        std::memset(static_cast<void*>(&records[i]), static_cast<int>(0xA0 + i), sizeof(_tVariant));
        // The type code is then cleared to 0, the empty type, so the record goes in as an ordinary
        // host argument.
        records[i].vt = 0;
    }
    return records;
}

// Returns the offsets of bytes that differ outside the allowed set, each preceded by a space; an
// empty string means the write stayed in place. With {4, false}, a change at offset 5 gives " 5".
std::string changedBytes(const _tVariant& before, const _tVariant& after, const WrittenBytes& allowed)
{
    const auto* a = reinterpret_cast<const unsigned char*>(&before);
    const auto* b = reinterpret_cast<const unsigned char*>(&after);
    std::string changed;
    for (std::size_t i = 0; i < sizeof(_tVariant); ++i) {
        // The type code is two bytes wide, so both of its bytes are always allowed to change.
        const bool mayChange = i < allowed.valueBytes || (allowed.length && i >= 8 && i < 12) ||
                               i == Layout::typeCodeOffset || i == Layout::typeCodeOffset + 1;
        if (a[i] != b[i] && !mayChange)
            changed += " " + std::to_string(i);
    }
    return changed;
}

TEST(HostLayout, ResultsAndArgumentsAreWrittenOnlyWhereTheHostReadsThem)
{
    static_assert(sizeof(_tVariant) == Layout::recordSize, "the stand-in's record");

    // GetOutputOptions: three records, 1 and 2 written as integers.
    std::vector<_tVariant> params = patternedArray(3);
    const std::vector<_tVariant> paramsBefore = params;
    // With a count of 0 only the guard record is built, which gives a patterned record to use as
    // the result.
    _tVariant result = patternedArray(0)[0];
    const _tVariant resultBefore = result;
    const long index = static_cast<long>(component()->FindMethod(units(u"GetOutputOptions")));
    ASSERT_TRUE(component()->CallAsFunc(index, &result, params.data(), 3));

    EXPECT_EQ(typeOf(result), 11);
    EXPECT_TRUE(booleanOf(result));
    // Type code 11 is the one the tests read as a boolean; the value itself may touch only byte 0.
    EXPECT_EQ(changedBytes(resultBefore, result, {1, false}), "") << "bool result";
    EXPECT_EQ(std::memcmp(&params[0], &paramsBefore[0], sizeof(_tVariant)), 0) << "record 0 untouched";
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(typeOf(params[i]), 3) << "record " << i;
        // An integer write may change only the first four bytes and the type code.
        EXPECT_EQ(changedBytes(paramsBefore[i], params[i], {4, false}), "") << "record " << i;
    }
    EXPECT_EQ(integerOf(params[1]), 20);
    EXPECT_EQ(integerOf(params[2]), 2);
    // params[3] is the guard that follows the three records passed in.
    EXPECT_EQ(std::memcmp(&params[3], &paramsBefore[3], sizeof(_tVariant)), 0) << "nothing past the array";

    // A text result: pointer at 0, length at 8, type code.
    result = resultBefore;
    // GetVersion takes no arguments, so no array and a count of 0 are passed.
    ASSERT_TRUE(component()->CallAsFunc(static_cast<long>(component()->FindMethod(units(u"GetVersion"))), &result,
                                        nullptr, 0));
    EXPECT_EQ(textOf(result), u"1.0.0.5");
    EXPECT_EQ(result.strVal.lenVal, 7u);
    EXPECT_EQ(changedBytes(resultBefore, result, {sizeof(void*), true}), "") << "text result";
}

// Type code 1 is among the refused types, so GetDescription fails and reports error 1005, while
// GetVersion takes a block for its text; both host objects are exercised.
TEST(HostLayout, HostObjectsAreCalledAtTheirOperationsOnly)
{
    // Calls that take a block from the memory manager and report an error
    // through the connection; neither object's destructor entries are used.
    host().call(u"GetVersion");
    host().call(u"GetDescription", std::vector<Value>(7, Value::raw(1)));
    ASSERT_FALSE(host().connection.reports.empty());
    EXPECT_EQ(host().connection.reports.back().code, 1005);
    EXPECT_EQ(host().memory.destructorCalls, 0);
    EXPECT_EQ(host().connection.destructorCalls, 0);
}

TEST(HostLayout, IntegersAreTheHostsLong)
{
    // An index whose upper half is not zero: a 32-bit long sees only its
    // low half (1, GetDescription's seven parameters), a 64-bit long sees
    // an index out of range.
    const uint64_t index = 0xFFFFFFFF00000001ull;
    // Calls the GetNParams slot of the languageExtender table directly, skipping its destructor
    // entries, so the full 64-bit value reaches the library without passing through a narrower C++
    // parameter.
    const Long params = component()->callEntry<Long>(
        Layout::languageExtender, Layout::destructorEntries + Layout::GetNParams, index);
    // On a 64-bit long the index is out of range, and out-of-range indexes give 0 parameters (see
    // OutOfRangeIndexes).
    EXPECT_EQ(params, sizeof(Long) == 4 ? 7 : 0);
}

TEST(Exports, ClassNamesListTheOneClass)
{
    EXPECT_EQ(fromUnits(host().GetClassNames()), u"Vardeno");
    // A second call gives the same list.
    EXPECT_EQ(fromUnits(host().GetClassNames()), u"Vardeno");
}

TEST(Exports, ClassObjectIsOneObjectForTheProcess)
{
    // GetClassObject returns 1 on success and hands out the same object each time.
    IComponentBase* first = nullptr;
    ASSERT_EQ(host().GetClassObject(units(u"Vardeno"), &first), 1);
    ASSERT_NE(first, nullptr);
    IComponentBase* second = nullptr;
    EXPECT_EQ(host().GetClassObject(units(u"Vardeno"), &second), 1);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first, component());

    // Releasing only clears the host's pointer; the object lives on.
    EXPECT_EQ(host().DestroyObject(&second), 0);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(host().GetClassObject(units(u"Vardeno"), &second), 1);
    EXPECT_EQ(second, first);
}

TEST(Exports, ClassObjectRefusals)
{
    IComponentBase* object = nullptr;
    // A name that differs only in case still returns 1 but leaves the out-pointer null.
    EXPECT_EQ(host().GetClassObject(units(u"vardeno"), &object), 1) << "the lookup ran";
    EXPECT_EQ(object, nullptr) << "class names are case-sensitive";

    EXPECT_EQ(host().GetClassObject(nullptr, &object), 0);
    EXPECT_EQ(object, nullptr);

    // A place that already holds a pointer is refused with 0 and is not overwritten.
    IComponentBase* taken = component();
    EXPECT_EQ(host().GetClassObject(units(u"Vardeno"), &taken), 0);
    EXPECT_EQ(taken, component());

    IComponentBase* none = nullptr;
    // Releasing through a null pointer is refused with -1.
    EXPECT_EQ(host().DestroyObject(&none), -1);
}

TEST(Initialisation, InitAndInfo)
{
    // Init refuses a null connection and accepts the host's one.
    EXPECT_EQ(component()->GetInfo(), 2000);
    EXPECT_FALSE(component()->Init(nullptr));
    EXPECT_TRUE(component()->Init(&host().connection));
    component()->Done(); // releases nothing: calls keep working
    EXPECT_EQ(host().call(u"GetVersion").ok, true);
}

TEST(Initialisation, RegisterExtensionAsNeedsAMemoryManager)
{
    MemoryManagerGuard guard;
    unsigned short* name = nullptr;
    ASSERT_TRUE(component()->RegisterExtensionAs(&name));
    EXPECT_EQ(fromUnits(name), u"Vardeno");
    // Each unit is 2 bytes wide, so 8 units make 16 bytes.
    EXPECT_EQ(host().memory.blocks.back().bytes, 16u) << "7 units and the terminating zero";

    // The out-pointer starts at a sentinel, so a failed call that wrote to it would be caught.
    unsigned short sentinel = 0;
    unsigned short* untouched = &sentinel;
    host().memory.refuse = true;
    EXPECT_FALSE(component()->RegisterExtensionAs(&untouched));
    EXPECT_EQ(untouched, &sentinel);
    component()->setMemManager(nullptr);
    EXPECT_FALSE(component()->RegisterExtensionAs(&untouched));
    EXPECT_EQ(untouched, &sentinel);
}

struct MethodRow
{
    long index;
    const char16_t* english;
    const char16_t* russian;
    long params;
};

// Each index equals the row's position; params is the count GetNParams must report for that row.
const MethodRow kMethods[] = {
    {0, u"GetVersion", u"ПолучитьНомерВерсии", 0},
    {1, u"GetDescription", u"ПолучитьОписание", 7},
    {2, u"GetParameters", u"ПолучитьПараметры", 1},
    {3, u"SetParameter", u"УстановитьПараметр", 2},
    {4, u"Open", u"Подключить", 1},
    {5, u"Close", u"Отключить", 1},
    {6, u"DeviceTest", u"ТестУстройства", 2},
    {7, u"GetAdditionalActions", u"ПолучитьДополнительныеДействия", 1},
    {8, u"DoAdditionalAction", u"ВыполнитьДополнительноеДействие", 1},
    {9, u"StringOutputOnCustomerDisplay", u"ВывестиСтрокуНаДисплейПокупателя", 2},
    {10, u"ClearCustomerDisplay", u"ОчиститьДисплейПокупателя", 1},
    {11, u"GetOutputOptions", u"ПолучитьПараметрыВывода", 3},
    {12, u"GetLastError", u"ПолучитьОшибку", 1},
};

TEST(MethodTable, EveryMethodByIndexAndByEitherName)
{
    ASSERT_EQ(component()->GetNMethods(), 13);
    for (const MethodRow& row : kMethods) {
        SCOPED_TRACE(toUtf8(row.english));
        EXPECT_EQ(methodName(row.index, 0), row.english);
        EXPECT_EQ(methodName(row.index, 1), row.russian);
        // Alias 7 stands for any alias other than 0.
        EXPECT_EQ(methodName(row.index, 7), row.russian) << "any alias but 0 is Russian";
        EXPECT_EQ(component()->GetNParams(row.index), row.params);
        EXPECT_EQ(component()->FindMethod(units(row.english)), row.index);
        EXPECT_EQ(component()->FindMethod(units(row.russian)), row.index);
        // HasRetVal is true for every method.
        EXPECT_TRUE(component()->HasRetVal(row.index));
    }
}

TEST(MethodTable, LookupIgnoresTheCaseOfLatinLetters)
{
    EXPECT_EQ(component()->FindMethod(units(u"getlasterror")), 12);
    EXPECT_EQ(component()->FindMethod(units(u"GETLASTERROR")), 12);
    // A prefix, an empty name and a null pointer all give -1.
    EXPECT_EQ(component()->FindMethod(units(u"GetLast")), -1) << "a prefix is no match";
    EXPECT_EQ(component()->FindMethod(units(u"")), -1);
    EXPECT_EQ(component()->FindMethod(nullptr), -1);
}

// Cyrillic letters: on Linux the names must match exactly; on Windows the
// C runtime folds the letters of the process locale, which the host sets
// through SetLocale ("C" folds only A to Z).
TEST(MethodTable, CyrillicNamesFollowTheHostsLocale)
{
    struct Case
    {
        const char16_t* locale;
        // Whether names that differ only in Cyrillic case are found.
        bool folds;
    };
#if defined(_WIN32)
    // Switching back to "C" after "ru_RU" checks that folding turns off again, not only on.
    const Case cases[] = {{u"C", false}, {u"ru_RU", true}, {u"C", false}, {u"ru_RU", true}};
#else
    const Case cases[] = {{u"C", false}, {u"ru_RU", false}};
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.locale));
        component()->SetLocale(units(c.locale));
        // The registered spelling is found under every locale.
        EXPECT_EQ(component()->FindMethod(units(u"ПолучитьОшибку")), 12) << "the registered spelling";
        for (const MethodRow& row : kMethods) {
            // Builds three spellings of each Russian name: all lower case, all upper case, and one
            // whose letters at odd positions flip case; for "ПолучитьОшибку" the mixed one starts
            // "ПОл".
            std::u16string lower = row.russian, upper = row.russian, mixed = row.russian;
            for (std::size_t i = 0; i < lower.size(); ++i) {
                // Cyrillic А..Я are 0x410..0x42F, а..я 0x430..0x44F.
                const char16_t ch = row.russian[i];
                if (ch >= 0x410 && ch <= 0x42F)
                    lower[i] = static_cast<char16_t>(ch + 0x20);
                if (ch >= 0x430 && ch <= 0x44F)
                    upper[i] = static_cast<char16_t>(ch - 0x20);
                if (i % 2 == 1)
                    mixed[i] = upper[i] == ch ? lower[i] : upper[i];
            }
            // Every name has letters of both cases, so each of the three spellings differs from
            // the registered one and is found only when the locale folds Cyrillic.
            const long expected = c.folds ? row.index : -1;
            EXPECT_EQ(component()->FindMethod(units(lower)), expected) << toUtf8(lower);
            EXPECT_EQ(component()->FindMethod(units(upper)), expected) << toUtf8(upper);
            EXPECT_EQ(component()->FindMethod(units(mixed)), expected) << toUtf8(mixed);
        }
    }
}

TEST(MethodTable, OutOfRangeIndexes)
{
    // 13 is one past the last index.
    EXPECT_EQ(component()->GetMethodName(13, 0), nullptr);
    EXPECT_EQ(component()->GetMethodName(-1, 0), nullptr);
    EXPECT_EQ(component()->GetNParams(13), 0);
    EXPECT_EQ(component()->GetNParams(-1), 0);
    // HasRetVal answers true even for an index outside the table.
    EXPECT_TRUE(component()->HasRetVal(99));
}

TEST(MethodTable, NamesNeedAMemoryManager)
{
    MemoryManagerGuard guard;
    host().memory.refuse = true;
    // A refused block and a missing manager both make the name lookup return null.
    EXPECT_EQ(component()->GetMethodName(0, 0), nullptr);
    component()->setMemManager(nullptr);
    EXPECT_EQ(component()->GetMethodName(0, 0), nullptr);
}

TEST(MethodTable, ParameterDefaultsAreNone)
{
    _tVariant value{};
    value.vt = 99;
    // Method 1 is GetDescription with 7 parameters; parameter 0 and parameter -1 are given type 0,
    // and parameter 7, at the count, is given type 10.
    EXPECT_TRUE(component()->GetParamDefValue(1, 0, &value));
    EXPECT_EQ(value.vt, 0);
    EXPECT_TRUE(component()->GetParamDefValue(1, 7, &value));
    EXPECT_EQ(value.vt, 10) << "at or above the parameter count";
    EXPECT_TRUE(component()->GetParamDefValue(1, -1, &value));
    EXPECT_EQ(value.vt, 0);
    value.vt = 99;
    // For an unknown method the call fails and the record keeps its type code 99.
    EXPECT_FALSE(component()->GetParamDefValue(13, 0, &value));
    EXPECT_EQ(value.vt, 99);
}

TEST(MethodTable, NoProperties)
{
    _tVariant value{};
    // The component has no properties, so every property entry refuses or returns nothing.
    EXPECT_EQ(component()->GetNProps(), 0);
    EXPECT_EQ(component()->FindProp(units(u"GetVersion")), -1);
    EXPECT_EQ(component()->GetPropName(0, 0), nullptr);
    EXPECT_FALSE(component()->IsPropReadable(0));
    EXPECT_FALSE(component()->IsPropWritable(0));
    EXPECT_FALSE(component()->GetPropVal(0, &value));
    EXPECT_FALSE(component()->SetPropVal(0, &value));
}

TEST(Identity, VersionAndDescription)
{
    CallResult version = host().call(u"GetVersion");
    ASSERT_TRUE(version.ok);
    // 22 is the code the tests read as text; the call by the Russian name below reaches the same
    // method.
    EXPECT_EQ(typeOf(version.result), 22);
    EXPECT_EQ(textOf(version.result), u"1.0.0.5");

    std::vector<Value> seven(7, Value::empty());
    CallResult d = host().call(u"ПолучитьОписание", seven);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(booleanOf(d.result));
    EXPECT_EQ(typeOf(d.result), 11);
    EXPECT_EQ(textOf(d.params[0]), u"Vardeno");
    EXPECT_EQ(textOf(d.params[1]), u"Драйвер для подключения дисплеев покупателя (Tavik-1, Tavik-2)");
    EXPECT_EQ(textOf(d.params[2]), u"ДисплейПокупателя");
    EXPECT_EQ(typeOf(d.params[3]), 3);
    EXPECT_EQ(integerOf(d.params[3]), 1006);
    EXPECT_EQ(typeOf(d.params[4]), 11);
    EXPECT_FALSE(booleanOf(d.params[4]));
    EXPECT_EQ(typeOf(d.params[5]), 11);
    EXPECT_FALSE(booleanOf(d.params[5]));
    EXPECT_EQ(typeOf(d.params[6]), 22);
}

TEST(Identity, OutputOptionsWriteOnlyWidthAndLines)
{
    // Parameter 0 comes in as UTF-8; comparing its pointer with the argument's own record shows
    // the method did not rewrite it.
    CallResult r = host().call(u"GetOutputOptions", {Value::utf8("keep"), Value::empty(), Value::text(u"x")});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(booleanOf(r.result));
    EXPECT_EQ(textOf(r.params[0]), u"keep");
    EXPECT_EQ(r.params[0].strVal.ptrVal, (*r.arguments)[0].record().strVal.ptrVal) << "parameter 0 untouched";
    EXPECT_EQ(typeOf(r.params[1]), 3);
    EXPECT_EQ(integerOf(r.params[1]), 20);
    EXPECT_EQ(typeOf(r.params[2]), 3);
    EXPECT_EQ(integerOf(r.params[2]), 2);
}

TEST(Identity, AdditionalActionsAreNone)
{
    for (const char16_t* name : {u"GetAdditionalActions", u"DoAdditionalAction"}) {
        // Both methods return false and leave their argument as it was.
        CallResult r = host().call(name, {Value::text(u"untouched")});
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(typeOf(r.result), 11);
        EXPECT_FALSE(booleanOf(r.result));
        EXPECT_EQ(textOf(r.params[0]), u"untouched");
    }
}

TEST(Calls, RefusedCallsRunNothingAndRecordNothing)
{
    // Leave a known error first, so that "records nothing" is visible.
    host().call(u"GetDescription", std::vector<Value>(7, Value::raw(1)));
    ASSERT_EQ(host().lastError().first, 111);

    _tVariant result{};
    result.vt = 77;
    // Out-of-range indexes fail without touching the result record.
    EXPECT_FALSE(component()->CallAsFunc(13, &result, nullptr, 0));
    EXPECT_FALSE(component()->CallAsFunc(-1, &result, nullptr, 0));
    EXPECT_EQ(result.vt, 77);

    // Six or eight arguments where GetDescription takes seven are refused before it runs.
    for (size_t count : {6u, 8u}) {
        CallResult r = host().call(u"GetDescription", std::vector<Value>(count, Value::integer(5)));
        EXPECT_FALSE(r.ok);
        for (const _tVariant& p : r.params)
            EXPECT_EQ(integerOf(p), 5) << "the method did not run";
    }
    std::vector<_tVariant> params(1);
    // Both procedure calls are refused as well.
    EXPECT_FALSE(component()->CallAsProc(0, params.data(), 0));
    EXPECT_FALSE(component()->CallAsProc(12, params.data(), 1));

    auto error = host().lastError();
    EXPECT_EQ(error.first, 111);
    EXPECT_EQ(error.second, u"<unsupported variant type>");
}

TEST(Calls, UnsupportedHostTypesFailTheCallAndAreReported)
{
    const uint16_t refused[] = {1, 6, 7, 8, 9, 12, 13, 15, 16, 17, 18, 19, 20, 21, 23, 24, 100, 65535};
    for (uint16_t code : refused) {
        SCOPED_TRACE(code);
        // Reports are cleared for each code so exactly one report per failed call can be checked.
        host().connection.reports.clear();
        std::vector<Value> args(7, Value::empty());
        // Only argument 3 carries the refused type, with four payload bytes after it.
        args[3] = Value::raw(code, {1, 2, 3, 4});
        CallResult r = host().call(u"GetDescription", args);
        EXPECT_FALSE(r.ok);
        // GetDescription writes text into parameter 0 when it runs, so type 0 here shows that it
        // never ran.
        EXPECT_EQ(typeOf(r.params[0]), 0) << "nothing written back";
        auto error = host().lastError();
        EXPECT_EQ(error.first, 111);
        EXPECT_EQ(error.second, u"<unsupported variant type>");
        ASSERT_EQ(host().connection.reports.size(), 1u);
        const Connection::Report& report = host().connection.reports[0];
        EXPECT_EQ(report.code, 1005);
        EXPECT_EQ(report.source, u"Vardeno");
        EXPECT_EQ(report.description, u"<unsupported variant type>");
        EXPECT_EQ(report.errorCode, 111);
    }
}

TEST(Calls, AcceptedHostTypesReachTheMethod)
{
    // Each of these codes, given to all seven arguments, lets GetDescription run and succeed.
    const uint16_t accepted[] = {0, 2, 3, 4, 5, 10, 11, 14, 22};
    for (uint16_t code : accepted) {
        SCOPED_TRACE(code);
        std::vector<Value> args(7, Value::raw(code));
        EXPECT_TRUE(host().call(u"GetDescription", args).ok);
    }
}

TEST(Calls, LastErrorStaysUntilTheNextMethod)
{
    host().call(u"GetDescription", std::vector<Value>(7, Value::raw(9)));
    auto first = host().lastError();
    // Reading the error does not clear it; a later successful method resets it to 0 and empty
    // text.
    auto second = host().lastError();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.first, 111);

    CallResult v = host().call(u"GetVersion");
    EXPECT_TRUE(v.ok);
    auto cleared = host().lastError();
    EXPECT_EQ(cleared.first, 0);
    EXPECT_EQ(cleared.second, u"");
}

TEST(Calls, LastErrorTextComesBackAsAnEmptyHostText)
{
    host().call(u"GetVersion");
    // After a successful call the stored error is code 0, returned as the integer result, with its
    // text written to parameter 0 as zero-length host text whose pointer still points at a
    // terminating zero.
    CallResult r = host().call(u"GetLastError", {Value::integer(42)});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(typeOf(r.result), 3);
    EXPECT_EQ(integerOf(r.result), 0);
    EXPECT_EQ(typeOf(r.params[0]), 22);
    EXPECT_EQ(r.params[0].strVal.lenVal, 0u);
    ASSERT_NE(r.params[0].strVal.ptrVal, nullptr);
    EXPECT_EQ(*static_cast<unsigned short*>(r.params[0].strVal.ptrVal), 0);
}

TEST(Calls, TextWithoutAMemoryManagerFailsTheCall)
{
    MemoryManagerGuard guard;
    host().connection.reports.clear();
    component()->setMemManager(nullptr);
    EXPECT_FALSE(host().call(u"GetVersion").ok);
    // The manager is restored before the error is read, because GetLastError needs it to hand out
    // its text.
    component()->setMemManager(&host().memory);
    EXPECT_EQ(host().lastError().first, 111);
    ASSERT_EQ(host().connection.reports.size(), 1u);
    EXPECT_EQ(host().connection.reports[0].description, u"<no memory manager>");
}

TEST(Calls, RefusedHostBlockFailsTheCall)
{
    MemoryManagerGuard guard;
    host().memory.refuse = true;
    Value before = Value::integer(7);
    // The result starts as integer 7, so an unchanged result shows that the call wrote nothing
    // into it.
    CallResult r = host().call(u"GetVersion", {}, before);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(typeOf(r.result), 3) << "the result record is not written";
    EXPECT_EQ(integerOf(r.result), 7);
    // Refusal is lifted before reading the error, since GetLastError takes a host block too; the
    // stored text is then "std::bad_alloc".
    host().memory.refuse = false;
    auto error = host().lastError();
    EXPECT_EQ(error.first, 111);
    EXPECT_EQ(error.second, u"std::bad_alloc");
}
