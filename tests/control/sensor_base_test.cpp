// Sensor base class: I2C chunking, write modes, field writes, overrides, the settings push and
// the I2C lock between threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/image_controller.h"
#include "control/sensor_base.h"
#include "control/serial_eeprom.h"
#include "sensors/ov7648.h"
#include "host/kernel/host_kernel.h"
#include "sim/bridge/bridge_registers.h"
#include "sim/eeprom/serial_eeprom.h"
#include "tests/control/test_camera.h"
#include "tests/control/bridge_fields.h"

namespace {

using orbcam::test::TestCamera;

// A small 8-bit sensor at I2C 0x11: sixteen registers, one field each, field 3 read-only.
class TestSensor : public SensorBase {
 public:
  TestSensor(BridgeChip* bridge, SerialEeprom* eeprom) : SensorBase(17, 16, bridge, eeprom) {
    const FieldSpec specs[] = {
        FieldRun(0, 0, 3, 7, 0, FieldReadWrite),
        Field(3, 3, 7, 0, FieldReadOnly),
        FieldRun(4, 4, 12, 7, 0, FieldReadWrite),
        Field(16, 5, 0, 0, FieldReadWrite),  // shares register 5 with field 5
    };
    DefineFields(specs, 4);
  }
  // Records the order of the settings push.
  bool SetColorGainScale(double, double, double) override { return Note("scale"); }
  bool SetColorGainLimits(double, double, double, double, double, double) override { return Note("limits"); }
  bool SetGainLimits(double, double) override { return Note("gainlimits"); }
  bool SetDefaultExposure(ULONG) override { return Note("default"); }
  bool SetMirror(bool) override { return Note("mirror"); }
  bool SetFlip(bool) override { return Note("flip"); }
  bool SetExposure(ULONG e, ULONG) override { return Note(applying ? "exposure*" : "exposure"); }
  bool SetGain(double, ULONG) override { return Note(applying ? "gain*" : "gain"); }
  bool SetColorGains(double, double, double, ULONG) override { return Note(applying ? "colour*" : "colour"); }
  bool LoadDefectTable() override {
    Note("defects");
    return true;
  }
  double GetFrameRate() override { return frameRate; }
  double frameRate = 30.0;
  std::vector<std::string> calls;

 private:
  bool Note(const char* what) {
    calls.push_back(what);
    return true;
  }
};

class SensorBaseTest : public testing::Test {
 protected:
  SensorBaseTest() : bridge(new BridgeChip(camera.Device())), sensor(new TestSensor(bridge, nullptr)) {
    bridge->WriteField(bridge_field::kI2cDevice, 0x11);
    camera.ClearLogs();
  }
  ~SensorBaseTest() override {
    delete sensor;
    delete bridge;
  }
  std::vector<USHORT> Values(int n, int base) {
    std::vector<USHORT> v;
    for (int i = 0; i < n; ++i) v.push_back(static_cast<USHORT>(base + i));
    return v;
  }
  TestCamera camera;
  BridgeChip* bridge;
  TestSensor* sensor;
};

TEST_F(SensorBaseTest, WritesGoInGroupsOfFourDataBytes) {
  const struct { ULONG count; std::vector<size_t> sizes; } cases[] = {
      {0, {}}, {1, {1}}, {4, {4}}, {5, {4, 1}}, {8, {4, 4}}, {11, {4, 4, 3}}};
  for (const auto& c : cases) {
    camera.ClearLogs();
    const auto v = Values(static_cast<int>(c.count), 0x40);
    ASSERT_TRUE(sensor->WriteRegisters(2, v.data(), c.count, 0)) << c.count;
    const auto& i2c = camera.I2c();
    const size_t expected = c.sizes.empty() ? 1 : c.sizes.size();
    ASSERT_EQ(i2c.size(), expected) << c.count;
    ULONG reg = 2;
    for (size_t t = 0; t < c.sizes.size(); ++t) {
      EXPECT_EQ(i2c[t].reg, reg);
      EXPECT_EQ(i2c[t].data.size(), c.sizes[t]);
      reg += static_cast<ULONG>(c.sizes[t]);
    }
    if (c.sizes.empty()) EXPECT_TRUE(i2c[0].data.empty());  // address only
    EXPECT_EQ(camera.Writes().size(), expected);             // one bridge request per transaction
  }
  EXPECT_EQ(camera.SensorRegister(12), 0x4A);
  EXPECT_FALSE(sensor->WriteRegisters(14, Values(3, 0).data(), 3, 0));
}

TEST_F(SensorBaseTest, ReadsGoInChunksOfFiveAndLandInOrder) {
  for (int r = 0; r < 16; ++r) camera.SetSensorRegister(static_cast<uint8_t>(r), static_cast<uint8_t>(0xA0 + r));
  USHORT out[7] = {};
  ASSERT_TRUE(sensor->ReadRegisters(4, out, 7, true));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], 0xA4 + i) << i;
  const auto& i2c = camera.I2c();
  ASSERT_EQ(i2c.size(), 4u);  // address, read 5, address, read 2
  EXPECT_FALSE(i2c[0].read);
  EXPECT_EQ(i2c[0].reg, 4);
  EXPECT_EQ(i2c[1].data.size(), 5u);
  EXPECT_EQ(i2c[2].reg, 9);
  EXPECT_EQ(i2c[3].data.size(), 2u);
  EXPECT_EQ(sensor->CachedField(3), 0xA3 * 0 + 0);  // outside the range: not refreshed
  ASSERT_TRUE(sensor->ReadRegisters(3, nullptr, 1, true));
  EXPECT_EQ(sensor->CachedField(3), 0xA3);          // read-only rows are refreshed
}

TEST_F(SensorBaseTest, WriteModeBitsReachRegister0F) {
  // mode bit 2 -> 0x0F bit 0, bit 1 -> bit 1, bit 1 or 2 -> bit 2, bit 0 -> bit 3
  const uint8_t expected[8] = {0x0, 0x8, 0x6, 0xE, 0x5, 0xD, 0x7, 0xF};
  for (ULONG mode = 0; mode < 8; ++mode) {
    camera.ClearLogs();
    ASSERT_TRUE(sensor->WriteField(0, mode, mode));
    ASSERT_EQ(camera.I2c().size(), 1u);
    EXPECT_EQ(camera.I2c()[0].mode, expected[mode]) << mode;
  }
}

TEST_F(SensorBaseTest, FieldWritesComposeIntoTheShadow) {
  ASSERT_TRUE(sensor->WriteField(5, 0xF0, 0));
  ASSERT_TRUE(sensor->WriteField(16, 1, 0));  // same register, bit 0
  EXPECT_EQ(camera.SensorRegister(5), 0xF1);
  EXPECT_TRUE(sensor->WriteField(3, 0x55, 0));  // read-only: sends the shadow content
  EXPECT_EQ(sensor->CachedField(3), 0);
  EXPECT_FALSE(sensor->WriteField(17, 1, 0));
}

TEST_F(SensorBaseTest, WriteFieldsSendsTheCoveredRangeFromACopyOfTheShadow) {
  sensor->WriteField(6, 0x66, 0);
  camera.ClearLogs();
  RegisterWriteList list;
  list.Add(8, 0x88);
  list.Add(4, 0x44);
  ASSERT_TRUE(sensor->WriteFields(list, 2));
  ASSERT_EQ(camera.I2c().size(), 2u);  // registers 4-8: four, then one
  EXPECT_EQ(camera.I2c()[0].reg, 4);
  EXPECT_EQ(camera.I2c()[0].data, (std::vector<uint8_t>{0x44, 0, 0x66, 0}));
  EXPECT_EQ(camera.I2c()[1].data, (std::vector<uint8_t>{0x88}));
  EXPECT_EQ(sensor->CachedField(8), 0x88);
  camera.ClearLogs();
  list.Add(17, 1);
  EXPECT_FALSE(sensor->WriteFields(list, 0));
  EXPECT_TRUE(camera.Requests().empty());
}

TEST_F(SensorBaseTest, ReadFieldKeepsTheCachedValueWhenTheChipDoesNotAnswer) {
  camera.SetSensorRegister(7, 0x77);
  USHORT v = 0;
  ASSERT_TRUE(sensor->ReadField(7, v, true));
  EXPECT_EQ(v, 0x77);
  camera.SetSensorRegister(7, 0x12);
  camera.FailRequestsAfter(0);
  EXPECT_TRUE(sensor->ReadField(7, v, true));
  EXPECT_EQ(v, 0x77);
  EXPECT_FALSE(sensor->ReadField(17, v, false));
}

TEST_F(SensorBaseTest, OverridesWriteAtMostTenPairsAndStopAtAFailure) {
  ULONG tuning[kSensorTuningCount] = {};
  tuning[14] = 12;
  for (int i = 0; i < 10; ++i) tuning[15 + 2 * i] = i, tuning[16 + 2 * i] = 0x30 + i;
  sensor->LoadTuning(SettingsBlock{tuning, kSensorTuningCount});
  ASSERT_TRUE(sensor->ApplyRegisterOverrides());
  EXPECT_EQ(camera.I2c().size(), 10u);
  EXPECT_EQ(camera.SensorRegister(9), 0x39);
  camera.ClearLogs();
  camera.FailRequestsAfter(2);
  EXPECT_FALSE(sensor->ApplyRegisterOverrides());
  EXPECT_EQ(camera.Requests().size(), 3u);
}

// A pair naming a register the sensor lacks, or a value wider than its 8-bit registers, is
// refused at the load and skipped by the open; the pairs around it are written. A failed write
// of a pair the sensor can take still fails.
TEST_F(SensorBaseTest, OverridesTheSensorCannotTakeAreSkipped) {
  const struct {
    ULONG reg, value;
    bool taken;
  } pairs[] = {
      {15, 0xFF, true},      // the last register, the widest value
      {16, 0x01, false},     // the first register past the map
      {0xFFFF, 0x01, false},
      {0x10002, 0x01, false},  // 2 in its low 16 bits
      {2, 0x100, false},     // one bit wider than the register
      {2, 0xFFFF, false},
      {4, 0x00, true},
  };
  ULONG tuning[kSensorTuningCount] = {};
  tuning[14] = sizeof pairs / sizeof pairs[0];
  for (int i = 0; i < int(sizeof pairs / sizeof pairs[0]); ++i) {
    tuning[15 + 2 * i] = pairs[i].reg, tuning[16 + 2 * i] = pairs[i].value;
  }
  camera.SetSensorRegister(4, 0x55);
  camera.SetSensorRegister(2, 0x22);
  sensor->LoadTuning(SettingsBlock{tuning, kSensorTuningCount});
  for (int i = 0; i < int(sizeof pairs / sizeof pairs[0]); ++i) {
    EXPECT_EQ(sensor->OverrideRefused(i), !pairs[i].taken) << std::hex << pairs[i].reg << " " << pairs[i].value;
  }
  ASSERT_TRUE(sensor->ApplyRegisterOverrides());
  ASSERT_EQ(camera.I2c().size(), 2u);
  EXPECT_EQ(camera.I2c()[0].reg, 15);
  EXPECT_EQ(camera.I2c()[1].reg, 4);
  EXPECT_EQ(camera.SensorRegister(15), 0xFF);
  EXPECT_EQ(camera.SensorRegister(4), 0x00);
  EXPECT_EQ(camera.SensorRegister(2), 0x22);
  camera.ClearLogs();
  camera.FailRequestsAfter(0);
  EXPECT_FALSE(sensor->ApplyRegisterOverrides());
  camera.StopFailing();
  // Only the pairs the count covers are written; a later load judges its own pairs.
  tuning[14] = 1;
  tuning[15] = 16;
  sensor->LoadTuning(SettingsBlock{tuning, kSensorTuningCount});
  camera.ClearLogs();
  EXPECT_TRUE(sensor->ApplyRegisterOverrides());
  EXPECT_TRUE(camera.I2c().empty());
  tuning[15] = 15;
  sensor->LoadTuning(SettingsBlock{tuning, kSensorTuningCount});
  EXPECT_FALSE(sensor->OverrideRefused(0));
}

TEST_F(SensorBaseTest, ApplySettingsOrderAndTheApplyingFlag) {
  EXPECT_TRUE(sensor->ApplySettings());
  const std::vector<std::string> expected = {"scale",    "limits", "gainlimits", "default", "mirror",
                                             "flip",     "exposure*", "gain*",   "colour*", "defects"};
  EXPECT_EQ(sensor->calls, expected);
  EXPECT_FALSE(sensor->applying);
}

TEST_F(SensorBaseTest, LoadTuningScalesTheValues) {
  ULONG tuning[kSensorTuningCount] = {};
  tuning[0] = 5000;
  tuning[10] = 160000;
  tuning[11] = 1234;
  tuning[12] = 1;
  tuning[15] = 0x12345;
  sensor->LoadTuning(SettingsBlock{tuning, kSensorTuningCount});
  EXPECT_DOUBLE_EQ(sensor->redMin, 0.5);
  EXPECT_DOUBLE_EQ(sensor->maxGain, 16.0);
  EXPECT_EQ(sensor->defaultExposure, 1234u);
  EXPECT_TRUE(sensor->mirror);
  EXPECT_FALSE(sensor->flip);
  EXPECT_EQ(sensor->overrideRegister[0], 0x2345);
  sensor->LoadTuning(SettingsBlock{nullptr, 0});
  EXPECT_EQ(sensor->defaultExposure, 1234u);
}

TEST_F(SensorBaseTest, WaitReadyPollsTheReadyBit) {
  EXPECT_TRUE(sensor->WaitReady());
  EXPECT_EQ(camera.Requests().size(), 1u);
}

// A bridge that never reports ready: trunc(1000 / frame rate) + 1 polls of register 0x08, 1 ms
// apart, then false.
TEST_F(SensorBaseTest, WaitReadyGivesUpAfterItsBoundOfPolls) {
  camera.SetBridgeHardware(0x08, 0x00);
  const struct {
    double fps;
    size_t polls;
  } cases[] = {{30.0, 34}, {1000.0, 2}, {7.0, 143}, {2000.0, 1}};
  for (const auto& c : cases) {
    sensor->frameRate = c.fps;
    camera.ClearLogs();
    const LONGLONG start = host::kernel::Now();
    EXPECT_FALSE(sensor->WaitReady()) << c.fps;
    EXPECT_EQ(camera.Requests().size(), c.polls) << c.fps;
    for (const auto& r : camera.Requests()) EXPECT_TRUE(!r.write && r.first == 0x08) << c.fps;
    EXPECT_GE(host::kernel::Now() - start, static_cast<LONGLONG>(c.polls - 1) * 10000) << c.fps;
  }
}

// Two threads move data over the same I2C master: every read must return its own registers.
struct Worker {
  TestSensor* sensor;
  int reg;
  int rounds;
  int wrong = 0;
};

void ReadLoop(PVOID context) {
  auto* w = static_cast<Worker*>(context);
  for (int i = 0; i < w->rounds; ++i) {
    USHORT out[3] = {};
    w->sensor->ReadRegisters(static_cast<ULONG>(w->reg), out, 3, true);
    for (int k = 0; k < 3; ++k) {
      if (out[k] != 0xB0 + w->reg + k) ++w->wrong;
    }
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST_F(SensorBaseTest, TransactionsOfTwoThreadsNeverInterleave) {
  for (int r = 0; r < 16; ++r) camera.SetSensorRegister(static_cast<uint8_t>(r), static_cast<uint8_t>(0xB0 + r));
  Worker a{sensor, 1, 200}, b{sensor, 9, 200};
  HANDLE ta = nullptr, tb = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&ta, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ReadLoop, &a), STATUS_SUCCESS);
  ASSERT_EQ(PsCreateSystemThread(&tb, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ReadLoop, &b), STATUS_SUCCESS);
  ASSERT_TRUE(host::kernel::JoinSystemThreads(60000));
  ZwClose(ta);
  ZwClose(tb);
  EXPECT_EQ(a.wrong, 0);
  EXPECT_EQ(b.wrong, 0);
}

// A sensor write from a second thread while the EEPROM load holds an I2C transaction in
// flight: the load has pointed the bridge at the EEPROM, so a write that takes its turn only at
// the transfer (and not before it sets up the I2C registers) goes to the EEPROM. It must wait
// until the load is over and the bridge points at the sensor again.
struct LoadRun {
  SerialEeprom* eeprom;
};
void LoadEeprom(PVOID context) {
  static_cast<LoadRun*>(context)->eeprom->Load();
  PsTerminateSystemThread(STATUS_SUCCESS);
}
struct SensorWrite {
  TestSensor* sensor;
  bool ok = false;
};
void WriteSensor(PVOID context) {
  auto* w = static_cast<SensorWrite*>(context);
  w->ok = w->sensor->WriteField(9, 0x5A, 0);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST_F(SensorBaseTest, SensorWriteWaitsForTheEepromLoadInFlight) {
  const std::vector<uint8_t> image = sim::SerialEepromModel::Image({{3, 4}, {600, 400}});
  camera.SetEeprom(image);
  camera.SetSensorRegister(9, 0x11);
  bridge->SetEepromEnabled(true);
  auto* eeprom = new SerialEeprom(bridge);
  camera.ClearLogs();

  std::mutex m;
  std::condition_variable cv;
  bool held = false, released = false;
  camera.SimBridge().SetI2cHook([&](uint8_t address, bool) {
    std::unique_lock<std::mutex> lock(m);
    if (held || (address & 0xF8) != 0x50) return;
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  });
  auto release = [&] {
    {
      std::lock_guard<std::mutex> lock(m);
      released = true;
    }
    cv.notify_all();
  };
  LoadRun load{eeprom};
  SensorWrite write{sensor};
  HANDLE h = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, LoadEeprom, &load), STATUS_SUCCESS);
  ZwClose(h);
  bool writerWaits = false;
  {
    std::unique_lock<std::mutex> lock(m);
    const bool inFlight = cv.wait_for(lock, std::chrono::seconds(60), [&] { return held; });
    lock.unlock();
    EXPECT_TRUE(inFlight) << "the load sent nothing to the EEPROM";
    if (inFlight &&
        PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, WriteSensor, &write) == STATUS_SUCCESS) {
      ZwClose(h);
      // The writer gets as far as it can: it ends in a kernel wait (or finishes).
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!writerWaits && std::chrono::steady_clock::now() < until) {
        const auto threads = host::kernel::SystemThreads();
        writerWaits = threads.back().waiting || !threads.back().running;
        if (!writerWaits) std::this_thread::yield();
      }
    }
  }
  release();
  EXPECT_TRUE(host::kernel::JoinSystemThreads(60000));
  camera.SimBridge().SetI2cHook(nullptr);
  ASSERT_TRUE(writerWaits) << "the sensor write neither waited nor ended";

  EXPECT_TRUE(write.ok);
  EXPECT_EQ(camera.SensorRegister(9), 0x5A) << "the sensor did not get the write";
  const DefectPixelList& list = eeprom->DefectList();
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.x[1], 600);
  EXPECT_EQ(list.y[1], 400);
  // The EEPROM saw address phases and reads only; the sensor write came after the whole load.
  const auto& log = camera.I2c();
  ASSERT_FALSE(log.empty());
  for (const auto& t : log) {
    if ((t.device & 0xF8) == 0x50) EXPECT_TRUE(t.read || t.data.empty()) << "a write reached the EEPROM at " << int(t.reg);
  }
  EXPECT_EQ(log.back().device, 0x11);
  EXPECT_FALSE(log.back().read);
  EXPECT_EQ(log.back().reg, 9);
  EXPECT_EQ(log.back().data, std::vector<uint8_t>{0x5A});
  delete eeprom;
}

// ---- Frame rates no sensor can run ----

// Every class's frame-rate body divides by the rate. A rate that is not a positive, finite
// number is refused (-1.0) for each class before anything reaches the chip or the class's
// timing; a usable rate afterwards is programmed as before.
TEST(SensorFrameRate, UnusableRatesAreRefusedForEveryClass) {
  const double refused[] = {0.0, -0.0, -1.0, -30.0, -INFINITY, std::nan(""), INFINITY};
  int classes = 0;
  for (int id = 0; id <= 20; ++id) {
    SCOPED_TRACE("SensorId " + std::to_string(id));
    TestCamera camera;
    BridgeChip bridge(camera.Device());
    ULONG asic[kAsicSettingsCount] = {};
    asic[4] = asic[5] = asic[6] = 10000;
    bridge.LoadSettings(SettingsBlock{asic, kAsicSettingsCount});
    SerialEeprom eeprom(&bridge);
    SensorBase* sensor = CreateSensor(id, &bridge, &eeprom);
    if (sensor == nullptr) {
      EXPECT_TRUE(id == 13 || id == 18);
      continue;
    }
    ++classes;
    const double usable = sensor->SetFrameRate(15.0);
    EXPECT_GT(usable, 0.0);
    const int timing = sensor->timingValue;
    camera.ClearLogs();
    for (double fps : refused) {
      EXPECT_EQ(sensor->SetFrameRate(fps), -1.0) << fps;
      if (id == 5) {
        auto* ov7648 = static_cast<Ov7648Sensor*>(sensor);
        EXPECT_EQ(ov7648->SetFrameRateWithMode(fps, 7), -1.0) << fps;
        EXPECT_EQ(ov7648->frameRateMode, 1);
      }
    }
    EXPECT_TRUE(camera.Writes().empty()) << "a refused rate reached the chip";
    EXPECT_EQ(sensor->timingValue, timing);
    EXPECT_EQ(sensor->SetFrameRate(15.0), usable);
    delete sensor;
  }
  EXPECT_EQ(classes, 19);
}

}  // namespace
