// IoGetDeviceProperty over the test table, and IoIsWdmVersionAvailable.
#include <gtest/gtest.h>

#include "host/registry/device_properties.h"

namespace {

// The tests use these pointers only as table keys; 0x1000 + 0x100 * n gives each n its own
// address.
struct _DEVICE_OBJECT* Device(int n) { return reinterpret_cast<struct _DEVICE_OBJECT*>(0x1000 + 0x100 * n); }

class DeviceProperties : public ::testing::Test {
 protected:
  // Reset empties the property table and restores the default WDM version, which answers true for
  // 1.0x20.
  void SetUp() override { HostDeviceProperties::Reset(); }
};

TEST_F(DeviceProperties, HardwareIdsComeAsOneMultiString) {
  HostDeviceProperties::SetHardwareIds(Device(1), {"USB\\VID_5E3A&PID_3D8C&REV_0100", "USB\\VID_5E3A&PID_3D8C"});
  WCHAR buffer[256];
  ULONG length = 0;
  ASSERT_EQ(IoGetDeviceProperty(Device(1), DevicePropertyHardwareID, sizeof(buffer), buffer, &length), STATUS_SUCCESS);
  // Each ID ends in its own NUL, and the literal adds the closing one, so sizeof counts both
  // terminators and the length must match it.
  const WCHAR expected[] = L"USB\\VID_5E3A&PID_3D8C&REV_0100\0USB\\VID_5E3A&PID_3D8C\0";
  EXPECT_EQ(length, sizeof(expected));
  EXPECT_EQ(0, memcmp(buffer, expected, sizeof(expected)));
}

TEST_F(DeviceProperties, SmallBufferReportsTheSizeAndCopiesNothing) {
  HostDeviceProperties::SetDriverKeyName(Device(1), "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003");
  WCHAR buffer[8] = {L'x'};
  ULONG length = 0;
  EXPECT_EQ(IoGetDeviceProperty(Device(1), DevicePropertyDriverKeyName, sizeof(buffer), buffer, &length),
            STATUS_BUFFER_TOO_SMALL);
  // The key name is 43 characters plus a terminator, which makes 44 WCHARs or 88 bytes. That is
  // more than the 16-byte buffer, so only the size comes back.
  EXPECT_EQ(length, 2u * 44);
  EXPECT_EQ(buffer[0], L'x');
}

TEST_F(DeviceProperties, UnknownDevicesAndPropertiesFail) {
  ULONG length = 0;
  WCHAR buffer[8];
  // An unknown device gives INVALID_DEVICE_REQUEST. A known device without the property gives
  // INVALID_PARAMETER_2, and after removal the device counts as unknown again.
  EXPECT_EQ(IoGetDeviceProperty(Device(2), DevicePropertyHardwareID, sizeof(buffer), buffer, &length),
            STATUS_INVALID_DEVICE_REQUEST);
  HostDeviceProperties::SetDriverKeyName(Device(2), "k");
  EXPECT_EQ(IoGetDeviceProperty(Device(2), DevicePropertyHardwareID, sizeof(buffer), buffer, &length),
            STATUS_INVALID_PARAMETER_2);
  HostDeviceProperties::RemoveDevice(Device(2));
  EXPECT_EQ(IoGetDeviceProperty(Device(2), DevicePropertyDriverKeyName, sizeof(buffer), buffer, &length),
            STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(DeviceProperties, WdmVersionAnswersUpToTheChosenOne) {
  // The query answers true for every minor version up to the chosen one and false above it.
  EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x20));
  HostDeviceProperties::SetWdmVersion(1, 0x10);
  EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x10));
  EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x05));
  EXPECT_FALSE(IoIsWdmVersionAvailable(1, 0x20));
  HostDeviceProperties::SetWdmVersion(1, 0x00);
  EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x00));
  EXPECT_FALSE(IoIsWdmVersionAvailable(1, 0x05));
}

}  // namespace
