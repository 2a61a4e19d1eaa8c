#include "serial/Serial.h"

// The facade: forwards to the platform implementation object.
