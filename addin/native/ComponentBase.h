// The host platform's add-in interfaces, as the host calls them.
// Virtual slot order, record layout and type codes are the binary contract
// with the host: never reorder or insert anything here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace AddIn1C {
namespace BaseNativeAPI {

// Host value record. The value lives at offset 0; a text keeps its
// pointer at 0 and its length in 16-bit units at 8; the type code sits
// right after the value area.
#if defined(_WIN32)
constexpr std::size_t kValueAreaSize = 44;
#else
constexpr std::size_t kValueAreaSize = 60;
#endif

struct _tVariant
{
    union {
        bool bVal;
        int32_t lVal;
        double dblVal;
        struct {
            void* ptrVal;        // text or bytes owned by the host
            uint32_t lenVal;     // units (text) or bytes
        } strVal;
        unsigned char raw[16];
    };
    unsigned char reserved[kValueAreaSize - 16]; // the rest of the value area
    uint16_t vt;
};

#if defined(_WIN32)
static_assert(sizeof(_tVariant) == 48, "host value record is 48 bytes");
static_assert(offsetof(_tVariant, vt) == 44, "type code at offset 44");
#else
static_assert(sizeof(_tVariant) == 64, "host value record is 64 bytes");
static_assert(offsetof(_tVariant, vt) == 60, "type code at offset 60");
#endif
static_assert(offsetof(_tVariant, strVal.lenVal) == 8, "text length at offset 8");

// Slot 0 of every interface table. The Linux host and this side are built
// by GCC alike, and a virtual destructor there takes two entries. The
// Windows host is built by the platform's own compiler, whose tables give a
// virtual destructor one entry, and mingw's g++ would give it two: so in
// the Windows build the interfaces declare no virtual destructor, but one
// virtual entry in its place (shaped like that compiler's deleting
// destructor, should the host ever call it), and the operations follow
// exactly where the host looks for them. Objects are never deleted through
// these interfaces there: their destructors are protected.
#if defined(_WIN32)
#define VARDENO_HOST_DESTRUCTOR_SLOT(Interface)                                                       \
public:                                                                                               \
    /* The host's destructor entry. This side deletes nothing through it: */                          \
    /* the component lives until the library is unloaded. */                                          \
    virtual void* hostDestructorSlot(unsigned int) { return this; }                                    \
                                                                                                      \
protected:                                                                                            \
    ~Interface() {}                                                                                   \
                                                                                                      \
public:
#else
#define VARDENO_HOST_DESTRUCTOR_SLOT(Interface) \
public:                                         \
    virtual ~Interface() {}
#endif

// Host type codes the component reads or writes.
enum VariantType : uint16_t {
    VTYPE_EMPTY = 0,
    VTYPE_I2 = 2,
    VTYPE_I4 = 3,
    VTYPE_R4 = 4,
    VTYPE_R8 = 5,
    VTYPE_STR = 8,
    VTYPE_NULL = 10,
    VTYPE_BOOL = 11,
    VTYPE_ERROR = 14,
    VTYPE_PWSTR = 22,
    VTYPE_BLOB = 23,
};

class IInitDoneBase
{
    VARDENO_HOST_DESTRUCTOR_SLOT(IInitDoneBase)
    virtual bool Init(void* connection) = 0;
    virtual bool setMemManager(void* memoryManager) = 0;
    virtual long GetInfo() = 0;
    virtual void Done() = 0;
};

class ILanguageExtenderBase
{
    VARDENO_HOST_DESTRUCTOR_SLOT(ILanguageExtenderBase)
    virtual bool RegisterExtensionAs(unsigned short** name) = 0;
    virtual long GetNProps() = 0;
    virtual long FindProp(const unsigned short* name) = 0;
    virtual const unsigned short* GetPropName(long index, long alias) = 0;
    virtual bool GetPropVal(long index, _tVariant* value) = 0;
    virtual bool SetPropVal(long index, _tVariant* value) = 0;
    virtual bool IsPropReadable(long index) = 0;
    virtual bool IsPropWritable(long index) = 0;
    virtual long GetNMethods() = 0;
    virtual long FindMethod(const unsigned short* name) = 0;
    virtual const unsigned short* GetMethodName(long index, long alias) = 0;
    virtual long GetNParams(long index) = 0;
    virtual bool GetParamDefValue(long index, long param, _tVariant* value) = 0;
    virtual bool HasRetVal(long index) = 0;
    virtual bool CallAsProc(long index, _tVariant* params, long count) = 0;
    virtual bool CallAsFunc(long index, _tVariant* result, _tVariant* params, long count) = 0;
};

class LocaleBase
{
    VARDENO_HOST_DESTRUCTOR_SLOT(LocaleBase)
    virtual void SetLocale(const unsigned short* locale) = 0;
};

class IComponentBase : public IInitDoneBase, public ILanguageExtenderBase, public LocaleBase
{
};

// Given to setMemManager: every text handed to the host is copied into a
// block from here, and the host owns it afterwards.
class IMemoryManager
{
    VARDENO_HOST_DESTRUCTOR_SLOT(IMemoryManager)
    virtual bool allocate(void** out, unsigned long bytes) = 0;
};

// Given (untyped) to Init: the component only reports errors through it.
class IHostConnection
{
    VARDENO_HOST_DESTRUCTOR_SLOT(IHostConnection)
    virtual bool reportError(long code, const unsigned short* source,
                             const unsigned short* description, long errorCode) = 0;
};

} // namespace BaseNativeAPI
} // namespace AddIn1C

// The three entry points the host looks up by their plain names.
extern "C" {
const unsigned short* GetClassNames();
long GetClassObject(const unsigned short* name, AddIn1C::BaseNativeAPI::IComponentBase** object);
long DestroyObject(AddIn1C::BaseNativeAPI::IComponentBase** object);
}
