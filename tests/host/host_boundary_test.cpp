// The host boundary under what a careless or hard-pressed host does: null
// pointers where it should pass records, memory running out in the middle
// of any operation, and "GetLastError" failing. Through the built library,
// loaded the way the host loads it; one component object per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FailingAllocator.h"
#include "common/LoadedLibrary.h"
#include "common/Records.h"
#include "tools/host/HostStandIn.h"

using namespace HostStandIn;
using AddIn1C::BaseNativeAPI::IHostConnection;
using AddIn1C::BaseNativeAPI::IMemoryManager;
using TestSupport::host;
using TestSupport::sameBytes;

namespace {

long methodIndex(const std::u16string& name)
{
    return host().object->FindMethod(units(name));
}

// A stored error the tests can recognise: a number where "SetParameter"
// expects the setting's name.
const std::pair<int32_t, std::u16string> kKnownError{111, u"<bad cast>"};

void storeKnownError()
{
    ASSERT_FALSE(host().call(u"SetParameter", {Value::integer(1), Value::integer(2)}).ok);
    ASSERT_EQ(host().lastError(), kKnownError);
}

// Host records prepared in advance, so that nothing of the stand-in's own
// allocates while an allocation failure is armed.
struct Records
{
    explicit Records(std::size_t count) : params(count, Value::integer(9).record()), result(Value::integer(5).record())
    {
    }
    std::vector<_tVariant> params;
    _tVariant result;
};

// A host memory manager that takes nothing from operator new, so that an
// armed allocation failure always lands in the library, never here.
class PlainMemory : public IMemoryManager
{
public:
    ~PlainMemory() override
    {
        for (std::size_t i = 0; i < count; ++i)
            std::free(blocks[i]);
    }
    bool allocate(void** out, unsigned long bytes) override
    {
        if (count == kMost)
            return false;
        void* block = std::malloc(bytes == 0 ? 1 : bytes);
        if (block == nullptr)
            return false;
        blocks[count++] = block;
        *out = block;
        return true;
    }

private:
    static constexpr std::size_t kMost = 100000;
    void* blocks[kMost] = {};
    std::size_t count = 0;
};

// Runs `operation` with the k-th allocation failing, for k = 1, 2, ... until
// a run no longer reaches allocation k; every run must return normally.
void atEveryAllocation(const char* what, const std::function<void()>& operation)
{
    for (long k = 1; k < 100000; ++k) {
        armAllocationFailure(k);
        bool escaped = false;
        try {
            operation();
        } catch (...) {
            escaped = true;
        }
        const bool fired = disarmAllocationFailure();
        if (escaped) {
            ADD_FAILURE() << what << ": an exception left the library at failing allocation " << k;
            return;
        }
        if (!fired)
            return;
    }
    ADD_FAILURE() << what << ": never finished";
}

} // namespace

TEST(NullPointers, EveryOperationRefusesAndTouchesNothing)
{
    storeKnownError();
    const long options = methodIndex(u"GetOutputOptions"); // 3 arguments, writes two of them
    ASSERT_GE(options, 0);
    Records records(3);
    const Records before = records;
    const std::size_t blocks = host().memory.blocks.size();
    const std::size_t reports = host().connection.reports.size();

    struct Case
    {
        const char* what;
        std::function<long()> call;
        long failure;
    };
    const std::vector<Case> cases = {
        {"GetClassObject with no place for the object",
         [] { return host().GetClassObject(units(u"Vardeno"), nullptr); }, 0},
        {"DestroyObject with no pointer", [] { return host().DestroyObject(nullptr); }, -1},
        {"RegisterExtensionAs with no place for the name",
         [] { return static_cast<long>(host().object->RegisterExtensionAs(nullptr)); }, 0},
        {"GetParamDefValue with no record",
         [&] { return static_cast<long>(host().object->GetParamDefValue(options, 0, nullptr)); }, 0},
        {"CallAsFunc with no result record",
         [&] { return static_cast<long>(host().object->CallAsFunc(options, nullptr, records.params.data(), 3)); },
         0},
        {"CallAsFunc with no argument records",
         [&] { return static_cast<long>(host().object->CallAsFunc(options, &records.result, nullptr, 3)); }, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), c.failure) << c.what;

    for (std::size_t k = 0; k < records.params.size(); ++k)
        EXPECT_TRUE(sameBytes(records.params[k], before.params[k])) << "argument " << k << " was written";
    EXPECT_TRUE(sameBytes(records.result, before.result)) << "the result was written";
    EXPECT_EQ(host().memory.blocks.size(), blocks) << "a host block was taken";
    EXPECT_EQ(host().connection.reports.size(), reports) << "an error was reported";
    EXPECT_EQ(host().lastError(), kKnownError) << "a method ran or an error was stored";
}

// Lookups compare the host's name where it lies, so they answer even when
// no memory is left.
TEST(MemoryExhaustion, LookupsAnswerWithNoMemoryLeft)
{
    ASSERT_EQ(host().object->GetNMethods(), 13); // the table is filled
    struct Case
    {
        const char16_t* name;
        long method;
    };
    const std::vector<Case> cases = {
        {u"GetLastError", 12}, {u"getlasterror", 12}, {u"ПолучитьОшибку", 12},
        {u"StringOutputOnCustomerDisplay", 9}, {u"GetLastErro", -1}, {u"", -1},
    };
    for (const Case& c : cases) {
        const std::u16string name = c.name;
        long method = -2, property = -2;
        armAllocationFailure(1);
        EXPECT_NO_THROW(method = host().object->FindMethod(units(name))) << toUtf8(name);
        EXPECT_NO_THROW(property = host().object->FindProp(units(name))) << toUtf8(name);
        EXPECT_FALSE(disarmAllocationFailure()) << toUtf8(name) << ": the lookup allocated";
        EXPECT_EQ(method, c.method) << toUtf8(name);
        EXPECT_EQ(property, -1) << toUtf8(name);
    }
}

TEST(MemoryExhaustion, NoExceptionLeavesAnyOperationTheHostCalls)
{
    ASSERT_EQ(host().object->GetNMethods(), 13);
    const std::u16string name = u"GetLastError", locale = u"ru_RU";
    Records one(1), three(3), seven(7);
    const long description = methodIndex(u"GetDescription"), parameters = methodIndex(u"GetParameters"),
               outputOptions = methodIndex(u"GetOutputOptions"), lastError = methodIndex(u"GetLastError");
    std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"GetClassNames", [] { host().GetClassNames(); }},
        {"GetClassObject",
         [] {
             IComponentBase* object = nullptr;
             host().GetClassObject(units(u"Vardeno"), &object);
         }},
        {"RegisterExtensionAs",
         [] {
             unsigned short* extension = nullptr;
             host().object->RegisterExtensionAs(&extension);
         }},
        {"GetNMethods", [] { host().object->GetNMethods(); }},
        {"FindMethod", [&] { host().object->FindMethod(units(name)); }},
        {"GetMethodName", [&] { host().object->GetMethodName(lastError, 1); }},
        {"GetNParams", [&] { host().object->GetNParams(lastError); }},
        {"GetParamDefValue", [&] { host().object->GetParamDefValue(lastError, 0, &one.result); }},
        {"GetNProps", [] { host().object->GetNProps(); }},
        {"FindProp", [&] { host().object->FindProp(units(name)); }},
        {"GetPropName", [] { host().object->GetPropName(0, 0); }},
        {"CallAsProc", [&] { host().object->CallAsProc(lastError, one.params.data(), 1); }},
        {"CallAsFunc GetDescription",
         [&] { host().object->CallAsFunc(description, &seven.result, seven.params.data(), 7); }},
        {"CallAsFunc GetParameters",
         [&] { host().object->CallAsFunc(parameters, &one.result, one.params.data(), 1); }},
        {"CallAsFunc GetOutputOptions",
         [&] { host().object->CallAsFunc(outputOptions, &three.result, three.params.data(), 3); }},
        {"CallAsFunc GetLastError", [&] { host().object->CallAsFunc(lastError, &one.result, one.params.data(), 1); }},
        {"SetLocale", [&] { host().object->SetLocale(units(locale)); }},
    };
    auto plain = std::make_unique<PlainMemory>();
    host().object->setMemManager(plain.get());
    for (const auto& operation : operations)
        atEveryAllocation(operation.first, operation.second);
    host().object->setMemManager(&host().memory);
}

// "GetLastError" hands out the stored error; when it cannot (no memory
// manager, the host refuses the block, memory runs out) it fails without
// replacing that error with its own.
TEST(LastError, GetLastErrorNeverChangesTheStoredError)
{
    struct Case
    {
        const char* what;
        std::function<void()> press;
    };
    const std::vector<Case> cases = {
        {"no memory manager", [] { host().object->setMemManager(nullptr); }},
        {"the host refuses the block", [] { host().memory.refuse = true; }},
    };
    const long getLastError = methodIndex(u"GetLastError");
    for (const Case& c : cases) {
        storeKnownError();
        const std::size_t reports = host().connection.reports.size();
        c.press();
        Records records(1);
        EXPECT_FALSE(host().object->CallAsFunc(getLastError, &records.result, records.params.data(), 1)) << c.what;
        host().memory.refuse = false;
        host().object->setMemManager(&host().memory);
        EXPECT_EQ(host().lastError(), kKnownError) << c.what;
        EXPECT_EQ(host().connection.reports.size(), reports) << c.what;
    }

    storeKnownError();
    Records records(1);
    atEveryAllocation("GetLastError", [&] {
        host().object->CallAsFunc(getLastError, &records.result, records.params.data(), 1);
    });
    EXPECT_EQ(host().lastError(), kKnownError) << "memory running out";
}
