// The arguments of one host call. Each notes how many assignments its value
// had taken when the call began, so that only the arguments a method
// assigned are written back.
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
        std::size_t initialAssignments = 0;
    };

    explicit VariantParameters(std::size_t count) : elements(count) {}

    // Converts the host's argument records, in host order.
    void extractFrom(const BaseNativeAPI::_tVariant* records)
    {
        for (std::size_t k = 0; k < elements.size(); ++k) {
            elements[k].value = extractVariant(&records[k]);
            elements[k].initialAssignments = elements[k].value.assignmentCount();
        }
    }

    // Writes back, in order, each argument the method assigned.
    void packAssignedTo(BaseNativeAPI::_tVariant* records, BaseNativeAPI::IMemoryManager* memoryManager) const
    {
        for (std::size_t k = 0; k < elements.size(); ++k) {
            if (elements[k].value.assignmentCount() != elements[k].initialAssignments)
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
