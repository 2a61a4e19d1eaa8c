// A small host of our own in place of the 1C platform: loads the built
// library, calls its three exports, gives the component object a memory
// manager and a connection that record what the component does, and calls
// methods by name with host value records laid out as the host lays them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "addin/native/ComponentBase.h"

namespace HostStandIn {

using AddIn1C::BaseNativeAPI::_tVariant;
using AddIn1C::BaseNativeAPI::IComponentBase;

// Host texts are 16-bit units; u16string is their most convenient form.
inline const unsigned short* units(const std::u16string& text)
{
    return reinterpret_cast<const unsigned short*>(text.c_str());
}
std::u16string fromUnits(const unsigned short* text);
std::u16string fromUnits(const unsigned short* text, std::size_t count);
std::string toUtf8(const std::u16string& text);
std::u16string fromUtf8(const std::string& text);

// Hands out blocks and keeps every one of them; can be told to refuse.
class MemoryManager : public AddIn1C::BaseNativeAPI::IMemoryManager
{
public:
    virtual ~MemoryManager();
    bool allocate(void** out, unsigned long bytes) override;

    struct Block
    {
        void* address;
        unsigned long bytes;
    };
    std::vector<Block> blocks;
    bool refuse = false;
};

// Records every error report.
class Connection : public AddIn1C::BaseNativeAPI::IHostConnection
{
public:
    bool reportError(long code, const unsigned short* source, const unsigned short* description,
                     long errorCode) override;

    struct Report
    {
        long code;
        std::u16string source;
        std::u16string description;
        long errorCode;
    };
    std::vector<Report> reports;
};

// One host value record, owning the text it points to.
class Value
{
public:
    static Value empty();
    static Value integer(int32_t value);
    static Value real(double value);
    static Value boolean(bool value);
    static Value text(const std::u16string& value);
    static Value utf8(const std::string& value) { return text(fromUtf8(value)); }
    // A record of any type code with the given first bytes of its value area.
    static Value raw(uint16_t typeCode, const std::vector<unsigned char>& bytes = {});

    Value(const Value& other);
    Value& operator=(const Value& other);

    // The record with its text pointer aimed at this value's storage.
    _tVariant record() const;

private:
    Value();
    _tVariant rec;
    std::u16string storage;
    bool ownsText = false;
};

// Readers of a record the component wrote.
uint16_t typeOf(const _tVariant& record);
int32_t integerOf(const _tVariant& record);
bool booleanOf(const _tVariant& record);
double realOf(const _tVariant& record);
std::u16string textOf(const _tVariant& record);
std::string describe(const _tVariant& record); // printable, for people

struct CallResult
{
    bool ok = false;
    long index = -1;
    _tVariant result{};
    std::vector<_tVariant> params;
    std::shared_ptr<std::vector<Value>> arguments; // the storage of params' texts
};

// The loaded library and the one component object it hands out.
class Host
{
public:
    // Loads the library the way the host does and resolves its exports.
    explicit Host(const std::string& libraryPath);
    ~Host();

    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // GetClassObject for the name, then Init and setMemManager with this
    // host's connection and memory manager (unless told not to).
    IComponentBase* create(const std::u16string& className = u"Vardeno", bool initialise = true);

    // Looks the method up by name and calls it as a function. The result
    // record starts as `resultBefore` so tests can see what is written.
    CallResult call(const std::u16string& method, const std::vector<Value>& args = {},
                    const Value& resultBefore = Value::empty());

    // "GetLastError": the code and the text.
    std::pair<int32_t, std::u16string> lastError();

    const unsigned short* (*GetClassNames)() = nullptr;
    long (*GetClassObject)(const unsigned short*, IComponentBase**) = nullptr;
    long (*DestroyObject)(IComponentBase**) = nullptr;

    IComponentBase* object = nullptr;
    MemoryManager memory;
    Connection connection;

private:
    void* library = nullptr;
};

} // namespace HostStandIn
