// The frame processor's per-frame sequence and its settings. Conversion and defect repair are in
// frame_convert.cpp and frame_defects.cpp.
#include "imaging/frame_processor.h"

namespace {
constexpr LONG kNoZoom = 128;
constexpr LONG kAveragingMaxWidth = 1280;  // averaging only below this output width
constexpr LONG kStatisticsBlock = 56;
}  // namespace

FrameProcessor* FrameProcessor::Create(FrameStatistics* statistics) {
  if (statistics == nullptr) return nullptr;
  JpegDecoder* decoder = new JpegDecoder();
  ZoomScaler* zoom = new ZoomScaler();
  FaceTracker* tracker = FaceTracker::Create();
  FrameProcessor* processor = nullptr;
  if (decoder != nullptr && zoom != nullptr && tracker != nullptr)
    processor = new FrameProcessor(statistics, decoder, zoom, tracker);
  if (processor == nullptr) {
    delete decoder;
    delete zoom;
    delete tracker;
  }
  return processor;
}

FrameProcessor::FrameProcessor(FrameStatistics* statistics, JpegDecoder* decoder, ZoomScaler* zoom,
                               FaceTracker* faceTracker)
    : statistics_(statistics), decoder_(decoder), zoom_(zoom), faceTracker_(faceTracker),
      blackTestEnabled_(0), mirror_(0), flip_(0), outputRgb24_(0), blackThreshold_(0), orientation_(0),
      rawBuffer_(nullptr), scan_(nullptr), scanLength_(0), work_(nullptr), averaging_(nullptr),
      averagingOn_(0), rolesSwapped_(FALSE), output_(nullptr), quantBank_(nullptr),
      lastFrameFailed_(FALSE), averageEmpty_(FALSE), geometry_{}, deferred_{}, deferredPending_(FALSE), deferredCountdown_(0),
      defects_{}, simd_(DetectSimdLevel()) {}

FrameProcessor::~FrameProcessor() {
  delete decoder_;
  delete zoom_;
  delete faceTracker_;
}

void FrameProcessor::SetSimdLevel(SimdLevel level) {
  simd_ = SupportedSimdLevel(level);
  zoom_->SetSimdLevel(level);
}

void FrameProcessor::LoadSettings(const ULONG* shell) {
  if (shell == nullptr) return;
  blackTestEnabled_ = shell[kShellBlackTest];
  mirror_ = static_cast<LONG>(shell[kShellMirror]);
  flip_ = static_cast<LONG>(shell[kShellFlip]);
  outputRgb24_ = static_cast<LONG>(shell[kShellOutputRgb24]);
  blackThreshold_ = shell[kShellBlackThreshold];
}

// Scale0000 is accepted; nothing in the frame path depends on it.
void FrameProcessor::LoadScaleSettings(const ULONG*) {}

void FrameProcessor::LoadFaceTrackSettings(const ULONG* faceTrackSettings) {
  faceTracker_->LoadSettings(faceTrackSettings);
}

LONG FrameProcessor::SetMirror(LONG mirror) {
  mirror_ = mirror;
  return 1;
}

LONG FrameProcessor::SetFlip(LONG flip) {
  flip_ = flip;
  return 1;
}

LONG FrameProcessor::SetOutputRgb24(LONG outputRgb24) {
  outputRgb24_ = outputRgb24;
  return 1;
}

// Only mode 0 exists: the picture is not rotated.
LONG FrameProcessor::SetOrientation(LONG orientation) {
  orientation_ = orientation;
  return 1;
}

BOOLEAN FrameProcessor::ApplyGeometry(const Geometry& g) {
  if (g.planeWidth <= 0 || g.planeHeight <= 0 ||
      static_cast<ULONGLONG>(g.planeWidth) * static_cast<ULONGLONG>(g.planeHeight) * 3 / 2 >
          kFrameWorkBufferBytes)
    return FALSE;
  if (!decoder_->SetGeometry(g.jpegWidth, g.jpegHeight, g.planeWidth, g.planeHeight, g.cropX, g.cropY,
                             g.cropWidth, g.cropHeight))
    return FALSE;
  if (!zoom_->SetGeometry(g.planeWidth, g.planeHeight, g.cropX, g.cropY, g.cropWidth, g.cropHeight,
                          g.outWidth, g.outHeight, g.shift, g.zoom)) {
    // Put the decoder back on the geometry the zoom scaler still has, so the two never part.
    const Geometry& old = geometry_;
    decoder_->SetGeometry(old.jpegWidth, old.jpegHeight, old.planeWidth, old.planeHeight, old.cropX,
                          old.cropY, old.cropWidth, old.cropHeight);
    return FALSE;
  }
  geometry_ = g;
  faceTracker_->SetPlane(g.planeWidth, g.planeHeight);
  return TRUE;
}

LONG FrameProcessor::SetGeometry(LONG jpegWidth, LONG jpegHeight, LONG planeWidth, LONG planeHeight,
                                 LONG cropX, LONG cropY, LONG cropWidth, LONG cropHeight, LONG outWidth,
                                 LONG outHeight, LONG shift, LONG zoom, LONG deferred) {
  const Geometry g = {jpegWidth, jpegHeight, planeWidth, planeHeight, cropX, cropY,
                      cropWidth, cropHeight, outWidth, outHeight, shift, zoom};
  if (deferred != 0) {
    deferred_ = g;
    deferredPending_ = TRUE;
    deferredCountdown_ = 1;
    return 1;
  }
  return ApplyGeometry(g) ? 1 : 0;
}

void FrameProcessor::Reset() {
  faceTracker_->Reset();
  deferredPending_ = FALSE;
  deferredCountdown_ = 0;
  lastFrameFailed_ = TRUE;
  averageEmpty_ = TRUE;
}

void FrameProcessor::SetFrameBuffers(LONG length, PUCHAR rawBuffer, PUCHAR work, PUCHAR output,
                                     const QuantTableBank* quantBank) {
  SetFrameBuffersAveraged(length, rawBuffer, work, nullptr, output, quantBank, 0);
}

void FrameProcessor::SetFrameBuffersAveraged(LONG length, PUCHAR rawBuffer, PUCHAR work,
                                             PUCHAR averaging, PUCHAR output,
                                             const QuantTableBank* quantBank, LONG averagingOn) {
  // The slot begins and ends with a statistics block; length is its data length plus 2.
  scanLength_ = length - 2 - 2 * kStatisticsBlock;
  if (scanLength_ < 0) scanLength_ = 0;
  rawBuffer_ = rawBuffer;
  scan_ = rawBuffer != nullptr ? rawBuffer + kJpegHeaderSize : nullptr;
  work_ = work;
  averaging_ = averaging;
  averagingOn_ = (averagingOn == 1 && averaging != nullptr) ? 1 : 0;
  output_ = output;
  quantBank_ = quantBank;
}

BOOLEAN FrameProcessor::Averaging() const {
  return averagingOn_ == 1 && zoom_->OutWidth() < kAveragingMaxWidth;
}

// The caller hands over the same two buffers every frame; the processor keeps track of which of
// them plays the work role, so the average built in one call is the one the next call shows.
PUCHAR FrameProcessor::WorkPlane() const {
  return Averaging() && rolesSwapped_ ? averaging_ : work_;
}

PUCHAR FrameProcessor::AveragingPlane() const { return rolesSwapped_ ? work_ : averaging_; }

PUCHAR FrameProcessor::SourcePlane() const { return Averaging() ? AveragingPlane() : work_; }

BOOLEAN FrameProcessor::IsBlackFrame() const {
  ULONG sum = 0;
  for (ULONG i = 0; i < 9; ++i) sum += statistics_->words[kStatWindowSum0 + i];
  return sum < blackThreshold_;
}

void FrameProcessor::WriteBlack() const {
  const SIZE_T pixels = static_cast<SIZE_T>(zoom_->OutWidth()) * zoom_->OutHeight();
  if (outputRgb24_ == 1) {
    RtlZeroMemory(output_, pixels * 3);
  } else if (outputRgb24_ == 0) {
    RtlZeroMemory(output_, pixels);
    RtlFillMemory(output_ + pixels, pixels / 2, 128);
  }
}

BOOLEAN FrameProcessor::ProcessFrame(LONG holdOutput) {
  if (work_ == nullptr || output_ == nullptr) return FALSE;
  const BOOLEAN knownFormat = outputRgb24_ == 0 || outputRgb24_ == 1;

  // 1. The frame taken last time goes out, unless output is held or there is no whole one.
  BOOLEAN written = FALSE;
  if (holdOutput == 0 && !lastFrameFailed_ && knownFormat) {
    if (outputRgb24_ == 1)
      ConvertToRgb24(SourcePlane());
    else
      ConvertToI420(SourcePlane());
    written = TRUE;
  }

  // 2. The plane just shown keeps the last frame for averaging; the other takes the new one.
  if (Averaging()) rolesSwapped_ = !rolesSwapped_;

  // 3. A deferred geometry applies to the frame decoded now.
  if (deferredPending_ && deferredCountdown_-- == 1) {
    deferredPending_ = FALSE;
    ApplyGeometry(deferred_);
  }

  // 4. Black-frame test on the nine window sums; the plane keeps the previous frame.
  if (blackTestEnabled_ != 0 && IsBlackFrame()) {
    WriteBlack();
    return knownFormat;
  }

  // 5. Oversized frames are not decoded.
  if (statistics_->words[kStatOversized] != 0) {
    ++defects_.skippedFrames;
    return written;
  }

  // 6. The new frame enters the work plane.
  PUCHAR plane = WorkPlane();
  const ULONG uncompressed = statistics_->words[kStatUncompressed];
  if (uncompressed == 0) {
    // A bank that holds no level has no tables: the decoder refuses the frame.
    const LONG bank = static_cast<LONG>(statistics_->words[kStatQuantBank] & 1);
    decoder_->SetLumaQuantTable(quantBank_ != nullptr ? quantBank_->LumaTable(bank) : nullptr);
    decoder_->SetChromaQuantTable(quantBank_ != nullptr ? quantBank_->ChromaTable(bank) : nullptr);
    decoder_->Decode(rawBuffer_, plane, scanLength_ + kJpegHeaderSize, 1);
    lastFrameFailed_ = decoder_->GetStatus()->incomplete != 0;
  } else if (uncompressed == 1) {
    lastFrameFailed_ = !CopyUncompressedFrame(plane);
  } else {
    return written;
  }
  // 7. A frame that did not enter whole is counted and suppresses the next conversion.
  if (lastFrameFailed_) {
    ++defects_.decodeErrors;
    return written;
  }

  // 8. Face search and box, at the plane's own pitch.
  faceTracker_->Track(plane);
  // 9. Hot and dark pixels.
  FixDefectPixels(plane);
  // 10. The crop window, extended by one column and row, is enlarged in place.
  if (zoom_->Zoom() != kNoZoom) {
    ExtendCrop(plane);
    zoom_->Scale(plane, plane);
  }
  // 11. The luma of the crop becomes the mean of this frame and the previous one; with no
  // previous frame the averaging plane takes this one whole.
  if (Averaging()) {
    if (averageEmpty_) {
      RtlCopyMemory(AveragingPlane(), plane,
                    static_cast<SIZE_T>(geometry_.planeWidth) * geometry_.planeHeight * 3 / 2);
      averageEmpty_ = FALSE;
    } else {
      AverageCrop(plane, AveragingPlane());
    }
  }
  return written;
}

// Raw samples: a grey picture of the frame's luma. A frame shorter than the picture does not
// enter the plane, so no stale bytes of the raw buffer are shown as part of it.
BOOLEAN FrameProcessor::CopyUncompressedFrame(PUCHAR plane) const {
  const LONG width = geometry_.jpegWidth, height = geometry_.jpegHeight, pitch = geometry_.planeWidth;
  if (width <= 0 || height <= 0 || scan_ == nullptr ||
      static_cast<LONGLONG>(scanLength_) < static_cast<LONGLONG>(width) * height)
    return FALSE;
  const SIZE_T lumaBytes = static_cast<SIZE_T>(pitch) * geometry_.planeHeight;
  RtlFillMemory(plane + lumaBytes, lumaBytes / 2, 128);
  for (LONG y = 0; y < height; ++y)
    RtlCopyMemory(plane + static_cast<SIZE_T>(y) * pitch, scan_ + static_cast<SIZE_T>(y) * width, width);
  return TRUE;
}

// One more column and row around the decoded crop, so the scaler's right and bottom neighbours
// are the crop's own edge samples. Where the enlargement reads further (the last rows and
// columns at 1280x1024 and 2048x1536, and chroma where the crop starts at an odd chroma sample),
// the edge is repeated as far as it reads: no sample of an earlier frame reaches the picture.
void FrameProcessor::ExtendCrop(PUCHAR plane) const {
  const LONG pitch = geometry_.planeWidth;
  const LONG x0 = decoder_->CropX(), y0 = decoder_->CropY();
  const LONG w = decoder_->CropWidth(), h = decoder_->CropHeight();
  if (w <= 0 || h <= 0) return;
  const LONG wz = zoom_->OutWidth() << zoom_->Shift(), hz = zoom_->OutHeight() << zoom_->Shift();
  const LONG cx = zoom_->CropX(), cy = zoom_->CropY();
  PUCHAR cb = plane + static_cast<SIZE_T>(pitch) * geometry_.planeHeight;
  PUCHAR cr = cb + static_cast<SIZE_T>(pitch / 2) * (geometry_.planeHeight / 2);
  ExtendPlane(plane, pitch, x0, y0, w, h, cx + zoom_->SourceReach(wz), cy + zoom_->SourceReach(hz));
  const LONG endX = cx / 2 + zoom_->SourceReach(wz / 2), endY = cy / 2 + zoom_->SourceReach(hz / 2);
  ExtendPlane(cb, pitch / 2, x0 / 2, y0 / 2, w / 2, h / 2, endX, endY);
  ExtendPlane(cr, pitch / 2, x0 / 2, y0 / 2, w / 2, h / 2, endX, endY);
}

// Columns x0 + w up to endX - 1 (at least one) take the row's last sample; rows y0 + h up to
// endY - 1 (at least one) are copies of the crop's last row, from x0 through the last column
// extended.
void FrameProcessor::ExtendPlane(PUCHAR plane, LONG pitch, LONG x0, LONG y0, LONG w, LONG h, LONG endX,
                                 LONG endY) {
  const LONG lastColumn = endX - 1 > x0 + w ? endX - 1 : x0 + w;
  const LONG lastRow = endY - 1 > y0 + h ? endY - 1 : y0 + h;
  for (LONG y = y0; y < y0 + h; ++y) {
    PUCHAR row = plane + static_cast<SIZE_T>(y) * pitch;
    for (LONG x = x0 + w; x <= lastColumn; ++x) row[x] = row[x0 + w - 1];
  }
  const PUCHAR edge = plane + static_cast<SIZE_T>(y0 + h - 1) * pitch + x0;
  for (LONG y = y0 + h; y <= lastRow; ++y)
    RtlCopyMemory(plane + static_cast<SIZE_T>(y) * pitch + x0, edge, static_cast<SIZE_T>(lastColumn - x0 + 1));
}

void FrameProcessor::AverageCrop(const UCHAR* current, PUCHAR average) const {
  const LONG pitch = geometry_.planeWidth;
  const LONG x0 = decoder_->CropX(), y0 = decoder_->CropY();
  const LONG w = decoder_->CropWidth(), h = decoder_->CropHeight();
  for (LONG y = y0; y < y0 + h; ++y) {
    const SIZE_T row = static_cast<SIZE_T>(y) * pitch + x0;
    for (LONG x = 0; x < w; ++x)
      average[row + x] = static_cast<UCHAR>((current[row + x] + average[row + x]) >> 1);
  }
}
