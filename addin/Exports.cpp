// The library's three entry points. Nothing may escape to the host from
// here: every failure becomes the call's failure result.
#include "addin/AddInManager.h"
#include "addin/native/ComponentBase.h"

#if defined(_WIN32)
#define ADDIN_EXPORT __declspec(dllexport)
#else
#define ADDIN_EXPORT __attribute__((visibility("default")))
#endif

using AddIn1C::AddInManager;
using AddIn1C::BaseNativeAPI::IComponentBase;

namespace {

// Registers the classes on the first call. False when that ran out of
// memory; the next call tries again.
bool registerClasses(AddInManager& manager)
{
    try {
        if (!manager.ready())
            AddIn1C::InitAddIns(manager);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

extern "C" ADDIN_EXPORT const unsigned short* GetClassNames()
{
    // An empty list, never a null pointer, when the names cannot be made.
    static const unsigned short noNames[1] = {0};
    AddInManager& manager = AddInManager::getSingleton();
    if (!registerClasses(manager))
        return noNames;
    try {
        return manager.getClassNames();
    } catch (...) {
        return noNames;
    }
}

extern "C" ADDIN_EXPORT long GetClassObject(const unsigned short* name, IComponentBase** object)
{
    if (object == nullptr || *object != nullptr)
        return 0;
    AddInManager& manager = AddInManager::getSingleton();
    if (!registerClasses(manager))
        return 0;
    if (name == nullptr)
        return 0;
    try {
        std::basic_string<unsigned short> copy(name);
        *object = manager.getObject(copy);
        return 1;
    } catch (...) {
        return 0;
    }
}

extern "C" ADDIN_EXPORT long DestroyObject(IComponentBase** object)
{
    if (object == nullptr || *object == nullptr)
        return -1;
    *object = nullptr;
    return 0;
}
