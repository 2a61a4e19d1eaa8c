// The add-in classes this library offers the host.
#include "addin/AddInManager.h"
#include "driver/DisplayDriver.h"

namespace AddIn1C {

void InitAddIns(AddInManager& manager)
{
    manager.registerObject<DisplayDriver>();
}

} // namespace AddIn1C
