// The frame every sensor class is assembled in: its field map table, its register sequences
// (field = value runs) and the operation bodies that several classes share.
#pragma once
#include "os/os.h"
#include "control/sensor_base.h"
#include "sensors/sensor_tables.h"

// What a class is made of besides its own operations.
struct SensorClassInfo {
  ULONG fieldCount;
  ULONG registerCount;
  const FieldSpec* fields;
  ULONG fieldSpecCount;
};

// A window origin formed from sensor fields: (high << shift) | (low & lowMask), in 16 bits.
struct DefectOriginTerm {
  USHORT highField;
  UCHAR shift;
  USHORT lowField;  // kNoField when the origin has one term
  USHORT lowMask;
};

constexpr USHORT kNoField = 0xFFFF;

// One identity field of a chip probe and the values that name the chip: `value`, or
// `alternate` for a second revision (equal to `value` when there is none). kAnyIdValue: the
// field is read but any value is taken.
struct SensorIdField {
  USHORT field;
  USHORT value;
  USHORT alternate;
};
constexpr USHORT kAnyIdValue = 0xFFFF;

// How one class uploads the EEPROM's defect list into the bridge's defect table.
struct DefectUploadSpec {
  DefectOriginTerm column;
  DefectOriginTerm row;
  bool readPasses;       // read the table back before and after the write pass
  bool needsEepromFlag;  // upload only while the bridge's EEPROM flag is set
};

// The column and row of the entries of the last defect batch that lie past the list's end (every
// batch carries sixteen): outside any picture the bridge receives, so they conceal nothing.
constexpr USHORT kDefectEmptyCoordinate = 0x7FF;

// Range checks of the colour-gain scale and limit setters: stores and gives true when every value
// lies in [low, high] (high excluded unless highIncluded), each maximum is at least its minimum
// and, with greenUnity, both green limits are exactly 1.0. Limits: red, green, blue (max, min).
bool StoreColorGainScale(SensorBase& sensor, double red, double green, double blue, double low, double high,
                         bool highIncluded);
bool StoreColorGainLimits(SensorBase& sensor, const double limits[6], double low, double high, bool greenUnity);

class SensorClass : public SensorBase {
 public:
  // Reads bridge fields 0 and 5 from the device, then applies the six shared bring-up lists with
  // the class's differences and additions, each as one list.
  bool InitBridgeFromTemplate(const BridgeBringUp& bringUp);

 protected:
  SensorClass(const SensorClassInfo& info, BridgeChip* bridge, SerialEeprom* eeprom);

  // ---- Sequences ----
  // Sensor fields in one WriteFields (one range write).
  bool WriteSensorSequence(const FieldValue* runs, ULONG runCount, ULONG writeMode);
  // Bridge fields in one list (one range request).
  bool ApplyBridgeSequence(const FieldValue* runs, ULONG runCount);
  // Bridge fields written one at a time; stops with false at the first failed write.
  bool WriteBridgeFieldsEach(const FieldValue* runs, ULONG runCount);

  // ---- Shared operation bodies ----
  double GetFrameRateFromTiming();
  double GetExposureTimeFromLines();
  double GetExposureTimeFromClocks();
  ULONG GetPixelClockFromBridge();
  double ReturnZeroDouble() { return 0.0; }
  bool StandardPowerOn();
  bool StandardPowerOff();
  bool GetBridgeWindow(int* width, int* height, int* xStart, int* yStart, int* scaleMode);
  bool GetBridgeWindowKeepX(int* width, int* height, int* xStart, int* yStart, int* scaleMode);
  bool SetBridgeWindow(int width, int height, int xStart, int yStart, int flag, int scaleMode);
  bool SetMirrorField(ULONG field, bool on);  // the bodies of SetMirrorField34 and SetMirrorField29
  bool SetMirrorField34(bool on) { return SetMirrorField(34, on); }
  bool SetMirrorField29(bool on) { return SetMirrorField(29, on); }
  bool SetDefaultExposureMax510(ULONG value);
  bool SetDefaultExposureMax16383(ULONG value);
  bool SetGainCached(double requested);
  bool SetGainOv76xx(double requested, ULONG writeMode);
  bool SetColorGainScaleNarrow(double red, double green, double blue);
  bool SetColorGainScaleWide(double red, double green, double blue);
  bool SetColorGainLimitsNarrow(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                                double blueMin);
  bool SetColorGainLimitsWide(double redMax, double redMin, double greenMax, double greenMin, double blueMax,
                              double blueMin);
  bool SetColorGainsOnBridge(double red, double green, double blue);
  bool UploadDefectTable(const DefectUploadSpec& spec);
  // Reads every listed field from the chip, in order, then compares: true when each holds one of
  // its values.
  bool ProbeIdFields(const SensorIdField* ids, ULONG count);

  // ---- Tables: sequences, the shared bridge bring-up, writes that keep the shadow true ----
  // Runs a sequence's steps in order; write results are not looked at (the bring-up sequences
  // go on whatever a write returns).
  void RunSequence(const SequenceStep* steps, ULONG stepCount, ULONG writeMode);
  // A field or list write that failed leaves the shadow as it was before the call, so the value
  // is not taken as in effect and the next setter call sends it again.
  bool WriteFieldKept(ULONG field, ULONG value, ULONG writeMode);
  bool WriteFieldsKept(const RegisterWriteList& list, ULONG writeMode);
  // A list for the class's own operations, kept off the kernel stack. The class's operations
  // run on one thread at a time (the image controller's control path).
  RegisterWriteList& ScratchList() {
    scratch_.Reset();
    return scratch_;
  }

  // a / b, or a when b is not a usable divisor (the tuning block may be absent).
  static double Ratio(double a, double b) { return b > 0 ? a / b : a; }
  // The colour gains a sensor takes for red and blue (chipRed, chipBlue) with the bridge's
  // channel gains making up the rest: sets those and records the device and achieved gains, the
  // achieved ones relative to the scales times `scaleFactor`. True.
  bool RecordSplitColorGains(double r, double g, double b, double chipRed, double chipBlue, double scaleFactor = 1.0);

 private:
  void RestoreRegisters(const USHORT* saved);
  RegisterWriteList scratch_;
};
