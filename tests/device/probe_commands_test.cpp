// The I2C commands that refine a camera listed as OV7648, byte for byte: a camera whose sensor
// answers none of the probes receives every probe's two commands, in the probes' order.
#include <array>
#include <vector>

#include "tests/device/device_fixture.h"

namespace devicetest {
namespace {

using Command = std::array<uint8_t, 8>;

TEST_F(DeviceTest, OV7648ProbesSendTheirCommandsInOrder) {
  Plug("OM6802", 0, sim::kOv7648ListProductId);  // no sensor answers the probes
  ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
  // Per probe the address phase, then the read phase: OV7628, PO1030xC, PO2030N, HV7131GP
  // twice, GC0305.
  const std::vector<Command> expected = {
      {0xA0, 0x21, 0x0A, 0, 0, 0, 0, 0x10}, {0xA2, 0x21, 0, 0, 0, 0, 0, 0x10},
      {0x90, 0x6E, 0, 0, 0, 0, 0, 0x10},    {0xA2, 0x6E, 0, 0, 0, 0, 0, 0x10},
      {0x90, 0x6E, 0, 0, 0, 0, 0, 0x10},    {0xA2, 0x6E, 0, 0, 0, 0, 0, 0x10},
      {0x90, 0x11, 0, 0, 0, 0, 0, 0x10},    {0x92, 0x11, 0, 0, 0, 0, 0, 0x10},
      {0x90, 0x11, 0, 0, 0, 0, 0, 0x10},    {0x92, 0x11, 0, 0, 0, 0, 0, 0x10},
      {0x90, 0x18, 0, 0, 0, 0, 0, 0x10},    {0x92, 0x18, 0, 0, 0, 0, 0, 0x10},
  };
  std::vector<Command> sent;
  for (const sim::BridgeEvent& e : camera->Bridge().Log()) {
    if (e.kind != sim::BridgeEvent::kRegisterWrite || e.reg != 0x08 || e.bytes.size() != 8) continue;
    Command c;
    std::copy(e.bytes.begin(), e.bytes.end(), c.begin());
    sent.push_back(c);
  }
  ASSERT_GE(sent.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(sent[i], expected[i]) << "command " << i;
  EXPECT_EQ(Device()->sensorId, 5);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace devicetest
