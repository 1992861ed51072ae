// Streaming and device faults an application, a camera button or a camera can reach: frame
// intervals that would stall the worker, button reports racing the interrupt read's abort,
// drains that a cancelled request ends, an interrupt re-arm the device thread could not make,
// restarts that fail, the raw sensor-register path and the device's I2C lock, the frame counter,
// the still request without memory, and the start-up and power writes.
#include <algorithm>
#include <atomic>
#include <thread>

#include "control/bridge_chip.h"
#include "control/image_controller.h"
#include "core/adapter_context.h"
#include "host/registry/file_store.h"
#include "sim/usb/descriptors.h"
#include "tests/streaming/streaming_fixture.h"

namespace {

using streamingtest::StreamingTest;

constexpr LONGLONG kMs = 10000;
constexpr LONGLONG kSecond = 1000 * kMs;
constexpr LONG kRearmFlag = 0x04;

class DeviceFaultTest : public StreamingTest {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    HostFiles::Reset();
  }
  void TearDown() override {
    if (rig) rig->Bus().HoldCancelledTransfers(false);
    host::kernel::ClearAllocationFailures();
    StreamingTest::TearDown();
  }
  void Run() { ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS); }
  // A report of the button is off the interrupt pipe (completing) when the next abort comes.
  void ButtonReportInFlight() {
    rig->Bus().HoldNextReadInFlight(sim::kInterruptEndpoint);
    camera->Usb().QueueInterruptReport({1});
    ASSERT_TRUE(host::kernel::WaitUntil([&] { return rig->Bus().ReadsInFlight() == 1; }));
  }
  bool InterruptReadArmed() {
    return host::kernel::WaitUntil([&] { return rig->Bus().PendingReads(sim::kInterruptEndpoint) == 1; }, kSecond);
  }
  std::unique_ptr<host::streamclass::Srb> SendStreamState(KSSTATE state) {
    auto srb = std::make_unique<host::streamclass::Srb>(rig->StreamDevice(), SRB_SET_STREAM_STATE);
    (*srb)->StreamObject = rig->StreamDevice().Stream();
    (*srb)->CommandData.StreamState = state;
    rig->StreamDevice().Send(*srb);
    return srb;
  }
};

const std::string kHv7131rDefaults = std::string(devicetest::kClassKey) + "\\DefaultSettings\\HV7131R";

// ---- Every advertised format ----

// With the two large-format bits of "ImageFormatControl" set, every size of the table is
// advertised; each streams a frame into a full buffer, the largest decode planes included.
TEST_F(DeviceFaultTest, EveryAdvertisedFormatStreams) {
  Plug("HV7131R", 4);
  HostRegistry::SetDword(kHv7131rDefaults, "ImageFormatControl", 0x001FFE05);  // records 1 to 12, default 5
  camera->EnableVideo();
  camera->Video()->WithStream([](sim::VideoStream& s) { s.SetScene(sim::Scene::TestPattern()); });
  ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
  ASSERT_EQ(rig->InitializationComplete(), STATUS_SUCCESS);
  HW_STREAM_DESCRIPTOR descriptor{};
  ASSERT_EQ(rig->GetStreamInfo(&descriptor), STATUS_SUCCESS);
  const HW_STREAM_INFORMATION& info = descriptor.StreamInfo[0];
  ASSERT_EQ(info.NumberOfFormatArrayEntries, 12u);
  std::vector<std::pair<LONG, LONG>> streamed;
  for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
    format = devicetest::OpenFormatFor(*reinterpret_cast<const KS_DATARANGE_VIDEO*>(info.StreamFormatsArray[i]));
    const KS_BITMAPINFOHEADER& bmi = format.header.bmiHeader;
    SCOPED_TRACE(std::to_string(bmi.biWidth) + "x" + std::to_string(bmi.biHeight));
    ASSERT_EQ(rig->OpenStream(&format.format), STATUS_SUCCESS);
    ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<uint8_t> picture;
    KSSTREAM_HEADER header{};
    ASSERT_EQ(Read(&picture, &header), STATUS_SUCCESS);
    ASSERT_EQ(header.DataUsed, bmi.biSizeImage);
    EXPECT_NE(*std::min_element(picture.begin(), picture.end()), *std::max_element(picture.begin(), picture.end()));
    streamed.emplace_back(bmi.biWidth, bmi.biHeight);
    if (i + 1 == info.NumberOfFormatArrayEntries) break;  // the last one is left to the tear-down
    ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(rig->CloseStream(), STATUS_SUCCESS);
  }
  for (const auto& size : {std::make_pair(2048, 1536), std::make_pair(2304, 1728), std::make_pair(160, 120)})
    EXPECT_NE(std::find(streamed.begin(), streamed.end(), size), streamed.end()) << size.first;
}

// A camera whose footers all say oversized: the first read gives up skipping after a bounded
// number of frames and delivers one.
TEST_F(DeviceFaultTest, FirstReadEndsWhenEveryFooterSaysOversized) {
  Open("HV7131R", 320, 240);
  camera->Video()->WithStream([](sim::VideoStream& s) { s.FlagEveryFrameOversized(true); });
  Run();
  host::streamclass::Srb srb(rig->StreamDevice(), SRB_READ_DATA);
  srb->StreamObject = rig->StreamDevice().Stream();
  srb.SetReadBuffers(1, format.header.bmiHeader.biSizeImage);
  rig->StreamDevice().Send(srb);
  ASSERT_TRUE(srb.WaitCompleted(5 * kSecond)) << "the first read never ended";
  EXPECT_EQ(srb.CompletedStatus(), STATUS_SUCCESS);
  EXPECT_EQ(srb.Header(0)->DataUsed, format.header.bmiHeader.biSizeImage);
}

// ---- Frame intervals from the application ----

struct IntervalCase {
  const char* name;
  LONGLONG interval;
};

class ApplicationIntervals : public DeviceFaultTest, public ::testing::WithParamInterface<IntervalCase> {};

// 640 x 480 advertises 333333 to 666666: a longer interval is held to 666666, so a read never
// takes much more than the longest frame interval (plus the time the camera needs for a frame).
TEST_P(ApplicationIntervals, AreHeldToTheFormatsRange) {
  adjustFormat = [](devicetest::OpenFormat& f) { f.header.AvgTimePerFrame = GetParam().interval; };
  Open("HV7131R", 640, 480);
  EXPECT_EQ(Worker()->streamFormat[0]->AvgTimePerFrame, 666666);
  Run();
  std::vector<uint8_t> picture;
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    const LONGLONG before = host::kernel::Now();
    ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
    EXPECT_LT(host::kernel::Now() - before, 666666 + 500 * kMs) << "read " << i;
    EXPECT_GE(lastInfo.PictureNumber, i + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Intervals, ApplicationIntervals,
                         ::testing::Values(IntervalCase{"FiveSeconds", 5 * kSecond}, IntervalCase{"OneHour", 3600 * kSecond},
                                           IntervalCase{"Largest", 0x7FFFFFFFFFFFFFFFLL}),
                         [](const ::testing::TestParamInfo<IntervalCase>& p) { return std::string(p.param.name); });

// A master clock set back by a minute mid-stream: the next picture is due a minute ahead of the
// clock, and the pacing sleep still lasts no more than one frame interval.
TEST_F(DeviceFaultTest, PacingAfterTheMasterClockWentBackLastsAtMostOneFrame) {
  const HANDLE clock = reinterpret_cast<HANDLE>(0xC10C);
  Open("HV7131R", 640, 480);
  host::streamclass::SetMasterClockOffset(clock, 77 * kSecond);
  host::streamclass::Srb open(rig->StreamDevice(), SRB_OPEN_MASTER_CLOCK);
  open->StreamObject = rig->StreamDevice().Stream();
  open->CommandData.MasterClockHandle = clock;
  ASSERT_EQ(rig->Send(open), STATUS_SUCCESS);
  Run();
  std::vector<uint8_t> picture;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  host::streamclass::SetMasterClockOffset(clock, 17 * kSecond);
  const LONGLONG before = host::kernel::Now();
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  EXPECT_LT(host::kernel::Now() - before, Worker()->streamFormat[0]->AvgTimePerFrame + 500 * kMs);
}

TEST_F(DeviceFaultTest, ShortIntervalIsRaisedToTheFormatsShortest) {
  adjustFormat = [](devicetest::OpenFormat& f) { f.header.AvgTimePerFrame = 1; };
  Open("HV7131R", 640, 480);
  EXPECT_EQ(Worker()->streamFormat[0]->AvgTimePerFrame, 333333);
}

// ---- The button during the start's and the stop's abort of the interrupt read ----

TEST_F(DeviceFaultTest, ButtonReportDuringTheStartIsNoFailedStart) {
  Open("HV7131R", 640, 480);
  ButtonReportInFlight();
  const LONGLONG before = host::kernel::Now();
  Run();
  EXPECT_LT(host::kernel::Now() - before, kSecond);
  EXPECT_TRUE(InterruptReadArmed());
}

// A press whose completion found the read armed resubmits it, and the resubmission reaches the
// pipe only after the start's abort: the start ends that read too, and runs.
TEST_F(DeviceFaultTest, ButtonReadResubmittedBehindTheStartsAbortIsDrained) {
  Open("HV7131R", 640, 480);
  rig->Bus().SubmitNextReadAfterAbort(sim::kInterruptEndpoint);
  camera->Usb().QueueInterruptReport({1});
  ASSERT_TRUE(host::kernel::WaitUntil([&] { return rig->Bus().ReadsAfterAbort() == 1; }));
  const LONGLONG before = host::kernel::Now();
  Run();
  EXPECT_LT(host::kernel::Now() - before, kSecond);
  EXPECT_EQ(rig->Bus().ReadsAfterAbort(), 0u);
  EXPECT_TRUE(InterruptReadArmed());
  std::vector<uint8_t> picture;
  EXPECT_EQ(Read(&picture), STATUS_SUCCESS);
}

TEST_F(DeviceFaultTest, ButtonReportDuringTheStopIsNoHalfStop) {
  Open("HV7131R", 640, 480);
  Run();
  std::vector<uint8_t> picture;
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  ButtonReportInFlight();
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(camera->Usb().AlternateSetting(), 0);
  EXPECT_TRUE(InterruptReadArmed());
  // The stopped stream's button still works: a press is taken and the read armed again.
  camera->Usb().QueueInterruptReport({1});
  host::kernel::WaitUntil([] { return false; }, 100 * kMs);
  EXPECT_TRUE(InterruptReadArmed()) << "the read stayed halted after the stop";
  // The next start is as good as ever.
  Run();
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
}

// ---- Drains ended by a cancelled request ----

// A lower driver that keeps the aborted interrupt read: the stream class cancels the start
// request and the start gives up at once instead of waiting out its bound.
TEST_F(DeviceFaultTest, CancelledStartEndsItsDrain) {
  Open("HV7131R", 640, 480);
  rig->Bus().HoldCancelledTransfers(true);
  auto run = SendStreamState(KSSTATE_RUN);
  ASSERT_TRUE(host::kernel::WaitUntil([&] { return Worker()->currentSrb == run->get(); }));
  host::kernel::WaitUntil([] { return false; }, 100 * kMs);
  ASSERT_FALSE(run->Completed());
  rig->StreamDevice().Cancel(*run);
  ASSERT_TRUE(run->WaitCompleted(kSecond)) << "the start waited out its bound";
  EXPECT_FALSE(NT_SUCCESS(run->CompletedStatus()));
  EXPECT_EQ(Worker()->streamState, KSSTATE_STOP);
  EXPECT_EQ(rig->Adapter()->cancelNotice, 0) << "the notice is consumed";
  rig->Bus().HoldCancelledTransfers(false);
}

// ---- An interrupt re-arm the device thread could not make ----

// After a resume whose re-arm failed, flag 0x04 stays with no read in flight and nothing wakes
// the device thread: the stream start re-arms the read itself.
TEST_F(DeviceFaultTest, StartTakesOverAFailedInterruptRearm) {
  Open("HV7131R", 640, 480);
  Device()->HaltInterruptRead();
  ASSERT_EQ(Device()->PendingTransfers(), 0);
  InterlockedOr(&Device()->deviceFlags, kRearmFlag);
  const LONGLONG before = host::kernel::Now();
  Run();
  EXPECT_LT(host::kernel::Now() - before, kSecond);
  EXPECT_EQ(Device()->deviceFlags & kRearmFlag, 0);
  EXPECT_TRUE(InterruptReadArmed());
}

// ---- Restarts that fail ----

// The property restart with video reads that never come back from their abort ends, fails and
// leaves the stream stopped.
TEST_F(DeviceFaultTest, PropertyRestartWithTransfersThatNeverReturnEnds) {
  Open("HV7131R", 640, 480);
  Run();
  std::vector<uint8_t> picture;
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  rig->Bus().HoldCancelledTransfers(true);
  std::atomic<bool> done{false};
  NTSTATUS status = STATUS_SUCCESS;
  std::thread restart([&] {
    status = Worker()->RestartStreamIfRunning(Device());
    done = true;
  });
  const bool ended = host::kernel::WaitUntil([&] { return done.load(); }, 60 * kSecond);
  rig->Bus().HoldCancelledTransfers(false);  // lets a restart that did not end go on
  restart.join();
  EXPECT_TRUE(ended) << "the restart waited without bound";
  EXPECT_FALSE(NT_SUCCESS(status));
  EXPECT_EQ(Worker()->streamState, KSSTATE_STOP);
}

// A read that restarts a stream a power-down interrupted, when the start fails, leaves the
// stream stopped: the next read is answered at once instead of waiting for frames.
TEST_F(DeviceFaultTest, FailedReadRestartLeavesTheStreamStopped) {
  Open("HV7131R", 640, 480);
  Run();
  std::vector<uint8_t> picture;
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  ASSERT_EQ(rig->ChangePowerState(PowerDeviceD3), STATUS_SUCCESS);
  ASSERT_EQ(rig->ChangePowerState(PowerDeviceD0), STATUS_SUCCESS);
  camera->Usb().Unplug();  // the restart's transfers cannot be submitted
  EXPECT_FALSE(NT_SUCCESS(Read(&picture)));
  EXPECT_EQ(Worker()->streamState, KSSTATE_STOP);
  const LONGLONG before = host::kernel::Now();
  EXPECT_EQ(Read(&picture), STATUS_CANCELLED);
  EXPECT_LT(host::kernel::Now() - before, 100 * kMs);
}

// ---- The table-controlled camera's hold-off ----

// Frames held back after an exposure change are not produced: a first read caught by the
// hold-off returns its buffer empty rather than the application's unpainted memory.
TEST_F(DeviceFaultTest, HoldOffOnAFirstReadIsNotAFrame) {
  Open("PO1030xC", 640, 480);
  Run();
  Device()->po1030HoldOff = 3;
  std::vector<uint8_t> picture;
  KSSTREAM_HEADER header{};
  ASSERT_EQ(Read(&picture, &header), STATUS_SUCCESS);
  if (!picture.empty()) {
    EXPECT_GT(BestPsnr(picture), 28.0) << "an unpainted buffer was delivered as a frame";
  } else {
    EXPECT_TRUE(header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY);
  }
}

// ---- The still request without memory for its path ----

TEST_F(DeviceFaultTest, StillRequestSurvivesAFailedPathAllocation) {
  Open("HV7131R", 320, 240);
  Run();
  std::vector<uint8_t> picture;
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  InterlockedExchange(&Device()->stillTrigger, 1);
  host::kernel::FailAllocations();
  EXPECT_EQ(Read(&picture), STATUS_SUCCESS);
  host::kernel::ClearAllocationFailures();
  EXPECT_EQ(Device()->stillTrigger, 1) << "the request was consumed without a still";
  EXPECT_TRUE(HostFiles::FileNames().empty());
  ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
  EXPECT_EQ(Device()->stillTrigger, 0);
  EXPECT_EQ(HostFiles::FileNames().size(), 1u);
}

}  // namespace

namespace {

using devicetest::DeviceTest;

// ---- The device's I2C lock on the raw sensor-register path ----

const GUID kRegisterAccess = {0x8A2E7C51, 0x0F64, 0x4B93, {0xA7, 0xD2, 0x1E, 0x95, 0xA3, 0xF0, 0x6B, 0x30}};
struct RegisterRecord {
  KSPROPERTY Property;
  ULONG address, value, width, device;
};

// Before any stream the bridge model does not exist; a sensor-register write still waits for
// the device's I2C lock (held here as the command channel would hold it).
TEST_F(DeviceTest, SensorRegisterWriteBeforeTheFirstStreamTakesTheI2cLock) {
  HW_STREAM_DESCRIPTOR descriptor{};
  BringUp("HV7131R", 4, &descriptor);
  ASSERT_EQ(Device()->imageController, nullptr);
  std::atomic<int> i2cWrites{0};
  const int hook = camera->Bridge().AddWriteHook(0x08, 0x08, [&](uint16_t, uint8_t) { ++i2cWrites; });
  Device()->LockI2c();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    RegisterRecord request{};
    request.Property.Set = kRegisterAccess;
    request.Property.Id = 3;
    request.Property.Flags = KSPROPERTY_TYPE_SET;
    request.address = 0x10, request.value = 0x22, request.width = 1, request.device = 2;
    RegisterRecord data = request;
    ULONG returned = 0;
    rig->StreamDevice().Property(false, &request, sizeof request, &data, sizeof data, &returned);
    done = true;
  });
  host::kernel::WaitUntil([] { return false; }, 200 * kMs);
  EXPECT_EQ(i2cWrites.load(), 0) << "the I2C master was driven while another user held it";
  Device()->UnlockI2c();
  EXPECT_TRUE(host::kernel::WaitUntil([&] { return done.load(); }));
  writer.join();
  EXPECT_GT(i2cWrites.load(), 0);
  camera->Bridge().RemoveWriteHook(hook);
  TakeDown();
}

// ---- The frame counter ----

// Both slots complete when the device thread comes round: each completed frame is counted, the
// first two of a stream stay uncontrolled and complete, the next ones become ready.
TEST_F(DeviceTest, FrameCounterCountsEachCompletedFrame) {
  Start("HV7131R", 4);  // no device thread runs before the initialisation completes
  CameraDevice* d = Device();
  auto complete = [&](ULONG first) {
    d->payload.completedFrames = first + 1;
    for (int i = 0; i < 2; ++i) {
      d->frameSlots[i].length = 0;
      d->frameSlots[i].frameNumber = first + i;
      InterlockedExchange(&d->frameSlots[i].state, kSlotComplete);
    }
  };
  complete(1);
  d->DoFrameWork();
  EXPECT_EQ(d->frameCounter, 2);
  EXPECT_EQ(d->frameSlots[0].state, kSlotComplete);
  EXPECT_EQ(d->frameSlots[1].state, kSlotComplete);
  d->DoFrameWork();  // the same frames again: not counted twice
  EXPECT_EQ(d->frameCounter, 2);
  complete(3);
  d->DoFrameWork();
  EXPECT_EQ(d->frameCounter, 4);
  EXPECT_EQ(d->frameSlots[0].state, kSlotReady);
  EXPECT_EQ(d->frameSlots[1].state, kSlotReady);
  for (FrameSlot& s : d->frameSlots) InterlockedExchange(&s.state, kSlotFree);
  EXPECT_EQ(d->PendingTransfers(), 1);  // the interrupt read only
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

// ---- Registry switches and the start-up and power writes ----

struct IntervalSetting {
  ULONG registry, held;
};

class PowerSavingInterval : public DeviceTest, public ::testing::WithParamInterface<IntervalSetting> {};

// The device thread's time-out: 0 (a busy loop) and anything below 300 ms become 300 ms, values
// past a minute (which would wrap the relative time-out) are held to a minute; as signed values,
// those from 2^31 on are below the range.
TEST_P(PowerSavingInterval, IsHeldToASaneRangeAtLoad) {
  Plug("HV7131R", 4);
  HostRegistry::SetDword(kHv7131rDefaults, "PSMode2Interval1", GetParam().registry);
  ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
  EXPECT_EQ(rig->Adapter()->PSMode2Interval1, GetParam().held);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Values, PowerSavingInterval,
                         ::testing::Values(IntervalSetting{0, 300}, IntervalSetting{1, 300}, IntervalSetting{299, 300},
                                           IntervalSetting{500, 500}, IntervalSetting{60000, 60000},
                                           IntervalSetting{60001, 60000}, IntervalSetting{0x7FFFFFFFu, 60000},
                                           IntervalSetting{0x80000001u, 300}, IntervalSetting{0xFFFFFFFFu, 300}));

// With "MotorCtrlEnable" the initialisation sends the motor's initial command 09 08 00: the
// 16-bit word 0x9800, most significant bit first, on the SDA line (1) of register 0x02 while
// the SCL line (0) changes level with every bit.
TEST_F(DeviceTest, InitializationCompleteSendsTheInitialMotorCommand) {
  Plug("HV7131R", 4);
  HostRegistry::SetDword(kHv7131rDefaults, "MotorCtrlEnable", 1);
  ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
  std::vector<uint8_t> writes;
  const int hook = camera->Bridge().AddWriteHook(0x02, 0x02, [&](uint16_t, uint8_t v) { writes.push_back(v); });
  EXPECT_EQ(rig->InitializationComplete(), STATUS_SUCCESS);
  camera->Bridge().RemoveWriteHook(hook);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
  // Whatever the start-up writes before, the command is the last 18 writes: SCL low, 16 bits,
  // SCL low.
  ASSERT_GE(writes.size(), 18u);
  const std::vector<uint8_t> command(writes.end() - 18, writes.end());
  ULONG word = 0;
  for (int i = 0; i < 16; ++i) {
    const uint8_t b = command[1 + i];
    word = word << 1 | ((b >> 1) & 1);
    EXPECT_EQ(b & 1, (i % 2 == 0) ? 1 : 0) << "SCL at bit " << i;
    EXPECT_EQ(b & 0x30, 0x30) << "both lines driven at bit " << i;
  }
  EXPECT_EQ(word, 0x9800u);
  EXPECT_EQ(command.front() & 1, 0);
  EXPECT_EQ(command.back() & 1, 0);
}

// Once a stream has created the bridge model, the power changes' register writes go through it:
// its copy of registers 0x02 and 0xF1 matches the chip afterwards.
TEST_F(DeviceTest, PowerChangesKeepTheBridgeModelsRegisterCopyTrue) {
  HW_STREAM_DESCRIPTOR descriptor{};
  BringUp("HV7131R", 4, &descriptor);
  devicetest::OpenFormat format = devicetest::AdvertisedFormat(descriptor, 320, 240);
  ASSERT_EQ(rig->OpenStream(&format.format), STATUS_SUCCESS);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  const BridgeChip* bridge = Device()->imageController->Bridge();
  Device()->settings.AscSettings[3] = 0;  // no LED line adjustment
  // Make the copy stale first, as the stream's own writes may have left it.
  camera->Bridge().Poke(0x02, 0x00);
  for (DEVICE_POWER_STATE state : {PowerDeviceD3, PowerDeviceD0}) {
    ASSERT_EQ(rig->ChangePowerState(state), STATUS_SUCCESS);
    EXPECT_EQ(bridge->Shadow()[0x02] & 0xFF, camera->Bridge().Stored(0x02)) << "state " << state;
    EXPECT_EQ(bridge->Shadow()[0xF1] & 0xFF, camera->Bridge().Stored(0xF1)) << "state " << state;
  }
  TakeDown();
}

}  // namespace
