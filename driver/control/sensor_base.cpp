// Sensor base class: 8-bit register transfers over the bridge's I2C master (four data bytes a
// write, five a read), field writes, the settings push, tuning and register overrides.
#include "control/sensor_base.h"
#include "control/delay.h"
#include "os/math.h"

namespace {
// A write carries the register address and then up to four data bytes. A read returns five data
// registers.
constexpr ULONG kWriteGroup = 4;
constexpr ULONG kReadChunk = 5;
// Tuning doubles are stored as integers scaled by 10000, so 15000 loads as 1.5.
constexpr double kSettingScale = 10000.0;
}  // namespace

SensorBase::SensorBase(ULONG fieldCount, ULONG registerCount, BridgeChip* bridge, SerialEeprom* eeprom)
    : bridge_(bridge), eeprom_(eeprom) {
  // The fixed rows_ and shadow_ arrays bound the map, so larger counts are cut to fit.
  if (fieldCount > kMaxSensorFields) fieldCount = kMaxSensorFields;
  if (registerCount > kMaxSensorRegisters) registerCount = kMaxSensorRegisters;
  map_.Attach(rows_, fieldCount, shadow_, registerCount);
  RtlZeroMemory(readBuffer_, sizeof readBuffer_);
}

SensorBase::~SensorBase() {}

// Block layout: entries 0-10 are the doubles in the order below, 11 is the exposure, 12 mirror, 13
// flip and 14 the pair count. Pair i sits at 15 + 2i and 16 + 2i, so the block spans entries 0-34.
void SensorBase::LoadTuning(const SettingsBlock& tuning) {
  if (tuning.values == nullptr) return;
  double* const doubles[11] = {&redMin, &redMax, &redScale, &greenMin, &greenMax, &greenScale,
                               &blueMin, &blueMax, &blueScale, &gainScale, &maxGain};
  for (ULONG i = 0; i < 11; ++i) *doubles[i] = tuning.At(i) / kSettingScale;
  defaultExposure = tuning.At(11);
  mirror = tuning.At(12) != 0;
  flip = tuning.At(13) != 0;
  overrideCount = tuning.At(14);
  overrideRefused_ = 0;
  for (int i = 0; i < kMaxRegisterOverrides; ++i) {
    const ULONG reg = tuning.At(15 + 2 * i), value = tuning.At(16 + 2 * i);
    overrideRegister[i] = static_cast<USHORT>(reg);
    overrideValue[i] = static_cast<USHORT>(value);
    // On an 8-bit sensor a value of 0x100 is refused. overrideCount itself is not cut here;
    // ApplyRegisterOverrides cuts it to ten.
    if (reg >= map_.RegisterCount() || value > largestRegisterValue_) overrideRefused_ |= USHORT(1u << i);
  }
}

bool SensorBase::ApplySettings() {
  SetColorGainScale(redScale, greenScale, blueScale);
  SetColorGainLimits(redMax, redMin, greenMax, greenMin, blueMax, blueMin);
  SetGainLimits(gainScale, maxGain);
  SetDefaultExposure(defaultExposure);
  SetMirror(mirror);
  SetFlip(flip);
  // applying is true only across the three neutral writes below. The result of ApplySettings is
  // LoadDefectTable's alone; the setters' results are not checked.
  applying = true;
  SetExposure(defaultExposure, 0);
  SetGain(1.0, 0);
  SetColorGains(1.0, 1.0, 1.0, 0);
  applying = false;
  return LoadDefectTable();
}

bool SensorBase::ReadField(ULONG field, USHORT& value, bool fromChip) {
  if (field >= map_.FieldCount()) return false;
  const RegisterField& row = map_.Row(field);
  // The read's result is not checked, so value is the row as it stands after the attempt.
  if (fromChip && row.reg != kEmptyRegister) ReadRegisters(row.reg, nullptr, 1, true);
  value = row.value;
  return true;
}

bool SensorBase::ReadRegisters(ULONG first, USHORT* values, ULONG count, bool fromChip) {
  if (first + count > map_.RegisterCount()) return false;
  if (fromChip) {
    for (ULONG k = 0; k * kReadChunk < count; ++k) {
      const ULONG base = k * kReadChunk;
      // The last chunk may be short: 12 registers go as 5, 5 and 2.
      const ULONG m = count - base < kReadChunk ? count - base : kReadChunk;
      I2cCommand read = {};
      read.read = true;
      read.byteCount = static_cast<UCHAR>(m);
      USHORT data[kReadChunk];
      // Address phase, read phase and the data registers are one transaction for other users.
      bridge_->LockI2c();
      const bool ok = WriteRegisters(first + base, nullptr, 0, 0) && bridge_->RunI2cCommand(read) &&
                      bridge_->ReadRegisters(kBridgeI2cDataRegister, data, kReadChunk, true);
      bridge_->UnlockI2c();
      // A failed chunk returns before Refresh, so the map takes none of the bytes read so far.
      if (!ok) return false;
      // The bytes sit at the end of the five data registers; with m = 2 they are data[3] and
      // data[4]. readBuffer_ is indexed from first, as Refresh expects.
      for (ULONG i = 0; i < m; ++i) readBuffer_[base + i] = data[kReadChunk - m + i];
    }
    map_.Refresh(first, count, readBuffer_);
  }
  if (values != nullptr) {
    // Values come from the shadow, even when fromChip is false.
    for (ULONG i = 0; i < count; ++i) values[i] = shadow_[first + i];
  }
  return true;
}

bool SensorBase::WriteRegisters(ULONG first, const USHORT* values, ULONG count, ULONG writeMode) {
  if (first + count > map_.RegisterCount()) return false;
  // The shadow takes the writable bits before sending. A failure partway leaves the earlier groups
  // sent and the shadow already changed.
  if (count > 0) map_.ComposeRange(first, count, values);
  // Groups of four data bytes behind the register address; a count of 0 sends the address only.
  ULONG done = 0;
  do {
    // first 0x10 with six values sends [0x10, v0..v3] and then [0x14, v4, v5]. Only the low byte
    // of each value is sent.
    const ULONG n = count - done < kWriteGroup ? count - done : kWriteGroup;
    I2cCommand command = {};
    command.read = false;
    command.byteCount = static_cast<UCHAR>(n + 1);
    command.data[0] = static_cast<UCHAR>(first + done);
    for (ULONG i = 0; i < n; ++i) command.data[1 + i] = static_cast<UCHAR>(values[done + i]);
    command.writeMode = writeMode;
    if (!bridge_->RunI2cCommand(command)) return false;
    done += n;
  } while (done < count);
  return true;
}

bool SensorBase::WriteField(ULONG field, ULONG value, ULONG writeMode) {
  if (field >= map_.FieldCount()) return false;
  const RegisterField& row = map_.Row(field);
  if (row.reg == kEmptyRegister) return false;
  // For a read-only field the register's current shadow content is still sent.
  if (IsWritable(row)) map_.Compose(field, value);
  const USHORT content = shadow_[row.reg];
  return WriteRegisters(row.reg, &content, 1, writeMode);
}

bool SensorBase::WriteFields(const RegisterWriteList& list, ULONG writeMode) {
  // An empty list succeeds. A count above the capacity fails.
  if (list.count == 0 || list.count > RegisterWriteList::kCapacity) return list.count == 0;
  USHORT copy[kMaxSensorRegisters];
  if (!ReadRegisters(0, copy, map_.RegisterCount(), false)) return false;
  ULONG lowest = map_.RegisterCount(), highest = 0;
  for (ULONG i = 0; i < list.count; ++i) {
    const ULONG field = list.entries[i].field;
    // An unknown field fails before anything is sent. ComposeInto ignores access, so the copy
    // carries read-only bits too.
    if (!map_.IsField(field)) return false;
    map_.ComposeInto(copy, field, list.entries[i].value);
    const ULONG reg = map_.Row(field).reg;
    if (reg < lowest) lowest = reg;
    if (reg > highest) highest = reg;
  }
  // One contiguous write covers every register between the lowest and the highest touched: fields
  // in registers 3 and 7 send five registers, 3 to 7.
  return WriteRegisters(lowest, &copy[lowest], highest - lowest + 1, writeMode);
}

bool SensorBase::WaitReady() {
  const double fps = GetFrameRate();
  // A NaN rate fails this test as well.
  if (!(fps > 0)) return false;
  const double limit = 1000.0 / fps;
  // Polls at 1 ms for one frame time plus one, capped at 100000: 30 fps gives 33.3 ms and 34
  // polls.
  const LONG polls = (limit < 100000.0 ? static_cast<LONG>(limit) : 100000) + 1;
  for (LONG i = 0; i < polls; ++i) {
    USHORT ready = 0;
    if (!bridge_->ReadField(kBridgeI2cReady, &ready, true)) return false;
    if (ready == 1) return true;
    DelayMs(1);
  }
  return false;
}

bool SensorBase::ApplyRegisterOverrides() {
  // Refused pairs are skipped. The first failed write ends the loop and returns false.
  const ULONG n = overrideCount > kMaxRegisterOverrides ? kMaxRegisterOverrides : overrideCount;
  for (ULONG i = 0; i < n; ++i) {
    if (OverrideRefused(static_cast<int>(i))) continue;
    const USHORT value = overrideValue[i];
    if (!WriteRegisters(overrideRegister[i], &value, 1, 0)) return false;
  }
  return true;
}

bool SensorBase::IsUsableFrameRate(double fps) { return fps > 0 && IsFiniteDouble(fps); }
