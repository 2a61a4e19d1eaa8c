// The method and property table of one component class; a method's host
// index is its position in the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "addin/Variant.h"

namespace AddIn1C {

// Only named by reference in Method, so the declaration is enough.
class VariantParameters;

template <typename T>
class ClassMetadata
{
public:
    // A method gets the call's arguments and returns the call's result; arguments it assigns are
    // written back to the host.
    typedef Variant (T::*Method)(VariantParameters&);
    typedef void (T::*Setter)(const Variant&);
    typedef Variant (T::*Getter)();

    struct Function
    {
        std::basic_string<unsigned short> names[2]; // English, Russian
        long paramCount;
        // Counted from the end: with paramCount 3 and defaultParamCount 1, only parameter 2 has a
        // default.
        long defaultParamCount; // trailing parameters with a default value
        Method method;
    };

    // Bits that combine: readable | writable is 3, a property both read and written.
    enum PropertyFlags : uint32_t { readable = 1, writable = 2 };

    struct Property
    {
        std::basic_string<unsigned short> names[2];
        uint32_t flags;
        Setter setter;
        Getter getter;
    };

    // The name is stored in the host's 16-bit units.
    explicit ClassMetadata(const std::wstring& name) : className(convertToPlatform(name)) {}

    void addFunction(const std::wstring& englishName, const std::wstring& russianName, long paramCount,
                     Method method, long defaultParamCount)
    {
        // The order of addFunction calls fixes each function's host index; a repeated name is
        // stored again, and lookup finds the first.
        functions.push_back(Function{{convertToPlatform(englishName), convertToPlatform(russianName)},
                                     paramCount,
                                     defaultParamCount,
                                     method});
    }

    void addProperty(const std::wstring& englishName, const std::wstring& russianName, uint32_t flags,
                     Setter setter, Getter getter)
    {
        // As with functions, the property's position is its index.
        properties.push_back(Property{{convertToPlatform(englishName), convertToPlatform(russianName)},
                                      flags,
                                      setter,
                                      getter});
    }

    std::basic_string<unsigned short> className;
    std::vector<Function> functions;
    std::vector<Property> properties;
};

// The name comparison of method and property lookup.
bool isEqualICase(const std::basic_string<unsigned short>& name, const unsigned short* text);

} // namespace AddIn1C
