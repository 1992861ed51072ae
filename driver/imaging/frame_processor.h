// The frame processor: one finished camera frame (JPEG scan or raw 8-bit samples) becomes the
// picture a read returns. Decoding goes into an I420 work plane, where defect pixels are
// repaired and the crop window is enlarged; conversion to the read's RGB24 or I420 buffer, with
// mirror and flip, happens on the next call, so the output always lags one frame behind.
#pragma once
#include "os/os.h"

#include "control/frame_statistics.h"
#include "control/quality_level.h"
#include "imaging/face_tracker.h"
#include "imaging/jpeg_decoder.h"
#include "imaging/simd_level.h"
#include "imaging/zoom_scaler.h"

// Defect-pixel limits (written by the defect-correction tuner before each frame) and the
// processor's frame counters.
struct DefectControl {
  ULONG skippedFrames;  // frames that carried the oversized (skip) flag
  ULONG decodeErrors;   // frames that did not enter the work plane whole
  LONG mode;            // bit 0: repair 640-wide crops, bit 1: 1280-wide crops
  LONG lumaLimit;
  LONG chromaLimit;
};

// The largest work plane served: the 2304x1728 output plus 16 in each direction, as I420.
constexpr LONG kFrameMaxPlaneWidth = 2320;
constexpr LONG kFrameMaxPlaneHeight = 1744;
constexpr SIZE_T kFrameWorkBufferBytes =
    static_cast<SIZE_T>(kFrameMaxPlaneWidth) * kFrameMaxPlaneHeight * 3 / 2;

// Shell settings, in registry order ("Shell0000" to "Shell0004").
enum ShellSetting : ULONG {
  kShellBlackTest, kShellMirror, kShellFlip, kShellOutputRgb24, kShellBlackThreshold,
  kShellSettingCount
};

class FrameProcessor : public PoolObject {
 public:
  // A processor reading the given statistics record; null when the pool is exhausted or
  // statistics is missing.
  static FrameProcessor* Create(FrameStatistics* statistics);
  ~FrameProcessor();

  void LoadSettings(const ULONG* shellSettings);
  void LoadScaleSettings(const ULONG* scaleSettings);
  void LoadFaceTrackSettings(const ULONG* faceTrackSettings);
  LONG SetMirror(LONG mirror);
  LONG SetFlip(LONG flip);
  LONG SetOutputRgb24(LONG outputRgb24);
  LONG SetOrientation(LONG orientation);

  // Applies (deferred 0) or schedules for the next frame the decoder's and the zoom scaler's
  // geometry. Returns 0, keeping both previous geometries, when either part refuses it or the
  // plane does not fit the work buffer.
  LONG SetGeometry(LONG jpegWidth, LONG jpegHeight, LONG planeWidth, LONG planeHeight, LONG cropX,
                   LONG cropY, LONG cropWidth, LONG cropHeight, LONG outWidth, LONG outHeight,
                   LONG shift, LONG zoom, LONG deferred);
  // Also marks both planes as holding no frame: the next conversion is skipped and the first
  // averaged frame is taken whole, so a stream's first pictures never show what the buffers held.
  void Reset();

  // length: the slot's data length (both 56-byte statistics blocks included) plus 2. rawBuffer
  // holds the slot's data from offset 589 on; work (and averaging) hold kFrameWorkBufferBytes.
  void SetFrameBuffers(LONG length, PUCHAR rawBuffer, PUCHAR work, PUCHAR output,
                       const QuantTableBank* quantBank);
  void SetFrameBuffersAveraged(LONG length, PUCHAR rawBuffer, PUCHAR work, PUCHAR averaging,
                               PUCHAR output, const QuantTableBank* quantBank, LONG averagingOn);

  // Converts the previous frame into the output buffer, then takes the new frame into the work
  // plane. Returns TRUE when the output buffer now holds a picture (the previous frame, or
  // black); FALSE when it was left untouched (held output, or no good frame to show).
  BOOLEAN ProcessFrame(LONG holdOutput);

  DefectControl* GetDefectControl() { return &defects_; }
  FaceTrackResult* GetFaceTrackResult() { return faceTracker_->GetResult(); }
  const FaceTrackSettings& GetFaceTrackSettings() const { return faceTracker_->Settings(); }
  // Whether this frame's face search may run (the image controller's phase is not 0).
  void SetFaceDetect(LONG detect) { faceTracker_->SetDetect(detect); }
  const DecoderStatus* GetDecoderStatus() const { return decoder_->GetStatus(); }
  LONG OutputWidth() const { return zoom_->OutWidth(); }
  LONG OutputHeight() const { return zoom_->OutHeight(); }
  // The instruction set of the conversion and the zoom (at most what the processor supports).
  void SetSimdLevel(SimdLevel level);

 private:
  struct Geometry {
    LONG jpegWidth, jpegHeight, planeWidth, planeHeight, cropX, cropY, cropWidth, cropHeight;
    LONG outWidth, outHeight, shift, zoom;
  };

  FrameProcessor(FrameStatistics* statistics, JpegDecoder* decoder, ZoomScaler* zoom, FaceTracker* faceTracker);
  BOOLEAN ApplyGeometry(const Geometry& g);
  BOOLEAN Averaging() const;
  PUCHAR WorkPlane() const;
  PUCHAR AveragingPlane() const;
  PUCHAR SourcePlane() const;
  BOOLEAN IsBlackFrame() const;
  void WriteBlack() const;
  BOOLEAN CopyUncompressedFrame(PUCHAR plane) const;
  void ExtendCrop(PUCHAR plane) const;
  static void ExtendPlane(PUCHAR plane, LONG pitch, LONG x0, LONG y0, LONG w, LONG h, LONG endX, LONG endY);
  void AverageCrop(const UCHAR* current, PUCHAR average) const;
  void ConvertToRgb24(const UCHAR* plane) const;
  void ConvertToI420(const UCHAR* plane) const;
  void FixDefectPixels(PUCHAR plane) const;

  FrameStatistics* statistics_;
  JpegDecoder* decoder_;
  ZoomScaler* zoom_;
  FaceTracker* faceTracker_;

  ULONG blackTestEnabled_;
  LONG mirror_;
  LONG flip_;
  LONG outputRgb24_;
  ULONG blackThreshold_;
  LONG orientation_;

  PUCHAR rawBuffer_;
  PUCHAR scan_;
  LONG scanLength_;
  PUCHAR work_;       // the caller's two planes as given
  PUCHAR averaging_;
  LONG averagingOn_;
  BOOLEAN rolesSwapped_;  // work and averaging have exchanged roles an odd number of times
  PUCHAR output_;
  const QuantTableBank* quantBank_;

  BOOLEAN lastFrameFailed_;  // the plane holds no whole frame: the last one failed, or none since Reset
  BOOLEAN averageEmpty_;     // the averaging plane holds no frame since Reset
  Geometry geometry_;        // the geometry in force
  Geometry deferred_;
  BOOLEAN deferredPending_;
  LONG deferredCountdown_;

  DefectControl defects_;
  SimdLevel simd_;
};
