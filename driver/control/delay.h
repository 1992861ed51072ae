// Relative kernel waits in milliseconds (PASSIVE_LEVEL only).
#pragma once
#include "os/os.h"

void DelayMs(int ms);
