// The simulated bridge: register behaviour, hooks, the log and the I2C master, directly and
// through the driver's register access.
#include "core/camera_device.h"
#include "sim/bridge/bridge_registers.h"
#include "tests/usb/usb_fixture.h"

namespace orbcam::test {
namespace {

using sim::BridgeEvent;
using sim::BridgeRegisterFile;
using Bytes = std::vector<uint8_t>;

// A register file with two I2C devices: a sensor at 0x21 whose 0x0A and 0x0B are fixed at 0x76 and
// 0x28, and one at 0x5D with two-byte registers.
class Bridge : public testing::Test {
 protected:
  Bridge() {
    sensor.SetReadOnly(0x0A, 0x76);
    sensor.SetReadOnly(0x0B, 0x28);
    bridge.AttachI2c(&sensor);
    bridge.AttachI2c(&wide);
  }
  // Eight bytes written from 0x08: byte 0 holds the count in bits 4-6 and a read in bit 1, then
  // the device, the register, four data bytes at 0x0B-0x0E, and byte 7, whose 0x10 bit starts the
  // transaction.
  void Command(std::initializer_list<uint8_t> bytes) {
    const Bytes b(bytes);
    ASSERT_TRUE(bridge.Write(0x08, b.data(), b.size()));
  }
  // Registers 0x0A-0x0E, which hold command bytes 2-6 until a read fills them.
  Bytes Data() {
    Bytes out(5);
    EXPECT_TRUE(bridge.Read(0x0A, out.data(), out.size()));
    return out;
  }

  BridgeRegisterFile bridge;
  sim::I2cRegisterDevice sensor{0x21};
  sim::I2cRegisterDevice wide{0x5D, 2};
};

// Value is what a read returns, Stored the raw byte written; 0x17F is the last register, so a
// two-byte read from it fails and 0x180 is refused.
TEST_F(Bridge, RegistersReadBackExceptReadOnlyAndWriteOnlyBits) {
  const Bytes values = {0xFF};
  struct Case {
    uint16_t reg;
    uint8_t reads;
  };
  // 0x00 chip id, 0x01 bit 4 status, 0x08 ready bit set, 0x0F write-only low bits, 0xF1 write-only.
  for (Case c : {Case{0x00, 0x11}, Case{0x01, 0xEF}, Case{0x08, 0xF7}, Case{0x0F, 0x60}, Case{0xF1, 0x00},
                 Case{0x17, 0xFF}, Case{0x17F, 0xFF}}) {
    ASSERT_TRUE(bridge.Write(c.reg, values.data(), 1));
    EXPECT_EQ(bridge.Value(c.reg), c.reads) << std::hex << c.reg;
    EXPECT_EQ(bridge.Stored(c.reg), 0xFF);
  }
  Bytes out(2);
  EXPECT_FALSE(bridge.Read(0x17F, out.data(), 2));
  EXPECT_FALSE(bridge.Write(0x180, values.data(), 1));
}

TEST_F(Bridge, WriteHooksSeeEachRegisterOfTheirRangeInOrder) {
  std::vector<std::pair<uint16_t, uint8_t>> seen;
  // The hook range is inclusive; a three-byte write from 0xFF reaches it only at 0x100 and 0x101.
  const int id = bridge.AddWriteHook(0x100, 0x13F, [&](uint16_t reg, uint8_t v) { seen.emplace_back(reg, v); });
  const Bytes table = {1, 2, 3};
  ASSERT_TRUE(bridge.Write(0xFF, table.data(), table.size()));
  EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, uint8_t>>{{0x100, 2}, {0x101, 3}}));
  bridge.RemoveWriteHook(id);
  ASSERT_TRUE(bridge.Write(0x100, table.data(), 1));
  EXPECT_EQ(seen.size(), 2u);

  // A read hook replaces the stored byte in Value.
  bridge.SetReadHook(0x02, [](uint16_t) -> uint8_t { return 0x5A; });
  EXPECT_EQ(bridge.Value(0x02), 0x5A);
}

TEST_F(Bridge, I2cWriteStoresDataFromTheRegisterAddressOn) {
  // Data goes to consecutive registers from the register address: 0x30, 0x31, 0x32.
  Command({0xC0, 0x21, 0x30, 0x11, 0x22, 0x33, 0x00, 0x13});  // 4 bytes: address + 3 data, mode 3
  EXPECT_EQ(sensor.Register(0x30), 0x11);
  EXPECT_EQ(sensor.Register(0x32), 0x33);
  const auto i2c = bridge.Log(BridgeEvent::kI2cWrite);
  ASSERT_EQ(i2c.size(), 1u);
  EXPECT_EQ(i2c[0], (BridgeEvent{BridgeEvent::kI2cWrite, 0x30, {0x11, 0x22, 0x33}, 0x21, 3, true}));
  // Count 2 writes one byte to 0x0A, which is read-only.
  Command({0xA0, 0x21, 0x0A, 0x99, 0, 0, 0, 0x10});  // chip ids ignore writes
  EXPECT_EQ(sensor.Register(0x0A), 0x76);
}

struct ReadCase {
  uint8_t command;
  Bytes data;  // registers 0x0A-0x0E afterwards
};

class BridgeReads : public Bridge, public testing::WithParamInterface<ReadCase> {};

TEST_P(BridgeReads, ReadDataLandsInTheLastBytes) {
  sensor.SetRegister(0x0C, 0x01);
  sensor.SetRegister(0x0D, 0x02);
  sensor.SetRegister(0x0E, 0x03);
  // An address-only write selects register 0x0A; the read that follows carries no register, so the
  // log shows 0x0A from this step.
  Command({0x90, 0x21, 0x0A, 0, 0, 0, 0, 0x10});
  Command({GetParam().command, 0x21, 0, 0, 0, 0, 0, 0x10});
  // Read bytes are right-aligned in 0x0A-0x0E: count 1 fills 0x0E, count 2 fills 0x0D-0x0E, count
  // 5 all five.
  EXPECT_EQ(Data(), GetParam().data);
  const auto reads = bridge.Log(BridgeEvent::kI2cRead);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].reg, 0x0A);
  EXPECT_EQ(reads[0].device, 0x21);
}

INSTANTIATE_TEST_SUITE_P(Usb, BridgeReads,
                         testing::Values(ReadCase{0x92, {0, 0, 0, 0, 0x76}}, ReadCase{0xA2, {0, 0, 0, 0x76, 0x28}},
                                         ReadCase{0xD2, {0x76, 0x28, 0x01, 0x02, 0x03}}),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                           // Names the cases by count: 0x92 gives Count1, 0xA2 Count2, 0xD2
                           // Count5.
                           return "Count" + std::to_string((info.param.command >> 4) & 7);
                         });

TEST_F(Bridge, SixteenBitRegistersTravelHighByteFirst) {
  // Count 3 is address plus two bytes, stored high first as 0x1234.
  Command({0xB0, 0x5D, 0x09, 0x12, 0x34, 0, 0, 0x10});
  EXPECT_EQ(wide.Register(0x09), 0x1234);
  Command({0x90, 0x5D, 0x09, 0, 0, 0, 0, 0x10});
  Command({0xA2, 0x5D, 0, 0, 0, 0, 0, 0x10});
  EXPECT_EQ(Data(), (Bytes{0, 0, 0, 0x12, 0x34}));
}

TEST_F(Bridge, UnansweredAddressLeavesTheDataAlone) {
  // Nothing answers at 0x42, so the data keep the command's own bytes, 0x77 included at 0x0E.
  Command({0x92, 0x42, 0, 0, 0, 0, 0x77, 0x10});
  EXPECT_EQ(Data(), (Bytes{0, 0, 0, 0, 0x77}));
  const auto reads = bridge.Log(BridgeEvent::kI2cRead);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_FALSE(reads[0].acked);
}

TEST_F(Bridge, NoTransactionWithoutTheGoBit) {
  Command({0xA0, 0x21, 0x30, 0x55, 0, 0, 0, 0x00});
  EXPECT_EQ(sensor.Register(0x30), 0);
  EXPECT_TRUE(bridge.Log(BridgeEvent::kI2cWrite).empty());
}

TEST_F(Bridge, ReadyBitCanReadBusyForSomePolls) {
  // The ready bit reads busy for two polls after the command, then ready.
  bridge.SetI2cBusyPolls(2);
  Command({0xA0, 0x21, 0x30, 0x55, 0, 0, 0, 0x10});
  uint8_t command = 0;
  for (bool ready : {false, false, true}) {
    ASSERT_TRUE(bridge.Read(0x08, &command, 1));
    EXPECT_EQ((command & sim::bridge_reg::kI2cReadyBit) != 0, ready);
  }
}

// The first OV7648-list probe, sent as the driver sends it.
class BridgeOverUsb : public UsbFixture {};

TEST_F(BridgeOverUsb, I2cProbeThroughRegisterAccess) {
  sim::I2cRegisterDevice sensor{0x21};
  sensor.SetReadOnly(0x0A, 0x76);
  sensor.SetReadOnly(0x0B, 0x28);
  camera.Bridge().AttachI2c(&sensor);
  Configure();
  CameraDevice device;
  device.usb.SetLowerDevice(bus.DeviceObject());

  UCHAR first[] = {0xA0, 0x21, 0x0A, 0, 0, 0, 0, 0x10};
  UCHAR second[] = {0xA2, 0x21, 0, 0, 0, 0, 0, 0x10};
  UCHAR data[5] = {};
  const LONGLONG start = host::kernel::Now();
  ASSERT_TRUE(device.AccessRegister(true, 9, 0x08, first));
  ASSERT_TRUE(device.AccessRegister(true, 9, 0x08, second));
  // The sensor ids come back in the last two of the five data bytes.
  ASSERT_TRUE(device.AccessRegister(false, 6, 0x0A, data));
  EXPECT_EQ(data[3], 0x76);
  EXPECT_EQ(data[4], 0x28);
  EXPECT_EQ(host::kernel::Now() - start, 2 * kMs);  // 1 ms after each command

  const auto log = camera.Bridge().Log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].kind, BridgeEvent::kRegisterWrite);
  EXPECT_EQ(log[1], (BridgeEvent{BridgeEvent::kI2cWrite, 0x0A, {0}, 0x21, 0, true}));
  // The sensor is a local of this test while the camera outlives it, so it is detached before it
  // goes.
  camera.Bridge().DetachI2c(&sensor);
}

}  // namespace
}  // namespace orbcam::test
