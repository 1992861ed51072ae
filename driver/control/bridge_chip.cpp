// Bridge chip register model: field and range transfers, the I2C master, capture, clock,
// open, close and settings.
#include "control/bridge_chip.h"
#include "control/delay.h"
#include "core/camera_device.h"

namespace {
constexpr ULONG kMaxRegistersPerRequest = 254;
constexpr int kClosePolls = 100;
constexpr int kClosePollMs = 5;
constexpr double kSettingScale = 10000.0;

// Holds the bridge lock for a scope.
class BridgeLock {
 public:
  explicit BridgeLock(BridgeChip* bridge) : bridge_(bridge) { bridge_->LockI2c(); }
  ~BridgeLock() { bridge_->UnlockI2c(); }
  BridgeLock(const BridgeLock&) = delete;
  BridgeLock& operator=(const BridgeLock&) = delete;

 private:
  BridgeChip* bridge_;
};

double Divided(const SettingsBlock& block, ULONG i) { return block.At(i) / kSettingScale; }
}  // namespace

BridgeChip::BridgeChip(CameraDevice* device) : device_(device) {
  map_.Attach(rows_, kBridgeFieldCount, shadow_, kBridgeRegisterCount);
  RtlZeroMemory(transfer_, sizeof transfer_);
  map_.Define(kBridgeFieldSpecs, kBridgeFieldSpecCount);
  RtlZeroMemory(&signal_, sizeof signal_);
  // No white-balance correction until the first SetChannelGains: a base set before it is
  // programmed as it stands (a ratio of 0 would put every channel at the lowest gain and report
  // achieved gains of 0).
  for (int c = 0; c < 3; ++c) signal_.gainRatio[c] = 1.0;
  // The identity correction until a usable matrix is loaded or set.
  for (int i = 0; i < 9; i += 4) signal_.matrix[i] = 1.0;
  signal_.gammaHigh = 255;
  KeInitializeMutex(&lock_, 0);
}

BridgeChip::~BridgeChip() {}

bool BridgeChip::SetBandwidthIndex(int index) {
  bandwidthIndex_ = index;
  return true;
}

ULONG BridgeChip::PacketBytes() const {
  const bool inTable = bandwidthIndex_ >= 0 && bandwidthIndex_ < static_cast<int>(kPacketSizeCount);
  return kPacketSizeTable[inTable ? bandwidthIndex_ : kPacketSizeCount - 1];
}

// ---- Register model and transfers ----

bool BridgeChip::Transfer(bool write, ULONG first, ULONG count) {
  if (device_ == nullptr) return false;
  return device_->AccessRegister(write, count + 1, static_cast<USHORT>(first), &transfer_[first]);
}

int BridgeChip::FieldRegister(ULONG field) const {
  return field < kBridgeFieldCount ? map_.Row(field).reg : -1;
}

bool BridgeChip::ReadField(ULONG field, USHORT* value, bool fromDevice) {
  if (field >= kBridgeFieldCount) return false;
  BridgeLock lock(this);
  const RegisterField& row = map_.Row(field);
  if (fromDevice) {
    if (!Transfer(false, row.reg, 1)) return false;
    if (IsReadable(row)) map_.Compose(field, static_cast<ULONG>(transfer_[row.reg]) >> row.shift);
  }
  if (value != nullptr) *value = map_.Value(field);
  return true;
}

bool BridgeChip::ReadRegisters(ULONG first, USHORT* values, ULONG count, bool fromDevice) {
  if (first + count > kBridgeRegisterCount || count > kMaxRegistersPerRequest) return false;
  BridgeLock lock(this);
  if (fromDevice) {
    if (!Transfer(false, first, count)) return false;
    map_.Refresh(first, count, &transfer_[first]);
  }
  if (values != nullptr) {
    for (ULONG i = 0; i < count; ++i) values[i] = shadow_[first + i];
  }
  return true;
}

bool BridgeChip::WriteFieldRegister(ULONG field) {
  const ULONG reg = map_.Row(field).reg;
  transfer_[reg] = static_cast<UCHAR>(shadow_[reg]);
  return Transfer(true, reg, 1);
}

bool BridgeChip::WriteField(ULONG field, ULONG value) {
  if (field >= kBridgeFieldCount) return false;
  BridgeLock lock(this);
  if (IsWritable(map_.Row(field))) map_.Compose(field, value);
  return WriteFieldRegister(field);
}

bool BridgeChip::WriteRegisters(ULONG first, const USHORT* values, ULONG count) {
  if (first + count > kBridgeRegisterCount || count > kMaxRegistersPerRequest) return false;
  BridgeLock lock(this);
  map_.ComposeRange(first, count, values);
  for (ULONG i = 0; i < count; ++i) transfer_[first + i] = static_cast<UCHAR>(shadow_[first + i]);
  return Transfer(true, first, count);
}

bool BridgeChip::ApplyEntries(const WriteListEntry* entries, ULONG count) {
  if (count == 0) return true;  // nothing to send
  ULONG lowest = kBridgeRegisterCount, highest = 0;
  for (ULONG i = 0; i < count; ++i) {
    const ULONG field = entries[i].field;
    if (field >= kBridgeFieldCount) return false;
    map_.Compose(field, entries[i].value);
    const ULONG reg = map_.Row(field).reg;
    if (reg < lowest) lowest = reg;
    if (reg > highest) highest = reg;
  }
  // The values argument is the shadow itself: the range goes out as composed.
  USHORT values[kMaxRegistersPerRequest];
  const ULONG n = highest - lowest + 1;
  if (n > kMaxRegistersPerRequest) return false;
  for (ULONG i = 0; i < n; ++i) values[i] = shadow_[lowest + i];
  return WriteRegisters(lowest, values, n);
}

bool BridgeChip::ApplyWriteList(const RegisterWriteList& list) {
  const ULONG count = list.count <= RegisterWriteList::kCapacity ? list.count : RegisterWriteList::kCapacity;
  BridgeLock lock(this);
  return ApplyEntries(list.entries, count);
}

bool BridgeChip::ApplyFieldValues(const FieldValue* runs, ULONG runCount) {
  PooledWriteList pooled;
  if (pooled.get() == nullptr) return false;
  RegisterWriteList& list = *pooled.get();
  if (!list.Add(runs, runCount)) return false;
  return ApplyWriteList(list);
}

// ---- I2C master ----

// The device's lock, so that users of the raw registers exclude the bridge model too; a bridge
// without a device (nothing to transfer to) keeps its own.
void BridgeChip::LockI2c() {
  if (device_ != nullptr) {
    device_->LockI2c();
  } else {
    KeWaitForSingleObject(&lock_, Executive, KernelMode, FALSE, nullptr);
  }
}

void BridgeChip::UnlockI2c() {
  if (device_ != nullptr) {
    device_->UnlockI2c();
  } else {
    KeReleaseMutex(&lock_, FALSE);
  }
}

bool BridgeChip::RunI2cCommand(const I2cCommand& command) {
  const ULONG mode = command.writeMode;
  const WriteListEntry entries[] = {
      {kBridgeI2cRead, static_cast<USHORT>(command.read ? 1 : 0)},
      {kBridgeI2cByteCount, command.byteCount},
      {kBridgeI2cData0 + 0, command.data[0]},
      {kBridgeI2cData0 + 1, command.data[1]},
      {kBridgeI2cData0 + 2, command.data[2]},
      {kBridgeI2cData0 + 3, command.data[3]},
      {kBridgeI2cData0 + 4, command.data[4]},
      {kBridgeI2cMode0 + 0, static_cast<USHORT>((mode >> 2) & 1)},
      {kBridgeI2cMode0 + 1, static_cast<USHORT>((mode >> 1) & 1)},
      {kBridgeI2cMode0 + 2, static_cast<USHORT>(((mode >> 1) | (mode >> 2)) & 1)},
      {kBridgeI2cMode0 + 3, static_cast<USHORT>(mode & 1)},
      {kBridgeI2cGo, 1},
      {kBridgeI2cDevice, static_cast<USHORT>(command.device)},
  };
  const ULONG count = sizeof entries / sizeof entries[0] - (command.device < 0 ? 1 : 0);
  BridgeLock lock(this);
  const bool ok = ApplyEntries(entries, count);
  // The go bit is write-only and starts a transaction: never leave it set in the shadow.
  map_.Compose(kBridgeI2cGo, 0);
  return ok;
}

// ---- Capture, clock, power ----

bool BridgeChip::EnableCapture() {
  BridgeLock lock(this);
  map_.Compose(kBridgeCaptureEnable, 1);
  WriteFieldRegister(kBridgeCaptureEnable);
  return true;
}

bool BridgeChip::DisableCapture() {
  BridgeLock lock(this);
  map_.Compose(kBridgeCaptureEnable, 0);
  WriteFieldRegister(kBridgeCaptureEnable);
  return true;
}

bool BridgeChip::SetEepromEnabled(bool enabled) {
  BridgeLock lock(this);
  eepromEnabled_ = enabled ? 1 : 0;
  map_.Compose(kBridgeEepromEnable, eepromEnabled_);
  WriteFieldRegister(kBridgeEepromEnable);
  return true;
}

int BridgeChip::SensorClockHz() const {
  const int divider = map_.Value(kBridgeClockDivider);
  if (divider == 0) return 48000000;
  return (map_.Value(kBridgeClock48MHz) == 1 ? 48000000 : 24000000) / divider;
}

bool BridgeChip::Open(bool* ok) {
  const bool hook = OnOpen();
  if (ok != nullptr) *ok = hook;
  WriteField(kBridgePowerSaving, 0);
  WriteField(kBridgeCloseHandshake, 0);
  return true;
}

// Asks the chip to finish (register 0x01 bit 3) and waits for it, then sets power saving.
// A device that stops answering ends the polling at the first failed transfer; the power-saving
// register is written all the same, and the failure is reported as false.
bool BridgeChip::Close(bool powerSaving) {
  BridgeLock lock(this);
  bool ok = WriteField(kBridgeCloseHandshake, 1);
  for (int poll = 0; ok && poll < kClosePolls; ++poll) {
    DelayMs(kClosePollMs);
    USHORT done = 0;
    ok = ReadField(kBridgeCloseHandshake, &done, true);
    if (!ok || done == 1) break;
    ok = WriteField(kBridgeCloseHandshake, 1) && WriteField(kBridgeCloseHandshake, 1);
  }
  const bool powerSet = WriteField(kBridgePowerSaving, powerSaving ? 1 : 0);
  return OnClose() && ok && powerSet;
}

void BridgeChip::LoadSettings(const SettingsBlock& asic) {
  if (asic.values == nullptr) return;
  SignalState& s = signal_;
  bandwidthIndex_ = static_cast<int>(asic.At(0));
  eepromEnabled_ = asic.At(1);
  keptSettings_[0] = asic.At(2);
  keptSettings_[1] = asic.At(3);
  for (int c = 0; c < 3; ++c) s.gainBase[c] = Divided(asic, 4 + c);
  s.register14 = asic.At(7);
  s.gamma = Divided(asic, 8);
  s.brightness = asic.At(9);
  s.contrast = Divided(asic, 10);
  s.hue = Divided(asic, 11) - 180.0;
  s.saturation = Divided(asic, 12);
  // The loaded matrix replaces the one held only when its setter would take it: Start programs
  // the members as they stand.
  double matrix[9];
  ULONG offsets[3];
  for (int i = 0; i < 9; ++i) matrix[i] = Divided(asic, 13 + i);
  for (int c = 0; c < 3; ++c) offsets[c] = asic.At(22 + c);
  if (IsUsableColorMatrix(matrix, offsets)) {
    for (int i = 0; i < 9; ++i) s.matrix[i] = matrix[i];
    for (int c = 0; c < 3; ++c) s.offsets[c] = offsets[c];
  }
  for (int c = 0; c < 3; ++c) s.manualGain[c] = Divided(asic, 25 + c);
  s.chromaScale[0] = Divided(asic, 28);
  s.chromaScale[1] = Divided(asic, 29);
  s.register9A = asic.At(30);
  s.sharpness = Divided(asic, 31);
  clockMode_ = asic.At(32);
  s.monochrome = asic.At(33) != 0;
  interfaceOption_ = asic.At(34) != 0;
  // The range replaces the one held only when its setter would take it.
  const ULONG gammaLow = asic.At(35), gammaHigh = asic.At(36);
  if (IsUsableGammaRange(gammaLow, gammaHigh)) {
    s.gammaLow = static_cast<int>(gammaLow);
    s.gammaHigh = static_cast<int>(gammaHigh);
  }
  s.gammaWeighting = asic.At(37) != 0;
  for (int k = 0; k < 15; ++k) s.gammaWeights[k] = Divided(asic, 38 + k);
  s.lowLightFlags = asic.At(53);
  s.lowLightExposureThreshold = static_cast<int>(asic.At(54));
  s.lowLightSharpnessSlope = static_cast<int>(asic.At(55));
  s.lowLightLumaThreshold = static_cast<int>(asic.At(56));
  s.lowLightSaturationSlope = static_cast<int>(asic.At(57));
  s.minSaturationFactor = Divided(asic, 58);
  s.sharpnessStrength = Divided(asic, 59);
}
