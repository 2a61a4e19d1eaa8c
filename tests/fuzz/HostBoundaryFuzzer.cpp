// The host boundary: sequences of every operation the host calls (the
// three exports and every slot of the component's interfaces), with host
// value records of every type code and any length (texts unterminated, in
// blocks of exactly their size), null pointers where the host could pass
// them, a memory manager that grants, refuses and lies by a script, a
// connection that calls back into the component while it reports, and
// allocations of the process that fail on demand.
//
// Invariants:
// - no exception leaves an operation;
// - a refused call (unknown index, wrong argument count, a null pointer
//   where the host passes one, a property operation, CallAsProc, a failed
//   lookup) gives its failure value and writes nothing;
// - FindMethod finds each method by either name, ASCII letters in any case,
//   also while every allocation fails;
// - a failing "GetLastError" (no memory manager, its block refused) leaves
//   the stored error as it was;
// - a record the component writes holds a value it writes (code 0, 3, 5, 11
//   or 22), and every text written back lies in a block the host granted,
//   fits it with its terminating zero; a block handed over with a refusal
//   is never written nor kept;
// - the counts, names and results the host reads are the component's.
//
// The driver's port is chosen from a few safe ones (none, a path that does
// not exist, the display emulator), and models above 1 are taken as 1, so
// that no input reaches a device it should not and none waits long.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "addin/native/ComponentBase.h"
#include "support/DebugLogger.h"
#include "tests/fuzz/FuzzHost.h"
#include "tests/fuzz/FuzzSupport.h"

using AddIn1C::BaseNativeAPI::_tVariant;
using AddIn1C::BaseNativeAPI::IComponentBase;
using FuzzHost::checkWritten;
using FuzzHost::Grant;
using FuzzHost::integerRecord;
using FuzzHost::sameRecord;
using FuzzHost::textRecord;
using FuzzHost::toU16;
using FuzzSupport::check;

// Allocations of the whole process fail on demand: the allocation number
// `failCountdown` (from 1) throws std::bad_alloc, and so does every later
// one while `failAll` is set.
namespace {
long failCountdown = 0;
bool failAll = false;
long armedCountdown = 0; // what the next component call starts with

// Around one call into the component: its allocations fail as armed.
class Armed
{
public:
    Armed() { failCountdown = armedCountdown; }
    ~Armed() { failCountdown = 0; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

void* allocate(std::size_t size)
{
    if (failCountdown > 0 && (--failCountdown == 0 || failAll)) {
        failCountdown = failAll ? 1 : 0;
        throw std::bad_alloc();
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

// Blocks of the runtime's own operator new may come back through the
// operator delete above, which frees them the plain way: not a mismatch.
extern "C" const char* __asan_default_options()
{
    return "alloc_dealloc_mismatch=0";
}

namespace {

const long kParamCounts[] = {0, 7, 1, 2, 1, 1, 2, 1, 1, 2, 1, 3, 1};
const long kMethods = sizeof(kParamCounts) / sizeof(kParamCounts[0]);
// Names the host looks up, and the methods they find (-1: none).
const struct
{
    const char16_t* name;
    long index;
} kMethodNames[] = {
    {u"GetVersion", 0}, {u"GetDescription", 1}, {u"GetParameters", 2}, {u"SetParameter", 3}, {u"Open", 4},
    {u"Close", 5}, {u"DeviceTest", 6}, {u"GetAdditionalActions", 7}, {u"DoAdditionalAction", 8},
    {u"StringOutputOnCustomerDisplay", 9}, {u"ClearCustomerDisplay", 10}, {u"GetOutputOptions", 11},
    {u"GetLastError", 12}, {u"ПолучитьОшибку", 12}, {u"getlasterror", 12}, {u"Подключить", 4},
    {u"ВывестиСтрокуНаДисплейПокупателя", 9}, {u"GetLastErro", -1}, {u"GetLastErrorX", -1}, {u"", -1},
};

IComponentBase* driver = nullptr;
int32_t standingDevice = 0; // open on the emulator across inputs; 0 when none
FuzzHost::Memory* memory = nullptr;
FuzzHost::Connection* connection = nullptr;
std::u16string safePorts[3];

// A host value record and the text it may point to.
struct Records
{
    std::vector<_tVariant> records;
    std::vector<std::unique_ptr<unsigned short[]>> texts;
};

std::u16string units(FuzzedDataProvider& in, std::size_t max)
{
    std::u16string text;
    const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, max);
    for (std::size_t i = 0; i < length && in.remaining_bytes() > 0; ++i)
        text += static_cast<char16_t>(in.ConsumeIntegral<uint16_t>());
    return text;
}

// A name the host passes to a lookup: zero-terminated. `index` is the
// method it must find, or -2 for a random name.
std::u16string name(FuzzedDataProvider& in, long& index)
{
    const uint8_t choice = in.ConsumeIntegral<uint8_t>();
    if (choice < 128) {
        const auto& known = kMethodNames[choice % (sizeof(kMethodNames) / sizeof(kMethodNames[0]))];
        index = known.index;
        return known.name;
    }
    index = -2;
    std::u16string text = units(in, 40);
    return text.substr(0, text.find(u'\0'));
}

std::u16string name(FuzzedDataProvider& in)
{
    long index = 0;
    return name(in, index);
}

_tVariant record(FuzzedDataProvider& in, Records& owner)
{
    static const uint16_t codes[] = {0, 2, 3, 4, 5, 10, 11, 14, 22, 22, 22, 22, 8, 23, 1, 12};
    _tVariant r;
    std::memset(&r, in.ConsumeIntegral<uint8_t>(), sizeof r);
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    r.vt = kind < 224 ? codes[kind % 16] : in.ConsumeIntegral<uint16_t>();
    const std::vector<uint8_t> value = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 16));
    if (!value.empty())
        std::memcpy(r.raw, value.data(), value.size());
    if (r.vt == AddIn1C::BaseNativeAPI::VTYPE_PWSTR) {
        const uint8_t mode = in.ConsumeIntegral<uint8_t>();
        static const char16_t* const words[] = {u"COMPort", u"Model", u"BaudRate", u"Line 1\nLine 2",
                                                u"Итого: 100 ₽\n\x0c\x1b@", u"COMPort\0x"};
        if (mode < 16) {
            r.strVal.ptrVal = nullptr;
            r.strVal.lenVal = mode < 8 ? 0 : in.ConsumeIntegral<uint32_t>() | 1;
        } else {
            // Exactly the text's units, no terminating zero after them.
            const std::u16string text =
                mode < 64 ? std::u16string(words[mode % 6], mode % 6 == 5 ? 9 : std::char_traits<char16_t>::length(words[mode % 6]))
                          : units(in, 48);
            std::unique_ptr<unsigned short[]> block(new unsigned short[text.size() == 0 ? 1 : text.size()]);
            if (!text.empty())
                std::memcpy(block.get(), text.data(), text.size() * 2);
            r.strVal.ptrVal = block.get();
            r.strVal.lenVal = static_cast<uint32_t>(text.size());
            owner.texts.push_back(std::move(block));
        }
    }
    return r;
}

bool isText(const _tVariant& r, const std::u16string& text)
{
    if (r.vt != AddIn1C::BaseNativeAPI::VTYPE_PWSTR || r.strVal.ptrVal == nullptr)
        return false;
    const unsigned short* u = static_cast<const unsigned short*>(r.strVal.ptrVal);
    std::u16string got;
    for (uint32_t i = 0; i < r.strVal.lenVal && u[i] != 0; ++i)
        got += static_cast<char16_t>(u[i]);
    return got == text;
}

// Settings the driver may reach only in their safe forms.
void keepSettingsSafe(std::vector<_tVariant>& params, uint8_t choice)
{
    if (isText(params[0], u"COMPort") && params[1].vt == AddIn1C::BaseNativeAPI::VTYPE_PWSTR) {
        params[1] = textRecord(safePorts[choice % 3]);
    }
    const uint16_t vt = params[1].vt;
    if (isText(params[0], u"Model") && (vt == 2 || vt == 3 || vt == 14) && params[1].lVal > 1)
        params[1].lVal = 1;
}

void checkNoRefusedBlockKept(const _tVariant& r, const std::string& where)
{
    check(!(r.vt == AddIn1C::BaseNativeAPI::VTYPE_PWSTR && memory->isRefusedBlock(r.strVal.ptrVal)),
          where + ": keeps a block the host refused");
}

struct Call
{
    bool ok = false;
    std::vector<_tVariant> params;
    _tVariant result{};
};

// One CallAsFunc as the host makes it, with every check of its records.
Call callAsFunc(long index, long count, std::vector<_tVariant> params, const _tVariant& resultBefore, bool nullArray,
                bool nullResult, const std::string& where)
{
    Call call;
    call.params = params;
    call.result = resultBefore;
    try {
        Armed armed;
        call.ok = driver->CallAsFunc(index, nullResult ? nullptr : &call.result,
                                     nullArray ? nullptr : call.params.data(), count);
    } catch (...) {
        FuzzSupport::fail(where + ": an exception left CallAsFunc");
    }
    const bool shapeRefused = index < 0 || index >= kMethods || count != kParamCounts[index];
    if (shapeRefused || nullResult || (nullArray && count > 0))
        check(!call.ok, where + ": a call the component must refuse succeeded");
    check(call.ok || sameRecord(call.result, resultBefore), where + ": a failed call wrote its result");
    for (std::size_t k = 0; k < params.size(); ++k) {
        if (shapeRefused)
            check(sameRecord(call.params[k], params[k]), where + ": a refused call wrote an argument");
        else if (!sameRecord(call.params[k], params[k]))
            checkWritten(call.params[k], *memory, where + " argument " + std::to_string(k));
        checkNoRefusedBlockKept(call.params[k], where);
    }
    if (!sameRecord(call.result, resultBefore))
        checkWritten(call.result, *memory, where + " result");
    checkNoRefusedBlockKept(call.result, where);
    memory->checkRefusedUntouched();
    return call;
}

// "GetLastError" with a working memory manager: the code and the text.
std::pair<int32_t, std::u16string> lastError()
{
    std::vector<Grant> saved;
    std::swap(saved, memory->script);
    _tVariant none{};
    Call call = callAsFunc(12, 1, {none}, none, false, false, "GetLastError");
    std::swap(saved, memory->script);
    check(call.ok && call.result.vt == AddIn1C::BaseNativeAPI::VTYPE_I4, "GetLastError failed with a working host");
    return {call.result.lVal, FuzzHost::writtenText(call.params[0], *memory, "GetLastError text")};
}

void setSetting(const char16_t* name, const _tVariant& value)
{
    const std::u16string text = name;
    _tVariant result{};
    Call call = callAsFunc(3, 2, {textRecord(text), value}, result, false, false, "reset SetParameter");
    check(call.ok, "the settings cannot be reset");
}

// Every input starts from the same settings: model 0 at 115200 bit/s, on
// no port or on the emulator.
void resetDriver(bool onEmulator)
{
    driver->Init(connection);
    driver->setMemManager(memory);
    setSetting(u"Model", integerRecord(0));
    setSetting(u"BaudRate", integerRecord(0));
    if (standingDevice == 0) {
        setSetting(u"COMPort", textRecord(safePorts[2]));
        _tVariant id{};
        // A busy machine can make the emulator miss its moment: then this
        // input simply has no standing device.
        Call call = callAsFunc(4, 1, {id}, id, false, false, "standing Open");
        if (call.ok && call.result.raw[0] == 1)
            standingDevice = call.params[0].lVal;
    }
    setSetting(u"COMPort", textRecord(safePorts[onEmulator ? 2 : 0]));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    DebugLoggerNameSpace::DebugLogger::initToFile("/dev/null");
    const char* const arguments[] = {VARDENO_DISPLAY_EMULATOR_PATH, "--protocol", "framed", "--speed", "115200",
                                     nullptr};
    safePorts[0] = u"";
    safePorts[1] = u"/nonexistent/vardeno-fuzz";
    safePorts[2] = toU16(FuzzSupport::startEmulator(VARDENO_DISPLAY_EMULATOR_PATH, arguments));
    memory = new FuzzHost::Memory();
    connection = new FuzzHost::Connection();
    const std::u16string className = u"Vardeno";
    if (GetClassObject(reinterpret_cast<const unsigned short*>(className.c_str()), &driver) != 1 || !driver)
        FuzzSupport::fail("no driver object");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    FuzzHost::allocationFailures = &failCountdown;
    resetDriver(in.ConsumeBool());
    connection->reports.clear();
    // The memory manager's script for this input.
    const std::vector<uint8_t> script = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 6));
    for (uint8_t s : script)
        memory->script.push_back(s < 160 ? Grant::block : static_cast<Grant>(1 + s % 3));
    const bool reenter = in.ConsumeBool();
    connection->reenter = reenter ? [] {
        driver->GetNMethods();
        const std::u16string lookup = u"GetLastError";
        driver->FindMethod(reinterpret_cast<const unsigned short*>(lookup.c_str()));
        _tVariant text{};
        callAsFunc(12, 1, {text}, text, false, false, "GetLastError inside a report");
    } : std::function<void()>();

    std::vector<int32_t> opened;
    for (int step = 0; step < 24 && in.remaining_bytes() > 0; ++step) {
        const uint8_t op = in.ConsumeIntegral<uint8_t>() % 26;
        const uint8_t failures = in.ConsumeIntegral<uint8_t>();
        failAll = (failures & 0x10) != 0;
        armedCountdown = (failures & 0xE0) == 0xE0 ? (failures & 0x0F) + 1 : 0;
        const std::string where = "operation " + std::to_string(op);
        Records owner;
        try {
            switch (op) {
            case 0: {
                const unsigned short* names = nullptr;
                {
                    Armed armed;
                    names = GetClassNames();
                }
                check(names != nullptr, "GetClassNames gave null");
                std::u16string got;
                for (const unsigned short* p = names; *p != 0 && got.size() < 64; ++p)
                    got += static_cast<char16_t>(*p);
                check(got == u"Vardeno" || got.empty(), "GetClassNames gave another list");
                break;
            }
            case 1: {
                const uint8_t how = in.ConsumeIntegral<uint8_t>();
                std::u16string nameText = how & 1 ? u"Vardeno" : name(in);
                IComponentBase* slot = how & 2 ? driver : nullptr;
                IComponentBase* before = slot;
                const bool nullName = (how & 0x0C) == 0x0C;
                const bool nullSlot = (how & 0x30) == 0x30;
                long r = 0;
                {
                    Armed armed;
                    r = GetClassObject(nullName ? nullptr : reinterpret_cast<const unsigned short*>(nameText.c_str()),
                                       nullSlot ? nullptr : &slot);
                }
                check(r == 0 || r == 1, "GetClassObject result");
                if (r == 0 || nullSlot)
                    check(slot == before, "a refused GetClassObject wrote the object");
                else
                    check(slot == (nameText == u"Vardeno" ? driver : nullptr), "GetClassObject gave another object");
                check(!(nullName || nullSlot || before != nullptr) || r == 0, "GetClassObject accepted a bad call");
                break;
            }
            case 2: {
                const uint8_t how = in.ConsumeIntegral<uint8_t>();
                IComponentBase* slot = how & 1 ? driver : nullptr;
                const bool nullSlot = (how & 6) == 6;
                const long r = DestroyObject(nullSlot ? nullptr : &slot);
                if (nullSlot || !(how & 1))
                    check(r == -1 && slot == (how & 1 ? driver : nullptr), "DestroyObject of nothing");
                else
                    check(r == 0 && slot == nullptr, "DestroyObject did not clear the pointer");
                break;
            }
            case 3:
                driver->Init(in.ConsumeBool() ? connection : nullptr);
                break;
            case 4:
                driver->setMemManager(in.ConsumeBool() ? memory : nullptr);
                break;
            case 5:
                check(driver->GetInfo() == 2000, "GetInfo");
                driver->Done();
                break;
            case 6: {
                const bool nullSlot = in.ConsumeBool();
                unsigned short garbage[1] = {0x5A5A};
                unsigned short* slot = garbage;
                bool r = false;
                {
                    Armed armed;
                    r = driver->RegisterExtensionAs(nullSlot ? nullptr : &slot);
                }
                if (!r || nullSlot) {
                    check(!r && slot == garbage, "a refused RegisterExtensionAs wrote the name");
                } else {
                    _tVariant view{};
                    view.vt = AddIn1C::BaseNativeAPI::VTYPE_PWSTR;
                    view.strVal.ptrVal = slot;
                    view.strVal.lenVal = 7;
                    check(FuzzHost::writtenText(view, *memory, "RegisterExtensionAs") == u"Vardeno",
                          "RegisterExtensionAs gave another name");
                }
                break;
            }
            case 7:
                check(driver->GetNProps() == 0, "GetNProps");
                check(driver->GetNMethods() == kMethods, "GetNMethods");
                break;
            case 8: {
                const std::u16string text = name(in);
                long found = 0;
                {
                    Armed armed;
                    found = driver->FindProp(reinterpret_cast<const unsigned short*>(text.c_str()));
                }
                check(found == -1, "FindProp");
                check(driver->FindProp(nullptr) == -1, "FindProp of null");
                break;
            }
            case 9: {
                const long index = in.ConsumeIntegral<int8_t>();
                check(driver->GetPropName(index, in.ConsumeIntegral<int8_t>()) == nullptr, "GetPropName");
                check(!driver->IsPropReadable(index) && !driver->IsPropWritable(index), "property flags");
                break;
            }
            case 10:
            case 11: {
                _tVariant r = record(in, owner);
                const _tVariant before = r;
                const long index = in.ConsumeIntegral<int8_t>();
                const bool ok = op == 10 ? driver->GetPropVal(index, &r) : driver->SetPropVal(index, &r);
                check(!ok && sameRecord(r, before), "a property operation wrote or succeeded");
                break;
            }
            case 12:
            case 13: {
                const long index = in.ConsumeIntegralInRange<int>(-2, 14);
                const long alias = in.ConsumeIntegral<int8_t>();
                const unsigned short* got = nullptr;
                {
                    Armed armed;
                    got = driver->GetMethodName(index, alias);
                }
                if (got != nullptr) {
                    check(index >= 0 && index < kMethods, "a name for a method that does not exist");
                    const unsigned long block = memory->grantedSize(got);
                    check(block != 0, "a method name outside every granted block");
                    std::size_t length = 0;
                    while (length * 2 + 2 <= block && got[length] != 0)
                        ++length;
                    check(length * 2 + 2 <= block, "a method name longer than its block");
                    check(driver->FindMethod(got) == index, "a method name that does not find its method");
                }
                const long params = driver->GetNParams(index);
                check(params == (index >= 0 && index < kMethods ? kParamCounts[index] : 0), "GetNParams");
                check(driver->HasRetVal(index), "HasRetVal");
                break;
            }
            case 14: {
                long index = 0;
                const std::u16string text = name(in, index);
                long found = 0;
                {
                    Armed armed;
                    found = driver->FindMethod(reinterpret_cast<const unsigned short*>(text.c_str()));
                }
                check(found >= -1 && found < kMethods, "FindMethod out of the table");
                check(index == -2 || found == index, "FindMethod found " + std::to_string(found) + " instead of " +
                                                         std::to_string(index));
                check(driver->FindMethod(nullptr) == -1, "FindMethod of null");
                break;
            }
            case 15: {
                const long index = in.ConsumeIntegralInRange<int>(-2, 14);
                const long param = in.ConsumeIntegralInRange<int>(-2, 8);
                const bool nullRecord = in.ConsumeBool();
                _tVariant r = record(in, owner);
                const _tVariant before = r;
                const bool ok = driver->GetParamDefValue(index, param, nullRecord ? nullptr : &r);
                if (!ok || nullRecord) {
                    check(!ok && sameRecord(r, before), "a refused GetParamDefValue wrote");
                } else {
                    _tVariant onlyType = before;
                    onlyType.vt = r.vt;
                    check(sameRecord(r, onlyType) && (r.vt == 0 || r.vt == 10), "GetParamDefValue wrote a value");
                }
                break;
            }
            case 16: {
                const long index = in.ConsumeIntegralInRange<int>(-1, 13);
                const long count = in.ConsumeIntegralInRange<int>(0, 3);
                std::vector<_tVariant> params;
                for (long k = 0; k < count; ++k)
                    params.push_back(record(in, owner));
                const std::vector<_tVariant> before = params;
                check(!driver->CallAsProc(index, params.data(), count), "CallAsProc succeeded");
                for (long k = 0; k < count; ++k)
                    check(sameRecord(params[k], before[k]), "CallAsProc wrote an argument");
                break;
            }
            case 17: {
                const std::u16string text = units(in, 8) + u'\0';
                const bool nullLocale = in.ConsumeBool();
                Armed armed;
                driver->SetLocale(nullLocale ? nullptr : reinterpret_cast<const unsigned short*>(text.c_str()));
                break;
            }
            case 18: {
                // "GetLastError" clears nothing and, failing itself, changes nothing.
                armedCountdown = 0;
                driver->setMemManager(memory);
                const auto first = lastError();
                check(lastError() == first, "two GetLastError calls differ");
                _tVariant none{};
                if (in.ConsumeBool()) {
                    driver->setMemManager(nullptr);
                    callAsFunc(12, 1, {none}, none, false, false, "GetLastError without a memory manager");
                    driver->setMemManager(memory);
                } else {
                    std::vector<Grant> refuse{Grant::refuse};
                    std::swap(refuse, memory->script);
                    callAsFunc(12, 1, {none}, none, false, false, "GetLastError refused its text");
                    std::swap(refuse, memory->script);
                }
                check(lastError() == first, "a failing GetLastError changed the stored error");
                break;
            }
            default: {
                // CallAsFunc, mostly of real methods with their argument counts.
                const uint8_t pick = in.ConsumeIntegral<uint8_t>();
                // The device methods come up more often, so that a run soon has a
                // device open and writes to it.
                static const long deviceMethods[] = {4, 9, 9, 10, 5, 6};
                long index = pick < 96    ? deviceMethods[pick % 6]
                             : pick < 240 ? pick % (kMethods + 1)
                                          : static_cast<int8_t>(in.ConsumeIntegral<uint8_t>());
                const uint8_t shape = in.ConsumeIntegral<uint8_t>();
                long count = index >= 0 && index < kMethods && shape < 224 ? kParamCounts[index] : shape % 9 - 1;
                std::vector<_tVariant> params;
                for (long k = 0; k < count; ++k)
                    params.push_back(record(in, owner));
                if (index == 3 && count == 2)
                    keepSettingsSafe(params, in.ConsumeIntegral<uint8_t>());
                // Open devices, by their identifiers: the one that stays open
                // across inputs, or the last this input opened.
                if ((index == 5 || index == 9 || index == 10) && count >= 1) {
                    const uint8_t which = in.ConsumeIntegral<uint8_t>();
                    const bool standing = index != 5 && standingDevice != 0 && (opened.empty() || which % 2 == 0);
                    if (which < 192 && (standing || !opened.empty())) {
                        params[0].vt = AddIn1C::BaseNativeAPI::VTYPE_I4;
                        params[0].lVal = standing ? standingDevice : opened.back();
                    }
                }
                const bool nullArray = (shape & 0x30) == 0x30;
                const bool nullResult = (shape & 0x0C) == 0x0C;
                const _tVariant result = record(in, owner);
                Call call = callAsFunc(index, count, params, result, nullArray, nullResult, where);
                if (index == 4 && call.ok && call.params[0].vt == AddIn1C::BaseNativeAPI::VTYPE_I4)
                    opened.push_back(call.params[0].lVal);
                if (index == 5 && call.ok && call.result.raw[0] == 1 && params[0].lVal == standingDevice &&
                    (params[0].vt == 2 || params[0].vt == 3 || params[0].vt == 14))
                    standingDevice = 0; // closed by the input: opened again for the next one
                break;
            }
            }
        } catch (...) {
            FuzzSupport::fail(where + ": an exception left the component");
        }
        armedCountdown = 0;
        failAll = false;
    }

    // Close what this input opened, so the next input starts alike.
    memory->script.clear();
    for (int32_t id : opened) {
        _tVariant r{};
        r.vt = AddIn1C::BaseNativeAPI::VTYPE_I4;
        r.lVal = id;
        _tVariant result{};
        callAsFunc(5, 1, {r}, result, false, false, "Close");
    }
    connection->reenter = nullptr;
    memory->release();
    return 0;
}
