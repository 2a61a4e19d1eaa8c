// Method names match ignoring letter case as the C runtime folds it in the
// process locale: once the host's locale is set, Cyrillic names too.
#include <cwchar>

#include "addin/ClassMetadata.h"

namespace AddIn1C {

bool isEqualICase(const std::basic_string<unsigned short>& name, const unsigned short* text)
{
    if (text == nullptr)
        return false;
    static_assert(sizeof(wchar_t) == sizeof(unsigned short), "host text units are wide characters here");
    return _wcsicmp(reinterpret_cast<const wchar_t*>(name.c_str()), reinterpret_cast<const wchar_t*>(text)) == 0;
}

} // namespace AddIn1C
