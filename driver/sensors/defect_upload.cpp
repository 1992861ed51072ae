// Defect-table upload: the EEPROM's defect pixels, moved into the coordinates of the picture the
// bridge receives, go into the bridge's table (registers 0x40-0x7F) sixteen entries a batch.
#include "sensors/sensor_class.h"

namespace {
// Each entry takes four table fields (x low byte, x high byte, y low byte, y high byte), so one
// batch of 16 entries fills the 64 fields.
constexpr ULONG kBatch = 16;
constexpr ULONG kTableFields = 64;
// Size of the working coordinate arrays; entries past the EEPROM's defect count hold
// kDefectEmptyCoordinate.
constexpr ULONG kWorkEntries = 128;

// The origin is the high field shifted left by term.shift, ORed with the masked low field when one
// is given; for example high 1, shift 8, low 0x23 and mask 0xFF give 0x123.
USHORT Origin(SensorBase& sensor, const DefectOriginTerm& term) {
  USHORT high = 0, low = 0;
  sensor.ReadField(term.highField, high, false);
  USHORT origin = static_cast<USHORT>(high << term.shift);
  if (term.lowField != kNoField) {
    sensor.ReadField(term.lowField, low, false);
    origin = static_cast<USHORT>(origin | (low & term.lowMask));
  }
  return origin;
}

// One read of each table register per batch; the values are not used.
void ReadTablePass(BridgeChip* bridge, ULONG batches) {
  for (ULONG b = 0; b < batches; ++b) {
    for (ULONG f = 0; f < kTableFields; ++f) bridge->ReadField(kBridgeDefectFirst + f, nullptr, true);
  }
}
}  // namespace

bool SensorClass::UploadDefectTable(const DefectUploadSpec& spec) {
  BridgeChip* bridge = Bridge();
  int count = 0;
  const USHORT* columns = nullptr;
  const USHORT* rows = nullptr;
  Eeprom()->GetDefectList(&count, &columns, &rows);
  // Keeps the count between 0 and kMaxDefectPixels whatever the EEPROM list reports.
  if (count < 0) count = 0;
  if (count > kMaxDefectPixels) count = kMaxDefectPixels;
  const ULONG n = static_cast<ULONG>(count);
  // With a spec that needs the EEPROM flag, a bridge with the EEPROM disabled or an empty list
  // uploads nothing and still reports success.
  if (spec.needsEepromFlag && (!bridge->EepromEnabled() || n == 0)) return true;

  const USHORT columnOrigin = Origin(*this, spec.column);
  const USHORT rowOrigin = Origin(*this, spec.row);
  const USHORT windowX = bridge->CachedField(kBridgeWindowX);
  const USHORT windowY = bridge->CachedField(kBridgeWindowY);
  USHORT x[kWorkEntries], y[kWorkEntries];
  for (ULONG i = 0; i < kWorkEntries; ++i) {
    if (i < n) {
      // Moves each defect into picture coordinates, counted from one, with USHORT wrap-around;
      // column 300, origin 100 and window X 50 give 300 - 100 - 50 + 1 = 151.
      x[i] = static_cast<USHORT>(columns[i] - columnOrigin - windowX + 1);
      y[i] = static_cast<USHORT>(rows[i] - rowOrigin - windowY + 1);
    } else {
      x[i] = y[i] = kDefectEmptyCoordinate;
    }
  }
  // Rounds up to whole batches: 17 defects give 2 batches, and 0 defects give none, so only the
  // control writes run.
  const ULONG batches = (n + kBatch - 1) / kBatch;

  // Capture is enabled and the EEPROM disabled for the upload; the last two writes undo both in
  // the same pairing.
  bridge->WriteField(kBridgeCaptureEnable, 1);
  bridge->WriteField(kBridgeEepromEnable, 0);
  bridge->WriteField(kBridgeDefectControl, 0);
  if (spec.readPasses) ReadTablePass(bridge, batches);
  bridge->WriteField(kBridgeDefectControl, 0);
  PooledWriteList pooled;
  if (pooled.get() == nullptr) return false;
  RegisterWriteList& list = *pooled.get();
  for (ULONG b = 0; b < batches; ++b) {
    list.Reset();
    for (ULONG k = 0; k < kBatch; ++k) {
      // Entry index across batches; b = 1 and k = 3 give entry 19 in table fields first+12 to
      // first+15, and a last partial batch sends the empty coordinates.
      const ULONG i = kBatch * b + k;
      const ULONG field = kBridgeDefectFirst + 4 * k;
      list.Add(field, static_cast<USHORT>(x[i] & 0xFF));
      list.Add(field + 1, static_cast<USHORT>(x[i] >> 8));
      list.Add(field + 2, static_cast<USHORT>(y[i] & 0xFF));
      list.Add(field + 3, static_cast<USHORT>(y[i] >> 8));
    }
    // One list of 64 field writes goes to the bridge per batch.
    bridge->ApplyWriteList(list);
  }
  bridge->WriteField(kBridgeDefectControl, 0);
  if (spec.readPasses) ReadTablePass(bridge, batches);
  bridge->WriteField(kBridgeCaptureEnable, 0);
  bridge->WriteField(kBridgeEepromEnable, 1);
  return true;
}
