// Bridge-kind detection, registry paths and sensor identification over the simulated cameras.
#include <vector>

#include "core/sensor_identification.h"
#include "sim/sensors/ov7660.h"
#include "tests/device/device_fixture.h"

namespace devicetest {
namespace {

// One expected identification: the simulated camera's sensor, bridge kind and product, and the
// sensorId and DefaultSettings subkey the device start must reach for it.
struct IdentificationCase {
  const char* sensor;
  int bridgeKind;
  uint16_t product;  // 0: the camera's own product
  LONG sensorId;
  const char* defaultsKey;  // subkey of DefaultSettings, "" for the key itself
};

// The list holds one kind-0 row per listed sensor, the probed-product rows, and the OV7648-listed
// rows where the I2C probes decide. Note the HV7131R at kind 4: it expects sensorId 1 and the
// HV7131GP subkey, so that probe answer is recorded as the HV7131GP.
std::vector<IdentificationCase> Cases() {
  std::vector<IdentificationCase> cases = {
      {"HV7131R", 0, 0, 0, "HV7131R"},      {"HV7131GP", 0, 0, 1, "HV7131GP"},
      {"MI0360", 0, 0, 2, "MI0360"},        {"MI0360B", 0, 0, 3, "MI0360B"},
      {"MT9V111", 0, 0, 4, "MT9V111"},      {"OV7648", 0, 0, 5, "OV7648"},
      {"OV7630", 0, 0, 6, "OV7630"},        {"OV7628", 0, 0, 7, "OV7628"},
      {"IGT99268", 0, 0, 8, "IGT99268"},    {"OV7660", 0, 0, 9, "OV7660"},
      {"ICM105C", 0, 0, 11, "ICM105C"},     {"MO4000", 0, 0, 12, "MO4000"},
      {"OM6802", 0, 0, 14, "OM6802"},       {"PO1030xC", 0, 0, 16, "PO1030xC"},
      {"PO2030N", 0, 0, 17, "PO2030N"},     {"GC0305", 0, 0, 19, "GC0305"},
      {"PAS202", 0, 0, 20, "PAS202"},
      // The probed product: bridge registers 0xB0/0xB1 tell the S5K53BEB, else the HV7131R.
      {"S5K53BEB", 0, 0, 15, ""},           {"HV7131R", 2, sim::kProbedProductId, 0, "HV7131R"},
      {"S5K53BEB", 3, 0x100F, 15, ""},
      // Cameras listed as OV7648: the I2C probes find the sensor.
      {"OV7628", 0, sim::kOv7648ListProductId, 7, "OV7628"},
      {"PO1030xC", 1, sim::kOv7648ListProductId, 16, "PO1030xC"},
      {"PO2030N", 2, sim::kOv7648ListProductId, 17, "PO2030N"},
      {"HV7131GP", 3, sim::kOv7648ListProductId, 1, "HV7131GP"},
      {"HV7131R", 4, sim::kOv7648ListProductId, 1, "HV7131GP"},
      {"GC0305", 4, sim::kOv7648ListProductId, 19, "GC0305"},
      // Probes that all fail keep the OV7648.
      {"OM6802", 0, sim::kOv7648ListProductId, 5, "OV7648"},
  };
  // Together with the kind-0 row and the kind-5 row below, this puts the OV7660 on every bridge
  // kind from 0 to 5, each expecting sensorId 9.
  for (int kind = 1; kind <= 4; ++kind) cases.push_back({"OV7660", kind, 0, 9, "OV7660"});
  // The kind-5 products, each listed under one sensor.
  cases.push_back({"MI0360B", 5, 0, 3, "MI0360B"});
  cases.push_back({"OV7660", 5, 0, 9, "OV7660"});
  cases.push_back({"OM6802", 5, 0, 14, "OM6802"});
  cases.push_back({"PO2030N", 5, 0, 17, "PO2030N"});
  cases.push_back({"GC0305", 5, 0, 19, "GC0305"});
  cases.push_back({"PAS202", 5, 0, 20, "PAS202"});
  return cases;
}

// DeviceTest supplies Start, Device and rig; the parameter interface feeds one IdentificationCase
// per instance.
class IdentificationTest : public DeviceTest, public ::testing::WithParamInterface<IdentificationCase> {};

// Start plugs the simulated camera and runs the device start; the test then checks the chosen
// sensor id, the bridge kind, and that all three registry paths are built under kClassKey.
TEST_P(IdentificationTest, FindsSensorBridgeKindAndDefaults) {
  const IdentificationCase& c = GetParam();
  Start(c.sensor, c.bridgeKind, c.product);
  EXPECT_EQ(Device()->sensorId, c.sensorId);
  EXPECT_EQ(Device()->bridgeKind, static_cast<ULONG>(c.bridgeKind));
  std::string defaults = std::string(kClassKey) + "\\DefaultSettings";
  // An empty defaultsKey, as in the S5K53BEB rows, means the path ends at DefaultSettings itself.
  // For example, the OV7660 gives kClassKey\DefaultSettings\OV7660.
  if (*c.defaultsKey) defaults += std::string("\\") + c.defaultsKey;
  EXPECT_EQ(Narrow(Device()->defaultSettingsPath), defaults);
  EXPECT_EQ(Narrow(Device()->settingsPath), std::string(kClassKey) + "\\Settings");
  EXPECT_EQ(Narrow(Device()->driverKeyPath), kClassKey);
  // Each case must also tear down cleanly after a successful identification.
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

// The index keeps names unique where a sensor and kind repeat. OV7628 and OM6802 each have two
// kind-0 rows, so a row at index 3 is named "MI0360B_kind0_3".
std::string CaseName(const ::testing::TestParamInfo<IdentificationCase>& info) {
  return std::string(info.param.sensor) + "_kind" + std::to_string(info.param.bridgeKind) + "_" +
         std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Cameras, IdentificationTest, ::testing::ValuesIn(Cases()), CaseName);

// A failed start still reports success to the stream class (WDM 1.10 and later) but leaves the
// device uninitialised; older systems see the failure.
class IdentificationFailureTest : public DeviceTest {
 protected:
  // The failure is judged by its effects alone. The worker stays uninitialised and no
  // InstanceIndex value is written, so no instance was registered. The uninitialise must still
  // succeed on the half-started device.
  void ExpectStartFails() {
    EXPECT_EQ(rig->Initialize(), STATUS_SUCCESS);
    EXPECT_FALSE(Worker()->initialised);
    EXPECT_FALSE(HostRegistry::GetDword(kSoftwareKey, "InstanceIndex").has_value());
    EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
  }
};

TEST_F(IdentificationFailureTest, UnknownChipId) {
  Plug("OV7660", 0);
  // Every chip-id read answers 0x13 whatever register is asked, so the start cannot match the
  // bridge.
  camera->Bridge().SetChipIdSource([](uint8_t) { return uint8_t{0x13}; });
  ExpectStartFails();
}

TEST_F(IdentificationFailureTest, ProductInNoList) {
  // Product 0x1FFF appears in no id list, so identification stops before any sensor is chosen.
  Plug("OV7660", 0, 0x1FFF);
  ExpectStartFails();
}

TEST_F(IdentificationFailureTest, OldSystemsSeeTheFailure) {
  // A WDM version of 1.05 is below 1.10, so the same unlisted product now makes Initialize return
  // STATUS_UNSUCCESSFUL instead of hiding the failure.
  HostDeviceProperties::SetWdmVersion(1, 0x05);
  Plug("OV7660", 0, 0x1FFF);
  EXPECT_EQ(rig->Initialize(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

TEST_F(IdentificationFailureTest, DriverKeyNameMissing) {
  Plug("OV7660", 0);
  // Without the driver key name property on the physical device object, the start cannot build its
  // registry paths.
  HostDeviceProperties::RemoveProperty(rig->StreamDevice().ConfigInfo()->RealPhysicalDeviceObject,
                                       DevicePropertyDriverKeyName);
  ExpectStartFails();
}

// On WDM 1.05 the key paths are built from the Services\Class branch rather than kClassKey. Only
// VP00 is written there.
TEST_F(DeviceTest, OldWdmVersionsUseTheServicesClassKeys) {
  HostDeviceProperties::SetWdmVersion(1, 0x05);
  Plug("OV7660", 2);
  const std::string services =
      "\\Registry\\MACHINE\\System\\CurrentControlSet\\Services\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
  // Only the id list is where such a system keeps the keys: the defaults are missing there.
  HostRegistry::SetDword(services + "\\DefaultSettings\\OV7660", "VP00", (0x2A5Cu << 16) | 0x1009);
  // STATUS_OBJECT_NAME_NOT_FOUND comes from loading the missing defaults. The next two checks show
  // that identification had already set the path and sensorId 9 before that.
  EXPECT_EQ(rig->Initialize(), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(Narrow(Device()->defaultSettingsPath), services + "\\DefaultSettings\\OV7660");
  EXPECT_EQ(Device()->sensorId, 9);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

TEST_F(DeviceTest, Kind5IdsCompareWithoutCase) {
  Plug("OV7660", 5);
  PDEVICE_OBJECT node = rig->StreamDevice().ConfigInfo()->RealPhysicalDeviceObject;
  // Both ids are lower case, yet the device is still taken as kind 5, which shows the hardware-id
  // match ignores case.
  HostDeviceProperties::SetHardwareIds(node, {"usb\\vid_5e3a&pid_3d84&rev_0100", "usb\\vid_5e3a&pid_3d84"});
  ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
  EXPECT_EQ(Device()->bridgeKind, 5u);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

TEST_F(DeviceTest, ChipId12WithoutHardwareIdsIsKind4) {
  // The camera is plugged as kind 5, but with the hardware-id property removed the start can only
  // go by the chip and settles on kind 4.
  Plug("OV7660", 5);
  HostDeviceProperties::RemoveProperty(rig->StreamDevice().ConfigInfo()->RealPhysicalDeviceObject,
                                       DevicePropertyHardwareID);
  ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
  EXPECT_EQ(Device()->bridgeKind, 4u);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

// The probed product with register 0xB0 = 0xA8 but 0xB1 anything other than 0x87 is no
// S5K53BEB: the HV7131R (SensorId 0).
TEST_F(DeviceTest, ProbedProductWithOnlyTheFirstIdByteIsTheHv7131r) {
  // None of these values is 0x87. The value 0xA8 repeats the first byte, to show a match must come
  // from 0xB1 alone.
  for (uint8_t second : {0x00, 0x86, 0x88, 0xA8}) {
    SCOPED_TRACE(static_cast<int>(second));
    Plug("S5K53BEB", 0);
    // Setting both the hardware value and the current register value makes the asserted read-back
    // below hold before the start begins.
    camera->Bridge().SetHardware(0xB1, second);
    camera->Bridge().Poke(0xB1, second);
    ASSERT_EQ(camera->Bridge().Value(0xB0), 0xA8);
    ASSERT_EQ(camera->Bridge().Value(0xB1), second);
    ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
    EXPECT_EQ(Device()->sensorId, 0);
    EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
  }
}

TEST_F(DeviceTest, ProbeSequenceOnTheBridge) {
  Plug("OM6802", 0, sim::kOv7648ListProductId);  // no sensor answers the probes
  ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
  // Each probe: 0x17 := 0x62, 0x01 := 0x08 (0x0A for the last), two I2C commands, the five
  // data registers read, then 0x01 := 0x29 and 0x17 := 0x42.
  std::vector<uint8_t> controls;
  // Only the first byte of each write to register 0x01 is kept, which is the control value the
  // comment above describes.
  for (const sim::BridgeEvent& e : camera->Bridge().Log()) {
    if (e.kind == sim::BridgeEvent::kRegisterWrite && e.reg == 0x01) controls.push_back(e.bytes[0]);
  }
  // Six probes produce these twelve values: five open with 0x08, the last with 0x0A, and each
  // closes with 0x29.
  const std::vector<uint8_t> expected = {0x08, 0x29, 0x08, 0x29, 0x08, 0x29, 0x08, 0x29, 0x08, 0x29, 0x0A, 0x29};
  // Later writes to 0x01 may follow the probes, so only the leading twelve values are compared.
  ASSERT_GE(controls.size(), expected.size());
  EXPECT_EQ(std::vector<uint8_t>(controls.begin(), controls.begin() + expected.size()), expected);
  // Every probe failed, so the listed OV7648 (sensorId 5) stays.
  EXPECT_EQ(Device()->sensorId, 5);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace devicetest

namespace devicetest {
namespace {

// The OV76xx cameras carry their chips' own register models; identification runs through the
// device start on them, for both OV7660 variants.
struct ChipCase {
  const char* sensor;
  uint16_t product;
  bool altVariant;
  LONG sensorId;
};

class ChipIdentificationTest : public DeviceTest, public ::testing::WithParamInterface<ChipCase> {};

// The camera is built here instead of through Start, so that an alternate OV7660 chip model can be
// passed in. The rig is then built over that camera.
TEST_P(ChipIdentificationTest, DeviceStartFindsTheSensor) {
  const ChipCase& c = GetParam();
  const sim::SensorModel* model = sim::FindSensorModel(c.sensor);
  ASSERT_NE(model, nullptr);
  if (c.altVariant) {
    // The Ov7660Model constructed with true is the chip model the camera carries, giving the
    // second OV7660 variant.
    camera = std::make_unique<sim::Camera>(*model, std::make_unique<sim::Ov7660Model>(true), 0, c.product);
  } else {
    camera = std::make_unique<sim::Camera>(*model, 0, c.product);
  }
  // The camera must carry a chip register model, or the test would not exercise a chip's own
  // identification.
  ASSERT_NE(camera->Chip(), nullptr);
  rig = std::make_unique<capture::CameraRig>(*camera);
  ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
  EXPECT_TRUE(Worker()->initialised);
  EXPECT_EQ(Device()->sensorId, c.sensorId);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

// The last row repeats the OM6802 on the OV7648 list. As in the bridge-only cases, it keeps
// sensorId 5.
INSTANTIATE_TEST_SUITE_P(Ov76xx, ChipIdentificationTest,
                         ::testing::Values(ChipCase{"OV7648", 0, false, 5}, ChipCase{"OV7630", 0, false, 6},
                                           ChipCase{"OV7628", sim::kOv7648ListProductId, false, 7},
                                           ChipCase{"OV7628", 0, false, 7}, ChipCase{"OV7660", 0, false, 9},
                                           ChipCase{"OV7660", 0, true, 9}, ChipCase{"PO1030xC", 0, false, 16},
                                           ChipCase{"PO1030xC", sim::kOv7648ListProductId, false, 16}, ChipCase{"ICM105C", 0, false, 11},
                                           ChipCase{"MO4000", 0, false, 12}, ChipCase{"PAS202", 0, false, 20},
                                           ChipCase{"IGT99268", 0, false, 8}, ChipCase{"OM6802", 0, false, 14},
                                           ChipCase{"OM6802", sim::kOv7648ListProductId, false, 5}),
                         [](const ::testing::TestParamInfo<ChipCase>& info) {
                           // For example, the alternate OV7660 at index 5 is named "OV7660_alt_5".
                           return std::string(info.param.sensor) + (info.param.altVariant ? "_alt" : "") + "_" +
                                  std::to_string(info.index);
                         });

INSTANTIATE_TEST_SUITE_P(SensorsA, ChipIdentificationTest,
                         ::testing::Values(ChipCase{"HV7131GP", 0, false, 1},
                                           ChipCase{"HV7131GP", sim::kOv7648ListProductId, false, 1}),
                         [](const ::testing::TestParamInfo<ChipCase>& info) {
                           return std::string(info.param.sensor) + (info.param.altVariant ? "_alt" : "") + "_" +
                                  std::to_string(info.index);
                         });

// The name is the sensor alone, so it only stays unique while no sensor repeats within this list.
INSTANTIATE_TEST_SUITE_P(Mi0360, ChipIdentificationTest,
                         ::testing::Values(ChipCase{"MI0360", 0, false, 2}, ChipCase{"MI0360B", 0, false, 3}),
                         [](const ::testing::TestParamInfo<ChipCase>& info) { return std::string(info.param.sensor); });

INSTANTIATE_TEST_SUITE_P(Mt9v111, ChipIdentificationTest,
                         ::testing::Values(ChipCase{"MT9V111", 0, false, 4}, ChipCase{"GC0305", 0, false, 19}),
                         [](const ::testing::TestParamInfo<ChipCase>& info) { return std::string(info.param.sensor); });

}  // namespace
}  // namespace devicetest
