// Bridge chip register model, transfers, I2C master, open and close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "control/bridge_chip.h"
#include "host/kernel/host_kernel.h"
#include "tests/control/test_camera.h"
#include "tests/control/bridge_fields.h"

namespace {

using orbcam::test::TestCamera;

// Each test gets a fresh TestCamera and a BridgeChip on its device. camera is declared before
// bridge, so it is already built when the initializer calls camera.Device(). The destructor body
// deletes bridge before the camera member is destroyed.
class BridgeTest : public testing::Test {
 protected:
  BridgeTest() : bridge(new BridgeChip(camera.Device())) {}
  ~BridgeTest() override { delete bridge; }
  TestCamera camera;
  BridgeChip* bridge;
};

// Fields 0 to 333 map onto registers 0x000 to 0x17F, which is 384 registers. One past the last
// field, FieldRegister returns -1 rather than a register.
TEST_F(BridgeTest, MapHas334FieldsOver384Registers) {
  EXPECT_EQ(bridge->FieldRegister(0), 0x00);
  EXPECT_EQ(bridge->FieldRegister(36), 0x0F);
  EXPECT_EQ(bridge->FieldRegister(152), 0x7F);
  EXPECT_EQ(bridge->FieldRegister(170), 0x95);
  EXPECT_EQ(bridge->FieldRegister(205), 0xF1);
  EXPECT_EQ(bridge->FieldRegister(333), 0x17F);
  EXPECT_EQ(bridge->FieldRegister(334), -1);
  for (ULONG f = 0; f <= 333; ++f) EXPECT_TRUE(bridge->Map().IsField(f)) << f;  // fields 0 to 333
  EXPECT_EQ(bridge->Map().Row(154).width, 4);
  EXPECT_EQ(bridge->Map().Row(90).width, 3);
}

// The first list leaves 0x21 in the shadow for register 0x09. The second list touches 0x08 and
// 0x0F, so a single request covers 0x0F - 0x08 + 1 = 8 bytes. The registers in between are filled
// from the shadow: 0x09 resends 0x21 and the rest send 0.
TEST_F(BridgeTest, WriteListCoversItsRangeInOneRequest) {
  RegisterWriteList list;
  list.Add(26, 0x21);       // 0x09, composed earlier, sent from the shadow
  ASSERT_TRUE(bridge->ApplyWriteList(list));
  camera.ClearLogs();
  list.Reset();
  list.Add(20, 1);          // 0x08
  list.Add(33, 1);          // 0x0F
  ASSERT_TRUE(bridge->ApplyWriteList(list));
  ASSERT_EQ(camera.Requests().size(), 1u);
  const auto& request = camera.Requests()[0];
  EXPECT_EQ(request.first, 0x08);
  EXPECT_EQ(request.bytes, (std::vector<uint8_t>{0x01, 0x21, 0, 0, 0, 0, 0, 0x02}));
}

// An out-of-range field (334) refuses the whole list before any transfer. Field 17's value is
// still found in the cache afterwards.
TEST_F(BridgeTest, BadListEntryFailsWithoutTransfer) {
  RegisterWriteList list;
  list.Add(17, 5);
  list.Add(334, 1);
  EXPECT_FALSE(bridge->ApplyWriteList(list));
  EXPECT_TRUE(camera.Requests().empty());
  EXPECT_EQ(bridge->CachedField(17), 5);
  list.Reset();
  EXPECT_TRUE(bridge->ApplyWriteList(list));  // an empty list sends nothing
  EXPECT_TRUE(camera.Requests().empty());
}

// Writing read-only field 22 leaves the shadow byte at 0 but still sends register 0x08. A
// refreshing read takes read-only fields from the hardware, while write-only field 35 keeps its
// cached value.
TEST_F(BridgeTest, AccessKindsDecideComposeAndRefresh) {
  EXPECT_TRUE(bridge->WriteField(22, 1));  // read-only: shadow unchanged, register still sent
  EXPECT_EQ(bridge->Shadow()[0x08], 0);
  ASSERT_EQ(camera.Writes().size(), 1u);
  EXPECT_EQ(camera.Writes()[0].first, 0x08);

  bridge->WriteField(35, 1);
  camera.SetBridgeHardware(0x0F, 0x80);  // bit 7 read-only field 37, bit 3 write-only field 35
  ASSERT_TRUE(bridge->ReadRegisters(0x08, nullptr, 8, true));
  EXPECT_EQ(bridge->CachedField(22), 1);   // ready, refreshed
  EXPECT_EQ(bridge->CachedField(35), 1);   // write-only keeps its value
  EXPECT_EQ(bridge->CachedField(37), 1);
  // Two registers starting at 0x17F would pass the last register, so the read is refused.
  EXPECT_FALSE(bridge->ReadRegisters(0x17F, nullptr, 2, false));
  EXPECT_FALSE(bridge->WriteField(334, 0));
}

// Every case fits a base of 24 MHz (48 MHz with the select set) divided by the divider, with
// divider 0 giving 48 MHz. For example, select 0 and divider 3 gives 24 / 3 = 8 MHz.
TEST_F(BridgeTest, SensorClockFromDividerAndSelect) {
  struct Case { ULONG select, divider; int hz; };
  const Case cases[] = {{0, 2, 12000000}, {1, 2, 24000000}, {0, 0, 48000000}, {1, 0, 48000000}, {0, 3, 8000000}};
  for (const Case& c : cases) {
    bridge->WriteField(bridge_field::kClock48MHz, c.select);
    bridge->WriteField(bridge_field::kClockDivider, c.divider);
    EXPECT_EQ(bridge->SensorClockHz(), c.hz) << c.select << " " << c.divider;
  }
}

// Only indices 0 to 7 read the table. Negative or larger indices give 1023 bytes, the same as
// index 0.
TEST_F(BridgeTest, BandwidthIndexOutsideTheTableMeansTheHighestSetting) {
  const struct { int index; ULONG bytes; } cases[] = {{0, 1023}, {1, 128}, {7, 900}, {8, 1023}, {9, 1023}, {-1, 1023}, {1000, 1023}};
  for (const auto& c : cases) {
    bridge->SetBandwidthIndex(c.index);
    EXPECT_EQ(bridge->PacketBytes(), c.bytes) << c.index;
  }
}

TEST(AuxLedLine, IndexOutsideTheTableIsNoLine) {
  ASSERT_NE(FindAuxLedLine(0), nullptr);
  EXPECT_EQ(FindAuxLedLine(0)->levelField, 4u);
  EXPECT_EQ(FindAuxLedLine(3)->enableField, 14u);
  // Lines exist for indices 0 to 3. Any index from 4 up, including 0xFFFFFFFF, returns nullptr.
  EXPECT_EQ(FindAuxLedLine(4), nullptr);
  EXPECT_EQ(FindAuxLedLine(0xFFFFFFFF), nullptr);
}

TEST_F(BridgeTest, I2cTransactionIsOneRequestAndIsNeverRepeatedByALaterRangeWrite) {
  I2cCommand command = {};
  command.byteCount = 3;
  command.data[0] = 0x30;
  command.data[1] = 0x11;
  command.data[2] = 0x22;
  command.writeMode = 5;
  command.device = 0x11;
  // The command goes out as a single 8-byte write starting at 0x08, and the camera records exactly
  // one I2C transaction.
  ASSERT_TRUE(bridge->RunI2cCommand(command));
  ASSERT_EQ(camera.Writes().size(), 1u);
  EXPECT_EQ(camera.Writes()[0].first, 0x08);
  EXPECT_EQ(camera.Writes()[0].bytes, (std::vector<uint8_t>{0x30, 0x11, 0x30, 0x11, 0x22, 0, 0, 0x1D}));
  ASSERT_EQ(camera.I2c().size(), 1u);
  EXPECT_EQ(camera.I2c()[0].mode, 0x0D);  // mode 5: fields 32, 34, 35
  EXPECT_EQ(camera.SensorRegister(0x30), 0x11);

  // A bring-up list over 0x03-0x11 resends the command registers from the shadow.
  const FieldValue list6[] = {{15, 0}, {16, 26}, {38, 3}, {39, 0, 4}};
  // The range write resends 0x0F from the shadow with bit 4 clear, so the camera sees no second
  // I2C transaction.
  ASSERT_TRUE(bridge->ApplyFieldValues(list6, 4));
  ASSERT_EQ(camera.Writes().size(), 2u);
  EXPECT_EQ(camera.Writes()[1].first, 0x03);
  EXPECT_EQ(camera.Writes()[1].bytes[0x0F - 0x03] & 0x10, 0);
  EXPECT_EQ(camera.I2c().size(), 1u);
}

TEST_F(BridgeTest, OpenAndCaptureAndEepromEnable) {
  bool ok = false;
  // Open reports success both through its result and through the flag it is given. It writes 0xF1
  // and then 0x01.
  EXPECT_TRUE(bridge->Open(&ok));
  EXPECT_TRUE(ok);
  ASSERT_EQ(camera.Writes().size(), 2u);
  EXPECT_EQ(camera.Writes()[0].first, 0xF1);
  EXPECT_EQ(camera.Writes()[1].first, 0x01);
  bridge->EnableCapture();
  EXPECT_EQ(camera.BridgeRegister(0x01), 0x04);
  bridge->DisableCapture();
  EXPECT_EQ(camera.BridgeRegister(0x01), 0x00);
  bridge->SetEepromEnabled(true);
  EXPECT_TRUE(bridge->EepromEnabled());
  EXPECT_EQ(camera.BridgeRegister(0x17), 0x80);
}

TEST_F(BridgeTest, CloseWaitsForTheHandshakeThenSetsPowerSaving) {
  // Here the camera answers the handshake on the first poll.
  EXPECT_TRUE(bridge->Close(true));
  // write 0x01, one poll read, write 0xF1
  ASSERT_EQ(camera.Requests().size(), 3u);
  EXPECT_EQ(camera.BridgeRegister(0xF1), 1);
}

TEST_F(BridgeTest, CloseGivesUpAfter100PollsOfASilentChip) {
  camera.SetCloseHandshake(false);
  const LONGLONG start = host::kernel::Now();
  EXPECT_TRUE(bridge->Close(false));
  // Against a silent chip: one first write, 100 poll rounds of 3 requests each, and the final 0xF1
  // write, 302 requests in all. Close still returns true.
  EXPECT_EQ(camera.Requests().size(), 1u + 100 * 3 + 1);
  EXPECT_EQ(camera.Requests().back().first, 0xF1);
  // Polling waits between rounds, so 100 rounds take at least 5,000,000 ticks of Now().
  EXPECT_GE(host::kernel::Now() - start, 100 * 5 * 10000LL);
}

TEST_F(BridgeTest, CloseStopsPollingAtAFailedTransferAndStillSetsPowerSaving) {
  camera.SetCloseHandshake(false);
  // The first write, one poll round (read, two writes), then the next poll read fails.
  camera.FailRequestsAfter(4, 1);
  EXPECT_FALSE(bridge->Close(true));
  ASSERT_EQ(camera.Requests().size(), 6u);
  EXPECT_EQ(camera.Requests().back().first, 0xF1);
  EXPECT_TRUE(camera.Requests().back().write);
  EXPECT_EQ(camera.BridgeRegister(0xF1), 1);
}

TEST_F(BridgeTest, CloseWithAFailedFirstWriteSkipsThePollButSetsPowerSaving) {
  // The very first request fails, so only the 0xF1 write follows it.
  camera.FailRequestsAfter(0, 1);
  EXPECT_FALSE(bridge->Close(true));
  ASSERT_EQ(camera.Requests().size(), 2u);
  EXPECT_EQ(camera.Requests().back().first, 0xF1);
  EXPECT_EQ(camera.BridgeRegister(0xF1), 1);
}

// The bridge lock covers every register operation, not only I2C transactions: while one
// thread holds the bridge (as a sensor or the EEPROM does across its transactions), another
// thread's field write waits, and nothing of it reaches the shadow or the chip in between.
TEST_F(BridgeTest, RegisterOperationsWaitForTheBridgeLock) {
  // While this thread holds the lock, the other thread's WriteField must block.
  bridge->LockI2c();
  std::atomic<bool> done{false};
  std::thread other([&] {
    bridge->WriteField(bridge_field::kCaptureEnable, 1);
    done = true;
  });
  // The wait is capped at 20 × 10 ms. done and the shadow byte are sampled before unlocking, so
  // they show the state while the lock was held.
  for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool doneWhileHeld = done;
  const USHORT shadowWhileHeld = bridge->Shadow()[0x01];
  bridge->UnlockI2c();
  other.join();
  EXPECT_FALSE(doneWhileHeld);
  EXPECT_EQ(shadowWhileHeld & 0x04, 0);
  // After the unlock, the blocked write completes as exactly one request.
  ASSERT_EQ(camera.Requests().size(), 1u);
  EXPECT_EQ(camera.BridgeRegister(0x01) & 0x04, 0x04);
}

TEST_F(BridgeTest, LoadSettingsStoresTheBlock) {
  ULONG values[kAsicSettingsCount] = {};
  values[0] = 3;
  values[1] = 1;
  values[4] = 12000;
  values[8] = 4500;
  // Settings words are scaled by 10000: 12000 gives a base of 1.2 and 4500 gives a gamma of 0.45,
  // and the hue word also has 180 subtracted.
  values[11] = 1900000;  // 190 - 180 = 10 degrees
  values[32] = 2;
  values[34] = 1;
  bridge->LoadSettings(SettingsBlock{values, kAsicSettingsCount});
  EXPECT_EQ(bridge->PacketBytes(), 384u);
  EXPECT_TRUE(bridge->EepromEnabled());
  EXPECT_DOUBLE_EQ(bridge->Signal().gainBase[0], 1.2);
  EXPECT_DOUBLE_EQ(bridge->Signal().gamma, 0.45);
  EXPECT_DOUBLE_EQ(bridge->Signal().hue, 10.0);
  EXPECT_EQ(bridge->ClockMode(), 2u);
  EXPECT_TRUE(bridge->SensorInterfaceOption());
  // A null block with count 0 leaves everything as it was. Neither load sends any request.
  bridge->LoadSettings(SettingsBlock{nullptr, 0});  // absent: nothing changes
  EXPECT_EQ(bridge->ClockMode(), 2u);
  EXPECT_TRUE(camera.Requests().empty());
}

}  // namespace
