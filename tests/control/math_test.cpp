// The driver's own math routines against the C library on a table of arguments.
#include <gtest/gtest.h>

#include <cmath>

#include "os/math.h"

namespace {

// Divides the absolute difference by |want|, but falls back to the plain |got| when want is zero,
// so Log(1.0) or Sin(0.0) is judged by absolute error; for example got 1.0000000000000004 against
// want 1 gives about 4e-16.
double RelativeError(double got, double want) {
  if (want == 0) return std::fabs(got);
  return std::fabs(got - want) / std::fabs(want);
}

TEST(DriverMath, ExpAndLogMatchTheLibrary) {
  const double args[] = {1e-300, 1e-5, 0.01, 0.0627, 0.5, 0.99, 1.0, 1.5, 2.0, 3.14159, 10.0, 255.0, 1e5, 1e300};
  for (double x : args) {
    EXPECT_LT(RelativeError(Log(x), std::log(x)), 4e-16) << x;
    // Feeding std::log(x) back into Exp covers exponents from about -690.8 to 690.8, the span of
    // the args table, without a separate list.
    EXPECT_LT(RelativeError(Exp(std::log(x)), std::exp(std::log(x))), 1e-15) << x;
  }
  const double exps[] = {-700.0, -20.0, -1.0, -1e-8, 0.0, 0.3, 1.0, 2.5, 30.0, 700.0};
  for (double x : exps) EXPECT_LT(RelativeError(Exp(x), std::exp(x)), 1e-15) << x;
}

TEST(DriverMath, EdgeValues) {
  // Exp must overflow to exact infinity and underflow to exact zero rather than return a huge or
  // denormal-garbage finite value.
  EXPECT_EQ(Exp(800.0), INFINITY);
  EXPECT_EQ(Exp(-800.0), 0.0);
  EXPECT_EQ(Log(0.0), -INFINITY);
  EXPECT_TRUE(std::isnan(Log(-1.0)));
  EXPECT_EQ(Exp(0.0), 1.0);
  EXPECT_EQ(Log(1.0), 0.0);
  EXPECT_FALSE(IsFiniteDouble(Exp(800.0)));
  EXPECT_TRUE(IsFiniteDouble(1.0));
}

TEST(DriverMath, SinCosSqrtPow) {
  const double args[] = {-200.0, -3.1415926, -1.0, -0.1, 0.0, 0.4, 1.0, 2.0, 3.1415926, 7.0, 100.0};
  for (double x : args) {
    EXPECT_NEAR(Sin(x), std::sin(x), 1e-15) << x;
    EXPECT_NEAR(Cos(x), std::cos(x), 1e-15) << x;
  }
  const double roots[] = {1e-10, 0.25, 2.0, 12345.678, 1e200};
  for (double x : roots) EXPECT_LT(RelativeError(Sqrt(x), std::sqrt(x)), 2e-16) << x;
  EXPECT_LT(RelativeError(Pow(1.1, 29), std::pow(1.1, 29)), 1e-14);
  EXPECT_DOUBLE_EQ(Pow(-2.0, 3), -8.0);
}

TEST(DriverMath, AsinMatchesTheLibrary) {
  const double args[] = {-1.0, -0.999999, -0.7, -0.5, -0.2, 0.0, 1e-9, 0.3, 0.5, 0.5000001, 0.9, 1.0};
  for (double x : args) EXPECT_NEAR(Asin(x), std::asin(x), 1e-14) << x;
  // A NaN is the only value unequal to itself, so this self-comparison checks for NaN without
  // calling isnan.
  EXPECT_FALSE(Asin(1.0000001) == Asin(1.0000001));  // a NaN outside [-1, 1]
}

TEST(DriverMath, TruncToInt32NeverOverflows) {
  EXPECT_EQ(TruncToInt32(NAN), 0);
  // Infinities saturate to the int32 limits, NaN gives 0, and finite values round toward zero, so
  // -2.7 becomes -2, not -3.
  EXPECT_EQ(TruncToInt32(INFINITY), 2147483647);
  EXPECT_EQ(TruncToInt32(-INFINITY), -2147483647 - 1);
  EXPECT_EQ(TruncToInt32(-2.7), -2);
  EXPECT_EQ(TruncToInt32(127.99), 127);
}

}  // namespace
