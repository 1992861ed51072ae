// Test support shared by every host test binary.
//
// Nothing to do to use it: orbcam_gtest(name SOURCES ...) links orbcam_testsupport, whose
// main() runs the tests with these checks:
//   - a stand-in violation (blocking above PASSIVE_LEVEL, spin-lock misuse, double free, a
//     pool block written past its end, an SRB completed twice or with the wrong notification
//     kind, ...) fails the running test; so does, at the test's end, an outstanding pool block
//     written past its end;
//   - after the last test the binary fails when pool blocks are still allocated (the report
//     names each block's tag, size and the test that allocated it), when a system thread is
//     still running, or when an SRB handed to the driver was never completed.
// A test that leaves something behind on purpose calls ForgetOutstanding() at its end.
#pragma once
#include <string>

namespace orbcam::test {

// Treats every pool block and SRB outstanding now as expected (not reported at the end).
void ForgetOutstanding();

}  // namespace orbcam::test
