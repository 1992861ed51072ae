// Stream information, open, close, data format and data intersection through the SRBs.
#include <cstring>
#include <vector>

#include "core/stream_formats.h"
#include "tests/device/open_format.h"
#include "tests/device/device_fixture.h"

namespace devicetest {
namespace {

// Fixture whose tests each start with an OV7660 device set up through Start and with the stream
// descriptor that GetStreamInfo filled in, so every test reads the same advertised formats.
class StreamHandlerTest : public DeviceTest {
 protected:
  // The descriptor has to be fetched after Start has brought the device up; later tests index its
  // StreamFormatsArray through Info and Advertised.
  void SetUp() override {
    DeviceTest::SetUp();
    Start("OV7660", 4);
    ASSERT_EQ(rig->GetStreamInfo(&descriptor), STATUS_SUCCESS);
  }
  void TearDown() override {
    // Uninitialize is checked only when the fixture still holds a rig, and it runs before the base
    // teardown.
    if (rig) EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
    DeviceTest::TearDown();
  }
  const HW_STREAM_INFORMATION& Info() const { return descriptor.StreamInfo[0]; }
  // Reinterprets one entry of StreamFormatsArray as a video data range; i must be below
  // NumberOfFormatArrayEntries.
  const KS_DATARANGE_VIDEO& Advertised(ULONG i) const {
    return *reinterpret_cast<const KS_DATARANGE_VIDEO*>(Info().StreamFormatsArray[i]);
  }
  HW_STREAM_DESCRIPTOR descriptor{};
};

TEST_F(StreamHandlerTest, StreamInformationDescribesOneCaptureStream) {
  const HW_STREAM_HEADER& header = descriptor.StreamHeader;
  EXPECT_EQ(header.NumberOfStreams, 1u);
  EXPECT_EQ(header.SizeOfHwStreamInformation, sizeof(HW_STREAM_INFORMATION));
  ASSERT_NE(header.Topology, nullptr);
  EXPECT_EQ(header.Topology->CategoriesCount, 2u);
  EXPECT_EQ(Info().NumberOfPossibleInstances, 1u);
  EXPECT_EQ(Info().DataFlow, KSPIN_DATAFLOW_OUT);
  EXPECT_TRUE(Info().DataAccessible);
  EXPECT_EQ(Info().MediumsCount, 1u);
  EXPECT_EQ(rig->StreamDevice().ConfigInfo()->StreamDescriptorSize, sizeof(HW_STREAM_DESCRIPTOR));
  // The shipped OV7660 defaults enable records 1 to 10 with 640 x 480 as the default.
  const ULONG control = Device()->settings.UserSettings[kUserImageFormatControl];
  ULONG enabled = 0;
  // Bit 8 + n, for n from 0 to 12, enables one format record, so the advertised count is the
  // number of set bits; a control with only bits 8 through 17 set gives 10. The low nine bits
  // (control & 0x1FF) name the default record, which must be advertised first.
  for (ULONG n = 0; n < 13; ++n) enabled += (control >> (8 + n)) & 1;
  EXPECT_EQ(Info().NumberOfFormatArrayEntries, enabled);
  EXPECT_EQ(Advertised(0).VideoInfoHeader.bmiHeader.biWidth, FormatRecord(control & 0x1FF)->VideoInfoHeader.bmiHeader.biWidth);
  for (ULONG i = 0; i < Info().NumberOfFormatArrayEntries; ++i)
    EXPECT_TRUE(IsEqualGUID(Advertised(i).DataRange.SubFormat, kMediaSubtypeRgb24)) << i;
}

TEST_F(StreamHandlerTest, StreamInformationNeedsRoomForTheDescriptor) {
  host::streamclass::Srb srb(rig->StreamDevice(), SRB_GET_STREAM_INFO);
  // The payload is one byte short of a descriptor, so the request is refused rather than written
  // into.
  srb->CommandData.StreamBuffer = static_cast<HW_STREAM_DESCRIPTOR*>(srb.Payload(sizeof(HW_STREAM_DESCRIPTOR) - 1));
  EXPECT_EQ(rig->Send(srb), STATUS_INSUFFICIENT_RESOURCES);
}

// Only one instance may be open (see the second open below), so each format is closed before the
// next one is opened; open sets streamFormat[0] and close clears it.
TEST_F(StreamHandlerTest, OpensWithEveryAdvertisedFormat) {
  PHW_STREAM_OBJECT stream = rig->StreamDevice().Stream();
  for (ULONG i = 0; i < Info().NumberOfFormatArrayEntries; ++i) {
    OpenFormat f = OpenFormatFor(Advertised(i));
    ASSERT_EQ(rig->OpenStream(&f.format), STATUS_SUCCESS) << i;
    ASSERT_NE(Worker()->streamFormat[0], nullptr);
    EXPECT_EQ(Worker()->streamFormat[0]->bmiHeader.biWidth, f.header.bmiHeader.biWidth);
    // Each frame header carries a KS_FRAME_INFO, and data moves by PIO, not DMA.
    EXPECT_EQ(stream->StreamHeaderMediaSpecific, sizeof(KS_FRAME_INFO));
    EXPECT_TRUE(stream->Pio);
    EXPECT_FALSE(stream->Dma);
    EXPECT_EQ(Worker()->openCount, 1);
    EXPECT_EQ(rig->CloseStream(), STATUS_SUCCESS);
    EXPECT_EQ(Worker()->streamFormat[0], nullptr);
  }
}

// Closing with nothing open, opening with an unadvertised record, and opening with a biSize near
// the top of the ULONG range are all refused without raising openCount.
TEST_F(StreamHandlerTest, OpenAndCloseRefuseWhatDoesNotFit) {
  EXPECT_EQ(rig->CloseStream(), STATUS_INVALID_PARAMETER);  // not open
  OpenFormat i420 = OpenFormatFor(*FormatRecord(16));
  EXPECT_EQ(rig->OpenStream(&i420.format), STATUS_INVALID_PARAMETER);
  OpenFormat hostile = OpenFormatFor(Advertised(0));
  hostile.header.bmiHeader.biSize = 0xFFFFFF90;
  EXPECT_EQ(rig->OpenStream(&hostile.format), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Worker()->openCount, 0);
  OpenFormat good = OpenFormatFor(Advertised(0));
  ASSERT_EQ(rig->OpenStream(&good.format), STATUS_SUCCESS);
  EXPECT_EQ(rig->OpenStream(&good.format), STATUS_INVALID_PARAMETER);  // one instance
  EXPECT_EQ(rig->CloseStream(), STATUS_SUCCESS);
}

// SRB_SET_DATA_FORMAT is accepted while no stream is open and answered STATUS_UNSUCCESSFUL while
// one is.
TEST_F(StreamHandlerTest, SetDataFormatOnlyWhileClosed) {
  host::streamclass::Srb idle(rig->StreamDevice(), SRB_SET_DATA_FORMAT);
  EXPECT_EQ(rig->Send(idle), STATUS_SUCCESS);
  OpenFormat good = OpenFormatFor(Advertised(0));
  ASSERT_EQ(rig->OpenStream(&good.format), STATUS_SUCCESS);
  host::streamclass::Srb open(rig->StreamDevice(), SRB_SET_DATA_FORMAT);
  EXPECT_EQ(rig->Send(open), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(rig->CloseStream(), STATUS_SUCCESS);
}

TEST_F(StreamHandlerTest, IntersectionThroughTheRequest) {
  // Needs at least two advertised formats.
  KS_DATARANGE_VIDEO request = Advertised(1);
  ULONG size = 0, written = 0;
  // A buffer only the size of a ULONG gets just the needed size: 152 bytes, a KSDATAFORMAT (64)
  // plus a KS_VIDEOINFOHEADER (88), with 4 bytes written.
  EXPECT_EQ(rig->Intersect(&request.DataRange, &size, sizeof(size), &written), STATUS_SUCCESS);
  EXPECT_EQ(size, 152u);
  EXPECT_EQ(written, 4u);
  std::vector<UCHAR> out(152);
  EXPECT_EQ(rig->Intersect(&request.DataRange, out.data(), 152, &written), STATUS_SUCCESS);
  EXPECT_EQ(written, 152u);
  KS_DATARANGE_VIDEO i420 = *FormatRecord(14);
  // A range that matches no advertised format gives STATUS_NO_MATCH and writes nothing.
  EXPECT_EQ(rig->Intersect(&i420.DataRange, out.data(), 152, &written), STATUS_NO_MATCH);
  EXPECT_EQ(written, 0u);
  request.VideoInfoHeader.bmiHeader.biSize = 0xFFFFFF98;
  EXPECT_EQ(rig->Intersect(&request.DataRange, out.data(), 152, &written), STATUS_INVALID_PARAMETER);
}

TEST_F(DeviceTest, IntersectionIsRefusedBeforeTheDeviceInitialised) {
  Plug("OV7660", 4, 0x1FFF);  // fails to start
  ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
  KS_DATARANGE_VIDEO request = *FormatRecord(3);
  UCHAR out[152];
  ULONG written = 0;
  // Initialize succeeded, yet intersection is answered STATUS_UNSUCCESSFUL because the device did
  // not start.
  EXPECT_EQ(rig->Intersect(&request.DataRange, out, sizeof(out), &written), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace devicetest
