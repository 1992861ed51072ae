// Register field maps: compose, refresh and rebuild over the owner's shadow.
#include "control/register_field.h"

// kFieldMask[w] has the low w bits set and is indexed by field width, so width 0 gives 0 and width
// 16 gives 0xFFFF.
const USHORT kFieldMask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                               0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// Attach must come before Define. The caller owns both arrays, which must hold fieldCount rows and
// registerCount registers.
void FieldMap::Attach(RegisterField* rows, ULONG fieldCount, USHORT* shadow, ULONG registerCount) {
  rows_ = rows;
  fieldCount_ = fieldCount;
  shadow_ = shadow;
  registerCount_ = registerCount;
  for (ULONG i = 0; i < fieldCount_; ++i) {
    rows_[i] = RegisterField{kEmptyRegister, 0, 0, 0, 0, FieldReadOnly};
  }
  for (ULONG r = 0; r < registerCount_; ++r) shadow_[r] = 0;
}

void FieldMap::Define(const FieldSpec* specs, ULONG specCount) {
  for (ULONG s = 0; s < specCount; ++s) {
    const FieldSpec& spec = specs[s];
    // If high is below low, the UCHAR subtraction wraps above 16 and the check below skips the
    // row.
    const UCHAR width = static_cast<UCHAR>(spec.high - spec.low + 1);
    for (ULONG i = 0; i < spec.repeat; ++i) {
      const ULONG field = spec.field + i * spec.fieldStep;
      const ULONG reg = spec.reg + i * spec.regStep;
      // Out-of-range rows are dropped silently. A later spec for the same field overwrites an
      // earlier one.
      if (field >= fieldCount_ || reg >= registerCount_ || width > 16) continue;
      // The default is masked to the width: width 3 with default 0x0F stores 7.
      rows_[field] = RegisterField{static_cast<USHORT>(reg), spec.low, width,
                                   static_cast<USHORT>(spec.defaultValue & kFieldMask[width]), 0, spec.access};
    }
  }
  // The shadow starts as the ORed defaults of every defined row.
  Rebuild();
}

void FieldMap::Compose(ULONG field, ULONG v) {
  RegisterField& row = rows_[field];
  if (row.reg == kEmptyRegister) return;
  const USHORT mask = kFieldMask[row.width];
  row.value = static_cast<USHORT>(v & mask);
  ComposeInto(shadow_, field, row.value);
}

// Only the field's bits change. With shift 4, width 4, register 0x1234 and v 0xF, the register
// becomes 0x12F4.
void FieldMap::ComposeInto(USHORT* shadowCopy, ULONG field, ULONG v) const {
  const RegisterField& row = rows_[field];
  if (row.reg == kEmptyRegister) return;
  const ULONG mask = kFieldMask[row.width];
  const ULONG cleared = shadowCopy[row.reg] & ~(mask << row.shift);
  shadowCopy[row.reg] = static_cast<USHORT>(cleared | ((v & mask) << row.shift));
}

// Every row is scanned, so the cost follows the field count. The register content is shifted down
// here and masked by Compose. Write-only rows keep their values.
template <typename T>
void FieldMap::RefreshFrom(ULONG first, ULONG count, const T* contents) {
  for (ULONG i = 0; i < fieldCount_; ++i) {
    const RegisterField& row = rows_[i];
    if (row.reg == kEmptyRegister || !IsReadable(row)) continue;
    if (row.reg < first || row.reg >= first + count) continue;
    Compose(i, static_cast<ULONG>(contents[row.reg - first]) >> row.shift);
  }
}

void FieldMap::Refresh(ULONG first, ULONG count, const UCHAR* contents) { RefreshFrom(first, count, contents); }
void FieldMap::Refresh(ULONG first, ULONG count, const USHORT* contents) { RefreshFrom(first, count, contents); }

// Read-only rows keep their row values and their shadow bits.
void FieldMap::ComposeRange(ULONG first, ULONG count, const USHORT* values) {
  for (ULONG i = 0; i < fieldCount_; ++i) {
    const RegisterField& row = rows_[i];
    if (row.reg == kEmptyRegister || !IsWritable(row)) continue;
    if (row.reg < first || row.reg >= first + count) continue;
    Compose(i, static_cast<ULONG>(values[row.reg - first]) >> row.shift);
  }
}

// Fields that share bits in one register are ORed together, not replaced.
void FieldMap::Rebuild() {
  for (ULONG r = 0; r < registerCount_; ++r) shadow_[r] = 0;
  for (ULONG i = 0; i < fieldCount_; ++i) {
    const RegisterField& row = rows_[i];
    if (row.reg == kEmptyRegister) continue;
    shadow_[row.reg] = static_cast<USHORT>(shadow_[row.reg] | (row.value << row.shift));
  }
}
