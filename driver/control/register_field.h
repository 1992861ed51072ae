// Register field maps: numbered bit fields over a 16-bit shadow of a register bank.
// The bridge chip, the serial EEPROM and every sensor model their registers this way.
#pragma once
#include "os/os.h"

enum FieldAccess : ULONG { FieldReadOnly = 0, FieldWriteOnly = 1, FieldReadWrite = 2 };

constexpr USHORT kEmptyRegister = 0xFFFF;

// One row of a field map.
struct RegisterField {
  USHORT reg;      // register holding the field; kEmptyRegister marks an empty row
  UCHAR shift;     // lowest bit
  UCHAR width;     // 1 to 16 bits
  USHORT value;    // current value, masked to the width
  USHORT reserved;
  FieldAccess access;
};

// Masks of widths 0 to 16.
extern const USHORT kFieldMask[17];

inline bool IsReadable(const RegisterField& f) { return f.access == FieldReadOnly || f.access == FieldReadWrite; }
inline bool IsWritable(const RegisterField& f) { return f.access == FieldWriteOnly || f.access == FieldReadWrite; }

// A line of a field-map table: register, then the field's index, bits [high:low], access and
// default. A run repeats the row `repeat` times, stepping the field index and the register.
struct FieldSpec {
  USHORT field;
  USHORT reg;
  UCHAR high;
  UCHAR low;
  FieldAccess access;
  USHORT defaultValue;
  USHORT repeat;
  UCHAR fieldStep;
  UCHAR regStep;
};

// Table helpers: one field, and a run of fields on consecutive registers.
constexpr FieldSpec Field(USHORT field, USHORT reg, UCHAR high, UCHAR low, FieldAccess access,
                          USHORT defaultValue = 0) {
  return FieldSpec{field, reg, high, low, access, defaultValue, 1, 1, 1};
}
constexpr FieldSpec FieldRun(USHORT firstField, USHORT firstReg, USHORT count, UCHAR high, UCHAR low,
                             FieldAccess access, UCHAR fieldStep = 1, UCHAR regStep = 1) {
  return FieldSpec{firstField, firstReg, high, low, access, 0, count, fieldStep, regStep};
}

// A field = value run of a register sequence: `count` consecutive fields from `field` get `value`.
struct FieldValue {
  USHORT field;
  USHORT value;
  USHORT count = 1;
};

// The rows and the shadow of one register bank; the owner supplies the storage and the transfers.
class FieldMap {
 public:
  // Marks every row empty and clears the shadow.
  void Attach(RegisterField* rows, ULONG fieldCount, USHORT* shadow, ULONG registerCount);
  // Writes the rows of a table (rows outside the map are ignored), then rebuilds the shadow.
  void Define(const FieldSpec* specs, ULONG specCount);

  ULONG FieldCount() const { return fieldCount_; }
  ULONG RegisterCount() const { return registerCount_; }
  bool IsField(ULONG field) const { return field < fieldCount_ && rows_[field].reg != kEmptyRegister; }
  bool InRange(ULONG field) const { return field < fieldCount_; }
  const RegisterField& Row(ULONG field) const { return rows_[field]; }
  USHORT Value(ULONG field) const { return rows_[field].value; }
  USHORT* Shadow() { return shadow_; }
  const USHORT* Shadow() const { return shadow_; }

  // value := v masked; the shadow bits of the field take it.
  void Compose(ULONG field, ULONG v);
  // Composes v into a copy of the shadow (the row keeps its value).
  void ComposeInto(USHORT* shadowCopy, ULONG field, ULONG v) const;
  // Readable rows whose register lies in [first, first + count) take their bits from contents.
  void Refresh(ULONG first, ULONG count, const UCHAR* contents);
  void Refresh(ULONG first, ULONG count, const USHORT* contents);
  // Writable rows in [first, first + count) take their bits from values (register - first).
  void ComposeRange(ULONG first, ULONG count, const USHORT* values);
  // Clears the shadow, then ORs every row in use into it.
  void Rebuild();

 private:
  template <typename T>
  void RefreshFrom(ULONG first, ULONG count, const T* contents);

  RegisterField* rows_ = nullptr;
  USHORT* shadow_ = nullptr;
  ULONG fieldCount_ = 0;
  ULONG registerCount_ = 0;
};
