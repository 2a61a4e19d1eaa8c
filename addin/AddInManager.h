// The process-wide class registry: class name -> object creator.
// Host calls never overlap, so nothing here locks.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "addin/native/ComponentBase.h"

namespace AddIn1C {

class AbstractObjectCreator
{
public:
    virtual ~AbstractObjectCreator() {}
    virtual BaseNativeAPI::IComponentBase* create() = 0;
};

// Makes the one object of its class on first request and hands out the
// same object afterwards; owns it until the library is unloaded.
template <typename T>
class ConcreteObjectCreator : public AbstractObjectCreator
{
public:
    ConcreteObjectCreator() : object(nullptr) {}
    ~ConcreteObjectCreator() override { delete object; }

    ConcreteObjectCreator(const ConcreteObjectCreator&) = delete;
    ConcreteObjectCreator& operator=(const ConcreteObjectCreator&) = delete;

    BaseNativeAPI::IComponentBase* create() override
    {
        if (object == nullptr)
            object = new T(); // a failing constructor leaves object null
        return object;
    }

private:
    T* object;
};

class AddInManager
{
public:
    static AddInManager& getSingleton();

    bool ready() const { return !creators.empty(); }

    // Registers T under T::getClassName() once per process. The flag is set
    // only once the creator is stored, so a registration that ran out of
    // memory is tried again by the next call.
    template <typename T>
    void registerObject()
    {
        static bool registered = false;
        if (registered)
            return;
        std::unique_ptr<AbstractObjectCreator> creator(new ConcreteObjectCreator<T>());
        std::wstring name = T::getClassName();
        AbstractObjectCreator*& slot = creators[name];
        delete slot;
        slot = creator.release();
        registered = true;
    }

    BaseNativeAPI::IComponentBase* getObject(const std::wstring& name);
    BaseNativeAPI::IComponentBase* getObject(const std::basic_string<unsigned short>& name);

    // The registered names joined with "|"; valid until the next call.
    const unsigned short* getClassNames();

    AddInManager(const AddInManager&) = delete;
    AddInManager& operator=(const AddInManager&) = delete;

private:
    AddInManager() {}
    ~AddInManager();

    std::map<std::wstring, AbstractObjectCreator*> creators;
};

// The system's list of add-in classes.
void InitAddIns(AddInManager& manager);

} // namespace AddIn1C
