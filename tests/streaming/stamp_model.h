// The delivery rules for time stamps, picture numbers and pacing, as a plain model: fed the
// clock time a read saw, it gives what the read reports and how long it may sleep.
//   - The first picture of a stream is number 0, stamped with the clock, and starts the stream.
//   - A later picture is numbered by the frame intervals elapsed since the start (truncated),
//     at least 0 and at least one more than the previous picture; the drop count grows by the
//     numbers skipped.
//   - A picture one after the previous whose clock time is more than 16.6667 ms before its due
//     time (start + number x interval) is stamped with the due time and held back, at most one
//     frame interval; every other picture is stamped with the clock.
#pragma once
#include <algorithm>

#include "host/wdk/wdk.h"

namespace streamingtest {

struct StampModel {
  static constexpr LONGLONG kAheadLimit = 166667;

  struct Picture {
    LONGLONG number;
    LONGLONG dropCount;
    LONGLONG stamp;
    LONGLONG sleep;  // how long delivery is held back after the clock was read
  };

  explicit StampModel(LONGLONG frameInterval) : interval(frameInterval) {}

  Picture Next(LONGLONG t) {
    Picture p{};
    if (!started) {
      started = true;
      start = t;
      p = Picture{0, 0, t, 0};
    } else {
      const LONGLONG number = std::max({(t - start) / interval, LONGLONG{0}, last.number + 1});
      const LONGLONG due = start + number * interval;
      const bool paced = number == last.number + 1 && t < due - kAheadLimit;
      p = Picture{number, last.dropCount + number - last.number - 1, paced ? due : t,
                  paced ? std::min(due - t, interval) : 0};
    }
    last = p;
    return p;
  }

  LONGLONG interval;
  LONGLONG start = 0;
  bool started = false;
  Picture last{};
};

}  // namespace streamingtest
