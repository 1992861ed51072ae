// Register sequences, the shared bridge bring-up and the writes that keep the shadow true.
#include "sensors/sensor_class.h"
#include "control/delay.h"

namespace {
// A marker beside the header's kBridgeValue values that BringUpValue swaps for the class's
// deviceAddress, so no real bring-up value may equal it.
constexpr USHORT kBridgeValueAddress = 0xFFF3;

// The six bring-up lists in the form most classes use; a class gives only its differences.
const FieldValue kBringUp1[] = {{1, 1},  {2, kBridgeValueNoInterface}, {3, 0},  {6, 1},
                                {7, 1},  {8, 0},                       {9, 0},  {10, 0},
                                {11, kBridgeValueVariant},             {12, 0}, {13, 0}, {14, 1}};
const FieldValue kBringUp2[] = {{20, 1}, {25, 1}, {kBridgeI2cDevice, kBridgeValueAddress}};
// Fields 52 and 55 are left out unless a class gives them a value.
const FieldValue kBringUp3[] = {{52, kBridgeValueOmit}, {53, 0}, {54, 0}, {55, kBridgeValueOmit}, {56, 1},
                                {57, 1}, {58, 1}, {59, 0}, {61, 0}, {63, 0, 8}};
const FieldValue kBringUp4[] = {{176, 0}, {177, 64}, {178, 56}, {179, 48}, {180, 40}, {181, 32}};
const FieldValue kBringUp5[] = {{202, 96}, {203, 0}, {204, 0}};
// The third member is a run length: {39, 0, 4} sets fields 39 to 42 to 0 when
// InitBridgeFromTemplate expands it.
const FieldValue kBringUp6[] = {{15, 0}, {16, 26}, {38, 3}, {39, 0, 4}};

struct BringUpList {
  const FieldValue* runs;
  ULONG count;
};
// The order here is the order the lists reach the bridge, and only index 0 is followed by the
// class's delayAfterFirstMs wait.
const BringUpList kBringUpLists[kBridgeBringUpLists] = {
    {kBringUp1, sizeof kBringUp1 / sizeof kBringUp1[0]}, {kBringUp2, sizeof kBringUp2 / sizeof kBringUp2[0]},
    {kBringUp3, sizeof kBringUp3 / sizeof kBringUp3[0]}, {kBringUp4, sizeof kBringUp4 / sizeof kBringUp4[0]},
    {kBringUp5, sizeof kBringUp5 / sizeof kBringUp5[0]}, {kBringUp6, sizeof kBringUp6 / sizeof kBringUp6[0]},
};

// The value a bring-up entry takes on this camera; kBridgeValueOmit leaves it out.
USHORT BringUpValue(const BridgeChip& bridge, const BridgeBringUp& bringUp, USHORT field, USHORT value) {
  // Every difference is scanned, so a field listed twice takes its last value; the difference
  // replaces the value before the markers below are resolved, so a difference may itself be a
  // marker or kBridgeValueOmit.
  for (ULONG d = 0; d < bringUp.differenceCount; ++d) {
    if (bringUp.differences[d].field == field) value = bringUp.differences[d].value;
  }
  // kBridgeValueOmit falls through to default unchanged, and the caller skips it.
  switch (value) {
    case kBridgeValueVariant: return bridge.Variant() == 1 || bridge.Variant() == 3 ? 1 : 0;
    case kBridgeValueInterface: return bridge.SensorInterfaceOption() ? 1 : 0;
    case kBridgeValueNoInterface: return bridge.SensorInterfaceOption() ? 0 : 1;
    case kBridgeValueAddress: return bringUp.deviceAddress;
    default: return value;
  }
}
}  // namespace

// A batch left open after the last step is never sent; SequenceFits rejects such a sequence.
void SensorClass::RunSequence(const SequenceStep* steps, ULONG stepCount, ULONG writeMode) {
  RegisterWriteList& batch = ScratchList();
  for (ULONG i = 0; i < stepCount; ++i) {
    const SequenceStep& step = steps[i];
    switch (step.kind) {
      case StepBatch:
        // Batch(10, 0, 3) adds fields 10, 11 and 12, each set to 0.
        for (ULONG k = 0; k < step.count; ++k) batch.Add(step.field + k, step.value);
        break;
      case StepEndBatch:
        WriteFields(batch, writeMode);
        // Reset so the next batch does not resend these fields; the WriteFields result is dropped.
        batch.Reset();
        break;
      case StepWrite:
        WriteField(step.field, step.value, writeMode);
        break;
      case StepRegister: {
        const USHORT value = step.value;
        // Goes to the register directly, past the field map; the value is copied into a local
        // because WriteRegisters takes a pointer.
        WriteRegisters(step.field, &value, 1, writeMode);
        break;
      }
      case StepDelay:
        DelayMs(step.value);
        break;
    }
  }
}

bool SensorClass::InitBridgeFromTemplate(const BridgeBringUp& bringUp) {
  BridgeChip* bridge = Bridge();
  // Both reads go to the chip (fromChip true) and keep no copy here; their results are not
  // checked.
  bridge->ReadField(kBridgeChipId, nullptr, true);
  bridge->ReadField(5, nullptr, true);
  for (ULONG l = 0; l < kBridgeBringUpLists; ++l) {
    // ScratchList empties the shared list, so each pass sends only its own list.
    RegisterWriteList& list = ScratchList();
    for (ULONG r = 0; r < kBringUpLists[l].count; ++r) {
      const FieldValue& run = kBringUpLists[l].runs[r];
      for (USHORT k = 0; k < run.count; ++k) {
        const USHORT field = static_cast<USHORT>(run.field + k);
        const USHORT value = BringUpValue(*bridge, bringUp, field, run.value);
        if (value != kBridgeValueOmit) list.Add(field, value);
      }
    }
    // Failures are not looked at, so the method gives true whatever the bridge does.
    bridge->ApplyWriteList(list);
    if (l == 0 && bringUp.delayAfterFirstMs != 0) DelayMs(bringUp.delayAfterFirstMs);
  }
  return true;
}

// ---- Writes that keep the shadow true ----

void SensorClass::RestoreRegisters(const USHORT* saved) {
  // Fields without a register are skipped; each other field is composed again from its saved
  // register shifted down to the field's low bit.
  FieldMap& map = MutableMap();
  for (ULONG i = 0; i < map.FieldCount(); ++i) {
    const RegisterField& row = map.Row(i);
    if (row.reg != kEmptyRegister) map.Compose(i, static_cast<ULONG>(saved[row.reg]) >> row.shift);
  }
}

bool SensorClass::WriteFieldKept(ULONG field, ULONG value, ULONG writeMode) {
  // An unknown field returns false before anything is saved or written.
  if (!Map().IsField(field)) return false;
  USHORT saved[kMaxSensorRegisters];
  // RegisterCount() must not exceed kMaxSensorRegisters, the size of this stack copy.
  RtlCopyMemory(saved, Map().Shadow(), RegisterCount() * sizeof(USHORT));
  if (WriteField(field, value, writeMode)) return true;
  RestoreRegisters(saved);
  return false;
}

bool SensorClass::WriteFieldsKept(const RegisterWriteList& list, ULONG writeMode) {
  USHORT saved[kMaxSensorRegisters];
  RtlCopyMemory(saved, Map().Shadow(), RegisterCount() * sizeof(USHORT));
  // A list that fails part way is rolled back in the shadow as a whole, not field by field.
  if (WriteFields(list, writeMode)) return true;
  RestoreRegisters(saved);
  return false;
}
