// The stream's failure paths: the camera pulled out while streaming, transfer errors and
// stalls on the video pipe, and a stop while reads wait. Every read completes exactly once,
// and the test support checks that no pool block, thread or SRB is left behind.
#include <memory>

#include "sim/usb/descriptors.h"
#include "tests/streaming/streaming_fixture.h"

namespace {

using streamingtest::StreamingTest;

class StreamFailureTest : public StreamingTest {
 protected:
  void OpenAndRun() {
    Open("HV7131R", 640, 480);
    ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  }
  // Reads until one delivers a picture of the scene; false after `tries` reads.
  bool DeliversTheScene(int tries) {
    std::vector<uint8_t> picture;
    for (int i = 0; i < tries; ++i) {
      const NTSTATUS status = Read(&picture);
      if (status != STATUS_SUCCESS) {
        ADD_FAILURE() << "read " << i << " status " << std::hex << status;
        return false;
      }
      if (picture.size() == format.header.bmiHeader.biSizeImage && BestPsnr(picture) > 28.0) return true;
    }
    return false;
  }
  // The camera holds its next frame: true once both video reads wait on the pipe and nothing
  // but them and the interrupt read is in flight.
  bool BothVideoReadsWaitForTheNextFrame() {
    sim::SceneVideo* video = camera->Video();
    uint32_t made = 0;
    video->WithStream([&](sim::VideoStream& s) { made = s.FramesMade(); });
    video->AllowFrames(made);
    return host::kernel::WaitUntil([&] {
      size_t queued = 1;
      video->WithStream([&](sim::VideoStream& s) { queued = s.QueuedBytes(); });
      return queued == 0 && rig->Bus().PendingReads(sim::kIsoEndpoint) == 2 && Device()->PendingTransfers() == 3;
    });
  }
  // A read sent without waiting for it.
  std::unique_ptr<host::streamclass::Srb> SendRead() {
    auto srb = std::make_unique<host::streamclass::Srb>(rig->StreamDevice(), SRB_READ_DATA);
    (*srb)->StreamObject = rig->StreamDevice().Stream();
    srb->SetReadBuffers(1, format.header.bmiHeader.biSizeImage);
    rig->StreamDevice().Send(*srb);
    return srb;
  }
};

TEST_F(StreamFailureTest, UnplugWhileStreamingCompletesEveryRequest) {
  OpenAndRun();
  ASSERT_TRUE(DeliversTheScene(4));
  camera->Usb().Unplug();
  std::vector<uint8_t> picture;
  for (int i = 0; i < 3; ++i) EXPECT_NE(Read(&picture), STATUS_IO_TIMEOUT) << "read " << i << " never completed";
  EXPECT_NE(rig->SurpriseRemoval(), STATUS_IO_TIMEOUT);
  EXPECT_EQ(Read(&picture), STATUS_UNSUCCESSFUL) << "a removed camera delivers nothing";
  EXPECT_NE(rig->SetStreamState(KSSTATE_STOP), STATUS_IO_TIMEOUT);
  EXPECT_NE(rig->CloseStream(), STATUS_IO_TIMEOUT);
  EXPECT_NE(rig->Uninitialize(), STATUS_IO_TIMEOUT);
  EXPECT_EQ(rig->Device(), nullptr);
}

struct PipeFault {
  const char* name;
  int count;
  USBD_STATUS status;
};

class VideoPipeFaults : public StreamFailureTest, public ::testing::WithParamInterface<PipeFault> {};

// The transfers are restarted after the errors and the pictures come back.
TEST_P(VideoPipeFaults, StreamRecovers) {
  const PipeFault f = GetParam();
  OpenAndRun();
  ASSERT_TRUE(DeliversTheScene(4));
  camera->Usb().FailReads(sim::kIsoEndpoint, f.count, f.status);
  EXPECT_TRUE(DeliversTheScene(30)) << f.name;
}

INSTANTIATE_TEST_SUITE_P(Faults, VideoPipeFaults,
                         ::testing::Values(PipeFault{"error", 3, USBD_STATUS_CRC}, PipeFault{"stall", 1, USBD_STATUS_STALL_PID},
                                           PipeFault{"errors", 8, USBD_STATUS_DEV_NOT_RESPONDING}),
                         [](const ::testing::TestParamInfo<PipeFault>& p) { return std::string(p.param.name); });

// A completion routine that found the stream running resubmits its read behind the stop's
// abort: the stop still ends every transfer, and the stream runs again afterwards.
TEST_F(StreamFailureTest, StopDrainsAReadResubmittedAfterItsAbort) {
  OpenAndRun();
  ASSERT_TRUE(DeliversTheScene(4));
  rig->Bus().SubmitNextReadAfterAbort(sim::kIsoEndpoint);
  ASSERT_TRUE(host::kernel::WaitUntil([&] { return rig->Bus().ReadsAfterAbort() == 1; }));
  EXPECT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(rig->Bus().ReadsAfterAbort(), 0u);
  EXPECT_EQ(rig->Bus().PendingReads(sim::kIsoEndpoint), 0u);
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_TRUE(DeliversTheScene(8));
}

// The camera holds its next frame, so both video reads wait on the pipe and nothing else is
// in flight but the interrupt read. Once the stop has aborted that one, the two video reads are
// what is pending: it aborts the video pipe at once, and its drain finds nothing left, so no
// 50 ms drain step passes.
TEST_F(StreamFailureTest, StopAbortsBothVideoReadsWithoutADrainStep) {
  OpenAndRun();
  ASSERT_TRUE(DeliversTheScene(2));
  ASSERT_TRUE(BothVideoReadsWaitForTheNextFrame());
  const LONGLONG before = host::kernel::Now();
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_LT(host::kernel::Now() - before, 50 * 10000) << "the stop waited a drain step";
}

// The camera answers a start's first video read at once, inside its submission (the bus idle
// since the stop): the read is resubmitted like every other, so the stream runs on both reads.
TEST_F(StreamFailureTest, StartKeepsAReadCompletedInsideItsSubmission) {
  OpenAndRun();
  ASSERT_TRUE(DeliversTheScene(2));
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  host::kernel::WaitUntil([] { return false; }, 100 * 10000);  // the bus goes idle
  ASSERT_EQ(rig->SetStreamState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_TRUE(DeliversTheScene(2));
  EXPECT_TRUE(BothVideoReadsWaitForTheNextFrame()) << Device()->liveVideoTransfers << " video read(s) left";
}

// Reads wait while the stream is paused; the stop completes them, each once.
TEST_F(StreamFailureTest, StopCompletesQueuedReads) {
  OpenAndRun();
  ASSERT_TRUE(DeliversTheScene(4));
  ASSERT_EQ(rig->SetStreamState(KSSTATE_PAUSE), STATUS_SUCCESS);
  std::vector<std::unique_ptr<host::streamclass::Srb>> reads;
  for (int i = 0; i < 3; ++i) reads.push_back(SendRead());
  host::kernel::WaitUntil([] { return false; }, 1000000);  // 100 ms
  for (auto& r : reads) EXPECT_FALSE(r->Completed()) << "a paused stream holds its reads";
  ASSERT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
  for (auto& r : reads) {
    ASSERT_TRUE(r->WaitCompleted());
    EXPECT_EQ(r->Completions(), 1);
    EXPECT_EQ(r->Header(0)->DataUsed, 0u);
  }
}

}  // namespace
