// Stream-class stand-in: delivery, cancel and time-out, and the completion checks, against a
// small minidriver of the test's own that does what each test tells it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "host/kernel/host_kernel.h"
#include "host/streamclass/stream_class.h"

namespace {

using host::kernel::ViolationCapture;
using host::streamclass::Device;
using host::streamclass::Srb;

// How the test minidriver answers the SRBs it receives.
enum class Answer { Keep, AsDevice, AsStream, Twice };
// How the test minidriver answers each SRB; `SetUp` resets it to `AsDevice` before every test, and
// `Keep` leaves the SRB pending so a test can complete it by hand later.
std::atomic<Answer> g_answer{Answer::Keep};
// The IRQL that `Receive` last ran at, so a test can check the level `Device::Send` was asked to
// deliver at.
std::atomic<KIRQL> g_receivedAt{PASSIVE_LEVEL};
// Counts calls to `CancelRoutine` and `TimeoutRoutine`; `SetUp` zeroes both counters so each test
// starts from 0.
std::atomic<int> g_cancels{0};
std::atomic<int> g_timeouts{0};

// Finishes an SRB with `STATUS_SUCCESS` through one of the two notification kinds. Tests also call
// it directly to complete SRBs that `Receive` kept. Choosing the kind that does not match the SRB
// is reported as a violation.
void Complete(PHW_STREAM_REQUEST_BLOCK srb, bool asStream) {
  srb->Status = STATUS_SUCCESS;
  if (asStream) {
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
  } else {
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
  }
}

// Serves as `HwReceivePacket`. The answer is read on every call, so a test can change `g_answer`
// between sends and each SRB gets the answer current at its send.
void Receive(PHW_STREAM_REQUEST_BLOCK srb) {
  g_receivedAt = KeGetCurrentIrql();
  // Only `Answer::Twice` uses this, so both of its completions have the matching kind and the only
  // violation it raises is the double completion.
  const bool stream = (srb->Flags & SRB_HW_FLAGS_STREAM_REQUEST) != 0;
  switch (g_answer.load()) {
    case Answer::Keep: break;
    case Answer::AsDevice: Complete(srb, false); break;
    case Answer::AsStream: Complete(srb, true); break;
    case Answer::Twice:
      Complete(srb, stream);
      Complete(srb, stream);
      break;
  }
}
void CancelRoutine(PHW_STREAM_REQUEST_BLOCK) { ++g_cancels; }
void TimeoutRoutine(PHW_STREAM_REQUEST_BLOCK) { ++g_timeouts; }

// Registers the test minidriver with a 64-byte device extension and a 16-byte per-request
// extension, then builds a fresh `Device`. Requests therefore complete at once with a device
// notification unless a test sets another answer.
class StreamClassTest : public testing::Test {
 protected:
  void SetUp() override {
    HW_INITIALIZATION_DATA data{};
    data.HwInitializationDataSize = sizeof data;
    data.HwReceivePacket = Receive;
    data.HwCancelPacket = CancelRoutine;
    data.HwRequestTimeoutHandler = TimeoutRoutine;
    data.DeviceExtensionSize = 64;
    data.PerRequestExtensionSize = 16;
    ASSERT_EQ(StreamClassRegisterAdapter(nullptr, nullptr, &data), STATUS_SUCCESS);
    g_answer = Answer::AsDevice;
    g_cancels = 0;
    g_timeouts = 0;
    device_ = std::make_unique<Device>();
  }
  Device& device() { return *device_; }
  std::unique_ptr<Device> device_;
};

// 80 is not `sizeof(HW_INITIALIZATION_DATA)`, so registration is refused with
// `STATUS_REVISION_MISMATCH` before the record is used.
TEST(StreamClassRegistration, RejectsAWrongRecordSize) {
  HW_INITIALIZATION_DATA data{};
  data.HwInitializationDataSize = 80;
  data.HwReceivePacket = Receive;
  EXPECT_EQ(StreamClassRegisterAdapter(nullptr, nullptr, &data), STATUS_REVISION_MISMATCH);
}

TEST_F(StreamClassTest, DeviceHasAZeroedExtensionAndStreamObject) {
  const auto* bytes = static_cast<const unsigned char*>(device().Extension());
  // 64 is the `DeviceExtensionSize` given in `SetUp`; every byte of it must start at zero.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(device().Stream()->HwDeviceExtension, device().Extension());
  Srb read(device(), SRB_READ_DATA);
  EXPECT_TRUE(read.IsStreamRequest());
  EXPECT_EQ(read->StreamObject, device().Stream());
  EXPECT_NE(read->SRBExtension, nullptr);
  Srb init(device(), SRB_INITIALIZE_DEVICE);
  EXPECT_FALSE(init.IsStreamRequest());
  EXPECT_EQ(init->CommandData.ConfigInfo, device().ConfigInfo());
}

// `SRB_GET_STREAM_INFO` is a device request and the default answer completes it as one. Receive
// runs at the requested `DISPATCH_LEVEL`, and the caller is back at `PASSIVE_LEVEL` after `Send`.
TEST_F(StreamClassTest, RecordsACompletionOfTheRightKind) {
  Srb srb(device(), SRB_GET_STREAM_INFO);
  device().Send(srb, DISPATCH_LEVEL);
  EXPECT_EQ(g_receivedAt.load(), DISPATCH_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  ASSERT_TRUE(srb.Completed());
  EXPECT_EQ(srb.Completions(), 1);
  EXPECT_FALSE(srb.CompletedAsStream());
  EXPECT_EQ(srb.CompletedStatus(), STATUS_SUCCESS);
}

// The second completion is reported and not counted, so `Completions()` stays at 1.
TEST_F(StreamClassTest, DoubleCompletionIsAViolation) {
  ViolationCapture capture;
  g_answer = Answer::Twice;
  Srb srb(device(), SRB_OPEN_STREAM);
  device().Send(srb);
  EXPECT_TRUE(capture.Contains("completed twice"));
  EXPECT_EQ(srb.Completions(), 1);
}

// The read is a stream request answered with `DeviceRequestComplete`; the info request is a device
// request answered with `StreamRequestComplete`. Each is one violation, two in all.
TEST_F(StreamClassTest, WrongNotificationKindIsAViolation) {
  ViolationCapture capture;
  Srb read(device(), SRB_READ_DATA);
  device().Send(read);  // answered with DeviceRequestComplete
  g_answer = Answer::AsStream;
  Srb info(device(), SRB_GET_STREAM_INFO);
  device().Send(info);
  ASSERT_EQ(capture.Count(), 2u);
  EXPECT_TRUE(capture.Contains("stream request completed with StreamClassDeviceNotification"));
  EXPECT_TRUE(capture.Contains("device request completed with StreamClassStreamNotification"));
}

// A kept SRB stays listed until it completes. One destroyed while pending stays listed with its
// own message, and `ForgetUncompletedRequests` clears the list so later tests start empty.
TEST_F(StreamClassTest, UncompletedSrbIsListedUntilItCompletes) {
  g_answer = Answer::Keep;
  {
    Srb srb(device(), SRB_CHANGE_POWER_STATE);
    device().Send(srb);
    ASSERT_EQ(host::streamclass::UncompletedRequests().size(), 1u);
    Complete(srb.get(), false);
    EXPECT_TRUE(host::streamclass::UncompletedRequests().empty());
  }
  {
    Srb lost(device(), SRB_CHANGE_POWER_STATE);
    device().Send(lost);
  }
  const auto list = host::streamclass::UncompletedRequests();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(list[0].find("destroyed before it was completed"), std::string::npos);
  host::streamclass::ForgetUncompletedRequests();
}

// `Send` copies `TimeoutOriginal` (3) into `TimeoutCounter`. With the counter at 0, five ticks
// call no handler. Set to 2, the first tick calls none and the second calls it once.
TEST_F(StreamClassTest, TimeoutRunsOnlyWhileTheCounterIsNonZero) {
  g_answer = Answer::Keep;
  Srb srb(device(), SRB_GET_DEVICE_PROPERTY);
  srb->TimeoutOriginal = 3;
  device().Send(srb);
  EXPECT_EQ(srb->TimeoutCounter, 3u);
  srb->TimeoutCounter = 0;  // as a minidriver does while it queues the SRB
  for (int i = 0; i < 5; ++i) device().TickTimeouts();
  EXPECT_EQ(g_timeouts.load(), 0);
  srb->TimeoutCounter = 2;
  device().TickTimeouts();
  EXPECT_EQ(g_timeouts.load(), 0);
  device().TickTimeouts();
  EXPECT_EQ(g_timeouts.load(), 1);
  device().Cancel(srb);
  EXPECT_EQ(g_cancels.load(), 1);
  // Without this the SRB would be destroyed pending and stay on the uncompleted list.
  Complete(srb.get(), false);
}

// Captureless lambdas convert to the function pointers these fields take, so the counters are
// static rather than captured. Once the routines are set, `SRB_READ_DATA` reaches the data routine
// and `SRB_GET_STREAM_STATE` reaches the control routine.
TEST_F(StreamClassTest, StreamObjectRoutinesReceiveStreamSrbsOnceSet) {
  static std::atomic<int> data{0}, control{0};
  device().Stream()->ReceiveDataPacket = [](PHW_STREAM_REQUEST_BLOCK srb) { ++data; Complete(srb, true); };
  device().Stream()->ReceiveControlPacket = [](PHW_STREAM_REQUEST_BLOCK srb) { ++control; Complete(srb, true); };
  Srb read(device(), SRB_READ_DATA);
  Srb state(device(), SRB_GET_STREAM_STATE);
  device().Send(read);
  device().Send(state);
  EXPECT_EQ(data.load(), 1);
  EXPECT_EQ(control.load(), 1);
}

// Each header is sized for a `KSSTREAM_HEADER` plus a `KS_FRAME_INFO` and the headers are packed
// back to back. `DataBufferArray` points at the first, and each has a 100-byte frame extent and a
// data buffer.
TEST_F(StreamClassTest, ReadBuffersCarryAFrameInfoPerHeader) {
  Srb read(device(), SRB_READ_DATA);
  read.SetReadBuffers(2, 100);
  EXPECT_EQ(read->NumberOfBuffers, 2u);
  EXPECT_EQ(read->CommandData.DataBufferArray, read.Header(0));
  EXPECT_EQ(read.Header(0)->Size, sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO));
  EXPECT_EQ(reinterpret_cast<unsigned char*>(read.Header(1)) - reinterpret_cast<unsigned char*>(read.Header(0)),
            static_cast<long>(sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO)));
  EXPECT_EQ(read.Header(1)->FrameExtent, 100u);
  EXPECT_NE(read.Header(1)->Data, nullptr);
}

// Header sizes are taken as given. Header 1 starts at `kExact + 24` and header 2 at `2*kExact +
// 24`. Each header's frame info follows it directly, and header 0's 24 spare bytes are filled with
// `kHeaderTailFill`; its first and last spare bytes are checked.
TEST_F(StreamClassTest, ReadHeadersTakeTheSizesGiven) {
  constexpr ULONG kExact = sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO);
  Srb read(device(), SRB_READ_DATA);
  read.SetReadBuffers(3, 100, {kExact + 24, kExact, kExact + 8});
  const auto* base = reinterpret_cast<unsigned char*>(read.Header(0));
  EXPECT_EQ(read.Header(0)->Size, kExact + 24);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(read.Header(1)) - base, static_cast<long>(kExact + 24));
  EXPECT_EQ(reinterpret_cast<unsigned char*>(read.Header(2)) - base, static_cast<long>(2 * kExact + 24));
  EXPECT_EQ(read.Header(2)->Size, kExact + 8);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(read.FrameInfo(2)), base + 2 * kExact + 24 + sizeof(KSSTREAM_HEADER));
  EXPECT_EQ(read.FrameInfo(1)->ExtendedHeaderSize, sizeof(KS_FRAME_INFO));
  EXPECT_EQ(base[kExact], Srb::kHeaderTailFill);
  EXPECT_EQ(base[kExact + 23], Srb::kHeaderTailFill);
}

// With offset 500 the stream time is the virtual clock plus 500.
TEST_F(StreamClassTest, MasterClockFollowsTheVirtualClock) {
  HANDLE clock = reinterpret_cast<HANDLE>(0x40);
  host::streamclass::SetMasterClockOffset(clock, 500);
  HW_TIME_CONTEXT context{};
  context.Function = TIME_GET_STREAM_TIME;
  StreamClassQueryMasterClockSync(clock, &context);
  EXPECT_EQ(context.Time, static_cast<ULONGLONG>(host::kernel::Now() + 500));
}

// A steered clock stands still, drifts and goes back (below zero too), and logs every query.
TEST_F(StreamClassTest, SteeredMasterClockPausesDriftsAndGoesBack) {
  HANDLE clock = reinterpret_cast<HANDLE>(0x41);
  // Reads the stream time as signed so times below zero show as negative.
  auto query = [clock] {
    HW_TIME_CONTEXT context{};
    context.Function = TIME_GET_STREAM_TIME;
    StreamClassQueryMasterClockSync(clock, &context);
    return static_cast<LONGLONG>(context.Time);
  };
  host::streamclass::SetMasterClockOffset(clock, 1000);
  host::kernel::AdvanceClock(300);
  EXPECT_EQ(query(), host::kernel::Now() + 1000);
  const LONGLONG paused = query();
  // Rate 0/1: 5000 virtual units leave the stream time unchanged.
  host::streamclass::SetMasterClockRate(clock, 0, 1);
  host::kernel::AdvanceClock(5000);
  EXPECT_EQ(query(), paused);
  // Rate 1/2: 4000 virtual units add 2000.
  host::streamclass::SetMasterClockRate(clock, 1, 2);
  host::kernel::AdvanceClock(4000);
  EXPECT_EQ(query(), paused + 2000);
  // Rate 3/1: 100 virtual units add 300, giving `paused + 2300`.
  host::streamclass::SetMasterClockRate(clock, 3, 1);
  host::kernel::AdvanceClock(100);
  EXPECT_EQ(query(), paused + 2300);
  // Jumping by minus the current time minus 50 lands at -50; the rate stays 3, so 10 more virtual
  // units give -20.
  host::streamclass::JumpMasterClock(clock, -(paused + 2300) - 50);
  EXPECT_EQ(query(), -50);
  host::kernel::AdvanceClock(10);
  EXPECT_EQ(query(), -20);
  // Seven queries were made, and each is logged with its stream and virtual times.
  const auto readings = host::streamclass::MasterClockReadings(clock);
  ASSERT_EQ(readings.size(), 7u);
  EXPECT_EQ(readings.back().streamTime, -20);
  EXPECT_EQ(readings.back().virtualTime, host::kernel::Now());
}

}  // namespace
