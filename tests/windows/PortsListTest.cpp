// The Windows port list under Wine, in a prefix of this test's own: a fresh
// prefix lists nothing; then Ports-class devices made with the setup API
// show the listing rules, and the settings document of the loaded DLL
// offers their port names as the "COMPort" choices.
#include <gtest/gtest.h>

#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <map>
#include <string>
#include <vector>

#include "WineTestSupport.h"
#include "serial/Serial.h"
#include "tools/host/HostStandIn.h"

namespace {

// Registry data: texts exactly as stored, terminators included or not.
// The buffer handed over carries one more, non-zero unit past the data: the
// registry adds a terminator that a caller left out of the count when it
// finds a zero right after the data.
struct Data
{
    std::vector<wchar_t> units;
    const BYTE* bytes() const { return reinterpret_cast<const BYTE*>(units.data()); }
    DWORD size() const { return units.empty() ? 0 : static_cast<DWORD>((units.size() - 1) * sizeof(wchar_t)); }
    bool empty() const { return units.size() <= 1; }
};

Data stored(const std::wstring& text)
{
    Data data{std::vector<wchar_t>(text.begin(), text.end())};
    data.units.push_back(L'X');
    return data;
}

std::wstring withZero(const std::wstring& text)
{
    return text + std::wstring(1, L'\0');
}

struct Device
{
    std::wstring instance; // device instance under ROOT\PORTS
    bool hasPortName;
    Data portName;         // the "PortName" value's data
    Data friendly;         // empty: no friendly name
    Data hardwareIds;
    bool listed;           // whether the list shows it, and as what
    Serial::PortInfo entry;
};

void makeDevice(const Device& d)
{
    HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA data;
    data.cbSize = sizeof(data);
    ASSERT_TRUE(SetupDiCreateDeviceInfoW(set, d.instance.c_str(), &GUID_DEVCLASS_PORTS, L"Test port", nullptr, 0,
                                         &data))
        << "error " << GetLastError();
    ASSERT_TRUE(SetupDiRegisterDeviceInfo(set, &data, 0, nullptr, nullptr, nullptr)) << "error " << GetLastError();
    HKEY key = SetupDiCreateDevRegKeyW(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    ASSERT_NE(key, INVALID_HANDLE_VALUE);
    if (d.hasPortName) {
        ASSERT_EQ(RegSetValueExW(key, L"PortName", 0, REG_SZ, d.portName.bytes(), d.portName.size()),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
    if (!d.friendly.empty()) {
        ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyW(set, &data, SPDRP_FRIENDLYNAME, d.friendly.bytes(),
                                                      d.friendly.size()));
    }
    if (!d.hardwareIds.empty()) {
        ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, d.hardwareIds.bytes(),
                                                      d.hardwareIds.size()));
    }
    SetupDiDestroyDeviceInfoList(set);
}

// The present Ports-class devices' instance names, in the order the setup
// API enumerates them.
std::vector<std::wstring> enumerationOrder()
{
    std::vector<std::wstring> order;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA data;
    data.cbSize = sizeof(data);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
        wchar_t id[512] = {};
        SetupDiGetDeviceInstanceIdW(set, &data, id, 512, nullptr);
        order.push_back(id);
    }
    SetupDiDestroyDeviceInfoList(set);
    return order;
}

std::string upper(std::wstring text)
{
    std::string out;
    for (wchar_t c : text)
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::vector<Device> devices()
{
    const std::wstring longName(255, L'N');
    const std::wstring tooLongName(256, L'N');
    const std::wstring longFriendly(256, L'F'); // 257 units with its terminator
    std::wstring manyIds;
    for (int i = 0; i < 30; ++i)
        manyIds += withZero(L"ROOT\\ID" + std::to_wstring(i));
    manyIds += L'\0';
    return {
        {L"ROOT\\PORTS\\0001", true, stored(withZero(L"COM5")), stored(withZero(L"Test port (COM5)")),
         stored(withZero(L"ROOT\\TESTPORT") + withZero(L"SECOND") + L'\0'), true,
         {"COM5", "Test port (COM5)", "ROOT\\TESTPORT"}},
        {L"ROOT\\PORTS\\0002", true, stored(withZero(L"LPT1")), stored(withZero(L"Printer port (LPT1)")), {}, false, {}},
        {L"ROOT\\PORTS\\0003", true, stored(withZero(L"COM_LPT")), {}, {}, false, {}},
        {L"ROOT\\PORTS\\0004", true, stored(withZero(L"COMlpt3")), {}, {}, true, {"COMlpt3", "", ""}},
        {L"ROOT\\PORTS\\0005", false, {}, stored(withZero(L"No port name")), {}, false, {}},
        {L"ROOT\\PORTS\\0006", true, stored(L""), {}, {}, true, {"", "", ""}},
        // Cyrillic comes out as UTF-8, two bytes a letter.
        {L"ROOT\\PORTS\\0007", true, stored(withZero(L"COM8")), stored(withZero(L"Порт дисплея")),
         stored(withZero(L"USB\\VID_0403") + L'\0'), true,
         {"COM8", "\xD0\x9F\xD0\xBE\xD1\x80\xD1\x82 \xD0\xB4\xD0\xB8\xD1\x81\xD0\xBF\xD0\xBB\xD0\xB5\xD1\x8F",
          "USB\\VID_0403"}},
        // Stored without terminators: each loses its last unit.
        {L"ROOT\\PORTS\\0008", true, stored(L"COM77"), stored(L"Cut"), stored(L"ROOT\\CUT"), true,
         {"COM7", "Cu", "ROOT\\CU"}},
        {L"ROOT\\PORTS\\0009", true, stored(withZero(longName)), stored(withZero(longFriendly)),
         stored(manyIds), true, {std::string(255, 'N'), "", ""}},
        {L"ROOT\\PORTS\\0010", true, stored(withZero(tooLongName)), {}, {}, false, {}},
    };
}

} // namespace

class WindowsPortList : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Before anything is made: a fresh prefix has no Ports-class device.
        freshList = new std::vector<Serial::PortInfo>(Serial::GetPortsList());
        for (const Device& d : devices())
            makeDevice(d);
    }
    static void TearDownTestSuite()
    {
        delete freshList;
        freshList = nullptr;
    }

    // The entries the list must hold, in the setup API's own order.
    static std::vector<Serial::PortInfo> expected()
    {
        std::map<std::string, Device> byInstance;
        for (const Device& d : devices())
            byInstance[upper(d.instance)] = d;
        std::vector<Serial::PortInfo> result;
        for (const std::wstring& id : enumerationOrder()) {
            auto found = byInstance.find(upper(id));
            EXPECT_NE(found, byInstance.end()) << "a device this test did not make";
            if (found != byInstance.end() && found->second.listed)
                result.push_back(found->second.entry);
        }
        return result;
    }

    static std::vector<Serial::PortInfo>* freshList;
};

std::vector<Serial::PortInfo>* WindowsPortList::freshList = nullptr;

namespace Serial {
bool operator==(const PortInfo& a, const PortInfo& b)
{
    return a.port == b.port && a.description == b.description && a.hardwareId == b.hardwareId;
}
void PrintTo(const PortInfo& p, std::ostream* out)
{
    *out << "{\"" << p.port << "\", \"" << p.description << "\", \"" << p.hardwareId << "\"}";
}
} // namespace Serial

TEST_F(WindowsPortList, FreshPrefixListsNothing)
{
    EXPECT_TRUE(freshList->empty());
}

TEST_F(WindowsPortList, ListsPortsByTheRulesInEnumerationOrder)
{
    ASSERT_EQ(enumerationOrder().size(), devices().size()) << "devices made are not all present";
    const std::vector<Serial::PortInfo> listed = Serial::GetPortsList();
    EXPECT_EQ(listed, expected());
    // The same again: the list keeps nothing from call to call.
    EXPECT_EQ(Serial::GetPortsList(), listed);
}

TEST_F(WindowsPortList, SettingsDocumentOffersThePortNamesAsComPortChoices)
{
    HostStandIn::Host host(WineTest::windowsPath(VARDENO_LIBRARY));
    ASSERT_NE(host.create(), nullptr);
    HostStandIn::CallResult r = host.call(u"GetParameters", {HostStandIn::Value::empty()});
    ASSERT_TRUE(r.ok);
    const std::string xml = HostStandIn::toUtf8(HostStandIn::textOf(r.params[0]));

    const size_t parameter = xml.find("<Parameter Name=\"COMPort\"");
    ASSERT_NE(parameter, std::string::npos) << xml;
    const size_t begin = xml.find("<ChoiceList>\n", parameter);
    const size_t end = xml.find("</ChoiceList>", parameter);
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end) << xml;
    const std::string choices = xml.substr(begin + 13, end - begin - 13);
    std::string wanted;
    for (const Serial::PortInfo& p : expected())
        wanted += "<Item Value=\"" + p.port + "\">" + p.port + "</Item>\n";
    EXPECT_EQ(choices, wanted);
}
