// The generic component object: implements the host's add-in interfaces
// for a class T that derives from it, from T's method table. Keeps the
// last error, the host connection and the host memory manager.
//
// No exception may leave an operation the host calls: failures inside a
// call become a failed call and the component's last error.
#pragma once

#include <cstring>
#include <exception>
#include <string>
#include <utility>

#if defined(_WIN32)
#include <clocale>
#endif

#include "addin/ClassMetadata.h"
#include "addin/VariantParameters.h"

namespace AddIn1C {

template <typename T>
class AddInObject : public BaseNativeAPI::IComponentBase
{
public:
    typedef ClassMetadata<T> Metadata;

    AddInObject() : errorCode(0), russianLocale(false), connection(nullptr), memoryManager(nullptr) {}
    virtual ~AddInObject() {}

    AddInObject(const AddInObject&) = delete;
    AddInObject& operator=(const AddInObject&) = delete;

    // The class's table, filled on first use: T's methods, then the
    // base's "GetLastError". It is built aside and installed whole, so a
    // fill that runs out of memory leaves no half table behind and is
    // simply tried again by the next call.
    static Metadata& metadata()
    {
        static Metadata md(T::getClassName());
        static bool metadataIsReady = false;
        if (!metadataIsReady) {
            Metadata filled(T::getClassName());
            T::getMetadata(filled);
            filled.addFunction(L"GetLastError", L"ПолучитьОшибку", 1, &AddInObject<T>::_getErrorDescription, 0);
            md = std::move(filled);
            metadataIsReady = true;
        }
        return md;
    }

    // IInitDoneBase
    bool Init(void* hostConnection) override
    {
        connection = hostConnection;
        return connection != nullptr;
    }

    bool setMemManager(void* manager) override
    {
        memoryManager = static_cast<BaseNativeAPI::IMemoryManager*>(manager);
        return memoryManager != nullptr;
    }

    long GetInfo() override { return 2000; }

    void Done() override {}

    // ILanguageExtenderBase
    bool RegisterExtensionAs(unsigned short** name) override
    {
        const Metadata* md = table();
        if (md == nullptr)
            return false;
        unsigned short* copy = copyToHost(md->className);
        if (copy == nullptr)
            return false;
        *name = copy;
        return true;
    }

    long GetNProps() override
    {
        const Metadata* md = table();
        return md ? static_cast<long>(md->properties.size()) : 0;
    }

    long FindProp(const unsigned short* name) override
    {
        const Metadata* md = table();
        return md ? find(md->properties, name) : -1;
    }

    const unsigned short* GetPropName(long index, long alias) override
    {
        const Metadata* md = table();
        if (md == nullptr || !inRange(index, md->properties))
            return nullptr;
        return copyToHost(md->properties[index].names[alias == 0 ? 0 : 1]);
    }

    bool GetPropVal(long index, BaseNativeAPI::_tVariant* value) override
    {
        const Metadata* md = table();
        if (md == nullptr || !inRange(index, md->properties))
            return false;
        try {
            Variant result = (self()->*(md->properties[index].getter))();
            packVariant(result, value, memoryManager);
            return true;
        } catch (...) {
            handleExternalException();
            return false;
        }
    }

    bool SetPropVal(long index, BaseNativeAPI::_tVariant* value) override
    {
        const Metadata* md = table();
        if (md == nullptr || !inRange(index, md->properties))
            return false;
        try {
            Variant converted = extractVariant(value);
            (self()->*(md->properties[index].setter))(converted);
            return true;
        } catch (...) {
            handleExternalException();
            return false;
        }
    }

    bool IsPropReadable(long index) override { return propertyFlag(index, Metadata::readable); }
    bool IsPropWritable(long index) override { return propertyFlag(index, Metadata::writable); }

    long GetNMethods() override
    {
        const Metadata* md = table();
        return md ? static_cast<long>(md->functions.size()) : 0;
    }

    long FindMethod(const unsigned short* name) override
    {
        const Metadata* md = table();
        return md ? find(md->functions, name) : -1;
    }

    const unsigned short* GetMethodName(long index, long alias) override
    {
        const Metadata* md = table();
        if (md == nullptr || !inRange(index, md->functions))
            return nullptr;
        return copyToHost(md->functions[index].names[alias == 0 ? 0 : 1]);
    }

    long GetNParams(long index) override
    {
        const Metadata* md = table();
        if (md == nullptr || !inRange(index, md->functions))
            return 0;
        return md->functions[index].paramCount;
    }

    bool GetParamDefValue(long index, long param, BaseNativeAPI::_tVariant* value) override
    {
        const Metadata* md = table();
        if (md == nullptr || !inRange(index, md->functions))
            return false;
        const typename Metadata::Function& f = md->functions[index];
        value->vt = param >= f.paramCount - f.defaultParamCount ? BaseNativeAPI::VTYPE_NULL
                                                                  : BaseNativeAPI::VTYPE_EMPTY;
        return true;
    }

    bool HasRetVal(long) override { return true; }

    // Every method is called as a function.
    bool CallAsProc(long, BaseNativeAPI::_tVariant*, long) override { return false; }

    bool CallAsFunc(long index, BaseNativeAPI::_tVariant* result, BaseNativeAPI::_tVariant* params,
                    long count) override
    {
        const Metadata* md = nullptr;
        try {
            md = &metadata();
        } catch (...) {
            handleExternalException();
            return false;
        }
        if (!inRange(index, md->functions))
            return false;
        const typename Metadata::Function& f = md->functions[index];
        if (count != f.paramCount)
            return false;
        try {
            VariantParameters parameters(static_cast<std::size_t>(count));
            parameters.extractFrom(params);
            Variant value = (self()->*(f.method))(parameters);
            parameters.packAssignedTo(params, memoryManager);
            packVariant(value, result, memoryManager);
            return true;
        } catch (...) {
            handleExternalException();
            return false;
        }
    }

    // LocaleBase
    void SetLocale(const unsigned short* locale) override
    {
        if (locale == nullptr)
            return; // nothing to note
        try {
            std::wstring text = convertToWString(std::basic_string<unsigned short>(locale));
            if (text.compare(0, 2, L"ru") == 0)
                russianLocale = true;
#if defined(_WIN32)
            // The Windows name comparison and text conversions follow the
            // process locale, so it follows the host's.
            _wsetlocale(LC_ALL, text.c_str());
#endif
        } catch (...) {
        }
    }

    // "GetLastError": the text through parameter 0, the code as the result.
    Variant _getErrorDescription(VariantParameters& params)
    {
        params[0] = Variant(errorText);
        return Variant(errorCode);
    }

    long errorCode;
    std::wstring errorText;
    bool russianLocale;
    void* connection;
    BaseNativeAPI::IMemoryManager* memoryManager;

protected:
    // Called from inside a catch-all handler: stores the exception in
    // flight as the last error and reports it to the host. Never throws.
    void handleExternalException()
    {
        try {
            try {
                throw;
            } catch (const std::wstring& text) {
                errorCode = 111;
                errorText = text;
            } catch (const std::exception& e) {
                const char* what = e.what();
                std::wstring widened;
                for (std::size_t i = 0; what[i] != '\0'; ++i)
                    widened += static_cast<wchar_t>(static_cast<signed char>(what[i]));
                errorCode = 111;
                errorText = widened;
            } catch (...) {
                errorCode = 666;
                errorText = L"<unknown error>";
            }
            if (connection != nullptr) {
                std::basic_string<unsigned short> source = convertToPlatform(T::getClassName());
                std::basic_string<unsigned short> text = convertToPlatform(errorText);
                static_cast<BaseNativeAPI::IHostConnection*>(connection)
                    ->reportError(1005, source.c_str(), text.c_str(), errorCode);
            }
        } catch (...) {
        }
    }

private:
    T* self() { return static_cast<T*>(this); }

    // The table, or null when it cannot be filled (memory exhausted).
    static const Metadata* table()
    {
        try {
            return &metadata();
        } catch (...) {
            return nullptr;
        }
    }

    // Indexes are compared unsigned, so a negative index is out of range.
    template <typename Entries>
    static bool inRange(long index, const Entries& entries)
    {
        return static_cast<unsigned long>(index) < entries.size();
    }

    template <typename Entries>
    static long find(const Entries& entries, const unsigned short* name)
    {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (isEqualICase(entries[i].names[0], name) || isEqualICase(entries[i].names[1], name))
                return static_cast<long>(i);
        }
        return -1;
    }

    bool propertyFlag(long index, uint32_t flag)
    {
        const Metadata* md = table();
        if (md == nullptr || !inRange(index, md->properties))
            return false;
        return (md->properties[index].flags & flag) != 0;
    }

    // A copy of a name with its terminating zero in a host block; null
    // without a memory manager or when the host refuses the block.
    unsigned short* copyToHost(const std::basic_string<unsigned short>& name)
    {
        if (memoryManager == nullptr)
            return nullptr;
        void* block = nullptr;
        const unsigned long bytes = static_cast<unsigned long>((name.size() + 1) * sizeof(unsigned short));
        if (!memoryManager->allocate(&block, bytes) || block == nullptr)
            return nullptr;
        std::memcpy(block, name.c_str(), bytes);
        return static_cast<unsigned short*>(block);
    }
};

} // namespace AddIn1C
