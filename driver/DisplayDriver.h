// The customer display driver: the one component class the host creates.
#pragma once

#include <map>
#include <string>

#include "addin/AddInObject.h"
#include "support/AtomicNumber.h"

class DisplayDevice;

class DisplayDriver : public AddIn1C::AddInObject<DisplayDriver>
{
public:
    DisplayDriver();
    ~DisplayDriver() override;

    static void getMetadata(AddIn1C::ClassMetadata<DisplayDriver>& md);
    static std::wstring getClassName();

    AddIn1C::Variant GetVersion(AddIn1C::VariantParameters& params);
    AddIn1C::Variant GetDescription(AddIn1C::VariantParameters& params);
    AddIn1C::Variant GetParameters(AddIn1C::VariantParameters& params);
    AddIn1C::Variant SetParameter(AddIn1C::VariantParameters& params);
    AddIn1C::Variant Open(AddIn1C::VariantParameters& params);
    AddIn1C::Variant Close(AddIn1C::VariantParameters& params);
    AddIn1C::Variant DeviceTest(AddIn1C::VariantParameters& params);
    AddIn1C::Variant GetAdditionalActions(AddIn1C::VariantParameters& params);
    AddIn1C::Variant DoAdditionalAction(AddIn1C::VariantParameters& params);
    AddIn1C::Variant StringOutputOnCustomerDisplay(AddIn1C::VariantParameters& params);
    AddIn1C::Variant ClearCustomerDisplay(AddIn1C::VariantParameters& params);
    AddIn1C::Variant GetOutputOptions(AddIn1C::VariantParameters& params);

private:
    void clearLastError();
    // A device made from the current settings, its display searched.
    DisplayDevice* makeDevice();
    // The open device of the identifier in parameter 0, or null.
    DisplayDevice* findDevice(AddIn1C::VariantParameters& params);

    std::map<long, DisplayDevice*> devices; // owned
    long model;
    std::string comPort;
    long baudRateIndex;
};

// Source of the device identifiers: 1 for the first device opened in the
// process, never reused.
extern AtomicNumber<long> deviceIdCounter;
