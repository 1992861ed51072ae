// Writes a trained cascade as the driver's constant classifier tables (a C++ source).
#pragma once
#include <string>

#include "tools/facetrain/cascade.h"

namespace facetrain {
bool WriteTables(const Cascade& cascade, const std::string& path);
}
