// What the sensor classes' tables are made of besides field maps: compile-time checks of a
// field-map table, register sequences with their step kinds, and the bridge bring-up that most
// classes share as one template with per-class differences.
#pragma once
#include "os/os.h"
#include "control/register_field.h"

// ---- Field-map tables, checked while compiling ----

// The number of rows a table defines, or -1 when a row is bad: a register at or beyond the
// register count, a field index at or beyond the field count, bits reversed or beyond the
// register width, a field index given twice, or bits of one register claimed by two fields.
// Classes assert the result equals their row count, so a bad or missing row breaks the build.
constexpr long FieldTableRows(const FieldSpec* specs, unsigned long specCount, unsigned long fieldCount,
                              unsigned long registerCount, unsigned registerBits) {
  long rows = 0;
  for (unsigned long s = 0; s < specCount; ++s) {
    const FieldSpec& a = specs[s];
    if (a.high < a.low || a.high >= registerBits || a.repeat == 0) return -1;
    for (unsigned i = 0; i < a.repeat; ++i) {
      const unsigned long field = a.field + i * a.fieldStep;
      const unsigned long reg = a.reg + i * a.regStep;
      if (field >= fieldCount || reg >= registerCount) return -1;
      const unsigned long bits = ((1ul << (a.high - a.low + 1)) - 1) << a.low;
      // Compare with every row defined before this one.
      for (unsigned long t = 0; t <= s; ++t) {
        const FieldSpec& b = specs[t];
        const unsigned end = t == s ? i : b.repeat;
        for (unsigned j = 0; j < end; ++j) {
          const unsigned long otherField = b.field + j * b.fieldStep;
          const unsigned long otherReg = b.reg + j * b.regStep;
          const unsigned long otherBits = ((1ul << (b.high - b.low + 1)) - 1) << b.low;
          if (otherField == field) return -1;
          if (otherReg == reg && (otherBits & bits) != 0) return -1;
        }
      }
      ++rows;
    }
  }
  return rows;
}

template <unsigned long N>
constexpr long FieldTableRows(const FieldSpec (&specs)[N], unsigned long fieldCount, unsigned long registerCount,
                              unsigned registerBits) {
  return FieldTableRows(specs, N, fieldCount, registerCount, registerBits);
}

// ---- Register sequences ----

enum SequenceStepKind : UCHAR {
  StepBatch,     // field := value (count consecutive fields) joins the batch being built
  StepEndBatch,  // the batch goes out as one WriteFields (one range write)
  StepWrite,     // one WriteField of field := value, in order
  StepRegister,  // one register := value written as it stands (a page select)
  StepDelay,     // wait value milliseconds
};

struct SequenceStep {
  SequenceStepKind kind;
  USHORT field;  // field, or register of a StepRegister
  USHORT value;  // value, or milliseconds of a StepDelay
  USHORT count;
};

constexpr SequenceStep Batch(USHORT field, USHORT value, USHORT count = 1) {
  return SequenceStep{StepBatch, field, value, count};
}
constexpr SequenceStep EndBatch() { return SequenceStep{StepEndBatch, 0, 0, 0}; }
constexpr SequenceStep Write(USHORT field, USHORT value) { return SequenceStep{StepWrite, field, value, 1}; }
constexpr SequenceStep Page(USHORT reg, USHORT value) { return SequenceStep{StepRegister, reg, value, 1}; }
constexpr SequenceStep Delay(USHORT ms) { return SequenceStep{StepDelay, 0, ms, 0}; }

// True when every field a sequence names lies in the map and every batch is closed.
constexpr bool SequenceFits(const SequenceStep* steps, unsigned long n, unsigned long fieldCount) {
  bool open = false;
  for (unsigned long i = 0; i < n; ++i) {
    const SequenceStep& s = steps[i];
    if ((s.kind == StepBatch || s.kind == StepWrite) && s.field + s.count > fieldCount) return false;
    if (s.kind == StepBatch) open = true;
    if (s.kind == StepEndBatch) open = false;
    if (s.kind == StepWrite && open) return false;
  }
  return !open;
}
template <unsigned long N>
constexpr bool SequenceFits(const SequenceStep (&steps)[N], unsigned long fieldCount) {
  return SequenceFits(steps, N, fieldCount);
}

// ---- Bridge bring-up ----

// Values in a bring-up list that depend on the camera.
constexpr USHORT kBridgeValueVariant = 0xFFF0;       // 1 on bridge variants 1 and 3, else 0
constexpr USHORT kBridgeValueInterface = 0xFFF1;     // 1 when the sensor interface option is on
constexpr USHORT kBridgeValueNoInterface = 0xFFF2;   // 1 when it is off
constexpr USHORT kBridgeValueOmit = 0xFFFF;          // a difference that leaves the field out

// A field a class adds to one of the shared bring-up lists (0 is the first list).
struct BridgeBringUpAddition {
  ULONG list;
  FieldValue field;
};

// One list of field = value runs.
struct FieldValueList {
  const FieldValue* runs;
  ULONG count;
};

template <ULONG N>
constexpr FieldValueList ListOf(const FieldValue (&runs)[N]) {
  return FieldValueList{runs, N};
}

// One class's differences from the shared bring-up lists: fields whose value differs (or that
// the class leaves out), the sensor's I2C address, a wait after the first list and fields the
// class adds to the lists. A class whose lists differ in their fields gives its own six lists
// instead (the camera-dependent values above still apply in them).
struct BridgeBringUp {
  const FieldValue* differences;
  ULONG differenceCount;
  UCHAR deviceAddress;
  USHORT delayAfterFirstMs;
  const BridgeBringUpAddition* additions = nullptr;
  ULONG additionCount = 0;
  const FieldValueList* ownLists = nullptr;
};

constexpr ULONG kBridgeBringUpLists = 6;
