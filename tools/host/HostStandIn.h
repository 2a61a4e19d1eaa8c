// A small host of our own in place of the 1C platform: loads the built
// library, calls its three exports, gives the component object a memory
// manager and a connection that record what the component does, and calls
// methods by name with host value records laid out as the host lays them.
//
// Nothing here comes from the library's own declarations of the host
// interface: the record, the interface tables and the host's objects are
// laid out below from the host's side, so a layout fault in the library
// shows up as a failing call instead of being shared by both ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace HostStandIn {

// The host's binary contract on this platform.
namespace Layout {
#if defined(_WIN32)
using Long = int32_t;  // the host's long
using ULong = uint32_t;
constexpr std::size_t recordSize = 48;
constexpr std::size_t typeCodeOffset = 44;
// The Windows host is built with the platform's own compiler, which gives a
// virtual destructor one entry of an interface's table.
constexpr std::size_t destructorEntries = 1;
#else
using Long = int64_t;
using ULong = uint64_t;
constexpr std::size_t recordSize = 64;
constexpr std::size_t typeCodeOffset = 60;
// GCC, which builds the Linux host, gives a virtual destructor two entries
// (the complete-object and the deleting destructor).
constexpr std::size_t destructorEntries = 2;
#endif
constexpr std::size_t textLengthOffset = 8;

// The component object is three interfaces in one; each begins with the
// pointer to its table, at these offsets from the object's address.
enum Interface : std::size_t {
    initDone = 0,
    languageExtender = sizeof(void*),
    locale = 2 * sizeof(void*),
};

// Positions of the operations in each table, counted after the
// destructor's entries.
enum InitDoneOperation : std::size_t { Init, setMemManager, GetInfo, Done };
enum LanguageExtenderOperation : std::size_t {
    RegisterExtensionAs,
    GetNProps,
    FindProp,
    GetPropName,
    GetPropVal,
    SetPropVal,
    IsPropReadable,
    IsPropWritable,
    GetNMethods,
    FindMethod,
    GetMethodName,
    GetNParams,
    GetParamDefValue,
    HasRetVal,
    CallAsProc,
    CallAsFunc,
};
enum LocaleOperation : std::size_t { SetLocale };
} // namespace Layout

using Layout::Long;
using Layout::ULong;

// Calls into the library go through the host's own declarations of the
// called functions' types, which clang's function-type check compares by
// C++ type identity with the library's; no host shares those.
#if defined(__clang__)
#define HOST_STAND_IN_FOREIGN_CALL __attribute__((no_sanitize("function")))
#else
#define HOST_STAND_IN_FOREIGN_CALL
#endif

// The host value record: the value at offset 0 (a text as its pointer at 0
// and its length in 16-bit units at 8), the 16-bit type code after the
// value area.
struct Record
{
    union {
        int32_t lVal;
        double dblVal;
        struct {
            void* ptrVal;
            uint32_t lenVal;
        } strVal;
        unsigned char raw[16];
    };
    unsigned char rest[Layout::typeCodeOffset - 16];
    uint16_t vt;

    // A record of the same size from another declaration (the library's,
    // in tests that call its code directly) takes the same bytes.
    template <typename Other,
              typename = std::enable_if_t<std::is_class<Other>::value && !std::is_same<Other, Record>::value &&
                                          std::is_trivially_copyable<Other>::value &&
                                          sizeof(Other) == Layout::recordSize>>
    operator Other() const
    {
        Other other;
        std::memcpy(static_cast<void*>(&other), this, sizeof(other));
        return other;
    }
};
static_assert(sizeof(Record) == Layout::recordSize, "host value record size");
static_assert(offsetof(Record, vt) == Layout::typeCodeOffset, "type code offset");
static_assert(offsetof(Record, strVal.lenVal) == Layout::textLengthOffset, "text length offset");
// The name the host's declarations give it.
using _tVariant = Record;

// Host texts are 16-bit units; u16string is their most convenient form.
inline const unsigned short* units(const std::u16string& text)
{
    return reinterpret_cast<const unsigned short*>(text.c_str());
}
std::u16string fromUnits(const unsigned short* text);
std::u16string fromUnits(const unsigned short* text, std::size_t count);
std::string toUtf8(const std::u16string& text);
std::u16string fromUtf8(const std::string& text);

// The host's objects handed to the component. Each is laid out as the
// host's compiler lays an object with virtual operations: its first word
// points at a table of entries (the destructor's, then the operations),
// each entry taking the object as its first argument. In front of the
// table lie the two words the Linux compiler places there (offset to the
// object's top, type information), which the sanitized build reads to see
// what kind of object the component calls into.
using Entry = void (*)();

// Hands out blocks and keeps every one of them; can be told to refuse.
class MemoryManager
{
public:
    MemoryManager();
    ~MemoryManager();
    MemoryManager(const MemoryManager&) = delete;
    MemoryManager& operator=(const MemoryManager&) = delete;

    const Entry* const table; // first: where the component looks for its table

    struct Block
    {
        void* address;
        ULong bytes;
    };
    std::vector<Block> blocks;
    bool refuse = false;
    // Calls of the destructor's entries: the component must never make one.
    int destructorCalls = 0;
};

// Records every error report.
class Connection
{
public:
    Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const Entry* const table; // first: where the component looks for its table

    struct Report
    {
        Long code;
        std::u16string source;
        std::u16string description;
        Long errorCode;
    };
    std::vector<Report> reports;
    int destructorCalls = 0;
};

// The component object as the host sees it: three table pointers. Its
// member functions bear the names of the host interface's operations and
// call the entry at the host's position in the right table.
class Component
{
public:
    bool Init(void* connection) { return call<bool>(Layout::initDone, Layout::Init, connection); }
    bool setMemManager(void* memory) { return call<bool>(Layout::initDone, Layout::setMemManager, memory); }
    Long GetInfo() { return call<Long>(Layout::initDone, Layout::GetInfo); }
    void Done() { call<void>(Layout::initDone, Layout::Done); }

    bool RegisterExtensionAs(unsigned short** name)
    {
        return call<bool>(Layout::languageExtender, Layout::RegisterExtensionAs, name);
    }
    Long GetNProps() { return call<Long>(Layout::languageExtender, Layout::GetNProps); }
    Long FindProp(const unsigned short* name) { return call<Long>(Layout::languageExtender, Layout::FindProp, name); }
    const unsigned short* GetPropName(Long index, Long alias)
    {
        return call<const unsigned short*>(Layout::languageExtender, Layout::GetPropName, index, alias);
    }
    bool GetPropVal(Long index, Record* value)
    {
        return call<bool>(Layout::languageExtender, Layout::GetPropVal, index, value);
    }
    bool SetPropVal(Long index, Record* value)
    {
        return call<bool>(Layout::languageExtender, Layout::SetPropVal, index, value);
    }
    bool IsPropReadable(Long index) { return call<bool>(Layout::languageExtender, Layout::IsPropReadable, index); }
    bool IsPropWritable(Long index) { return call<bool>(Layout::languageExtender, Layout::IsPropWritable, index); }
    Long GetNMethods() { return call<Long>(Layout::languageExtender, Layout::GetNMethods); }
    Long FindMethod(const unsigned short* name)
    {
        return call<Long>(Layout::languageExtender, Layout::FindMethod, name);
    }
    const unsigned short* GetMethodName(Long index, Long alias)
    {
        return call<const unsigned short*>(Layout::languageExtender, Layout::GetMethodName, index, alias);
    }
    Long GetNParams(Long index) { return call<Long>(Layout::languageExtender, Layout::GetNParams, index); }
    bool GetParamDefValue(Long index, Long param, Record* value)
    {
        return call<bool>(Layout::languageExtender, Layout::GetParamDefValue, index, param, value);
    }
    bool HasRetVal(Long index) { return call<bool>(Layout::languageExtender, Layout::HasRetVal, index); }
    bool CallAsProc(Long index, Record* params, Long count)
    {
        return call<bool>(Layout::languageExtender, Layout::CallAsProc, index, params, count);
    }
    bool CallAsFunc(Long index, Record* result, Record* params, Long count)
    {
        return call<bool>(Layout::languageExtender, Layout::CallAsFunc, index, result, params, count);
    }

    void SetLocale(const unsigned short* locale) { call<void>(Layout::locale, Layout::SetLocale, locale); }

    // The entry at `position` (counted from the table's start, the
    // destructor's entries included) of one interface's table, called with
    // the interface's address and `args`: for probing the layout itself.
    template <typename Result, typename... Args>
    HOST_STAND_IN_FOREIGN_CALL Result callEntry(Layout::Interface part, std::size_t position, Args... args)
    {
        void* self = reinterpret_cast<unsigned char*>(this) + part;
        void* const* table = *static_cast<void* const* const*>(self);
        using Entry = Result (*)(void*, Args...);
        return reinterpret_cast<Entry>(table[position])(self, args...);
    }

private:
    Component() = delete;
    template <typename Result, typename... Args>
    Result call(Layout::Interface part, std::size_t operation, Args... args)
    {
        return callEntry<Result>(part, Layout::destructorEntries + operation, args...);
    }
};
// The name the host's declarations give it.
using IComponentBase = Component;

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
    Record record() const;

private:
    Value();
    Record rec;
    std::u16string storage;
    bool ownsText = false;
};

// Readers of a record the component wrote: they take the bytes where the
// host reads them, from this stand-in's records or any record of the host's
// size.
template <typename R>
using IfRecord = std::enable_if_t<sizeof(R) == Layout::recordSize && std::is_trivially_copyable<R>::value>;

namespace Bytes {
template <typename T>
T at(const void* record, std::size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof(value));
    return value;
}
std::u16string textAt(const void* record);
std::string describe(const void* record);
} // namespace Bytes

template <typename R, typename = IfRecord<R>>
uint16_t typeOf(const R& record)
{
    return Bytes::at<uint16_t>(&record, Layout::typeCodeOffset);
}
template <typename R, typename = IfRecord<R>>
int32_t integerOf(const R& record)
{
    return Bytes::at<int32_t>(&record, 0);
}
template <typename R, typename = IfRecord<R>>
bool booleanOf(const R& record)
{
    return Bytes::at<unsigned char>(&record, 0) != 0;
}
template <typename R, typename = IfRecord<R>>
double realOf(const R& record)
{
    return Bytes::at<double>(&record, 0);
}
// The text of a type-22 record; empty for any other type or a null pointer.
template <typename R, typename = IfRecord<R>>
std::u16string textOf(const R& record)
{
    return Bytes::textAt(&record);
}
// Printable, for people.
template <typename R, typename = IfRecord<R>>
std::string describe(const R& record)
{
    return Bytes::describe(&record);
}

// One export of the library, called with the type the host declares.
template <typename Signature>
class Export;
template <typename Result, typename... Args>
class Export<Result(Args...)>
{
public:
    HOST_STAND_IN_FOREIGN_CALL Result operator()(Args... args) const { return function(args...); }
    Result (*function)(Args...) = nullptr;
};

struct CallResult
{
    bool ok = false;
    long index = -1;
    Record result{};
    std::vector<Record> params;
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
    Component* create(const std::u16string& className = u"Vardeno", bool initialise = true);

    // Looks the method up by name and calls it as a function. The result
    // record starts as `resultBefore` so tests can see what is written.
    CallResult call(const std::u16string& method, const std::vector<Value>& args = {},
                    const Value& resultBefore = Value::empty());

    // "GetLastError": the code and the text.
    std::pair<int32_t, std::u16string> lastError();

    Export<const unsigned short*()> GetClassNames;
    Export<Long(const unsigned short*, Component**)> GetClassObject;
    Export<Long(Component**)> DestroyObject;

    Component* object = nullptr;
    MemoryManager memory;
    Connection connection;

private:
    void* library = nullptr;
};

} // namespace HostStandIn
