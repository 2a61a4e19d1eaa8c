/*
 * Loads a component library, hands it a fake memory manager and a fake connection, and calls its
 * methods with argument records built from Value objects. The two fake objects carry virtual
 * tables built by hand in the layout the host's compiler uses, because the component calls them
 * through its own interface declarations. Host loads the library and resolves three exports.
 * create must run before call; it makes the object once and then calls Init and setMemManager.
 * call looks up the method index, builds records whose text pointers aim into copies that the
 * result keeps, and invokes CallAsFunc. The Bytes helpers read raw records through layout offsets,
 * and the UTF-8 helpers convert texts for messages and output.
 */
#include "tools/host/HostStandIn.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace HostStandIn {

// Reads units up to the first zero unit. A null pointer gives an empty string.
std::u16string fromUnits(const unsigned short* text)
{
    std::u16string result;
    if (text != nullptr) {
        for (; *text != 0; ++text)
            result += static_cast<char16_t>(*text);
    }
    return result;
}

// Copies exactly count units, so zero units inside the range are kept and the text needs no
// terminator.
std::u16string fromUnits(const unsigned short* text, std::size_t count)
{
    std::u16string result;
    for (std::size_t i = 0; i < count; ++i)
        result += static_cast<char16_t>(text[i]);
    return result;
}

// Example: units D83D DE00 form the pair 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
// written as the bytes F0 9F 98 80. A surrogate that is not part of such a pair is written as a
// three-byte sequence.
std::string toUtf8(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The lead byte alone decides how many continuation bytes follow, and only their low six bits are
// used. Example: E2 82 AC gives 2, then (2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
std::u16string fromUtf8(const std::string& text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c;
        std::size_t extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else {
            c = b & 0x07;
            extra = 3;
        }
        // Throws when the continuation bytes the lead byte announces would run past the end of the
        // string.
        if (i + extra >= text.size() && extra > 0)
            throw std::runtime_error("truncated UTF-8");
        for (std::size_t k = 1; k <= extra; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += extra + 1;
        // Example: 0x1F600 - 0x10000 = 0xF600 splits into D800 + 0x3D = D83D and DC00 + 0x200 =
        // DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

namespace {

// A table as the host's compiler lays it, with the two words in front.
template <std::size_t operations>
struct Table
{
    // Zero, because the table's object is always its own complete object.
    std::ptrdiff_t offsetToTop;
    // Left null on Windows, where makeTable does not set it.
    const std::type_info* typeInformation;
    // The destructor slots come first, then the operations in the order the component's interface
    // declares them.
    Entry entries[Layout::destructorEntries + operations];
};

template <typename F>
Entry entry(F function)
{
    return reinterpret_cast<Entry>(function);
}

template <typename Object, std::size_t operations>
Table<operations> makeTable(void (*destroy)(Object*), const Entry (&operationEntries)[operations])
{
    // Value-initialised, so typeInformation stays null wherever it is not assigned.
    Table<operations> table{};
    table.offsetToTop = 0;
#if !defined(_WIN32)
    table.typeInformation = &typeid(Object);
#endif
    // Every destructor slot gets the same function, so any of the destructor variants the
    // component calls lands here.
    for (std::size_t i = 0; i < Layout::destructorEntries; ++i)
        table.entries[i] = entry(destroy);
    for (std::size_t i = 0; i < operations; ++i)
        table.entries[Layout::destructorEntries + i] = operationEntries[i];
    return table;
}

// Only counts the call; the blocks are freed by the C++ destructor, so a test can check how often
// the component destroyed the manager.
void destroyMemoryManager(MemoryManager* self)
{
    ++self->destructorCalls;
}

// With refuse set, or when malloc fails, the call returns false and leaves *out unchanged. A
// request for zero bytes still gets a one-byte block, so the result is a real address, but the
// recorded size stays 0.
bool allocate(MemoryManager* self, void** out, ULong bytes)
{
    if (self->refuse)
        return false;
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr)
        return false;
    // Every block is kept here until the manager itself is destroyed.
    self->blocks.push_back(MemoryManager::Block{block, bytes});
    *out = block;
    return true;
}

void destroyConnection(Connection* self)
{
    ++self->destructorCalls;
}

// The texts are copied at once, so the reports stay readable after the component releases its
// buffers. Every report is accepted.
bool reportError(Connection* self, Long code, const unsigned short* source, const unsigned short* description,
                 Long errorCode)
{
    self->reports.push_back(Connection::Report{code, fromUnits(source), fromUnits(description), errorCode});
    return true;
}

const Entry* memoryManagerTable()
{
    // Built once on first use and shared by all managers. The returned pointer aims past the two
    // leading words, where the component expects an object's table pointer to point.
    static const Table<1> table = makeTable(&destroyMemoryManager, {entry(&allocate)});
    return table.entries;
}

const Entry* connectionTable()
{
    static const Table<1> table = makeTable(&destroyConnection, {entry(&reportError)});
    return table.entries;
}

} // namespace

// The component finds the table pointer at the object's address.
static_assert(std::is_standard_layout<MemoryManager>::value && offsetof(MemoryManager, table) == 0,
              "memory manager's table pointer first");
static_assert(std::is_standard_layout<Connection>::value && offsetof(Connection, table) == 0,
              "connection's table pointer first");

// The table pointer sits at offset zero, which the static_assert above checks.
MemoryManager::MemoryManager() : table(memoryManagerTable())
{
}

// Any address that allocate handed out becomes invalid here.
MemoryManager::~MemoryManager()
{
    for (const Block& block : blocks)
        std::free(block.address);
}

Connection::Connection() : table(connectionTable())
{
}

Value::Value() : rec{}
{
}

// rec never holds a text pointer, because record() fills it in from the Value's own storage. That
// is why a member-wise copy is enough.
Value::Value(const Value& other) : rec(other.rec), storage(other.storage), ownsText(other.ownsText)
{
}

Value& Value::operator=(const Value& other)
{
    rec = other.rec;
    storage = other.storage;
    ownsText = other.ownsText;
    return *this;
}

namespace {
// Host type codes the stand-in makes or names.
enum : uint16_t {
    typeEmpty = 0,
    typeInteger = 3,
    typeReal = 5,
    typeBoolean = 11,
    typeText = 22,
};
} // namespace

Value Value::empty()
{
    Value v;
    v.rec.vt = typeEmpty;
    return v;
}

Value Value::integer(int32_t value)
{
    Value v;
    v.rec.lVal = value;
    v.rec.vt = typeInteger;
    return v;
}

Value Value::real(double value)
{
    Value v;
    v.rec.dblVal = value;
    v.rec.vt = typeReal;
    return v;
}

Value Value::boolean(bool value)
{
    Value v;
    // Only the first byte is set; describe reads that byte back in the same way.
    v.rec.raw[0] = value ? 1 : 0;
    v.rec.vt = typeBoolean;
    return v;
}

Value Value::text(const std::u16string& value)
{
    Value v;
    v.storage = value;
    v.ownsText = true;
    // The length is counted in 16-bit units.
    v.rec.strVal.lenVal = static_cast<uint32_t>(value.size());
    v.rec.vt = typeText;
    return v;
}

// Copies at most sizeof(rec.raw) bytes. Longer input is cut off, and shorter input leaves the
// remaining bytes zero.
Value Value::raw(uint16_t typeCode, const std::vector<unsigned char>& bytes)
{
    Value v;
    if (!bytes.empty())
        std::memcpy(v.rec.raw, bytes.data(), bytes.size() < sizeof(v.rec.raw) ? bytes.size() : sizeof(v.rec.raw));
    v.rec.vt = typeCode;
    return v;
}

// The text pointer stays valid only while this Value lives and its storage is unchanged.
Record Value::record() const
{
    Record r = rec;
    if (ownsText)
        r.strVal.ptrVal = const_cast<char16_t*>(storage.c_str());
    return r;
}

namespace Bytes {

// Other type codes and null pointers give an empty string. The length comes from the record rather
// than from a terminator.
std::u16string textAt(const void* record)
{
    if (at<uint16_t>(record, Layout::typeCodeOffset) != typeText)
        return std::u16string();
    const auto* text = at<const unsigned short*>(record, 0);
    if (text == nullptr)
        return std::u16string();
    return fromUnits(text, at<uint32_t>(record, Layout::textLengthOffset));
}

std::string describe(const void* record)
{
    std::ostringstream out;
    const uint16_t type = at<uint16_t>(record, Layout::typeCodeOffset);
    switch (type) {
    case typeEmpty:
        return "(empty)";
    case typeInteger:
        out << at<int32_t>(record, 0);
        return out.str();
    case typeReal:
        out << at<double>(record, 0);
        return out.str();
    case typeBoolean:
        return at<unsigned char>(record, 0) != 0 ? "true" : "false";
    case typeText:
        return "\"" + toUtf8(textAt(record)) + "\"";
    // Example: type code 8 gives "(type 8)".
    default:
        out << "(type " << type << ")";
        return out.str();
    }
}

} // namespace Bytes

namespace {

// RTLD_NOW resolves every symbol at load time, so a library with missing dependencies fails here
// rather than at its first call.
void* loadLibrary(const std::string& path)
{
#if defined(_WIN32)
    // The loader wants backslashes between the folders of a path.
    std::string windowsPath = path;
    for (char& c : windowsPath) {
        if (c == '/')
            c = '\\';
    }
    return reinterpret_cast<void*>(LoadLibraryA(windowsPath.c_str()));
#else
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void* findSymbol(void* library, const char* name)
{
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

// Must run right after the failed load, because both calls report only the most recent failure.
std::string loadError()
{
#if defined(_WIN32)
    return "error " + std::to_string(GetLastError());
#else
    const char* text = dlerror();
    return text ? text : "unknown error";
#endif
}

template <typename Signature>
void resolve(void* library, const char* name, Export<Signature>& function)
{
    void* symbol = findSymbol(library, name);
    if (symbol == nullptr)
        throw std::runtime_error(std::string("missing export ") + name);
    function.function = reinterpret_cast<decltype(function.function)>(symbol);
}

} // namespace

Host::Host(const std::string& libraryPath)
{
    library = loadLibrary(libraryPath);
    if (library == nullptr)
        throw std::runtime_error("cannot load " + libraryPath + ": " + loadError());
    resolve(library, "GetClassNames", GetClassNames);
    resolve(library, "GetClassObject", GetClassObject);
    resolve(library, "DestroyObject", DestroyObject);
}

// DestroyObject receives the address of the pointer.
Host::~Host()
{
    if (object != nullptr)
        DestroyObject(&object);
    // The library stays loaded: like the host, we unload only at exit, and
    // the blocks we hold may still be read by the caller.
}

// The object is made only on the first call, and later calls return it whatever className they
// pass. Init runs before setMemManager on every call that passes initialise. The result is null if
// GetClassObject gave no object.
Component* Host::create(const std::u16string& className, bool initialise)
{
    if (object == nullptr)
        GetClassObject(units(className), &object);
    if (object != nullptr && initialise) {
        object->Init(&connection);
        object->setMemManager(&memory);
    }
    return object;
}

// resultBefore seeds the result record, so the component sees that value when it does not assign
// one.
CallResult Host::call(const std::u16string& method, const std::vector<Value>& args, const Value& resultBefore)
{
    if (object == nullptr)
        throw std::runtime_error("no component object");
    CallResult out;
    out.index = object->FindMethod(units(method));
    if (out.index < 0)
        throw std::runtime_error("no method " + toUtf8(method));
    // The records point into texts the result keeps, so that unassigned
    // text arguments stay readable after the call.
    out.arguments = std::make_shared<std::vector<Value>>(args);
    // The records are built from the copies the shared pointer holds, so their text pointers stay
    // valid when the CallResult is copied.
    for (const Value& arg : *out.arguments)
        out.params.push_back(arg.record());
    out.result = resultBefore.record();
    // An empty argument list is passed as a null pointer with a count of zero.
    out.ok = object->CallAsFunc(static_cast<Long>(out.index), &out.result,
                                out.params.empty() ? nullptr : out.params.data(), static_cast<Long>(out.params.size()));
    return out;
}

// Calls the component's GetLastError method with one empty argument. The code comes back in the
// result, and the description comes back in that argument's record.
std::pair<int32_t, std::u16string> Host::lastError()
{
    CallResult r = call(u"GetLastError", {Value::empty()});
    return {integerOf(r.result), textOf(r.params[0])};
}

} // namespace HostStandIn

#if defined(VARDENO_UBSAN_SUPPRESSIONS)
// The component calls into the host's objects through its own declarations
// of their interfaces; the undefined-behaviour sanitizer checks the dynamic
// type of such calls and would take our objects, which are not of the
// library's classes (as the real host's are not), for a fault. The
// suppressions name only this stand-in's objects.
extern "C" __attribute__((visibility("default"))) const char* __ubsan_default_options()
{
    // The suppressions file path is fixed at build time by the macro.
    return "suppressions=" VARDENO_UBSAN_SUPPRESSIONS;
}
#endif
