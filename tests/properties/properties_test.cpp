// Property requests as an application sends them, through the stream-class stand-in (which
// checks sizes and directions against the driver's tables) to a simulated camera: the standard
// controls with their ranges, the video-control answers, the stream properties, and the private
// sets' items that change the picture pipeline.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "control/image_controller.h"
#include "core/camera_device.h"
#include "core/request_worker.h"
#include "tests/device/device_fixture.h"
#include "tests/device/open_format.h"
#include "tests/properties/property_client.h"

namespace {

using devicetest::DeviceTest;
using devicetest::OpenFormat;

using proptest::kCameraControl;
using proptest::kConnection;
using proptest::kDroppedFrames;
using proptest::kGet;
using proptest::kMotorControl;
using proptest::kProcAmp;
using proptest::kSet;
using proptest::kUserSettings;
using proptest::kVideoControl;
using proptest::kZoomTrack;
using proptest::MotorRecord;
using proptest::RegisterRecord;
using proptest::Request;
using proptest::ValueRecord;

const GUID kUnknownSet = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

class PropertiesTest : public DeviceTest {
 protected:
  // TakeDown runs before the base fixture's own teardown. Tests that restart the device mid-body
  // call the same pair, then SetUp, in that order.
  void TearDown() override {
    TakeDown();
    DeviceTest::TearDown();
  }
  // Brings the simulated camera up with the HV7131R sensor on a kind-4 bridge unless told
  // otherwise, and fills descriptor, which OpenSize later searches for an advertised size.
  void Bring(const char* sensor = "HV7131R", int kind = 4) { BringUp(sensor, kind, &descriptor); }
  // Picks the advertised format of the asked size and opens the stream with it. An ASSERT failure
  // here only leaves this helper; the calling test goes on, marked failed.
  void OpenSize(LONG width, LONG height) {
    format = devicetest::AdvertisedFormat(descriptor, width, height);
    ASSERT_EQ(format.header.bmiHeader.biWidth, width);
    ASSERT_EQ(rig->OpenStream(&format.format), STATUS_SUCCESS);
  }
  // Sends one read SRB with a single buffer of the open format's biSizeImage, so OpenSize must
  // come first. When info is given, the first frame's info is copied out whatever the status.
  NTSTATUS Read(KS_FRAME_INFO* info = nullptr) {
    host::streamclass::Srb srb(rig->StreamDevice(), SRB_READ_DATA);
    srb.SetReadBuffers(1, format.header.bmiHeader.biSizeImage);
    const NTSTATUS status = rig->Send(srb);
    if (info) *info = *srb.FrameInfo(0);
    return status;
  }
  // Value passes every argument through to the shared client. Get and Set below are its
  // one-direction forms for single-LONG items.
  NTSTATUS Value(const GUID& set, ULONG id, ULONG flags, LONG* value, ValueRecord* answer = nullptr,
                 ULONG* returned = nullptr) {
    return proptest::ValueRequest(*rig, set, id, flags, value, answer, returned);
  }
  NTSTATUS Get(const GUID& set, ULONG id, LONG* value, ValueRecord* answer = nullptr) {
    return proptest::GetValue(*rig, set, id, value, answer);
  }
  NTSTATUS Set(const GUID& set, ULONG id, LONG value) { return proptest::SetValue(*rig, set, id, value); }
  // A device property SRB straight to the driver, as the stream class never sends it.
  NTSTATUS RawDeviceProperty(ULONG command, void* property, ULONG propertyBytes, void* data, ULONG dataBytes,
                             ULONG* returned) {
    // The descriptor lives in the SRB's own payload, and CommandData.PropertyInfo points at it.
    // Input and output sizes go to the driver exactly as given, so the driver's own size checks
    // are what the test sees.
    host::streamclass::Srb srb(rig->StreamDevice(), command);
    auto* d = static_cast<STREAM_PROPERTY_DESCRIPTOR*>(srb.Payload(sizeof(STREAM_PROPERTY_DESCRIPTOR)));
    d->Property = static_cast<PKSPROPERTY>(property);
    d->PropertyInfo = data;
    d->PropertyInputSize = propertyBytes;
    d->PropertyOutputSize = dataBytes;
    srb->CommandData.PropertyInfo = d;
    const NTSTATUS status = rig->Send(srb);
    *returned = srb->ActualBytesTransferred;
    return status;
  }
  // Reads the stored entry straight from the device state, bypassing the property path. Tests use
  // it to compare what a Set stored with what the driver holds.
  ULONG User(ULONG entry) const { return Device()->settings.UserSettings[entry]; }

  // Filled by Bring and read by OpenSize; each bring-up refills it.
  HW_STREAM_DESCRIPTOR descriptor{};
  // Set by OpenSize; Read sizes its buffer from its biSizeImage.
  OpenFormat format{};
};

// ---- Standard controls ----

struct ControlCase {
  const GUID* set;
  ULONG id;
  // The inclusive range the property accepts, in the units an application sends, before any
  // scaling.
  LONG minimum, maximum;
  ULONG entry, scale;  // the UserSettings entry and its scale
  const char* name;
};
// Each value an application sets is stored multiplied by scale. Contrast, range 100 to 200 with
// scale 100, stores 150 as 15000; hue with scale 10000 stores 360 as 3600000.
const ControlCase kControls[] = {
    {&kProcAmp, 0, 0, 63, 2, 1, "brightness"},      {&kProcAmp, 1, 100, 200, 3, 100, "contrast"},
    {&kProcAmp, 2, 0, 360, 5, 10000, "hue"},        {&kProcAmp, 3, 0, 299, 6, 100, "saturation"},
    {&kProcAmp, 4, 0, 799, 7, 100, "sharpness"},    {&kProcAmp, 5, 0, 100, 4, 100, "gamma"},
    {&kProcAmp, 7, 80, 120, 14, 100, "whitebalance"}, {&kCameraControl, 4, 0, 255, 12, 10000, "exposure"},
};

// Runs each test below once for every row of kControls.
class StandardControls : public PropertiesTest, public ::testing::WithParamInterface<ControlCase> {};

// The checks cover three things: the stored entry divided by its scale reads back, values across
// the range store scaled, and values one outside the range are refused without touching the entry.
TEST_P(StandardControls, RangeIsKeptAndValuesStoreScaled) {
  const ControlCase c = GetParam();
  Bring();
  LONG value = 0;
  ValueRecord answer{};
  ASSERT_EQ(Get(*c.set, c.id, &value, &answer), STATUS_SUCCESS);
  // The Get answers the entry divided by scale in integer arithmetic, so an entry that is not a
  // whole multiple reads back truncated.
  EXPECT_EQ(value, LONG(User(c.entry) / c.scale));
  EXPECT_EQ(answer.word1, 2u);  // Flags: manual
  EXPECT_EQ(answer.word2, 2u);  // Capabilities: manual
  // Minimum, integer midpoint and maximum. For brightness that is 0, 31 and 63; for hue 0, 180 and
  // 360.
  for (LONG v : {c.minimum, (c.minimum + c.maximum) / 2, c.maximum}) {
    ASSERT_EQ(Set(*c.set, c.id, v), STATUS_SUCCESS) << v;
    EXPECT_EQ(User(c.entry), ULONG(v) * c.scale);
    ASSERT_EQ(Get(*c.set, c.id, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, v);
  }
  // After the loop the entry holds maximum times scale. Both refusals below must leave exactly
  // that.
  const ULONG kept = User(c.entry);
  EXPECT_EQ(Set(*c.set, c.id, c.minimum - 1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Set(*c.set, c.id, c.maximum + 1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(User(c.entry), kept);
}

// The basic-support answer is a KSPROPERTY_DESCRIPTION followed directly by two member lists: a
// stepped range with its bounds, then a values list holding one LONG default.
TEST_P(StandardControls, BasicSupportReportsTheRangeAndTheDefault) {
  const ControlCase c = GetParam();
  Bring();
  const ULONG defaultValue = User(c.entry) / c.scale;  // the loaded defaults are the user entries now
  KSPROPERTY property{};
  property.Set = *c.set;
  property.Id = c.id;
  property.Flags = KSPROPERTY_TYPE_BASICSUPPORT;
  // Large enough for the description, both member headers, the stepping record and the default.
  unsigned char buffer[256] = {};
  ULONG returned = 0;
  ASSERT_EQ(rig->StreamDevice().Property(false, &property, sizeof property, buffer, sizeof buffer, &returned),
            STATUS_SUCCESS);
  const auto* description = reinterpret_cast<const KSPROPERTY_DESCRIPTION*>(buffer);
  EXPECT_EQ(description->AccessFlags & (kGet | kSet), kGet | kSet);
  EXPECT_EQ(description->PropTypeSet.Id, ULONG(VT_I4));
  ASSERT_EQ(description->MembersListCount, 2u);
  // The first member list begins immediately after the description, with no padding between them.
  const auto* rangeHeader = reinterpret_cast<const KSPROPERTY_MEMBERSHEADER*>(description + 1);
  EXPECT_EQ(rangeHeader->MembersFlags, ULONG(KSPROPERTY_MEMBER_STEPPEDRANGES));
  const auto* stepping = reinterpret_cast<const KSPROPERTY_STEPPING_LONG*>(rangeHeader + 1);
  EXPECT_EQ(stepping->SteppingDelta, 1u);
  EXPECT_EQ(stepping->Bounds.SignedMinimum, c.minimum);
  EXPECT_EQ(stepping->Bounds.SignedMaximum, c.maximum);
  // The default's list follows the stepping record directly, and its single LONG follows that
  // header.
  const auto* defaultHeader = reinterpret_cast<const KSPROPERTY_MEMBERSHEADER*>(stepping + 1);
  EXPECT_EQ(defaultHeader->MembersFlags, ULONG(KSPROPERTY_MEMBER_VALUES));
  EXPECT_EQ(defaultHeader->Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT, ULONG(KSPROPERTY_MEMBER_FLAG_DEFAULT));
  EXPECT_EQ(*reinterpret_cast<const LONG*>(defaultHeader + 1), LONG(defaultValue));
}

// Names each instance after the row's name, so a failure reads as, for example,
// Items/StandardControls.contrast.
INSTANTIATE_TEST_SUITE_P(Items, StandardControls, ::testing::ValuesIn(kControls),
                         [](const auto& info) { return std::string(info.param.name); });

// Traces the contrast row by hand: 150 × 100 = 15000 lands in entry 3, and 15000 / 100 reads back
// as 150.
TEST_F(PropertiesTest, ContrastOneHundredFiftyStoresFifteenThousand) {
  Bring();
  ASSERT_EQ(Set(kProcAmp, 1, 150), STATUS_SUCCESS);
  EXPECT_EQ(User(3), 15000u);
  LONG value = 0;
  ASSERT_EQ(Get(kProcAmp, 1, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 150);
}

// ---- Refusals ----

TEST_F(PropertiesTest, StreamClassRefusesWhatTheTablesDoNotHold) {
  Bring();
  LONG value = 0;
  EXPECT_EQ(Get(kUnknownSet, 0, &value), STATUS_NOT_FOUND);
  EXPECT_EQ(Get(kProcAmp, 6, &value), STATUS_NOT_FOUND);        // colour enable is not served
  EXPECT_EQ(Get(kUserSettings, 22, &value), STATUS_NOT_FOUND);  // no item 22
  EXPECT_EQ(Get(kUserSettings, 25, &value), STATUS_NOT_FOUND);  // reload defaults is set only
  EXPECT_EQ(Set(kZoomTrack, 13, 1), STATUS_NOT_FOUND);          // largest pan x is get only
}

TEST_F(PropertiesTest, DriverAnswersUnknownSetsAndItemsUnsuccessful) {
  Bring();
  // The request and the output buffer are both ValueRecords, so their sizes match what a
  // single-value item expects.
  ValueRecord property{}, data{};
  ULONG returned = 0;
  property.property.Set = kUnknownSet;
  property.property.Flags = kGet;
  EXPECT_EQ(RawDeviceProperty(SRB_GET_DEVICE_PROPERTY, &property, sizeof property, &data, sizeof data, &returned),
            STATUS_UNSUCCESSFUL);
  EXPECT_EQ(RawDeviceProperty(SRB_SET_DEVICE_PROPERTY, &property, sizeof property, &data, sizeof data, &returned),
            STATUS_UNSUCCESSFUL);
  property.property.Set = kUserSettings;
  property.property.Id = 22;
  EXPECT_EQ(RawDeviceProperty(SRB_GET_DEVICE_PROPERTY, &property, sizeof property, &data, sizeof data, &returned),
            STATUS_UNSUCCESSFUL);
  // A video proc amp item that is not served still answers its flags.
  property.property.Set = kProcAmp;
  property.property.Id = 6;
  EXPECT_EQ(RawDeviceProperty(SRB_GET_DEVICE_PROPERTY, &property, sizeof property, &data, sizeof data, &returned),
            STATUS_UNSUCCESSFUL);
  // Even while failing, the driver reports 40 bytes transferred and writes 2 into both flag words,
  // the same manual flags a served control answers.
  EXPECT_EQ(returned, 40u);
  EXPECT_EQ(data.word1, 2u);
  EXPECT_EQ(data.word2, 2u);
}

TEST_F(PropertiesTest, ShortBuffersAreRefusedWithTheSizeNeeded) {
  Bring();
  ValueRecord property{};
  property.property.Set = kProcAmp;
  property.property.Flags = kGet;
  // Four bytes short of the 40 a single-value answer needs, so both layers must refuse it.
  unsigned char small[36] = {};
  ULONG returned = 0;
  // The stand-in's check and the driver's own, for an SRB the stream class did not check.
  EXPECT_EQ(rig->StreamDevice().Property(false, &property, sizeof property, small, sizeof small, &returned),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(returned, 40u);
  returned = 0;
  EXPECT_EQ(RawDeviceProperty(SRB_GET_DEVICE_PROPERTY, &property, sizeof property, small, sizeof small, &returned),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(returned, 40u);
  // The refusal writes nothing into the short buffer; every byte is still zero.
  for (unsigned char b : small) EXPECT_EQ(b, 0);
  property.property.Set = kUserSettings;
  property.property.Id = 36;  // the frame-file path: 288 bytes
  unsigned char path[100] = {};
  EXPECT_EQ(RawDeviceProperty(SRB_SET_DEVICE_PROPERTY, &property, sizeof property, path, sizeof path, &returned),
            STATUS_BUFFER_TOO_SMALL);
  // The size needed for the path item is the full 288-byte record, the same size the frame-file
  // test asserts for its request.
  EXPECT_EQ(returned, 288u);
}

// ---- Video control ----

TEST_F(PropertiesTest, VideoControlCapsAndMode) {
  Bring();
  auto caps = Request<KSPROPERTY_VIDEOCONTROL_CAPS_S>(kVideoControl, KSPROPERTY_VIDEOCONTROL_CAPS, kGet);
  ULONG returned = 0;
  auto data = caps;
  // 32 bytes is the whole KSPROPERTY_VIDEOCONTROL_CAPS_S: the 24-byte KSPROPERTY, then the stream
  // index and the caps word.
  ASSERT_EQ(rig->StreamDevice().Property(false, &caps, sizeof caps, &data, sizeof data, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 32u);
  EXPECT_EQ(data.VideoControlCaps, 12u);
  auto mode = Request<KSPROPERTY_VIDEOCONTROL_MODE_S>(kVideoControl, KSPROPERTY_VIDEOCONTROL_MODE, kGet);
  auto modeData = mode;
  ASSERT_EQ(rig->StreamDevice().Property(false, &mode, sizeof mode, &modeData, sizeof modeData, &returned),
            STATUS_SUCCESS);
  // The mode answers the same 12 as the caps.
  EXPECT_EQ(modeData.Mode, 12);
  // A set with the trigger bit arms a still of the next frame; other bits do nothing.
  mode.Property.Flags = kSet;
  modeData = mode;
  modeData.Mode = 1;
  ASSERT_EQ(rig->StreamDevice().Property(false, &mode, sizeof mode, &modeData, sizeof modeData, &returned),
            STATUS_SUCCESS);
  // Mode 1 leaves stillTrigger at 0; only the mode with value 4 below sets it.
  EXPECT_EQ(Device()->stillTrigger, 0);
  modeData.Mode = 4;
  ASSERT_EQ(rig->StreamDevice().Property(false, &mode, sizeof mode, &modeData, sizeof modeData, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(Device()->stillTrigger, 1);
}

struct FrameRateCase {
  LONG width, height;
  LONGLONG intervals[7];
};
// Rows 0 to 5 of the table, rows 6 to 12, and row 5 doubled while the sensor clock stays at 24 MHz.
constexpr LONGLONG kSmall[7] = {333333, 400000, 500000, 555555, 666666, 833333, 1666666};
// Intervals are in the 100-nanosecond units of KS frame rates: 333333 is about 30 frames a second
// and 1666666 about 6.
constexpr LONGLONG kLarge[7] = {2500000, 833333, 1000000, 1250000, 1666666, 2000000, 666666};

TEST_F(PropertiesTest, FrameRatesAnswerSizeThenTheRowOfTheWidth) {
  Bring();
  auto query =
      Request<KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S>(kVideoControl, KSPROPERTY_VIDEOCONTROL_FRAME_RATES, kGet);
  ULONG returned = 0;
  // A query with no buffer answers STATUS_BUFFER_OVERFLOW and the 64 bytes it needs: an 8-byte
  // KSMULTIPLE_ITEM plus seven 8-byte intervals.
  EXPECT_EQ(rig->StreamDevice().Property(false, &query, sizeof query, nullptr, 0, &returned), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(returned, 64u);
  unsigned char answer[64] = {};
  // One byte short of 64 is not a size query, so it fails as STATUS_UNSUCCESSFUL rather than
  // overflow.
  EXPECT_EQ(rig->StreamDevice().Property(false, &query, sizeof query, answer, 63, &returned), STATUS_UNSUCCESSFUL);

  // Read from the device rather than forced, so the VGA row's expectation follows whatever clock
  // mode the defaults loaded.
  const ULONG clockMode = Device()->settings.AsicSettings[32];
  struct Case {
    LONG width, height;
    const LONGLONG* row;
    bool doubled;
  } cases[] = {{160, 120, kSmall, false}, {320, 240, kSmall, false}, {640, 480, kSmall, clockMode == 0},
               {800, 600, kLarge, false}, {1280, 1024, kLarge, false}, {999, 999, kSmall, false}};
  for (const Case& c : cases) {
    query.Dimensions.cx = c.width;
    query.Dimensions.cy = c.height;
    ASSERT_EQ(rig->StreamDevice().Property(false, &query, sizeof query, answer, sizeof answer, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, 64u);
    const auto* header = reinterpret_cast<const KSMULTIPLE_ITEM*>(answer);
    // Size counts only the seven intervals, 7 × 8 = 56, not the header, while returned counts
    // both.
    EXPECT_EQ(header->Size, 56u);
    EXPECT_EQ(header->Count, 7u);
    const auto* intervals = reinterpret_cast<const LONGLONG*>(header + 1);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(intervals[i], c.row[i] * (c.doubled ? 2 : 1)) << c.width << " " << i;
  }
}

TEST_F(PropertiesTest, FrameRatesOfVgaDoubleWhileTheClockStaysAt24MHz) {
  Bring();
  // Forcing mode 0 checks the doubling whatever the loaded defaults held.
  Device()->settings.AsicSettings[32] = 0;
  auto query =
      Request<KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S>(kVideoControl, KSPROPERTY_VIDEOCONTROL_FRAME_RATES, kGet);
  query.Dimensions = {640, 480};
  unsigned char answer[64] = {};
  ULONG returned = 0;
  ASSERT_EQ(rig->StreamDevice().Property(false, &query, sizeof query, answer, sizeof answer, &returned),
            STATUS_SUCCESS);
  const auto* intervals = reinterpret_cast<const LONGLONG*>(answer + sizeof(KSMULTIPLE_ITEM));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(intervals[i], kSmall[i] * 2);
}

// The MO4000's own intervals replace rows 1 to 5 (any width without a row of its own counts as
// row 4); rows 6 and up keep the table's; row 5 is still doubled at 24 MHz.
TEST_F(PropertiesTest, FrameRatesOfTheMo4000ReplaceTheRowsUpToVga) {
  Bring("MO4000");
  constexpr LONGLONG kMo4000[7] = {333333, 666666, 833333, 1000000, 1250000, 1666666, 2000000};
  struct Case {
    ULONG clockMode;
    LONG width, height;
    const LONGLONG* row;
    int factor;
  } cases[] = {{2, 160, 120, kMo4000, 1}, {2, 640, 480, kMo4000, 1}, {2, 999, 999, kMo4000, 1},
               {2, 800, 600, kLarge, 1},  {0, 640, 480, kMo4000, 2}, {0, 800, 600, kLarge, 1}};
  auto query =
      Request<KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S>(kVideoControl, KSPROPERTY_VIDEOCONTROL_FRAME_RATES, kGet);
  for (const Case& c : cases) {
    // Written before each query, because the answer reads the clock mode afresh every time.
    Device()->settings.AsicSettings[32] = c.clockMode;
    query.Dimensions = {c.width, c.height};
    unsigned char answer[64] = {};
    ULONG returned = 0;
    ASSERT_EQ(rig->StreamDevice().Property(false, &query, sizeof query, answer, sizeof answer, &returned),
              STATUS_SUCCESS);
    const auto* intervals = reinterpret_cast<const LONGLONG*>(answer + sizeof(KSMULTIPLE_ITEM));
    for (int i = 0; i < 7; ++i)
      EXPECT_EQ(intervals[i], c.row[i] * c.factor) << c.width << " mode " << c.clockMode << " " << i;
  }
}

// ---- Stream properties ----

TEST_F(PropertiesTest, StreamPropertiesReportFramingAndDroppedFrames) {
  Bring();
  OpenSize(320, 240);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  KS_FRAME_INFO info{};
  // Three reads leave frame info whose picture number the dropped-frames answer must match.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Read(&info), STATUS_SUCCESS);
  auto dropped = Request<KSPROPERTY_DROPPEDFRAMES_CURRENT_S>(kDroppedFrames, KSPROPERTY_DROPPEDFRAMES_CURRENT, kGet);
  auto answer = dropped;
  ULONG returned = 0;
  // A true first argument addresses the open stream; every device-property call in this file
  // passes false.
  ASSERT_EQ(rig->StreamDevice().Property(true, &dropped, sizeof dropped, &answer, sizeof answer, &returned),
            STATUS_SUCCESS);
  // The whole KSPROPERTY_DROPPEDFRAMES_CURRENT_S: 24 + 8 + 8 + 4 = 44 bytes, padded to 48.
  EXPECT_EQ(returned, 48u);
  EXPECT_EQ(answer.PictureNumber, info.PictureNumber);
  EXPECT_GE(answer.DropCount, 0);
  EXPECT_LE(answer.DropCount, info.DropCount);
  // Three bytes a pixel: 320 × 240 × 3 = 230400.
  EXPECT_EQ(answer.AverageFrameSize, ULONG(320 * 240 * 3));

  KSPROPERTY framing{};
  framing.Set = kConnection;
  framing.Id = KSPROPERTY_CONNECTION_ALLOCATORFRAMING;
  framing.Flags = kGet;
  KSALLOCATOR_FRAMING frames{};
  ASSERT_EQ(rig->StreamDevice().Property(true, &framing, sizeof framing, &frames, sizeof frames, &returned),
            STATUS_SUCCESS);
  // The six ULONGs of KSALLOCATOR_FRAMING, 24 bytes.
  EXPECT_EQ(returned, 24u);
  EXPECT_EQ(frames.RequirementsFlags, 0x80000003u);
  EXPECT_EQ(frames.PoolType, PagedPool);
  EXPECT_EQ(frames.Frames, 1u);
  EXPECT_EQ(frames.FrameSize, ULONG(320 * 240 * 3));
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  ASSERT_EQ(rig->CloseStream(), STATUS_SUCCESS);
  // Without an open stream the stream properties are refused.
  host::streamclass::Srb srb(rig->StreamDevice(), SRB_GET_STREAM_PROPERTY);
  auto* d = static_cast<STREAM_PROPERTY_DESCRIPTOR*>(srb.Payload(sizeof(STREAM_PROPERTY_DESCRIPTOR)));
  d->Property = &framing;
  d->PropertyInputSize = sizeof framing;
  d->PropertyInfo = &frames;
  d->PropertyOutputSize = sizeof frames;
  srb->CommandData.PropertyInfo = d;
  EXPECT_EQ(rig->Send(srb), STATUS_INVALID_PARAMETER);
}

// ---- Changes reaching the camera ----

// The colour matrix's luma offset (register 0x96, six bits) follows the brightness one for one
// while the offsets stay below their limit.
constexpr uint16_t kLumaOffsetRegister = 0x96;
// Sign-extends the six-bit field: raw 0 to 31 stay as they are, and 32 to 63 become -32 to -1. For
// example, raw 62 gives -2.
int LumaOffset(sim::Camera& camera) {
  const int raw = camera.Bridge().Value(kLumaOffsetRegister) & 0x3F;
  return raw >= 32 ? raw - 64 : raw;
}

TEST_F(PropertiesTest, BrightnessReachesTheBridgeAtTheNextFrame) {
  Bring();
  OpenSize(320, 240);
  // Set before the stream runs, so the first frames start from brightness 4 and before is measured
  // from it.
  ASSERT_EQ(Set(kProcAmp, 0, 4), STATUS_SUCCESS);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Read(), STATUS_SUCCESS);
  const int before = LumaOffset(*camera);
  int writes = 0;
  // The hook only counts writes to the luma register, proving the frames that follow send the new
  // value to the bridge.
  const int hook = camera->Bridge().AddWriteHook(kLumaOffsetRegister, kLumaOffsetRegister,
                                                 [&](uint16_t, uint8_t) { ++writes; });
  ASSERT_EQ(Set(kProcAmp, 0, 14), STATUS_SUCCESS);
  EXPECT_EQ(Device()->settings.AsicSettings[9], 4u);  // deferred: the block waits for the frame
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Read(), STATUS_SUCCESS);
  camera->Bridge().RemoveWriteHook(hook);
  EXPECT_GT(writes, 0);
  // After two frames the deferred block has been applied, and the ASIC entry matches the user
  // value of 14.
  EXPECT_EQ(Device()->settings.AsicSettings[9], 14u);
  // One for one, up to the truncation of the colour conversion.
  EXPECT_NEAR(LumaOffset(*camera) - before, 10, 1);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
}

// Items 24 and 29 apply the user values at once; a brightness that waits for the next frame
// must still reach the bridge then, not be taken as applied already.
TEST_F(PropertiesTest, ImmediateApplyKeepsAWaitingBrightnessForTheNextFrame) {
  // Each item gets a freshly brought-up device, because the fixture is taken down and set up again
  // at the end of every pass.
  for (const ULONG item : {24u, 29u}) {
    SCOPED_TRACE(item);
    Bring();
    OpenSize(320, 240);
    ASSERT_EQ(Set(kProcAmp, 0, 4), STATUS_SUCCESS);
    ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(Read(), STATUS_SUCCESS);
    const int before = LumaOffset(*camera);
    ASSERT_EQ(Set(kProcAmp, 0, 14), STATUS_SUCCESS);
    // Sets the item to its own current value, so only the at-once apply it triggers can affect the
    // waiting brightness.
    ASSERT_EQ(Set(kUserSettings, item, LONG(User(item))), STATUS_SUCCESS);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(Read(), STATUS_SUCCESS);
    EXPECT_NEAR(LumaOffset(*camera) - before, 10, 1);
    EXPECT_EQ(Device()->settings.AsicSettings[9], 14u);
    LONG value = 0;
    ASSERT_EQ(Get(kProcAmp, 0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 14);
    // The same sequence as TearDown followed by SetUp. The last pass's device is then released by
    // the fixture's normal TearDown.
    TakeDown();
    DeviceTest::TearDown();
    SetUp();
  }
}

TEST_F(PropertiesTest, BandwidthChangeRestartsARunningStreamOnly) {
  Bring();
  OpenSize(320, 240);
  ASSERT_EQ(Set(kUserSettings, 9, 0), STATUS_SUCCESS);  // manual bandwidth
  ASSERT_EQ(Set(kUserSettings, 10, 3), STATUS_SUCCESS);
  // Nothing runs: the value waits for the next start.
  EXPECT_EQ(Worker()->streamState, KSSTATE_STOP);
  EXPECT_EQ(Device()->streamingState, 0u);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  // The start takes the manual bandwidth value, 3, as the USB alternate setting.
  EXPECT_EQ(camera->Usb().AlternateSetting(), 3);
  ASSERT_EQ(Read(), STATUS_SUCCESS);
  // Taken while streaming, so the restart below must leave the busy count exactly as it found it.
  const LONG busy = Device()->busyCount;
  ASSERT_EQ(Set(kUserSettings, 10, 5), STATUS_SUCCESS);
  EXPECT_EQ(camera->Usb().AlternateSetting(), 5);
  EXPECT_EQ(Worker()->streamState, KSSTATE_RUN);
  // The restart resets the worker's start time to 0 while leaving it running.
  EXPECT_EQ(Worker()->streamStartTime, 0);
  EXPECT_EQ(Device()->busyCount, busy);
  LONG value = 0;
  ASSERT_EQ(Get(kUserSettings, 10, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 5);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Read(), STATUS_SUCCESS);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(PropertiesTest, RestartThatCannotStartLeavesTheStreamStopped) {
  Bring();
  OpenSize(320, 240);
  ASSERT_EQ(Set(kUserSettings, 9, 0), STATUS_SUCCESS);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(Read(), STATUS_SUCCESS);
  // A format the pipeline has no size for: the new start fails.
  Worker()->streamFormat[0]->bmiHeader.biWidth = 333;
  EXPECT_FALSE(NT_SUCCESS(Set(kUserSettings, 10, 2)));
  EXPECT_EQ(Worker()->streamState, KSSTATE_STOP);
}

// ---- User-settings and zoom items ----

TEST_F(PropertiesTest, FormatWidthBeforeAnyFormatIsTheDefault) {
  Bring();
  LONG value = 0;
  // With no format opened yet, items 37 and 38 answer 320 and 240.
  ASSERT_EQ(Get(kUserSettings, 37, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 320);
  ASSERT_EQ(Get(kUserSettings, 38, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 240);
}

// An effect code is one byte: 254 (the frame file) and 255 (the demonstration cycle) are taken,
// 256 and above are refused and leave the effect as it was. On a kind-5 bridge the item
// answers success and changes nothing.
TEST_F(PropertiesTest, EffectAboveOneByteIsRefused) {
  const struct {
    LONG value;
    bool taken;
  } cases[] = {{20, true}, {0, true}, {254, true}, {255, true}, {256, false}, {-1, false}, {0x7FFFFFFF, false}};
  Bring();
  // Tracks the entry the device should hold, advancing only on a taken value.
  ULONG held = User(35);
  for (const auto& c : cases) {
    EXPECT_EQ(Set(kUserSettings, 35, c.value), c.taken ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER) << c.value;
    if (c.taken) held = ULONG(c.value);
    EXPECT_EQ(User(35), held) << c.value;
  }
  TakeDown();
  DeviceTest::TearDown();
  SetUp();
  // Brought up again on a kind-5 bridge with another sensor to check the item's no-op answer
  // there.
  Bring("OV7660", 5);
  held = User(35);
  EXPECT_EQ(Set(kUserSettings, 35, 255), STATUS_SUCCESS);
  EXPECT_EQ(User(35), held);
}

// The defect list of the camera's EEPROM: the pixels (101, 57), (320, 240), (517, 401), each as
// a 16-bit column then a 16-bit row. Exported at the first start only when "DumpEEPROM" is set.
TEST_F(PropertiesTest, DefectListIsTheEepromsWhenItsDumpIsAsked) {
  for (const ULONG dump : {0u, 1u}) {
    SCOPED_TRACE(dump);
    // The lambda writes DumpEEPROM under the sensor's DefaultSettings key for this bring-up only;
    // the other pass sees the other value.
    BringUp("HV7131R", 4, &descriptor, [dump] {
      HostRegistry::SetDword(std::string(devicetest::kClassKey) + "\\DefaultSettings\\HV7131R", "DumpEEPROM", dump);
    });
    OpenSize(320, 240);
    ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
    // One frame, so the first start, and with it any dump, has happened before the list is read.
    ASSERT_EQ(Read(), STATUS_SUCCESS);
    struct {
      KSPROPERTY property;
      ULONG length;
      UCHAR pixels[516];
    } request{}, data{};
    // 24-byte KSPROPERTY, 4-byte length and 516 bytes of pixels make 544.
    static_assert(sizeof(request) == 544, "defect-list record");
    request.property.Set = kUserSettings;
    request.property.Id = 34;
    request.property.Flags = kGet;
    ULONG returned = 0;
    ASSERT_EQ(rig->StreamDevice().Property(false, &request, sizeof request, &data, sizeof data, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, 544u);
    const std::vector<UCHAR> expected = {0x65, 0, 0x39, 0, 0x40, 0x01, 0xF0, 0, 0x05, 0x02, 0x91, 0x01};
    // Three pixels of four bytes each make 12 when dumped; without the dump the length is 0.
    EXPECT_EQ(data.length, dump ? expected.size() : 0u);
    if (dump) EXPECT_EQ(std::vector<UCHAR>(data.pixels, data.pixels + expected.size()), expected);
    TakeDown();
    DeviceTest::TearDown();
    SetUp();
  }
}

TEST_F(PropertiesTest, FrameFileOnlyFromAPlainPath) {
  Bring();
  struct {
    KSPROPERTY property;
    char path[264];
  } request{}, data{};
  // 24-byte KSPROPERTY plus a 264-character path make the 288 bytes the short-buffer test expects.
  static_assert(sizeof(request) == 288, "frame-file record");
  request.property.Set = kUserSettings;
  request.property.Id = 36;
  request.property.Flags = kSet;
  ULONG returned = 0;
  const ULONG effect = User(35);
  // Paths in the device namespace, with a parent step, in UNC form, or naming a reserved device
  // are each refused. The effect entry stays as it was.
  for (const char* refused : {"\\Device\\Harddisk0\\x.bmp", "C:\\frames\\..\\secret.bmp", "\\\\server\\share\\f.bmp",
                              "C:\\CON"}) {
    data = request;
    std::strcpy(data.path, refused);
    EXPECT_EQ(rig->StreamDevice().Property(false, &request, sizeof request, &data, sizeof data, &returned),
              STATUS_UNSUCCESSFUL)
        << refused;
    EXPECT_EQ(User(35), effect) << refused;
  }
  // A plain path whose file does not load still chooses the user frame.
  data = request;
  std::strcpy(data.path, "C:\\frames\\missing.bmp");
  EXPECT_EQ(rig->StreamDevice().Property(false, &request, sizeof request, &data, sizeof data, &returned),
            STATUS_UNSUCCESSFUL);
  // Although the load fails, entry 35 becomes 254, the frame-file effect.
  EXPECT_EQ(User(35), 254u);
  request.property.Flags = kGet;
  data = request;
  ASSERT_EQ(rig->StreamDevice().Property(false, &request, sizeof request, &data, sizeof data, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 288u);
  // The get answers the path as it was stored, even though that file did not load.
  EXPECT_STREQ(data.path, "C:\\frames\\missing.bmp");
}

TEST_F(PropertiesTest, ZoomSetOnKindFiveFailsButMarksTheUserMove) {
  Bring("OV7660", 5);
  ASSERT_EQ(Device()->bridgeKind, 5u);
  // On kind 5 the zoom set fails, yet it still marks face-track mode 1, leaves zoomBusy clear, and
  // item 11 reads back 1.
  EXPECT_EQ(Set(kZoomTrack, 8, 2), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Device()->faceTrackMode, 1u);
  EXPECT_EQ(Device()->zoomBusy, 0);
  LONG value = 0;
  ASSERT_EQ(Get(kZoomTrack, 11, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 1);
}

TEST_F(PropertiesTest, ZoomFactorReadsBackAndPanStaysWithinItsLimit) {
  Bring();
  OpenSize(320, 240);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(Read(), STATUS_SUCCESS);
  LONG largest = 0;
  // Item 9 answers the largest zoom factor. The test needs it positive before zooming to it.
  ASSERT_EQ(Get(kZoomTrack, 9, &largest), STATUS_SUCCESS);
  ASSERT_GT(largest, 0);
  ASSERT_EQ(Set(kZoomTrack, 8, largest), STATUS_SUCCESS);
  LONG value = 0;
  ASSERT_EQ(Get(kZoomTrack, 8, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, largest);
  EXPECT_EQ(Device()->faceTrackMode, 1u);
  LONG maxPanX = 0;
  ASSERT_EQ(Get(kZoomTrack, 13, &maxPanX), STATUS_SUCCESS);
  // Two hundred steps of two samples would ask for 400. Pan x must stop within 0 and item 13's
  // limit.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Set(kZoomTrack, 5, largest), STATUS_SUCCESS);  // pan right
  ASSERT_EQ(Get(kZoomTrack, 14, &value), STATUS_SUCCESS);
  EXPECT_LE(value, maxPanX);
  EXPECT_GE(value, 0);
  ASSERT_EQ(Read(), STATUS_SUCCESS);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
}

// Each pan item steps the window two samples its way: left and up lower pan x and pan y, right
// and down raise them.
TEST_F(PropertiesTest, PanItemsStepTheirDirection) {
  const struct {
    ULONG item;
    const char* direction;
    LONG dx, dy;
  } steps[] = {{1, "left", -2, 0}, {3, "up", 0, -2}, {5, "right", 2, 0}, {7, "down", 0, 2}};
  Bring();
  OpenSize(320, 240);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(Read(), STATUS_SUCCESS);
  LONG zoom = 0, maxPanX = 0, maxPanY = 0;
  ASSERT_EQ(Get(kZoomTrack, 9, &zoom), STATUS_SUCCESS);
  // Zooming in fully gives the window room to pan. The asserts below need at least one step of two
  // samples each way.
  ASSERT_EQ(Set(kZoomTrack, 8, zoom), STATUS_SUCCESS);
  ASSERT_EQ(Get(kZoomTrack, 13, &maxPanX), STATUS_SUCCESS);
  ASSERT_EQ(Get(kZoomTrack, 15, &maxPanY), STATUS_SUCCESS);
  ASSERT_GE(maxPanX, 2);
  ASSERT_GE(maxPanY, 2);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.direction);
    // Items 14 and 16 reset pan x and pan y to 0 before every step, so each result is a single
    // step from the origin.
    ASSERT_EQ(Set(kZoomTrack, 14, 0), STATUS_SUCCESS);
    ASSERT_EQ(Set(kZoomTrack, 16, 0), STATUS_SUCCESS);
    // The value sent with a pan item is the current zoom, and the zoom must stay unchanged
    // afterwards.
    ASSERT_EQ(Set(kZoomTrack, step.item, zoom), STATUS_SUCCESS);
    LONG x = 0, y = 0;
    ASSERT_EQ(Get(kZoomTrack, 14, &x), STATUS_SUCCESS);
    ASSERT_EQ(Get(kZoomTrack, 16, &y), STATUS_SUCCESS);
    EXPECT_EQ(x, step.dx);
    EXPECT_EQ(y, step.dy);
    EXPECT_EQ(Device()->zoomFactor, zoom);
  }
  ASSERT_EQ(Read(), STATUS_SUCCESS);
}

}  // namespace

namespace {

// ---- Motor command ----

TEST_F(PropertiesTest, MotorCommandIsSentBitSeriallyWithTheClockChangingOnEveryBit) {
  Bring();
  AdapterContext* adapter = rig->Adapter();
  // SCL on GPIO 0 and SDA on GPIO 1 match decode's use of bit 0 as the clock and bit 1 as the
  // data.
  adapter->MotorCtrlEnable = 1;
  adapter->MotorCtrlSCLGPIO = 0;
  adapter->MotorCtrlSDAGPIO = 1;
  std::vector<uint8_t> writes;
  // Records every byte written to bridge register 0x02, so decode sees the lines' states in write
  // order.
  const int hook = camera->Bridge().AddWriteHook(0x02, 0x02, [&](uint16_t, uint8_t v) { writes.push_back(v); });
  auto send = [&](UCHAR c0, UCHAR c1, UCHAR c2) {
    auto motor = Request<MotorRecord>(kMotorControl, 0, kSet);
    motor.command = c0, motor.subCommand = c1, motor.argument = c2;
    auto data = motor;
    ULONG returned = 0;
    return rig->StreamDevice().Property(false, &motor, sizeof motor, &data, sizeof data, &returned);
  };
  // The word as a receiver samples it: SDA at every change of SCL, both lines driven.
  auto decode = [&](int* bits) {
    int word = 0, previousScl = -1;
    *bits = 0;
    for (uint8_t v : writes) {
      EXPECT_EQ(v & 0x10, 0x10);  // SCL output enabled on every write
      const int scl = v & 1;
      // Shifts SDA in at every SCL edge, rising or falling. This is why the clock must change on
      // every bit.
      if (previousScl >= 0 && scl != previousScl) word = word << 1 | ((v >> 1) & 1), ++*bits;
      previousScl = scl;
    }
    EXPECT_EQ(previousScl, 0);  // the clock ends low
    return word;
  };
  ASSERT_EQ(send(9, 8, 0), STATUS_SUCCESS);
  int bits = 0;
  // Command 9 and sub-command 8 go out as two four-bit fields above an 8-bit argument of 0: 16
  // bits, 0x9800.
  EXPECT_EQ(decode(&bits), 0x9800);
  EXPECT_EQ(bits, 16);
  writes.clear();
  ASSERT_EQ(send(5, 0, 0), STATUS_SUCCESS);
  // Command 5 sends its four bits alone, without the sub-command and argument fields.
  EXPECT_EQ(decode(&bits), 5);
  EXPECT_EQ(bits, 4);
  writes.clear();
  // The pair 9 and 9 is refused before any line moves: no writes are recorded.
  EXPECT_EQ(send(9, 9, 0), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(writes.empty());
  adapter->MotorCtrlEnable = 0;
  // With the motor disabled in the adapter, even the accepted command 5 is refused and writes
  // nothing.
  EXPECT_EQ(send(5, 0, 0), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(writes.empty());
  camera->Bridge().RemoveWriteHook(hook);
}

}  // namespace

namespace {

// ---- Register access ----

TEST_F(PropertiesTest, RegisterAccessReadsAndWritesBridgeRegisters) {
  Bring();
  ULONG returned = 0;
  auto run = [&](ULONG id, ULONG flags, ULONG address, ULONG value, RegisterRecord* answer = nullptr) {
    // The bridge register form passes 1 and group 0 in the last two slots; the tuning test below
    // passes 0 and a group.
    return proptest::RegisterRequest(*rig, id, flags, address, value, 1, 0, answer, &returned);
  };
  ASSERT_EQ(run(1, kSet, 0x21, 0x5A), STATUS_SUCCESS);  // write bridge register 0x21
  EXPECT_EQ(camera->Bridge().Value(0x21), 0x5A);
  // Id 0 with set reads the register into the driver's last value; the get below answers that
  // value.
  ASSERT_EQ(run(0, kSet, 0x21, 0), STATUS_SUCCESS);     // read it into the last value
  RegisterRecord answer{};
  // The junk address and value in the get are ignored. The answer carries the stored 0x5A with
  // address and device zeroed, 40 bytes in all.
  ASSERT_EQ(run(0, kGet, 0x99, 0x99, &answer), STATUS_SUCCESS);
  EXPECT_EQ(answer.value, 0x5Au);
  EXPECT_EQ(answer.address, 0u);
  EXPECT_EQ(answer.device, 0u);
  EXPECT_EQ(returned, 40u);
  // Id 1 only writes and id 6 is not an operation, so both fail.
  EXPECT_EQ(run(1, kGet, 0, 0), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(run(6, kSet, 0, 0), STATUS_UNSUCCESSFUL);
}

// Items 4 and 5 reach the tuning values of camera control once a stream has created it: the
// auto-exposure target (group 0, item 4) written as 128 x 10000 reads back the same.
TEST_F(PropertiesTest, RegisterAccessReadsAndWritesTuningValues) {
  Bring();
  OpenSize(320, 240);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  ULONG returned = 0;
  auto run = [&](ULONG id, ULONG flags, ULONG item, ULONG group, ULONG value, RegisterRecord* answer = nullptr) {
    return proptest::RegisterRequest(*rig, id, flags, item, value, 0, group, answer, &returned);
  };
  // Tuning values travel scaled by 10000: 1280000 sets the exposure target to 128.0.
  ASSERT_EQ(run(5, kSet, 4, 0, 128 * 10000), STATUS_SUCCESS);
  EXPECT_DOUBLE_EQ(Device()->imageController->Exposure().target, 128.0);
  // As with registers, id 4 with set loads the value and the following get answers it.
  ASSERT_EQ(run(4, kSet, 4, 0, 0), STATUS_SUCCESS);
  RegisterRecord answer{};
  ASSERT_EQ(run(4, kGet, 0, 0, 0, &answer), STATUS_SUCCESS);
  EXPECT_EQ(answer.value, 128u * 10000);
  // An item number wider than a byte does not turn the write into a read of another group.
  ASSERT_EQ(run(5, kSet, 4 + 0x1000000, 0, 100 * 10000), STATUS_SUCCESS);
  EXPECT_DOUBLE_EQ(Device()->imageController->Exposure().target, 100.0);
  // Id 5 only writes, so a get with it fails.
  EXPECT_EQ(run(5, kGet, 0, 0, 0), STATUS_UNSUCCESSFUL);
}

}  // namespace

namespace {

TEST_F(PropertiesTest, UserSettingsGetKeepsAChangeThatWaitsForTheNextFrame) {
  Bring();
  OpenSize(320, 240);
  ASSERT_EQ(Set(kProcAmp, 0, 21), STATUS_SUCCESS);
  LONG value = 0;
  // User-settings item 2 answers the brightness just set, 21, before any frame has run.
  ASSERT_EQ(Get(kUserSettings, 2, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 21);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Read(), STATUS_SUCCESS);
  // Only after frames flow does the ASIC entry take the waiting value of 21.
  EXPECT_EQ(Device()->settings.AsicSettings[9], 21u);
}

}  // namespace
