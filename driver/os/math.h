// The driver's own math routines (no C runtime in the kernel); the same bits in both builds.
// Floating point is used only at PASSIVE_LEVEL.
#pragma once
#include "os/os.h"

constexpr double kPi = 3.14159265358979323846;

bool IsFiniteDouble(double x);
double Exp(double x);
// Natural logarithm; x <= 0 gives -infinity for 0 and a NaN below.
double Log(double x);
double Pow(double x, double y);
double Sqrt(double x);
double Sin(double x);
double Cos(double x);
// Arc sine in [-pi/2, pi/2]; a NaN for |x| > 1.
double Asin(double x);

// Truncation toward zero into an integer: a NaN gives 0, values beyond the range give its ends.
LONG TruncToInt32(double x);
