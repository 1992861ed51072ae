// Exp and Log by range reduction over powers of two and short series; Sin and Cos by reduction
// to a quarter turn. Accurate to a few units in the last place, enough for register math.
#include "os/math.h"

namespace {

constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInvLn2 = 1.44269504088896338700e+00;
constexpr double kHalfPiHi = 1.57079632673412561417e+00;
constexpr double kHalfPiLo = 6.07710050650619224932e-11;

ULONGLONG Bits(double x) {
  ULONGLONG b;
  RtlCopyMemory(&b, &x, sizeof b);
  return b;
}

double FromBits(ULONGLONG b) {
  double x;
  RtlCopyMemory(&x, &b, sizeof x);
  return x;
}

double Infinity() { return FromBits(0x7FF0000000000000ULL); }
double QuietNaN() { return FromBits(0x7FF8000000000000ULL); }

// 2^k for k in the normal range.
double PowerOfTwo(int k) { return FromBits(static_cast<ULONGLONG>(k + 1023) << 52); }

// Round half away from zero into an int (|x| is small here).
int RoundToInt(double x) { return static_cast<int>(x < 0 ? x - 0.5 : x + 0.5); }

// sin and cos of r for |r| <= pi/4.
double SinKernel(double r) {
  const double r2 = r * r;
  double term = r, sum = r;
  for (int n = 1; n < 12; ++n) {
    term *= -r2 / ((2.0 * n) * (2.0 * n + 1.0));
    sum += term;
  }
  return sum;
}

double CosKernel(double r) {
  const double r2 = r * r;
  double term = 1.0, sum = 1.0;
  for (int n = 1; n < 12; ++n) {
    term *= -r2 / ((2.0 * n - 1.0) * (2.0 * n));
    sum += term;
  }
  return sum;
}

// x = q * pi/2 + r with |r| <= pi/4; returns q mod 4.
int ReduceQuarter(double x, double* r) {
  const double t = x / (kPi / 2);
  const double q = static_cast<double>(static_cast<LONGLONG>(t < 0 ? t - 0.5 : t + 0.5));
  *r = (x - q * kHalfPiHi) - q * kHalfPiLo;
  LONGLONG qi = static_cast<LONGLONG>(q);
  return static_cast<int>(((qi % 4) + 4) % 4);
}

}  // namespace

bool IsFiniteDouble(double x) { return (Bits(x) & 0x7FF0000000000000ULL) != 0x7FF0000000000000ULL; }

double Exp(double x) {
  if (x != x) return x;
  if (x > 709.78) return Infinity();
  if (x < -745.2) return 0.0;
  const int k = RoundToInt(x * kInvLn2);
  const double r = (x - k * kLn2Hi) - k * kLn2Lo;
  double term = 1.0, sum = 1.0;
  for (int n = 1; n < 22; ++n) {
    term *= r / n;
    sum += term;
  }
  // Scale in two steps so that results near the ends of the range stay representable.
  const int k1 = k / 2;
  return sum * PowerOfTwo(k1) * PowerOfTwo(k - k1);
}

double Log(double x) {
  if (x != x) return x;
  if (x < 0) return QuietNaN();
  if (x == 0) return -Infinity();
  if (!IsFiniteDouble(x)) return x;
  int e = 0;
  ULONGLONG b = Bits(x);
  if ((b >> 52) == 0) {  // subnormal: scale into the normal range
    x *= PowerOfTwo(54);
    e -= 54;
    b = Bits(x);
  }
  e += static_cast<int>(b >> 52) - 1023;
  double m = FromBits((b & 0x000FFFFFFFFFFFFFULL) | 0x3FF0000000000000ULL);  // [1, 2)
  if (m > 1.41421356237309504880) {
    m *= 0.5;
    ++e;
  }
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double term = s, sum = 0.0;
  for (int n = 0; n < 14; ++n) {
    sum += term / (2 * n + 1);
    term *= s2;
  }
  return e * kLn2Hi + (2.0 * sum + e * kLn2Lo);
}

double Pow(double x, double y) {
  if (y == 0.0) return 1.0;
  if (x == 0.0) return y > 0 ? 0.0 : Infinity();
  if (x < 0.0) {
    const LONGLONG yi = static_cast<LONGLONG>(y);
    if (static_cast<double>(yi) != y) return QuietNaN();
    const double magnitude = Exp(y * Log(-x));
    return (yi & 1) ? -magnitude : magnitude;
  }
  return Exp(y * Log(x));
}

double Sqrt(double x) {
  if (x != x || x < 0) return QuietNaN();
  if (x == 0 || !IsFiniteDouble(x)) return x;
  double g = FromBits((Bits(x) >> 1) + 0x1FF8000000000000ULL);  // halves the exponent
  for (int i = 0; i < 8; ++i) g = 0.5 * (g + x / g);
  return g;
}

double Sin(double x) {
  if (!IsFiniteDouble(x)) return QuietNaN();
  double r;
  switch (ReduceQuarter(x, &r)) {
    case 0: return SinKernel(r);
    case 1: return CosKernel(r);
    case 2: return -SinKernel(r);
    default: return -CosKernel(r);
  }
}

double Cos(double x) {
  if (!IsFiniteDouble(x)) return QuietNaN();
  double r;
  switch (ReduceQuarter(x, &r)) {
    case 0: return CosKernel(r);
    case 1: return -SinKernel(r);
    case 2: return -CosKernel(r);
    default: return SinKernel(r);
  }
}

double Asin(double x) {
  if (x != x || x > 1.0 || x < -1.0) return QuietNaN();
  const double a = x < 0 ? -x : x;
  double result;
  if (a <= 0.5) {
    // asin a = sum of (2n)! / (4^n (n!)^2 (2n + 1)) a^(2n+1)
    const double a2 = a * a;
    double term = a, sum = a;
    for (int n = 1; n < 40; ++n) {
      term *= a2 * (2.0 * n - 1.0) / (2.0 * n);
      sum += term / (2.0 * n + 1.0);
    }
    result = sum;
  } else {
    // asin a = pi/2 - 2 asin sqrt((1 - a) / 2)
    result = kPi / 2 - 2.0 * Asin(Sqrt((1.0 - a) * 0.5));
  }
  return x < 0 ? -result : result;
}

LONG TruncToInt32(double x) {
  if (x != x) return 0;
  if (x >= 2147483647.0) return 2147483647;
  if (x <= -2147483648.0) return -2147483647 - 1;
  return static_cast<LONG>(x);
}
