/*
 * Serves the class registry: a lookup by name goes to that name's creator, which hands back its
 * class's single object, and the name list is rebuilt from the map on each call.
 */
#include "addin/AddInManager.h"

#include "addin/Variant.h"

namespace AddIn1C {

AddInManager& AddInManager::getSingleton()
{
    static AddInManager singleton;
    return singleton;
}

AddInManager::~AddInManager()
{
    // Each creator deletes the object it made.
    for (auto& entry : creators)
        delete entry.second;
}

BaseNativeAPI::IComponentBase* AddInManager::getObject(const std::wstring& name)
{
    auto found = creators.find(name);
    if (found == creators.end())
        return nullptr;
    return found->second->create();
}

BaseNativeAPI::IComponentBase* AddInManager::getObject(const std::basic_string<unsigned short>& name)
{
    return getObject(convertToWString(name));
}

const unsigned short* AddInManager::getClassNames()
{
    static std::basic_string<unsigned short> classNames;
    std::wstring joined;
    for (const auto& entry : creators) {
        joined += entry.first;
        joined += L'|';
    }
    // Drops the trailing separator: names A and B give A|B.
    if (!joined.empty())
        joined.pop_back();
    classNames = convertToPlatform(joined);
    return classNames.c_str();
}

} // namespace AddIn1C
