/*
 * The add-in class the host talks to, under English and Russian method names. SetParameter stores
 * model, port and speed index, and nothing touches a device until Open or DeviceTest, whose
 * makeDevice copies those settings into a new DisplayDevice and probes it with testDevice. Open
 * keeps a device that answered under an id from the shared counter, and later calls find it by
 * that id in params[0]. Every host method first clears errorCode and errorText, so a port failure
 * that DisplayDevice copies in describes the current call only.
 */
#include "driver/DisplayDriver.h"

#include <algorithm>
#include <clocale>
#include <memory>

#include "device/DisplayDevice.h"
#include "driver/TableParameters.h"
#include "serial/Serial.h"
#include "support/DebugLogger.h"
#include "support/StringConvert.h"

using AddIn1C::Variant;
using AddIn1C::VariantParameters;
using DebugLoggerNameSpace::DebugLogger;

// Scope loggers carry the bare method name on Linux and the class-qualified
// name on Windows, where support staff read the log beside other drivers'.
#if defined(_WIN32)
#define DRIVER_SCOPE(name) "DisplayDriver::" name
#else
#define DRIVER_SCOPE(name) name
#endif

const std::string driverVersion = "1.0.0.5";
const std::wstring equipmentType = L"ДисплейПокупателя";
// No public download address exists for this build; the host shows it as is.
const std::wstring downloadUrl = L"";
const std::wstring driverDescription = L"Драйвер для подключения дисплеев покупателя (Tavik-1, Tavik-2)";
// One counter for every DisplayDriver in the process; Open takes each new device id from its
// increment.
AtomicNumber<long> deviceIdCounter;

namespace {

const char logFileName[] = "Vardeno_debug.log";

} // namespace

DisplayDriver::DisplayDriver()
{
    // Process-wide: std::tolower, which isEqualICase uses to match method names, now follows the
    // environment's locale.
    std::setlocale(LC_ALL, "");
    model = 0;
    comPort = "";
    // Index 0 selects s_speedData[0], so without a BaudRate setting the first try is 115200 bit/s.
    baudRateIndex = 0;
    DebugLogger::initToTempFile(logFileName);
    DebugLogger logger(DRIVER_SCOPE("DisplayDriver"));
    clearLastError();
}

DisplayDriver::~DisplayDriver()
{
    // The map owns its devices; each one deleted here also deletes its serial port.
    for (auto& entry : devices)
        delete entry.second;
    devices.clear();
}

std::wstring DisplayDriver::getClassName()
{
    // DisplayDevice's constructor asks the add-in manager for the object of this class name to get
    // the driver it reports port errors to.
    return L"Vardeno";
}

void DisplayDriver::getMetadata(AddIn1C::ClassMetadata<DisplayDriver>& md)
{
    // Names are matched by isEqualICase: English ones ignoring letter case, Russian ones only
    // exactly. The number is how many parameters the host passes, for example seven for
    // GetDescription, which fills params[0] to params[6].
    md.addFunction(L"GetVersion", L"ПолучитьНомерВерсии", 0, &DisplayDriver::GetVersion, 0);
    md.addFunction(L"GetDescription", L"ПолучитьОписание", 7, &DisplayDriver::GetDescription, 0);
    md.addFunction(L"GetParameters", L"ПолучитьПараметры", 1, &DisplayDriver::GetParameters, 0);
    md.addFunction(L"SetParameter", L"УстановитьПараметр", 2, &DisplayDriver::SetParameter, 0);
    md.addFunction(L"Open", L"Подключить", 1, &DisplayDriver::Open, 0);
    md.addFunction(L"Close", L"Отключить", 1, &DisplayDriver::Close, 0);
    md.addFunction(L"DeviceTest", L"ТестУстройства", 2, &DisplayDriver::DeviceTest, 0);
    md.addFunction(L"GetAdditionalActions", L"ПолучитьДополнительныеДействия", 1,
                   &DisplayDriver::GetAdditionalActions, 0);
    md.addFunction(L"DoAdditionalAction", L"ВыполнитьДополнительноеДействие", 1,
                   &DisplayDriver::DoAdditionalAction, 0);
    md.addFunction(L"StringOutputOnCustomerDisplay", L"ВывестиСтрокуНаДисплейПокупателя", 2,
                   &DisplayDriver::StringOutputOnCustomerDisplay, 0);
    md.addFunction(L"ClearCustomerDisplay", L"ОчиститьДисплейПокупателя", 1,
                   &DisplayDriver::ClearCustomerDisplay, 0);
    md.addFunction(L"GetOutputOptions", L"ПолучитьПараметрыВывода", 3, &DisplayDriver::GetOutputOptions, 0);
}

void DisplayDriver::clearLastError()
{
    errorCode = 0;
    errorText.clear();
}

Variant DisplayDriver::GetVersion(VariantParameters&)
{
    clearLastError();
    return Variant(StringConvert::AnsiToUnicode(driverVersion));
}

Variant DisplayDriver::GetDescription(VariantParameters& params)
{
    clearLastError();
    params[0] = getClassName();
    params[1] = driverDescription;
    params[2] = equipmentType;
    params[3] = 1006L;
    params[4] = false;
    params[5] = false;
    params[6] = downloadUrl;
    return Variant(true);
}

Variant DisplayDriver::GetAdditionalActions(VariantParameters&)
{
    DebugLogger logger(DRIVER_SCOPE("GetAdditionalActions"));
    clearLastError();
    return Variant(false);
}

Variant DisplayDriver::DoAdditionalAction(VariantParameters&)
{
    DebugLogger logger(DRIVER_SCOPE("DoAdditionalAction"));
    clearLastError();
    return Variant(false);
}

Variant DisplayDriver::GetOutputOptions(VariantParameters& params)
{
    DebugLogger logger(DRIVER_SCOPE("GetOutputOptions"));
    clearLastError();
    // These match the 20 spaces printText pads each line to and the two pieces it keeps.
    params[1] = 20L; // characters of a display line
    params[2] = 2L;  // lines of the display
    return Variant(true);
}

DisplayDevice* DisplayDriver::makeDevice()
{
    // Owned by the unique_ptr until the probe succeeds, so a device that fails testDevice is freed
    // here.
    std::unique_ptr<DisplayDevice> device(new DisplayDevice());
    device->setPort(comPort);
    device->setBaudRate(baudRateIndex);
    device->setModel(model);
    // The speed search may leave the device at another speed than baudRateIndex selects; the
    // device keeps the speed it found, and baudRateIndex is not changed.
    if (!device->testDevice())
        return nullptr;
    return device.release();
}

DisplayDevice* DisplayDriver::findDevice(VariantParameters& params)
{
    // An id Open never gave, or one already closed, yields null, and the caller answers false.
    auto found = devices.find(params[0].get<long>());
    return found == devices.end() ? nullptr : found->second;
}

Variant DisplayDriver::Open(VariantParameters& params)
{
    DebugLogger logger(DRIVER_SCOPE("Open"));
    clearLastError();
    std::unique_ptr<DisplayDevice> device(makeDevice());
    if (!device)
        return Variant(false);
    // The map holds the pointer before release, so if inserting the entry throws, the unique_ptr
    // still frees the device.
    long id = deviceIdCounter.increment();
    devices[id] = device.get();
    device.release();
    params[0] = id;
    return Variant(true);
}

Variant DisplayDriver::Close(VariantParameters& params)
{
    DebugLogger logger(DRIVER_SCOPE("Close"));
    clearLastError();
    auto found = devices.find(params[0].get<long>());
    if (found == devices.end())
        return Variant(false);
    // Deleting the device frees its port; the id is never given out again because the counter only
    // moves on.
    delete found->second;
    devices.erase(found);
    return Variant(true);
}

Variant DisplayDriver::DeviceTest(VariantParameters& params)
{
    DebugLogger logger(DRIVER_SCOPE("DeviceTest"));
    clearLastError();
    // A throwaway device built from the current settings; an id opened by Open is neither used nor
    // disturbed.
    std::unique_ptr<DisplayDevice> device(makeDevice());
    if (!device)
        return Variant(false);
    std::string version = device->getFirmwareVersion();
    // A zero byte some displays end their version with is no part of it,
    // and a conversion that stops at zero bytes would lose the speed.
    version.erase(std::remove(version.begin(), version.end(), '\0'), version.end());
    // The fixed pieces are wide text, readable whatever the process's 8-bit
    // form; only the display's own bytes are converted, and what of them
    // cannot be read costs only itself.
    std::wstring report = L"Версия прошивки: " + StringConvert::AnsiToUnicodeReplacing(version) + L"\nСкорость: " +
                          std::to_wstring(device->getBaudRate());
    // At 9600 bit/s with version bytes "1.02" this reads "Версия прошивки: 1.02", a new line, then
    // "Скорость: 9600".
    params[0] = report;
    return Variant(true);
}

Variant DisplayDriver::StringOutputOnCustomerDisplay(VariantParameters& params)
{
    DebugLogger logger(DRIVER_SCOPE("StringOutputOnCustomerDisplay"));
    clearLastError();
    DisplayDevice* device = findDevice(params);
    if (device == nullptr)
        return Variant(false);
    // Copied out because printText takes a non-const reference.
    std::wstring text = params[1].get<std::wstring>();
    return Variant(device->printText(text));
}

Variant DisplayDriver::ClearCustomerDisplay(VariantParameters& params)
{
    DebugLogger logger(DRIVER_SCOPE("ClearCustomerDisplay"));
    clearLastError();
    DisplayDevice* device = findDevice(params);
    if (device == nullptr)
        return Variant(false);
    return Variant(device->clear());
}

Variant DisplayDriver::SetParameter(VariantParameters& params)
{
    DebugLogger logger(DRIVER_SCOPE("SetParameter"));
    clearLastError();
    const std::string name = StringConvert::UnicodeToAnsi(params[0].get<std::wstring>());
    // Setting names are compared exactly, letter case counting.
    if (name == "Model") {
        // Values up to 1 select the framed protocol in DisplayDevice, larger values the ESC/POS
        // commands.
        model = params[1].get<long>();
        logger.message(' ', "Model = %i", static_cast<int>(model));
    }
    if (name == "COMPort") {
        comPort = StringConvert::UnicodeToAnsi(params[1].get<std::wstring>());
        logger.message(' ', "COMPort = %s", comPort.c_str());
    }
    if (name == "BaudRate") {
        // Stored unchecked: setBaudRate turns an index outside 0 to 9 into no speed, and the
        // device then relies on the search alone.
        baudRateIndex = params[1].get<long>();
        logger.message(' ', "BaudRate = %i", static_cast<int>(baudRateIndex));
    }
    return Variant(true);
}

Variant DisplayDriver::GetParameters(VariantParameters& params)
{
    DebugLogger logger(DRIVER_SCOPE("GetParameters"));
    clearLastError();
    TableParameters table;
    std::vector<std::wstring> ports;
    // The choice list shows only the ports that are present when the host asks.
    for (const Serial::PortInfo& info : Serial::GetPortsList())
        ports.push_back(StringConvert::AnsiToUnicode(info.port));
    logger.message(' ', "Found %u ports", static_cast<unsigned int>(ports.size()));

    const TableParameters::MasterOperation none = TableParameters::masterOperationNone;
    table.beginSettings();
    table.beginPage(L"Параметры");
    table.beginGroup(L"Модель");
    table.beginParameter(L"Model", L"Модель дисплея", TableParameters::typeValueNumber, L"0", L"", none, L"");
    table.beginChoiceList();
    table.choiceListItem(L"0", L"Tavik-1");
    table.choiceListItem(L"1", L"Tavik-2");
    table.choiceListItem(L"2", L"EPSON (Esc/POS)");
    table.endChoiceList();
    table.endParameter();
    table.endGroup();
    table.beginGroup(L"Параметры подключения");
    table.beginParameter(L"COMPort", L"Порт", TableParameters::typeValueString, L"", L"", none, L"");
    table.beginChoiceList();
    for (const std::wstring& port : ports)
        table.choiceListItem(port, port);
    table.endChoiceList();
    table.endParameter();
    table.beginParameter(L"BaudRate", L"Скорость", TableParameters::typeValueNumber, L"0", L"", none, L"");
    table.beginChoiceList();
    // The order must follow s_speedData, because the index i stored here is what setBaudRate looks
    // up there.
    const wchar_t* speeds[] = {L"115200", L"57600", L"38400", L"19200", L"9600", L"4800", L"2400", L"1200", L"600", L"300"};
    for (size_t i = 0; i < sizeof(speeds) / sizeof(speeds[0]); ++i)
        table.choiceListItem(std::to_wstring(i), speeds[i]);
    table.endChoiceList();
    table.endParameter();
    table.endGroup();
    table.endPage();
    table.endSettings();
    params[0] = table.getXml();
    return Variant(true);
}
