// The serial ports of a Windows machine: the present devices of the Ports
// setup class that name a port in their registry key, parallel ports left
// out, each with its friendly name and first hardware identifier, in UTF-8.
#include "serial/Serial.h"

#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include "platform/windows/WideText.h"

namespace Serial {

namespace {

const size_t kTextUnits = 256;

// The port name from the device's registry key; false when there is none
// that fits the buffer.
bool readPortName(HDEVINFO set, SP_DEVINFO_DATA& device, std::wstring& name)
{
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE || key == nullptr)
        return false;
    wchar_t buffer[kTextUnits] = {};
    DWORD bytes = sizeof(buffer);
    LONG status = RegQueryValueExW(key, L"PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return false;
    // The value's last unit is taken for its terminator, whether or not it
    // was stored with one: nothing beyond what this device returned counts.
    const DWORD units = bytes / sizeof(wchar_t);
    if (units == 0)
        buffer[0] = L'\0';
    else
        buffer[units - 1] = L'\0';
    name = buffer;
    return true;
}

// A text property of the device; empty when it cannot be read whole.
std::wstring readProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property)
{
    wchar_t buffer[kTextUnits] = {};
    DWORD required = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, reinterpret_cast<BYTE*>(buffer),
                                           sizeof(buffer), &required))
        return std::wstring();
    const DWORD units = required / sizeof(wchar_t);
    if (units == 0 || units > kTextUnits)
        return std::wstring();
    buffer[units - 1] = L'\0';
    // A multi-string gives its first string.
    return std::wstring(buffer);
}

} // namespace

std::vector<PortInfo> GetPortsList()
{
    std::vector<PortInfo> ports;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA device;
    device.cbSize = sizeof(device);
    try {
        for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
            std::wstring name;
            if (!readPortName(set, device, name))
                continue;
            if (name.find(L"LPT") != std::wstring::npos)
                continue;
            const std::wstring friendlyName = readProperty(set, device, SPDRP_FRIENDLYNAME);
            const std::wstring hardwareId = readProperty(set, device, SPDRP_HARDWAREID);
            PortInfo info;
            info.port = WideText::toCodePage(CP_UTF8, name);
            info.description = WideText::toCodePage(CP_UTF8, friendlyName);
            info.hardwareId = WideText::toCodePage(CP_UTF8, hardwareId);
            ports.push_back(info);
        }
    } catch (...) {
        SetupDiDestroyDeviceInfoList(set);
        throw;
    }
    SetupDiDestroyDeviceInfoList(set);
    return ports;
}

} // namespace Serial
