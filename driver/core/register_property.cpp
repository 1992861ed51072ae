// The register-access and motor-control property sets, with the device operations behind them:
// raw bridge registers, sensor registers over the bridge's I2C master and the
// bit-serial motor command on two GPIO lines.
#include "control/bridge_chip.h"
#include "control/delay.h"
#include "control/image_controller.h"
#include "core/adapter_context.h"
#include "core/camera_device.h"
#include "core/property_request.h"
#include "core/property_tables.h"

namespace {

// The raw GPIO byte is at 0x02; an I2C step is eight bytes written from 0x08; the I2C device
// address is at 0x09; read data comes from 0x0A.
constexpr USHORT kGpioRegister = 0x02;
constexpr USHORT kI2cCommandRegister = 0x08;
constexpr USHORT kI2cDeviceRegister = 0x09;
constexpr USHORT kI2cDataRegister = 0x0A;
constexpr UCHAR kI2cGo = 0x10;
constexpr UCHAR kEepromI2cDevice = 0x50;
constexpr ULONG kGpioLines = 4;  // lines 0 to 3: level bit n, output enable bit n + 4

// Serialises the raw I2C and register paths with the bridge's own I2C users and the command
// channel, also before the first stream has created the bridge model.
class I2cGuard {
 public:
  // The lock is taken in the constructor and released in the destructor, so every return path of a
  // guarded function releases it.
  explicit I2cGuard(CameraDevice& device) : device_(device) { device_.LockI2c(); }
  ~I2cGuard() { device_.UnlockI2c(); }

 private:
  CameraDevice& device_;
};

// One I2C step: the eight command registers, then the master's moment.
void WriteI2cStep(CameraDevice& device, UCHAR command, UCHAR address, const UCHAR* bytes) {
  // The step layout is command, device address, three bytes, two zeros, then kI2cGo in the eighth
  // byte, sent as one write with vendor request 0x08. The transfer status is not checked.
  UCHAR step[8] = {command, address, bytes[0], bytes[1], bytes[2], 0, 0, kI2cGo};
  device.usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, false, 0x08, kI2cCommandRegister, 0, step, sizeof step);
  DelayMs(1);
}

}  // namespace

// A one-byte read (request 0x00) or write (request 0x08) at reg. A read returns the byte and a
// write returns 0. An access to the command register gets the same 1 ms pause as AccessRegister.
UCHAR CameraDevice::BridgeRegisterProperty(bool write, USHORT reg, UCHAR value) {
  I2cGuard guard(*this);
  UCHAR byte = write ? value : 0;
  usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, !write, write ? 0x08 : 0x00, reg, 0, &byte, 1);
  if (reg == kI2cCommandRegister) DelayMs(1);
  return write ? 0 : byte;
}

// The bridge's I2C device register is saved first and restored last, so the bridge's own I2C users
// find it unchanged. With a width other than 1 or 2, no I2C step is sent and 0 is returned, but
// the save and restore still happen.
USHORT CameraDevice::SensorRegisterProperty(bool write, UCHAR reg, USHORT value, UCHAR deviceAddress, ULONG width) {
  I2cGuard guard(*this);
  UCHAR saved = 0;
  usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, true, 0x00, kI2cDeviceRegister, 0, &saved, 1);
  USHORT result = 0;
  const UCHAR none[3] = {0, 0, 0};
  const UCHAR address[3] = {reg, 0, 0};
  if (width == 1 || width == 2) {
    if (write) {
      const UCHAR bytes8[3] = {reg, UCHAR(value), 0};
      const UCHAR bytes16[3] = {reg, UCHAR(value >> 8), UCHAR(value)};
      // An 8-bit write uses command 0xA0 with register and value. A 16-bit write uses 0xB0 with
      // register, high byte and low byte; for example, 0x1234 is sent as 0x12, 0x34.
      WriteI2cStep(*this, width == 1 ? 0xA0 : 0xB0, deviceAddress, width == 1 ? bytes8 : bytes16);
    } else {
      // A read first sends the register address (0x90), then a read step (0x92 or 0xA2). The value
      // is taken from the tail of the five bytes at 0x0A; for example, data[3] = 0x12 and data[4]
      // = 0x34 give 0x1234 at width 2.
      WriteI2cStep(*this, 0x90, deviceAddress, address);
      WriteI2cStep(*this, width == 1 ? 0x92 : 0xA2, deviceAddress, none);
      UCHAR data[5] = {};
      usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, true, 0x00, kI2cDataRegister, 0, data, sizeof data);
      result = width == 1 ? data[4] : USHORT(data[3] << 8 | data[4]);
    }
  }
  usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, false, 0x08, kI2cDeviceRegister, 0, &saved, 1);
  return write ? 0 : result;
}

NTSTATUS CameraDevice::SendMotorCommand(UCHAR command, UCHAR subCommand, UCHAR argument) {
  if (adapter == nullptr) return STATUS_UNSUCCESSFUL;
  ULONG word = 0, bits = 0;
  // Commands 0 to 8 and 10 to 15 are sent as 4 bits. Command 9 with sub-command 0 to 8 is sent as
  // 16 bits; for example, sub-command 2 with argument 0x40 gives 0x9240. Anything else fails
  // before any GPIO access.
  if (command <= 8 || (command >= 10 && command <= 15)) {
    word = command, bits = 4;
  } else if (command == 9 && subCommand <= 8) {
    word = 0x9000u + ULONG(subCommand) * 256 + argument, bits = 16;
  } else {
    return STATUS_UNSUCCESSFUL;
  }
  // Lines outside the port's four would shift past the byte.
  const ULONG sclLine = adapter->MotorCtrlSCLGPIO, sdaLine = adapter->MotorCtrlSDAGPIO;
  if (sclLine >= kGpioLines || sdaLine >= kGpioLines) return STATUS_UNSUCCESSFUL;
  const UCHAR scl = UCHAR(1u << sclLine), sda = UCHAR(1u << sdaLine);
  const UCHAR sclEnable = UCHAR(scl << kGpioLines), sdaEnable = UCHAR(sda << kGpioLines);
  I2cGuard guard(*this);
  UCHAR byte = 0;
  // Read-modify-write, so the other GPIO lines keep their levels: SCL starts low with its output
  // enabled.
  usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, true, 0x00, kGpioRegister, 0, &byte, 1);
  byte = UCHAR((byte & ~scl) | sclEnable);
  usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, false, 0x08, kGpioRegister, 0, &byte, 1);
  // Bits go out most significant first. SCL is high on even indices and low on odd ones, and both
  // lines are driven as outputs on every write, so a 4-bit command gives two clock periods.
  for (ULONG i = 0; i < bits; ++i) {
    const bool bit = ((word >> (bits - 1 - i)) & 1) != 0;
    byte = UCHAR(bit ? byte | sda : byte & ~sda);
    byte = UCHAR(i % 2 == 0 ? byte | scl : byte & ~scl);
    byte |= UCHAR(sclEnable | sdaEnable);
    usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, false, 0x08, kGpioRegister, 0, &byte, 1);
  }
  // The sequence ends with SCL low; SDA stays at the last bit sent.
  byte = UCHAR((byte & ~scl) | sclEnable);
  usb.VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, false, 0x08, kGpioRegister, 0, &byte, 1);
  return STATUS_SUCCESS;
}

// The request fails when motor control is disabled for the adapter, bridgeKind is 5, the id is not
// 0 or the buffer is shorter than 32 bytes. Otherwise the result is SendMotorCommand's status.
NTSTATUS SetMotorControlItem(PropertyRequest& r) {
  const auto* data = r.Data<MotorCommandData>();
  if (r.adapter->MotorCtrlEnable == 0 || r.device->bridgeKind == 5 || r.id != 0 || data == nullptr)
    return STATUS_UNSUCCESSFUL;
  return r.device->SendMotorCommand(data->command, data->subCommand, data->argument);
}

// A set performs the access. Reads (ids 0, 2 and 4) store their result in the device's last-value
// fields for a later get. Ids 6 and 7 are answered only by a get, so a set for them fails.
NTSTATUS SetRegisterAccessItem(PropertyRequest& r) {
  const auto* data = r.Data<RegisterAccessData>();
  if (data == nullptr) return STATUS_UNSUCCESSFUL;
  CameraDevice& device = *r.device;
  const ULONG a = data->address, v = data->value;
  switch (r.id) {
    case 0: device.lastBridgeValue = device.BridgeRegisterProperty(false, USHORT(a), 0); return STATUS_SUCCESS;
    case 1: device.BridgeRegisterProperty(true, USHORT(a), UCHAR(v)); return STATUS_SUCCESS;
    case 2:
    case 3: {
      ULONG reg = a, address = data->device;
      // Device selector 0 uses the address currently in the bridge's device register. Selector 1
      // addresses the EEPROM, with the upper byte of the address choosing the device and the low
      // byte the register; for example, 0x0134 gives device 0x51, register 0x34. Any other
      // selector is taken as the device address, cut to a byte.
      if (data->device == 0) {
        UCHAR current = 0;
        device.AccessRegister(false, 2, kI2cDeviceRegister, &current);
        address = current;
      } else if (data->device == 1) {
        address = kEepromI2cDevice + (a >> 8);
        reg = a & 0xFF;
      }
      // Id 3 writes and id 2 reads.
      const USHORT read = device.SensorRegisterProperty(r.id == 3, UCHAR(reg), USHORT(v), UCHAR(address), data->width);
      if (r.id == 2) device.lastSensorValue = read;
      return STATUS_SUCCESS;
    }
    case 4: device.lastTuningValue = device.TuningParameterProperty(false, a, data->device, 0); return STATUS_SUCCESS;
    case 5: device.TuningParameterProperty(true, a, data->device, v); return STATUS_SUCCESS;
    default: return STATUS_UNSUCCESSFUL;
  }
}

// A get answers with the value stored by the last matching read-set (ids 0, 2 and 4), the frame
// count (6) or zero (7). It clears the other fields and reports 40 bytes.
NTSTATUS GetRegisterAccessItem(PropertyRequest& r) {
  auto* data = r.Data<RegisterAccessData>();
  if (data == nullptr) return STATUS_UNSUCCESSFUL;
  CameraDevice& device = *r.device;
  ULONG value = 0;
  switch (r.id) {
    case 0: value = device.lastBridgeValue; break;
    case 2: value = device.lastSensorValue; break;
    case 4: value = device.lastTuningValue; break;
    case 6: value = ULONG(device.FrameCount(false)); break;
    case 7: value = 0; break;
    default: return STATUS_UNSUCCESSFUL;
  }
  data->address = 0;
  data->value = value;
  data->width = 0;
  data->device = 0;
  r.returned = sizeof(*data);
  return STATUS_SUCCESS;
}

// Returns 0 without an image controller. A read asks for code item + (group + 256) * 65536, which
// sets bit 24; for example, item 5 in group 2 gives 0x01020005, where the write code is
// 0x00020005.
ULONG CameraDevice::TuningParameterProperty(bool write, ULONG item, ULONG group, ULONG value) {
  if (imageController == nullptr) return 0;
  // Item and group are bytes of the code; wider values must not reach the read bit.
  item &= 0xFF;
  group &= 0xFF;
  if (!write) {
    ULONG cell = 0;
    imageController->TuningParameter(item + (group + 256) * 65536, &cell);
    return cell;
  }
  imageController->TuningParameter(item + group * 65536, &value);
  return 0;
}
