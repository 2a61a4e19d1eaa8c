#pragma once

// Makes the failAt-th allocation from now on throw std::bad_alloc.
void armAllocationFailure(long failAt);
// Disarms; true when the armed failure happened.
bool disarmAllocationFailure();
