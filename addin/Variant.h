// A value crossing the host boundary: undefined, bool, long, double or a
// wide string, owned through one pointer to a polymorphic content.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "addin/native/ComponentBase.h"

namespace AddIn1C {

struct Undefined
{
};

// A block of bytes; only its packing rule is used.
struct BinaryData
{
    const unsigned char* data;
    std::size_t size;
};

// The five value types a Variant can hold.
template <typename T>
constexpr bool isVariantValueType()
{
    return std::is_same<T, Undefined>::value || std::is_same<T, bool>::value ||
           std::is_same<T, long>::value || std::is_same<T, double>::value ||
           std::is_same<T, std::wstring>::value;
}

class Variant
{
public:
    class Content
    {
    public:
        virtual ~Content() {}
        // The type of the held value itself (long, not the content class).
        virtual const std::type_info& type() const = 0;
        virtual Content* clone() const = 0;
        virtual void packTo1CVariant(BaseNativeAPI::_tVariant* target,
                                     BaseNativeAPI::IMemoryManager* memoryManager) const = 0;
    };

    template <typename T>
    class ConcreteContent : public Content
    {
    public:
        explicit ConcreteContent(const T& v) : value(v) {}
        const std::type_info& type() const override { return typeid(T); }
        Content* clone() const override { return new ConcreteContent<T>(value); }
        void packTo1CVariant(BaseNativeAPI::_tVariant* target,
                             BaseNativeAPI::IMemoryManager* memoryManager) const override;

        T value;
    };

    class BadCast : public std::exception
    {
    public:
        const char* what() const noexcept override { return "<bad cast>"; }
    };

    Variant() : content(nullptr), assignments(0) {}

    template <typename T, typename = std::enable_if_t<isVariantValueType<T>()>>
    Variant(const T& value) : content(new ConcreteContent<T>(value)), assignments(0)
    {
    }

    Variant(const Variant& other) : content(other.content ? other.content->clone() : nullptr), assignments(0) {}

    ~Variant() { delete content; }

    // The new content is made before the old one is released, so a Variant
    // assigned to itself keeps its value. Every assignment is counted, even
    // of an equal value.
    Variant& operator=(const Variant& other)
    {
        install(other.content ? other.content->clone() : nullptr);
        return *this;
    }

    template <typename T, typename = std::enable_if_t<isVariantValueType<T>()>>
    Variant& operator=(const T& value)
    {
        install(new ConcreteContent<T>(value));
        return *this;
    }

    // Typed read: no conversion between value types.
    template <typename T>
    T get() const
    {
        const ConcreteContent<T>* typed = dynamic_cast<const ConcreteContent<T>*>(content);
        if (typed == nullptr || typed->type() != typeid(T))
            throw BadCast();
        return typed->value;
    }

    const Content* getContent() const { return content; }

    // How many assignments this Variant has taken. Call parameters are told
    // assigned or untouched by this count: a content's address cannot tell
    // them, because a second assignment may be handed the block that the
    // first one freed.
    std::size_t assignmentCount() const { return assignments; }

private:
    void install(Content* fresh)
    {
        Content* old = content;
        content = fresh;
        ++assignments;
        delete old;
    }

    Content* content;
    std::size_t assignments;
};

// Packing rules, one per value type (defined in Variant.cpp). The 8-bit
// text and binary rules exist for host codes the driver never produces.
#define ADDIN_DECLARE_PACK(T)                                                                    \
    template <>                                                                                  \
    void Variant::ConcreteContent<T>::packTo1CVariant(BaseNativeAPI::_tVariant*,                 \
                                                      BaseNativeAPI::IMemoryManager*) const;
ADDIN_DECLARE_PACK(Undefined)
ADDIN_DECLARE_PACK(bool)
ADDIN_DECLARE_PACK(long)
ADDIN_DECLARE_PACK(double)
ADDIN_DECLARE_PACK(std::wstring)
ADDIN_DECLARE_PACK(std::string)
ADDIN_DECLARE_PACK(BinaryData)
#undef ADDIN_DECLARE_PACK

// The host record's value by its type code; refused codes throw
// std::runtime_error("<unsupported variant type>").
Variant extractVariant(const BaseNativeAPI::_tVariant* record);

// Writes the value into the host record; a Variant without content
// leaves the record as it was.
void packVariant(const Variant& value, BaseNativeAPI::_tVariant* record,
                 BaseNativeAPI::IMemoryManager* memoryManager);

std::basic_string<unsigned short> convertToPlatform(const std::wstring& text);
std::wstring convertToWString(const std::basic_string<unsigned short>& text);

} // namespace AddIn1C
