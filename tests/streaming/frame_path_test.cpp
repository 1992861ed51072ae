// The delivered picture against a model of the frame path (tests/streaming/frame_path_model.h),
// byte for byte: every size of the format table, with mirror and flip on and off, unzoomed, at
// the largest zoom and one pan step on, for JPEG and raw frames, on a sensor whose frames go
// straight to the output and on one whose frames are averaged with the one before. The model
// starts from the 640x480 planes that a decoder of its own makes of the frames the camera sent.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/defect_correction_tuner.h"
#include "core/property_tables.h"
#include "imaging/jpeg_decoder.h"
#include "imaging/face_tracker.h"
#include "tests/streaming/frame_path_model.h"
#include "tests/streaming/streaming_fixture.h"

namespace {

using framemodel::Frame;
using framemodel::Plane;
using framemodel::Window;

struct PathCase {
  const char* sensor;
  int bridgeKind;
  bool averaged;  // SensorId 7 and 14 average each frame with the one before below 1280 wide
  bool raw;
  int size;       // index into the format table
};

std::string CaseName(const ::testing::TestParamInfo<PathCase>& info) {
  const PathCase& c = info.param;
  return std::string(c.sensor) + (c.raw ? "_raw_" : "_jpeg_") + std::to_string(framemodel::kSizes[c.size][0]) + "x" +
         std::to_string(framemodel::kSizes[c.size][1]);
}

// What the test keeps of a frame the camera sent.
struct Sent {
  uint32_t sequence;
  bool uncompressed;
  sim::QuantTables tables;
  std::vector<uint8_t> data;
};

// A decoded frame as the camera's own frames decode: the scan through a decoder with the tables
// it was encoded with, or the raw luma with neutral chroma.
Frame DecodeSent(const Sent& sent) {
  Frame f;
  f.y.assign(size_t(640) * 480, 0);
  f.cb.assign(size_t(320) * 240, 128);
  f.cr = f.cb;
  if (sent.uncompressed) {
    std::copy(sent.data.begin(), sent.data.begin() + std::min(sent.data.size(), f.y.size()), f.y.begin());
    return f;
  }
  std::unique_ptr<JpegDecoder> decoder(new JpegDecoder);
  EXPECT_EQ(decoder->SetGeometry(640, 480, 640, 480, 0, 0, 640, 480), 1);
  decoder->SetLumaQuantTable(sent.tables.luma);
  decoder->SetChromaQuantTable(sent.tables.chroma);
  std::vector<uint8_t> raw(kJpegHeaderSize + sent.data.size());
  std::copy(sent.data.begin(), sent.data.end(), raw.begin() + kJpegHeaderSize);
  std::vector<uint8_t> plane(size_t(640) * 480 * 3 / 2);
  decoder->Decode(raw.data(), plane.data(), LONG(raw.size()), 0);
  EXPECT_EQ(decoder->GetStatus()->incomplete, 0);
  std::copy(plane.begin(), plane.begin() + f.y.size(), f.y.begin());
  std::copy(plane.begin() + f.y.size(), plane.begin() + f.y.size() + f.cb.size(), f.cb.begin());
  std::copy(plane.begin() + f.y.size() + f.cb.size(), plane.end(), f.cr.begin());
  return f;
}

class FramePath : public streamingtest::StreamingTest, public ::testing::WithParamInterface<PathCase> {
 protected:
  struct ValueRecord {
    KSPROPERTY property;
    LONG value;
    ULONG word1, word2;
  };
  NTSTATUS Set(const GUID& set, ULONG id, LONG value) {
    ValueRecord property{}, data{};
    property.property.Set = set;
    property.property.Id = id;
    property.property.Flags = KSPROPERTY_TYPE_SET;
    property.value = value;
    data = property;
    ULONG bytes = 0;
    return rig->StreamDevice().Property(false, &property, sizeof property, &data, sizeof data, &bytes);
  }
  // The camera plugged in with every size advertised, opened at the case's size, its picture
  // left to the frame path alone: no defect repair, no face box, no effect.
  void OpenCase() {
    const PathCase& c = GetParam();
    Plug(c.sensor, c.bridgeKind);
    std::string error;
    ASSERT_TRUE(rig->OverrideDefaults({{"ImageFormatControl", 0x001FFE05}}, &error)) << error;
    OpenPlugged(framemodel::kSizes[c.size][0], framemodel::kSizes[c.size][1], true);
    DeviceSettings& s = Device()->settings;
    s.DefectSettings[kDefectEnable] = 0;
    s.FaceTrackSettings[kFaceMode] = 0;
    s.FaceTrackSettings[kFaceDrawBox] = 0;
    s.UserSettings[kUserEffect] = 0;
    s.UserSettings[kUserMirror] = s.UserSettings[kUserVerticalFlip] = 0;
    s.defaultMirror = s.defaultFlip = 0;
    s.ShellSettings[1] = s.ShellSettings[2] = 0;
    camera->SteadyVideo();
    if (c.raw) {
      camera->Video()->WithStream([](sim::VideoStream& v) {
        sim::BridgeVideoState state;
        state.uncompressed = true;
        v.SetBridgeState(state);
      });
    }
    ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  }
  // Mirror and flip as an application sets them (flip on: the picture upside down).
  void Orient(bool on) {
    ASSERT_EQ(Set(kUserSettingsPropertySet, kUserMirror, on), STATUS_SUCCESS);
    ASSERT_EQ(Set(kUserSettingsPropertySet, kUserVerticalFlip, on), STATUS_SUCCESS);
    mirror = flip = on;
  }
  // One picture: a read that finds no frame in time (raw frames take most of a second of the
  // pipe) is made again. The frames the camera sent so far are kept: the picture shows the
  // frame taken by the read before, and the camera goes on sending meanwhile.
  void ReadPicture() {
    for (int attempt = 0; attempt < 30; ++attempt) {
      ASSERT_EQ(Read(&picture), STATUS_SUCCESS);
      camera->Video()->WithStream([this](sim::VideoStream& v) {
        for (const sim::SentFrame& f : v.Sent())
          if (sent.empty() || f.sequence > sent.back().sequence)
            sent.push_back(Sent{f.sequence, f.uncompressed, f.tables, f.data});
      });
      while (sent.size() > 24) sent.erase(sent.begin());
      if (!picture.empty()) return;
    }
    FAIL() << "no picture in 30 reads";
  }
  // Reads until the picture shows the setting made last: a zoom or pan takes effect on the frame
  // decoded next, which the read after shows, and an averaged frame needs one more.
  void ReadAfterChange() {
    for (int i = 0; i < (GetParam().averaged ? 3 : 2); ++i) ReadPicture();
  }
  // The picture against the model for the frames the camera sent: one of them (or, when
  // averaged, a pair of them, the newer one first) gives it exactly. Newest first; each frame's
  // plane is made when it is first needed.
  void ExpectModel(const Window& g, const char* step) {
    SCOPED_TRACE(step);
    std::vector<const Sent*> distinct;
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      bool seen = false;
      for (const Sent* d : distinct) seen = seen || d->data == it->data;
      if (!seen) distinct.push_back(&*it);
    }
    std::vector<std::unique_ptr<Plane>> planes(distinct.size());
    auto plane = [&](size_t i) -> const Plane& {
      if (!planes[i]) planes[i] = std::make_unique<Plane>(framemodel::ProcessedPlane(DecodeSent(*distinct[i]), g, 0));
      return *planes[i];
    };
    const bool averaging = GetParam().averaged && g.m < 1280;
    size_t fewest = SIZE_MAX, at = 0;
    for (size_t a = 0; a < distinct.size(); ++a)
      for (size_t b = averaging ? a : 0; b < (averaging ? distinct.size() : 1); ++b) {
        Plane p = averaging ? framemodel::Averaged(plane(a), plane(b), g) : plane(a);
        // The RGB24 buffer an application gets is bottom row first: the converter's flip is the
        // application's flip reversed.
        const std::vector<uint8_t> model = framemodel::ToRgb24(p, g, mirror, !flip);
        ASSERT_EQ(model.size(), picture.size());
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < model.size(); ++i)
          if (model[i] != picture[i] && differ++ == 0) first = i;
        if (differ == 0) return;
        if (differ < fewest) fewest = differ, at = first;
      }
    const size_t pixel = at / 3;
    ADD_FAILURE() << "no frame sent gives the picture: at best " << fewest << " bytes differ, the first at x "
                  << pixel % size_t(g.m) << " row " << pixel / size_t(g.m) << " of the buffer (zoom " << g.zoom
                  << ", pan " << g.panX << "," << g.panY << ", mirror " << mirror << ", flip " << flip << ")";
  }

  std::vector<uint8_t> picture;
  std::vector<Sent> sent;  // the frames the camera sent, oldest first
  bool mirror = false, flip = false;
};

// Unzoomed with mirror and flip off, then on; the largest zoom (where the size has one) with
// both on; a pan step right and down, both off, where the window has room to move.
TEST_P(FramePath, DeliveredPictureIsTheModelsPicture) {
  const PathCase& c = GetParam();
  const int m = framemodel::kSizes[c.size][0], o = framemodel::kSizes[c.size][1];
  OpenCase();
  ReadPicture();
  Window g = framemodel::OutputWindow(m, o, 0, 0, 0);
  ExpectModel(g, "unzoomed");
  Orient(true);
  ReadAfterChange();
  ExpectModel(g, "unzoomed, mirrored and flipped");

  if (g.maxZoom > 0) {
    ASSERT_EQ(Set(kZoomTrackPropertySet, 8, g.maxZoom), STATUS_SUCCESS);
    g = framemodel::OutputWindow(m, o, g.maxZoom, 0, 0);
    ReadAfterChange();
    ExpectModel(g, "largest zoom, mirrored and flipped");
  }
  if (g.maxPanX > 0 || g.maxPanY > 0) {
    Orient(false);
    // Pan items 5 and 7 move the window right and down by one step of 2, keeping the zoom.
    ASSERT_EQ(Set(kZoomTrackPropertySet, 5, g.zoom), STATUS_SUCCESS);
    ASSERT_EQ(Set(kZoomTrackPropertySet, 7, g.zoom), STATUS_SUCCESS);
    g = framemodel::OutputWindow(m, o, g.zoom, 2, 2);
    ReadAfterChange();
    ExpectModel(g, "panned");
  }
}

std::vector<PathCase> AllCases() {
  std::vector<PathCase> cases;
  for (const PathCase sensor : {PathCase{"HV7131R", 4, false, false, 0}, PathCase{"OV7628", 0, true, false, 0}})
    for (const bool raw : {false, true})
      for (int size = 0; size < 12; ++size) {
        PathCase c = sensor;
        c.raw = raw;
        c.size = size;
        cases.push_back(c);
      }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, FramePath, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
