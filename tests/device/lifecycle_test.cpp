// Device lifecycle: initialise and uninitialise, the registrations they make and undo, the
// bridge set-up at initialisation complete, power states, surprise removal and stream state.
#include <chrono>
#include <thread>
#include <vector>

#include "host/io/host_io.h"

#include "tests/device/device_fixture.h"

namespace devicetest {
namespace {

using host::kernel::OutstandingBlocks;
using host::kernel::PoolMark;

// Register writes of one register, in order.
std::vector<uint8_t> WritesOf(sim::Camera& camera, uint16_t reg) {
  std::vector<uint8_t> values;
  for (const sim::BridgeEvent& e : camera.Bridge().Log(sim::BridgeEvent::kRegisterWrite))
    for (size_t i = 0; i < e.bytes.size(); ++i)
      if (e.reg + i == reg) values.push_back(e.bytes[i]);
  return values;
}

std::string InstanceValue(LONG instance) {
  char name[16];
  std::snprintf(name, sizeof(name), "ii%04d", static_cast<int>(instance));
  return name;
}

TEST_F(DeviceTest, InitialiseAndUninitialiseLeaveNothingBehind) {
  const uint64_t mark = PoolMark();
  Start("OV7660", 4);
  ASSERT_EQ(rig->InitializationComplete(), STATUS_SUCCESS);
  const LONG instance = Worker()->instanceNumber;
  const std::string settings = std::string(kClassKey) + "\\Settings";
  EXPECT_EQ(HostRegistry::GetString(kSoftwareKey, InstanceValue(instance)), settings);
  EXPECT_EQ(HostRegistry::GetDword(kSoftwareKey, "InstanceIndex"), static_cast<ULONG>(instance));
  EXPECT_EQ(HostRegistry::GetDword(kSoftwareKey, "QB5E230"), 1u);
  EXPECT_EQ(HostRegistry::GetDword(kSoftwareKey, "QB5E210P"), 0u);
  EXPECT_EQ(HostRegistry::GetDword(settings, "USBActive"), 1u);
  char snapshot[32];
  std::snprintf(snapshot, sizeof(snapshot), "img2-%03d.raw", static_cast<int>(instance));
  EXPECT_EQ(HostRegistry::GetString(settings, "SnapShotFileName"), snapshot);
  EXPECT_EQ(HostRegistry::GetDword(settings, "SnapShotState"), 0u);

  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
  EXPECT_EQ(rig->Adapter()->worker, nullptr);
  EXPECT_EQ(rig->Adapter()->device, nullptr);
  EXPECT_FALSE(HostRegistry::GetString(kSoftwareKey, InstanceValue(instance)).has_value());
  EXPECT_FALSE(HostRegistry::GetDword(kSoftwareKey, "InstanceIndex").has_value());
  EXPECT_EQ(HostRegistry::GetDword(kSoftwareKey, "QB5E230"), 0u);
  EXPECT_EQ(HostRegistry::GetDword(settings, "USBActive"), 0u);
  rig.reset();  // unplugs the camera: the USB stack's device object goes too
  EXPECT_TRUE(OutstandingBlocks(mark).empty()) << host::kernel::LeakReport(mark);
  EXPECT_EQ(host::kernel::RunningSystemThreads(), 0u);
}

TEST_F(DeviceTest, ChipCountersFollowTheBridgeKind) {
  const struct {
    int kind;
    const char* counter;
  } cases[] = {{0, "QB5E210P"}, {1, "QB5E215"}, {2, "QB5E210P"}, {3, "QB5E215"}, {4, "QB5E230"}, {5, "QB5E220"}};
  for (const auto& c : cases) {
    Start("OV7660", c.kind);
    EXPECT_EQ(HostRegistry::GetDword(kSoftwareKey, c.counter), 1u) << c.kind;
    EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
    EXPECT_EQ(HostRegistry::GetDword(kSoftwareKey, c.counter), 0u) << c.kind;
    rig.reset();
    camera.reset();
  }
}

TEST_F(DeviceTest, AFailedDeviceLeavesTheLiveDevicesRegistered) {
  Start("OV7660", 4);
  const LONG instance = Worker()->instanceNumber;
  sim::Camera broken(*sim::FindSensorModel("OV7660"), 4, 0x1FFF, 1);  // in no id list
  capture::CameraRig brokenRig(broken);
  EXPECT_EQ(brokenRig.Initialize(), STATUS_SUCCESS);
  EXPECT_FALSE(brokenRig.Adapter()->worker->initialised);
  // A failed initialisation gets no bridge set-up and no device thread.
  const size_t writes = broken.Bridge().Log(sim::BridgeEvent::kRegisterWrite).size();
  const size_t threads = host::kernel::SystemThreads().size();
  EXPECT_EQ(brokenRig.InitializationComplete(), STATUS_SUCCESS);
  EXPECT_EQ(broken.Bridge().Log(sim::BridgeEvent::kRegisterWrite).size(), writes);
  EXPECT_EQ(host::kernel::SystemThreads().size(), threads);
  EXPECT_EQ(brokenRig.Uninitialize(), STATUS_SUCCESS);
  EXPECT_EQ(HostRegistry::GetDword(kSoftwareKey, "InstanceIndex"), static_cast<ULONG>(instance));
  EXPECT_EQ(HostRegistry::GetDword(kSoftwareKey, "QB5E230"), 1u);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

TEST_F(DeviceTest, RegistrationRetriesCountTheDeviceOnce) {
  Start("OV7660", 4);
  CameraDevice* device = Device();
  EXPECT_TRUE(device->registered);
  device->RegisterInstance(device->chipCounters, device->instanceIndex);
  device->RegisterInstance(device->chipCounters, device->instanceIndex);
  EXPECT_EQ(HostRegistry::GetDword(kSoftwareKey, "QB5E230"), 1u);
  // A failed instance write leaves the device unregistered and writes nothing else.
  HostRegistry::FailWrites(kSoftwareKey, InstanceValue(device->instanceIndex), STATUS_ACCESS_DENIED);
  HostRegistry::ClearWrites();
  device->RegisterInstance(device->chipCounters, device->instanceIndex);
  EXPECT_FALSE(device->registered);
  ASSERT_EQ(HostRegistry::Writes().size(), 1u);
  HostRegistry::ClearFaults();
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
  EXPECT_EQ(HostRegistry::GetDword(kSoftwareKey, "QB5E230"), 0u);
}

TEST_F(DeviceTest, SecondDeviceGetsTheNextInstance) {
  Start("OV7660", 4);
  const LONG first = Worker()->instanceNumber;
  sim::Camera second(*sim::FindSensorModel("MI0360"), 4, 0, 1);
  capture::CameraRig secondRig(second);
  ASSERT_EQ(secondRig.Initialize(), STATUS_SUCCESS);
  EXPECT_EQ(secondRig.Adapter()->worker->instanceNumber, first + 1);
  EXPECT_EQ(HostRegistry::GetDword(kSoftwareKey, "QB5E230"), 2u);
  EXPECT_EQ(secondRig.Uninitialize(), STATUS_SUCCESS);
  // One device is left: the index stays.
  EXPECT_TRUE(HostRegistry::GetDword(kSoftwareKey, "InstanceIndex").has_value());
  EXPECT_EQ(HostRegistry::GetDword(kSoftwareKey, "QB5E230"), 1u);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
  EXPECT_FALSE(HostRegistry::GetDword(kSoftwareKey, "InstanceIndex").has_value());
}

TEST_F(DeviceTest, UninitialiseWithoutInitialisationCompleteDoesNotWaitForAThread) {
  const uint64_t mark = PoolMark();
  Start("OV7660", 4);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
  rig.reset();
  EXPECT_TRUE(OutstandingBlocks(mark).empty()) << host::kernel::LeakReport(mark);
}

// A lower driver that keeps an aborted transfer: the tear-down waits a bounded time, says so,
// and leaves the device allocated rather than freeing what the late completion touches.
TEST_F(DeviceTest, TeardownWaitsForTransfersBoundedAndReportsTheOverrun) {
  Start("OV7660", 4);
  ASSERT_EQ(rig->InitializationComplete(), STATUS_SUCCESS);
  CameraDevice* device = Device();
  ASSERT_EQ(device->PendingTransfers(), 1);  // the interrupt read
  host::kernel::ClearDebugMessages();
  rig->Bus().HoldCancelledTransfers(true);
  const LONGLONG before = host::kernel::Now();
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
  EXPECT_GE(host::kernel::Now() - before, 5000 * 10000LL);  // the bound, 5 s of test time
  EXPECT_EQ(rig->Adapter()->device, nullptr);
  bool reported = false;
  for (const std::string& message : host::kernel::DebugMessages())
    reported |= message.find("still pending") != std::string::npos;
  EXPECT_TRUE(reported);

  rig->Bus().HoldCancelledTransfers(false);
  EXPECT_TRUE(host::kernel::WaitUntil([&] { return device->PendingTransfers() == 0; }, 1000 * 10000LL));
  // Nothing reaches the device any more: what the tear-down left is freed here.
  EXPECT_TRUE(device->Teardown());
  delete device;
}

// Waits in real time, without a kernel wait (so the test clock stands still), until the system
// thread at `index` is blocked.
bool ThreadBlocked(size_t index) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!host::kernel::SystemThreads()[index].waiting) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// The device thread is in the middle of re-arming the interrupt read (in the delay before it
// sends the read) when the uninitialise comes: the read it then sends must be stopped and back
// before the tear-down frees the IRP, URB and buffer it uses.
TEST_F(DeviceTest, TeardownStopsTheDeviceThreadBeforeItDrainsAndFreesTheTransfers) {
  const uint64_t mark = PoolMark();
  Start("OV7660", 4);
  ASSERT_EQ(rig->InitializationComplete(), STATUS_SUCCESS);
  CameraDevice* device = Device();
  const auto threads = host::kernel::SystemThreads();
  size_t index = threads.size();
  for (size_t i = 0; i < threads.size(); ++i)
    if (threads[i].context == device && threads[i].running) index = i;
  ASSERT_LT(index, threads.size());
  ASSERT_TRUE(host::kernel::WaitUntil([&] { return host::kernel::SystemThreads()[index].waiting; }));
  device->AbortInterruptPipe();
  ASSERT_EQ(device->PendingTransfers(), 0);
  // As after a resume: the thread wakes to re-arm the read and first waits 5 ms, which cannot
  // pass while this thread runs outside a kernel wait.
  device->WakeAfterResume();
  ASSERT_TRUE(ThreadBlocked(index));
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
  EXPECT_EQ(host::io::IrpsInFlight(), 0u);
  rig.reset();
  EXPECT_TRUE(OutstandingBlocks(mark).empty()) << host::kernel::LeakReport(mark);
}

TEST_F(DeviceTest, FailedDeviceThreadIsReportedAndTornDown) {
  Start("OV7660", 4);
  host::kernel::FailNthThreadCreation(1);
  EXPECT_EQ(rig->InitializationComplete(), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

struct StartupCase {
  int kind;
  ULONG ledMode, ledLine;
  ULONG powerSaving;
  uint8_t control, gpio, f1;
};

TEST_F(DeviceTest, InitializationCompleteSetsUpTheBridge) {
  const StartupCase cases[] = {
      {4, 0, 0, 0, 0x29, 0x70, 0}, {1, 0, 0, 0, 0x29, 0x74, 0}, {2, 1, 0, 0, 0x21, 0x70, 0},
      {3, 1, 3, 0, 0x29, 0x70, 0}, {2, 1, 1, 1, 0x29, 0x70, 1}, {4, 1, 2, 1, 0x29, 0x70, 1},
  };
  for (const StartupCase& c : cases) {
    Start("OV7660", c.kind);
    DeviceSettings& s = Device()->settings;
    s.AscSettings[3] = c.ledMode;
    s.AscSettings[(c.kind == 1 || c.kind == 3) ? 9 : 4] = c.ledLine;
    rig->Adapter()->PowerSavingMode = c.powerSaving;
    camera->Bridge().ClearLog();
    ASSERT_EQ(rig->InitializationComplete(), STATUS_SUCCESS);
    const auto log = camera->Bridge().Log(sim::BridgeEvent::kRegisterWrite);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].reg, 0x01);
    EXPECT_EQ(log[0].bytes, (std::vector<uint8_t>{c.control, c.gpio})) << c.kind << " " << c.ledLine;
    EXPECT_EQ(log[1].reg, 0xF1);
    EXPECT_EQ(log[1].bytes, std::vector<uint8_t>{c.f1});
    EXPECT_EQ(log[2].reg, 0x01);
    EXPECT_EQ(log[2].bytes, std::vector<uint8_t>{0x0E});
    EXPECT_EQ(Device()->busyCount, 0);
    EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
    rig.reset();
    camera.reset();
  }
}

TEST_F(DeviceTest, PowerDownAndBack) {
  Start("OV7660", 3);
  ASSERT_EQ(rig->InitializationComplete(), STATUS_SUCCESS);
  rig->Adapter()->PowerSavingMode = 1;
  camera->Bridge().ClearLog();
  EXPECT_EQ(rig->ChangePowerState(PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(rig->Adapter()->powerState, static_cast<ULONG>(PowerDeviceD3));
  EXPECT_EQ(WritesOf(*camera, 0xF1), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(WritesOf(*camera, 0x02), std::vector<uint8_t>{0x70});
  EXPECT_FALSE(Worker()->restartPending);  // the stream was not running

  camera->Bridge().ClearLog();
  EXPECT_EQ(rig->ChangePowerState(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_EQ(WritesOf(*camera, 0xF1), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(WritesOf(*camera, 0x02), std::vector<uint8_t>{0x74});
  // The stopped stream's interrupt read is re-armed by the device thread.
  EXPECT_NE(Device()->deviceFlags & kDeviceFlagRearmInterrupt, 0);
  EXPECT_EQ(Device()->busyCount, 0);

  camera->Bridge().ClearLog();
  EXPECT_EQ(rig->ChangePowerState(PowerDeviceD0), STATUS_SUCCESS);  // no change: nothing written
  EXPECT_TRUE(camera->Bridge().Log(sim::BridgeEvent::kRegisterWrite).empty());
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

TEST_F(DeviceTest, SurpriseRemovalStopsTheStream) {
  Start("OV7660", 4);
  ASSERT_EQ(rig->InitializationComplete(), STATUS_SUCCESS);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_EQ(rig->SurpriseRemoval(), STATUS_SUCCESS);
  EXPECT_TRUE(Worker()->removed);
  KSSTATE state = KSSTATE_RUN;
  EXPECT_EQ(rig->GetStreamState(&state), STATUS_SUCCESS);
  EXPECT_EQ(state, KSSTATE_STOP);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

// A stream stopped, or a device removed, has nothing left for the next read to restart.
TEST_F(DeviceTest, StopAndRemovalClearThePendingRestart) {
  Start("OV7660", 4);
  ASSERT_EQ(rig->InitializationComplete(), STATUS_SUCCESS);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_PAUSE), STATUS_SUCCESS);
  Worker()->restartPending = TRUE;  // as a power-down of a running stream leaves it
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_FALSE(Worker()->restartPending);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_PAUSE), STATUS_SUCCESS);
  Worker()->restartPending = TRUE;
  EXPECT_EQ(rig->SurpriseRemoval(), STATUS_SUCCESS);
  EXPECT_FALSE(Worker()->restartPending);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

// Defaults that fail to load part-way (a required value missing after "FaceTrack0000") leave
// the face-track state as constructed.
TEST_F(DeviceTest, FailedDefaultsLeaveFaceTrackingOff) {
  Plug("OV7660", 4);
  const std::string defaults = std::string(kClassKey) + "\\DefaultSettings\\OV7660";
  HostRegistry::SetDword(defaults, "FaceTrack0000", 2);
  ASSERT_TRUE(HostRegistry::DeleteValue(defaults, "VGASubSample"));
  ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
  EXPECT_FALSE(Worker()->initialised);
  EXPECT_EQ(Device()->faceTrackMode, 0u);
  EXPECT_FALSE(Device()->faceTracking);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

TEST_F(DeviceTest, StreamStateChanges) {
  Start("HV7131R", 4);
  KSSTATE state = KSSTATE_RUN;
  EXPECT_EQ(rig->GetStreamState(&state), STATUS_SUCCESS);
  EXPECT_EQ(state, KSSTATE_STOP);
  EXPECT_EQ(rig->SetStreamState(KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_EQ(rig->GetStreamState(&state), static_cast<NTSTATUS>(0x80000022L));  // STATUS_NO_DATA_DETECTED
  EXPECT_EQ(state, KSSTATE_PAUSE);
  EXPECT_EQ(Device()->streamingState, 2u);
  // The stream's own format is the worker's default until one is opened.
  EXPECT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(Worker()->streamState, KSSTATE_RUN);
  EXPECT_EQ(Device()->streamingState, 3u);
  EXPECT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(rig->GetStreamState(&state), STATUS_SUCCESS);
  EXPECT_EQ(state, KSSTATE_STOP);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace devicetest
