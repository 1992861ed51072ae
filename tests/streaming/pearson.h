// Pearson correlation of two series of samples, summed one pair at a time.
#pragma once
#include <cmath>

namespace streamingtest {

struct Pearson {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
  void Add(double a, double b) { sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b, n += 1; }
  // 0 when either series has no variation.
  double Value() const {
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va > 0 && vb > 0 ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0;
  }
};

}  // namespace streamingtest
