// The arguments of one host call. Each keeps the content it started with,
// so that only the arguments a method assigned are written back.
#pragma once

#include <cstddef>
#include <vector>

#include "addin/Variant.h"

namespace AddIn1C {

class VariantParameters
{
public:
    struct VariantWithInitialContent
    {
        Variant value;
        const Variant::Content* initialContent = nullptr;
    };

    explicit VariantParameters(std::size_t count) : elements(count) {}

    // Converts the host's argument records, in host order.
    void extractFrom(const BaseNativeAPI::_tVariant* records)
    {
        for (std::size_t k = 0; k < elements.size(); ++k) {
            elements[k].value = extractVariant(&records[k]);
            elements[k].initialContent = elements[k].value.getContent();
        }
    }

    // Writes back, in order, each argument whose content was replaced.
    void packAssignedTo(BaseNativeAPI::_tVariant* records, BaseNativeAPI::IMemoryManager* memoryManager) const
    {
        for (std::size_t k = 0; k < elements.size(); ++k) {
            if (elements[k].value.getContent() != elements[k].initialContent)
                packVariant(elements[k].value, &records[k], memoryManager);
        }
    }

    Variant& operator[](std::size_t index) { return elements.at(index).value; }
    const Variant& operator[](std::size_t index) const { return elements.at(index).value; }
    std::size_t size() const { return elements.size(); }

private:
    std::vector<VariantWithInitialContent> elements;
};

} // namespace AddIn1C
