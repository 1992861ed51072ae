// HV7131GP sensor class: field map, the sensor sequence and identification; the rest is the
// HV7131R body on this chip's fields.
#include "sensors/hv7131gp.h"

namespace {
constexpr FieldAccess r = FieldReadOnly;
constexpr FieldAccess rw = FieldReadWrite;

constexpr FieldSpec kHv7131gpFields[] = {
    Field(0, 0x00, 7, 4, r), Field(1, 0x00, 3, 0, r),    // identification
    Field(2, 0x01, 3, 3, rw), Field(3, 0x01, 2, 2, rw),  // mirror, flip
    Field(4, 0x02, 4, 4, rw),                            // standby
    Field(5, 0x02, 3, 3, rw),
    Field(6, 0x02, 2, 0, rw),                            // pixel-clock divider exponent
    Field(7, 0x03, 4, 4, rw), Field(8, 0x03, 1, 1, rw),
    Field(9, 0x08, 0, 0, rw), Field(10, 0x09, 7, 0, rw),    // row start
    Field(11, 0x0A, 1, 0, rw), Field(12, 0x0B, 7, 0, rw),   // column start
    Field(13, 0x0C, 0, 0, rw), Field(14, 0x0D, 7, 0, rw),   // window height
    Field(15, 0x0E, 1, 0, rw), Field(16, 0x0F, 7, 0, rw),   // window width
    FieldRun(17, 0x10, 4, 7, 0, rw),                         // horizontal, vertical blanking
    FieldRun(21, 0x14, 3, 5, 0, rw),                         // red, green, blue gain
    Field(24, 0x17, 7, 0, rw),                               // global gain
    Field(25, 0x1C, 3, 0, rw), Field(26, 0x20, 3, 0, rw),
    FieldRun(27, 0x21, 3, 7, 0, rw),
    Field(30, 0x27, 7, 0, rw),
    Field(31, 0x30, 3, 3, rw), Field(32, 0x30, 2, 2, rw), Field(33, 0x30, 1, 1, rw),
    Field(34, 0x31, 6, 6, rw),
    Field(35, 0x32, 3, 3, rw), Field(36, 0x32, 2, 2, rw), Field(37, 0x32, 1, 1, rw), Field(38, 0x32, 0, 0, rw),
    Field(39, 0x60, 1, 0, rw),
    FieldRun(40, 0x63, 3, 7, 0, rw),                         // exposure bits 23:16, 15:8, 7:0
    Field(43, 0x70, 0, 0, rw), Field(44, 0x71, 1, 1, rw),
};

static_assert(FieldTableRows(kHv7131gpFields, 45, 159, 8) == 45, "HV7131GP field map: a bad or missing row");
const SensorClassInfo kHv7131gpInfo = {45, 159, kHv7131gpFields, sizeof kHv7131gpFields / sizeof kHv7131gpFields[0]};

const Hv7131Layout kHv7131gpLayout = {4, 6, kNoField, 2, 3, 17, 40, 24, 21};

// Five batches: the modes (registers 0x30 to 0x71 in one range), the control registers, the
// window of 482 rows by 642 columns, and two groups of analogue settings.
constexpr SequenceStep kInitSensor[] = {
    Batch(34, 1), Batch(31, 0, 3), Batch(39, 0), Batch(43, 0, 2), EndBatch(),
    Batch(6, 0), Batch(2, 0, 3), Batch(8, 0), Batch(5, 1), EndBatch(),
    Batch(9, 0, 4), Batch(13, 1), Batch(14, 226), Batch(15, 2), Batch(16, 130), EndBatch(),
    Batch(25, 7), Batch(26, 15), EndBatch(),
    Batch(30, 255), Batch(27, 0, 3), EndBatch(),
};
static_assert(SequenceFits(kInitSensor, 45), "HV7131GP init sequence");

constexpr DefectUploadSpec kDefectUpload = {
    {11, 8, 12, 0xFF},  // column origin: register 0x0A bits 1:0, then 0x0B
    {9, 8, 10, 0xFF},   // row origin: register 0x08 bit 0, then 0x09
    true, true};
}  // namespace

Hv7131gpSensor::Hv7131gpSensor(BridgeChip* bridge, SerialEeprom* eeprom)
    : Hv7131rSensor(kHv7131gpInfo, kHv7131gpLayout, bridge, eeprom) {}

// No shadow refresh first: the range write of batch one sends the shadow's zeros to the
// registers between the mapped ones.
bool Hv7131gpSensor::InitSensor() {
  RunSequence(kInitSensor, sizeof kInitSensor / sizeof kInitSensor[0], 0);
  return true;
}

bool Hv7131gpSensor::LoadDefectTable() { return UploadDefectTable(kDefectUpload); }

bool Hv7131gpSensor::Probe() { return ChipIdIs(4, 0); }
