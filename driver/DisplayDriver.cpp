#include "driver/DisplayDriver.h"

#include <clocale>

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
AtomicNumber<long> deviceIdCounter;

namespace {
const char logFileName[] = "Vardeno_debug.log";
}

DisplayDriver::DisplayDriver()
{
    std::setlocale(LC_ALL, "");
    model = 0;
    comPort = "";
    baudRateIndex = 0;
    DebugLogger::initToTempFile(logFileName);
    DebugLogger logger(DRIVER_SCOPE("DisplayDriver"));
    clearLastError();
}

DisplayDriver::~DisplayDriver()
{
}

std::wstring DisplayDriver::getClassName()
{
    return L"Vardeno";
}

void DisplayDriver::getMetadata(AddIn1C::ClassMetadata<DisplayDriver>& md)
{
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
    params[1] = 20L; // characters of a display line
    params[2] = 2L;  // lines of the display
    return Variant(true);
}

// The settings and device methods arrive with the display layer; until
// then they fail plainly.
Variant DisplayDriver::GetParameters(VariantParameters&)
{
    DebugLogger logger(DRIVER_SCOPE("GetParameters"));
    clearLastError();
    return Variant(false);
}

Variant DisplayDriver::SetParameter(VariantParameters&)
{
    DebugLogger logger(DRIVER_SCOPE("SetParameter"));
    clearLastError();
    return Variant(false);
}

Variant DisplayDriver::Open(VariantParameters&)
{
    DebugLogger logger(DRIVER_SCOPE("Open"));
    clearLastError();
    return Variant(false);
}

Variant DisplayDriver::Close(VariantParameters&)
{
    DebugLogger logger(DRIVER_SCOPE("Close"));
    clearLastError();
    return Variant(false);
}

Variant DisplayDriver::DeviceTest(VariantParameters&)
{
    DebugLogger logger(DRIVER_SCOPE("DeviceTest"));
    clearLastError();
    return Variant(false);
}

Variant DisplayDriver::StringOutputOnCustomerDisplay(VariantParameters&)
{
    DebugLogger logger(DRIVER_SCOPE("StringOutputOnCustomerDisplay"));
    clearLastError();
    return Variant(false);
}

Variant DisplayDriver::ClearCustomerDisplay(VariantParameters&)
{
    DebugLogger logger(DRIVER_SCOPE("ClearCustomerDisplay"));
    clearLastError();
    return Variant(false);
}
