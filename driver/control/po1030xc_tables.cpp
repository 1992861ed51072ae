// The PO1030xC exposure tables and their change-flag rules.
#include "control/po1030xc_tables.h"

namespace {
// Built while compiling by the Tables constructor; the static_asserts below check its band rows
// then.
constexpr po1030tables::Tables kTables;

static_assert(kTables.exposure120[17][0] == 9275 && kTables.exposure120[18][0] == 18551 &&
                  kTables.exposure120[28][0] == 18551 && kTables.exposure120[29][0] != 18551,
              "flicker-120 table: one band for rows 0-17, two for 18-28");
static_assert(kTables.exposure100[17][0] == 11130 && kTables.exposure100[18][0] == 22261,
              "flicker-100 table: one band for rows 0-17, two from 18");
static_assert(kTables.gain120[kPoRows120 - 1] != 0 && kTables.gain100[kPoRows100 - 1] != 0,
              "every row of the flicker tables is filled");

constexpr SHORT kDown120[] = {51, 56, 60, 64, 68, 71, 74, 77, 80, 83};
constexpr SHORT kUp120[] = {52, 57, 61, 65, 69, 72, 75, 78, 81, 84};
constexpr SHORT kDown100[] = {49, 54, 58, 62, 66, 70, 73};
constexpr SHORT kUp100[] = {50, 55, 59, 63, 67, 71, 74};
constexpr SHORT kDownPlain[] = {176, 182, 187, 191, 195, 199, 202, 205, 208, 211, 214};
constexpr SHORT kUpPlain[] = {177, 183, 188, 192, 196, 200, 203, 206, 209, 212, 215};

// Fields follow PoExposureTable order. highestLowLight is the last row (rows - 1), so only low
// light reaches the end of the table. Each up boundary is its down boundary plus one, matching the
// extra row that ChangesExposure allows upward moves.
const PoExposureTable k120 = {kPoRows120, 85, 140, kTables.exposure120, kTables.gain120, 45, 83,
                              kDown120, kUp120, 10};
const PoExposureTable k100 = {kPoRows100, 76, 131, kTables.exposure100, kTables.gain100, 43, 73,
                              kDown100, kUp100, 7};
// The plain table is 131 short rows followed by the flicker-120 rows, so its highest index, its
// large-step threshold and its boundaries from 182 on are the flicker-120 values plus 131.
const PoExposureTable kPlain = {kPoRowsPlain, 216, 271, kTables.exposurePlain, kTables.gainPlain, 168, 214,
                                kDownPlain, kUpPlain, 11};
}  // namespace

const PoExposureTable& PoTableFor(bool antiFlicker, ULONG flickerFrequency) {
  // Any frequency other than 120, including 0, selects the flicker-100 table.
  if (!antiFlicker) return kPlain;
  return flickerFrequency == 120 ? k120 : k100;
}
