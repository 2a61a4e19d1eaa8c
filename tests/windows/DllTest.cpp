// Vardeno.dll as a file and as the host meets it: its export and import
// tables read from the loaded image, its version resource read back with
// the version API, and the component's interface tables called through raw
// slot numbers as the Windows host lays them out.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "WineTestSupport.h"

namespace {

const std::string kLibrary = WineTest::windowsPath(VARDENO_LIBRARY);

HMODULE library()
{
    static HMODULE module = LoadLibraryA(kLibrary.c_str());
    return module;
}

const IMAGE_NT_HEADERS* headers(HMODULE module)
{
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

template <typename T>
const T* at(HMODULE module, DWORD rva)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(module) + rva);
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

TEST(VardenoDll, ExportsExactlyTheThreeEntryPointsUndecorated)
{
    HMODULE module = library();
    ASSERT_NE(module, nullptr) << kLibrary << ": error " << GetLastError();
    const IMAGE_DATA_DIRECTORY& directory = headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(directory.VirtualAddress, 0u);
    const IMAGE_EXPORT_DIRECTORY* exports = at<IMAGE_EXPORT_DIRECTORY>(module, directory.VirtualAddress);
    EXPECT_EQ(exports->NumberOfFunctions, 3u);
    std::vector<std::string> names;
    const DWORD* nameRvas = at<DWORD>(module, exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.push_back(at<char>(module, nameRvas[i]));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DestroyObject", "GetClassNames", "GetClassObject"}));
    for (const std::string& name : names)
        EXPECT_NE(GetProcAddress(module, name.c_str()), nullptr) << name;
}

// Every DLL it needs is one of Windows' own, found in the system directory:
// no mingw runtime (libstdc++, libgcc, winpthread) travels with it.
TEST(VardenoDll, ImportsOnlySystemLibraries)
{
    HMODULE module = library();
    ASSERT_NE(module, nullptr);
    const IMAGE_DATA_DIRECTORY& directory = headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(directory.VirtualAddress, 0u);
    char system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(system, sizeof(system)), 0u);
    std::vector<std::string> imported;
    for (const IMAGE_IMPORT_DESCRIPTOR* entry = at<IMAGE_IMPORT_DESCRIPTOR>(module, directory.VirtualAddress);
         entry->Name != 0; ++entry) {
        const std::string name = at<char>(module, entry->Name);
        imported.push_back(name);
        EXPECT_TRUE(WineTest::exists(std::string(system) + "\\" + name)) << name << " is not a system library";
        for (const char* runtime : {"LIBSTDC++", "LIBGCC", "WINPTHREAD", "MINGW"})
            EXPECT_EQ(upper(name).find(runtime), std::string::npos) << name;
    }
    EXPECT_FALSE(imported.empty());
    const std::string all = upper([&] {
        std::string joined;
        for (const std::string& name : imported)
            joined += name + " ";
        return joined;
    }());
    EXPECT_NE(all.find("KERNEL32.DLL"), std::string::npos) << all;
    EXPECT_NE(all.find("SETUPAPI.DLL"), std::string::npos) << all;
}

TEST(VardenoDll, VersionResourceGivesVersion1005AndTheRussianDescription)
{
    const std::wstring path(kLibrary.begin(), kLibrary.end());
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
    std::vector<BYTE> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1)) << "file version 1.0";
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(5, 0)) << "file version .0.5";
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(5, 0));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    // The string table named by the resource's own translation entry.
    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    ASSERT_GE(length, 4u);
    wchar_t table[64];
    swprintf(table, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT units = 0;
        std::wstring query = std::wstring(table) + name;
        if (!VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &units) || value == nullptr)
            return std::wstring(L"<missing>");
        return std::wstring(value);
    };
    EXPECT_TRUE(text(L"FileDescription") == L"Драйвер дисплеев покупателя (Tavik-1, Tavik-2)");
    EXPECT_TRUE(text(L"FileVersion") == L"1.0.0.5");
    EXPECT_TRUE(text(L"ProductVersion") == L"1.0.0.5");
}

// ---- The interface tables, as the Windows host calls them ----
//
// The host's compiler gives a virtual destructor one slot: every table
// starts with that one entry, then the operations. Calls go through raw
// slot numbers with the x64 Windows convention (the object first), and the
// memory manager and connection handed in are tables laid out the same way.

namespace {

typedef void** Table;

Table tableOf(void* object)
{
    return *static_cast<Table*>(object);
}

template <typename Function>
Function slot(void* object, int index)
{
    return reinterpret_cast<Function>(tableOf(object)[index]);
}

// A host-side object: a table pointer first, then the host's own state.
struct HostMemoryManager
{
    Table table;
    int allocations;
};
struct HostConnection
{
    Table table;
    int reports;
    long code;
    long errorCode;
    std::wstring description;
};

void* hostDestructor(void* self, unsigned int)
{
    return self;
}

bool hostAllocate(HostMemoryManager* self, void** out, unsigned long bytes)
{
    ++self->allocations;
    *out = std::calloc(1, bytes);
    return *out != nullptr;
}

bool hostReportError(HostConnection* self, long code, const wchar_t*, const wchar_t* description, long errorCode)
{
    ++self->reports;
    self->code = code;
    self->errorCode = errorCode;
    self->description = description != nullptr ? description : L"";
    return true;
}

void* memoryTable[] = {reinterpret_cast<void*>(&hostDestructor), reinterpret_cast<void*>(&hostAllocate)};
void* connectionTable[] = {reinterpret_cast<void*>(&hostDestructor), reinterpret_cast<void*>(&hostReportError)};

// The host's value record: 48 bytes, the value at 0, type code at 44.
struct HostValue
{
    alignas(8) unsigned char area[44];
    uint16_t type;
};
static_assert(sizeof(HostValue) == 48 && offsetof(HostValue, type) == 44, "host value record");

} // namespace

TEST(VardenoDllTables, TheHostsSlotNumbersReachTheRightOperations)
{
    HMODULE module = library();
    ASSERT_NE(module, nullptr);
    auto getClassObject = reinterpret_cast<long (*)(const wchar_t*, void**)>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    void* object = nullptr;
    ASSERT_EQ(getClassObject(L"Vardeno", &object), 1);
    ASSERT_NE(object, nullptr);

    // First table (IInitDoneBase): 1 Init, 2 setMemManager, 3 GetInfo.
    EXPECT_EQ((slot<long (*)(void*)>(object, 3)(object)), 2000);
    HostConnection connection{connectionTable, 0, 0, 0, L""};
    HostMemoryManager memory{memoryTable, 0};
    EXPECT_TRUE((slot<bool (*)(void*, void*)>(object, 1)(object, &connection)));
    EXPECT_TRUE((slot<bool (*)(void*, void*)>(object, 2)(object, &memory)));

    // Second table (ILanguageExtenderBase), right after the first table's
    // pointer: 1 RegisterExtensionAs, 9 GetNMethods, 10 FindMethod,
    // 16 CallAsFunc. The extension name comes in a block of the host's
    // memory manager, asked for at its slot 1.
    void* extender = static_cast<char*>(object) + sizeof(void*);
    wchar_t* name = nullptr;
    ASSERT_TRUE((slot<bool (*)(void*, wchar_t**)>(extender, 1)(extender, &name)));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(std::wstring(name) == L"Vardeno");
    EXPECT_EQ(memory.allocations, 1);
    std::free(name);
    EXPECT_EQ((slot<long (*)(void*)>(extender, 9)(extender)), 13);
    const long setParameter = slot<long (*)(void*, const wchar_t*)>(extender, 10)(extender, L"SetParameter");
    EXPECT_EQ(setParameter, 3);

    // A failing call reports through the connection's slot 1: a number
    // where SetParameter reads the setting's name.
    HostValue params[2] = {};
    const int32_t seven = 7;
    params[0].type = 3; // integer
    std::memcpy(params[0].area, &seven, sizeof(seven));
    params[1].type = 3;
    HostValue result = {};
    EXPECT_FALSE((slot<bool (*)(void*, long, HostValue*, HostValue*, long)>(extender, 16)(extender, setParameter,
                                                                                          &result, params, 2)));
    EXPECT_EQ(connection.reports, 1);
    EXPECT_EQ(connection.code, 1005);
    EXPECT_EQ(connection.errorCode, 111);
    EXPECT_TRUE(connection.description == L"<bad cast>");

    // Third table (LocaleBase): 1 SetLocale.
    void* locale = static_cast<char*>(object) + 2 * sizeof(void*);
    slot<void (*)(void*, const wchar_t*)>(locale, 1)(locale, L"ru_RU");
    EXPECT_EQ(slot<long (*)(void*, const wchar_t*)>(extender, 10)(extender, L"ПОДКЛЮЧИТЬ"), 4)
        << "after SetLocale a Russian name matches in any letter case";
}
