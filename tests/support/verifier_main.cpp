// main() of every host test binary: GoogleTest with the stand-in checks of verifier.h.
#include <gtest/gtest.h>

#include "host/kernel/host_kernel.h"
#include "host/streamclass/stream_class.h"
#include "tests/support/verifier.h"

namespace orbcam::test {
namespace {

uint64_t g_poolBaseline = 0;

void FailTest(const std::string& message) { ADD_FAILURE() << "kernel stand-in: " << message; }

// Labels each allocation with the test that made it.
class AllocationLabeller : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& info) override {
    host::kernel::SetAllocationContext(std::string(info.test_suite_name()) + "." + info.name());
  }
  void OnTestEnd(const testing::TestInfo&) override {
    host::kernel::SetAllocationContext("(between tests)");
    const std::string overruns = host::kernel::CheckPoolGuards();
    if (!overruns.empty()) ADD_FAILURE() << "kernel stand-in: " << overruns;
  }
};

// Runs after the last test: what is still outstanding then was leaked.
class EndOfRunChecks : public testing::Environment {
  void SetUp() override { host::kernel::SetViolationHandler(FailTest); }
  void TearDown() override {
    if (!host::kernel::JoinSystemThreads(60000)) {
      ADD_FAILURE() << host::kernel::RunningSystemThreads() << " system thread(s) still running after the tests";
    }
    for (const std::string& line : host::streamclass::UncompletedRequests()) ADD_FAILURE() << line;
    const std::string leaks = host::kernel::LeakReport(g_poolBaseline);
    if (!leaks.empty()) ADD_FAILURE() << "pool blocks leaked:\n" << leaks;
  }
};

}  // namespace

void ForgetOutstanding() {
  g_poolBaseline = host::kernel::PoolMark();
  host::streamclass::ForgetUncompletedRequests();
}

}  // namespace orbcam::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new orbcam::test::AllocationLabeller);
  testing::AddGlobalTestEnvironment(new orbcam::test::EndOfRunChecks);
  return RUN_ALL_TESTS();
}
