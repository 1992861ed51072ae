// The request worker: FIFO order, held reads, cancel, back-off, dispatch, stop and drain.
#include <thread>
#include <vector>

#include "tests/core/worker_fixture.h"

namespace orbcam::test {
namespace {

using host::streamclass::CompletionLog;
using host::streamclass::ClearCompletionLog;

// One millisecond in 100 ns units, the unit of host::kernel::Now and of the wait time-outs.
constexpr LONGLONG kMs = 10000;

class WorkerTest : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    // Each test starts with a live worker and an empty completion log, so CompletionIndex
    // positions count only the test's own SRBs.
    Initialize();
    ClearCompletionLog();
  }
  std::unique_ptr<Srb> Read() {
    auto read = std::make_unique<Srb>(device(), SRB_READ_DATA);
    read->SetReadBuffers(1, 4096);
    // A nonzero DataUsed lets the cancel tests show that the driver writes 0 rather than leaving
    // the caller's value.
    read->Header(0)->DataUsed = 4096;  // a stale value the driver must not report
    return read;
  }
  // Index of the SRB in the completion log, -1 when absent.
  static int CompletionIndex(Srb& srb) {
    // The log is copied once and searched for the first entry whose SRB pointer matches.
    const auto log = CompletionLog();
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].srb == srb.get()) return static_cast<int>(i);
    }
    return -1;
  }
};

TEST_F(WorkerTest, WorkerThreadRunsAtPriority16) {
  const auto threads = host::kernel::SystemThreads();
  ASSERT_FALSE(threads.empty());
  // The worker's thread is the most recently created system thread; its start routine is
  // WorkerThreadStart.
  EXPECT_EQ(threads.back().start, WorkerThreadStart);
  EXPECT_EQ(threads.back().priority, 16);
}

TEST_F(WorkerTest, PausedStreamHoldsReadsInOrderAndServesOthersFirst) {
  // With the stream paused, reads stay queued while the SRBs sent after them are completed.
  SetStreamState(KSSTATE_PAUSE);
  auto read1 = Read();
  auto read2 = Read();
  Srb instance(device(), SRB_OPEN_DEVICE_INSTANCE);
  Srb flush(device(), SRB_BEGIN_FLUSH);
  device().Send(*read1);
  device().Send(*read2);
  device().Send(instance);
  device().Send(flush);
  // The instance and flush SRBs finish even though two reads were queued ahead of them.
  ASSERT_TRUE(instance.WaitCompleted());
  ASSERT_TRUE(flush.WaitCompleted());
  EXPECT_EQ(flush.CompletedStatus(), STATUS_SUCCESS);
  EXPECT_TRUE(flush.CompletedAsStream());
  EXPECT_FALSE(read1->Completed());
  EXPECT_FALSE(read2->Completed());
  EXPECT_EQ(worker()->queuedCount, 2);
  // Queued SRBs are out of reach of the stream class's time-out.
  EXPECT_EQ((*read1)->TimeoutCounter, 0u);
  // Twenty time-out ticks leave the held read pending, because its TimeoutCounter is 0 while it
  // waits in the queue.
  for (int i = 0; i < 20; ++i) device().TickTimeouts();
  EXPECT_EQ((*read1)->Status, STATUS_PENDING);

  // The state is changed directly, with no SRB to wake the worker, so the reads go through at the
  // worker's next recheck.
  worker()->streamState = KSSTATE_RUN;
  ASSERT_TRUE(read2->WaitCompleted());
  ASSERT_TRUE(read1->Completed());
  // The held reads complete in arrival order and only after the flush, which completed while they
  // were held.
  EXPECT_LT(CompletionIndex(*read1), CompletionIndex(*read2));
  EXPECT_GT(CompletionIndex(*read1), CompletionIndex(flush));
  EXPECT_TRUE(read1->CompletedAsStream());
  // When the read is handed back, its time-out counter is restored from TimeoutOriginal.
  EXPECT_EQ((*read1)->TimeoutCounter, (*read1)->TimeoutOriginal);
  EXPECT_EQ(worker()->queuedCount, 0);
}

TEST_F(WorkerTest, SurpriseRemovalFlagReleasesHeldReads) {
  SetStreamState(KSSTATE_PAUSE);
  auto read = Read();
  device().Send(*read);
  // Setting removed releases the held read as a stream completion, with no state change and no new
  // SRB.
  worker()->removed = 1;
  ASSERT_TRUE(read->WaitCompleted());
  EXPECT_TRUE(read->CompletedAsStream());
}

TEST_F(WorkerTest, HeldReadsAreRecheckedEvery100Ms) {
  SetStreamState(KSSTATE_PAUSE);
  auto read = Read();
  device().Send(*read);
  const LONGLONG start = host::kernel::Now();
  // The read is still held after 350 ms, so the worker keeps waiting in repeated back-offs instead
  // of giving up.
  EXPECT_FALSE(read->WaitCompleted(350 * kMs));  // still held: the back-off repeats
  worker()->streamState = KSSTATE_RUN;
  const LONGLONG changed = host::kernel::Now();
  ASSERT_TRUE(read->WaitCompleted());
  EXPECT_GE(changed - start, 350 * kMs);
  EXPECT_GT(host::kernel::Now(), changed);
  // The read completes no later than 100 ms after the switch to RUN, so rechecks come at most 100
  // ms apart.
  EXPECT_LE(host::kernel::Now() - changed, 100 * kMs);  // picked up at the next recheck
}

TEST_F(WorkerTest, ANewSrbEndsTheBackOffAtOnce) {
  SetStreamState(KSSTATE_PAUSE);
  auto read = Read();
  device().Send(*read);
  // Waiting 150 ms makes sure the worker is already inside a back-off wait.
  EXPECT_FALSE(read->WaitCompleted(150 * kMs));  // the worker now waits out a back-off
  worker()->streamState = KSSTATE_RUN;
  const LONGLONG start = host::kernel::Now();
  Srb instance(device(), SRB_CLOSE_DEVICE_INSTANCE);
  device().Send(instance);
  ASSERT_TRUE(instance.WaitCompleted());
  ASSERT_TRUE(read->Completed());
  // The simulated clock has not moved: the new SRB woke the worker at once, and that same pass
  // served the held read.
  EXPECT_EQ(host::kernel::Now(), start);
}

TEST_F(WorkerTest, CancelledHeldReadCompletesCancelledWithNoData) {
  SetStreamState(KSSTATE_PAUSE);
  auto held = Read();
  auto cancelled = Read();
  // Two reads are held, and only the second is cancelled.
  device().Send(*held);
  device().Send(*cancelled);
  device().Cancel(*cancelled);
  // CancelPacket raises cancelNotice on the adapter before the worker deals with the cancelled
  // SRB.
  EXPECT_EQ(adapter()->cancelNotice, 1);
  ASSERT_TRUE(cancelled->WaitCompleted());
  EXPECT_EQ(cancelled->CompletedStatus(), STATUS_CANCELLED);
  EXPECT_TRUE(cancelled->CompletedAsStream());
  EXPECT_EQ(cancelled->Header(0)->DataUsed, 0u);
  // The cancel picks out its own SRB; the other held read stays queued.
  EXPECT_FALSE(held->Completed());
  // The test clears the notice itself before releasing the remaining read.
  adapter()->cancelNotice = 0;
  worker()->streamState = KSSTATE_RUN;
  ASSERT_TRUE(held->WaitCompleted());
}

// The stream class's time-out handler is CancelPacket too: a timed-out queued SRB ends the
// same way.
TEST_F(WorkerTest, TimedOutHeldReadCompletesCancelled) {
  SetStreamState(KSSTATE_PAUSE);
  auto read = Read();
  device().Send(*read);
  KIRQL old;
  // The handler is called at DISPATCH_LEVEL, the level at which the stream class calls it.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  host::streamclass::Registration()->HwRequestTimeoutHandler(read->get());
  KeLowerIrql(old);
  ASSERT_TRUE(read->WaitCompleted());
  EXPECT_EQ(read->CompletedStatus(), STATUS_CANCELLED);
  EXPECT_EQ(read->Header(0)->DataUsed, 0u);
  adapter()->cancelNotice = 0;
}

// Codes outside the table are answered as device requests.
TEST_F(WorkerTest, UnknownCodesCompleteNotImplementedAsDeviceRequests) {
  // Values spread over several ranges; each one must complete STATUS_NOT_IMPLEMENTED through the
  // device-completion path.
  for (ULONG code : {0x11u, 0x80u, 0xFFu, 0x10Fu, 0x200u, 0xFFFFu}) {
    Srb srb(device(), code);
    SendAndWait(srb);
    EXPECT_EQ(srb.CompletedStatus(), STATUS_NOT_IMPLEMENTED) << std::hex << code;
    EXPECT_FALSE(srb.CompletedAsStream()) << std::hex << code;
  }
}

// The handlers defined with the worker, and that every code in the table completes with
// the notification kind of its range.
TEST_F(WorkerTest, EveryTableCodeCompletesOnceWithItsKind) {
  struct Case {
    ULONG code;
    NTSTATUS status;  // expected, or STATUS_PENDING for "whatever the handler says"
  };
  const Case cases[] = {
      {SRB_WRITE_DATA, STATUS_SUCCESS},          {SRB_SET_STREAM_PROPERTY, STATUS_SUCCESS},
      {SRB_UNKNOWN_STREAM_COMMAND, STATUS_SUCCESS}, {SRB_SET_STREAM_RATE, STATUS_SUCCESS},
      {SRB_PROPOSE_DATA_FORMAT, STATUS_SUCCESS}, {SRB_PROPOSE_STREAM_RATE, STATUS_SUCCESS},
      {SRB_GET_DATA_FORMAT, STATUS_NOT_IMPLEMENTED}, {SRB_BEGIN_FLUSH, STATUS_SUCCESS},
      {SRB_END_FLUSH, STATUS_SUCCESS},           {SRB_OPEN_DEVICE_INSTANCE, STATUS_SUCCESS},
      {SRB_CLOSE_DEVICE_INSTANCE, STATUS_SUCCESS}, {SRB_UNKNOWN_DEVICE_COMMAND, STATUS_NOT_IMPLEMENTED},
      {SRB_PAGING_OUT_DRIVER, STATUS_SUCCESS},   {SRB_READ_DATA, STATUS_PENDING},
      {SRB_GET_STREAM_STATE, STATUS_PENDING},    {SRB_SET_STREAM_STATE, STATUS_PENDING},
      {SRB_GET_STREAM_PROPERTY, STATUS_PENDING}, {SRB_OPEN_MASTER_CLOCK, STATUS_PENDING},
      {SRB_INDICATE_MASTER_CLOCK, STATUS_PENDING}, {SRB_CLOSE_MASTER_CLOCK, STATUS_PENDING},
      {SRB_SET_DATA_FORMAT, STATUS_PENDING},     {SRB_GET_STREAM_INFO, STATUS_PENDING},
      {SRB_OPEN_STREAM, STATUS_PENDING},         {SRB_CLOSE_STREAM, STATUS_PENDING},
      {SRB_GET_DEVICE_PROPERTY, STATUS_PENDING}, {SRB_SET_DEVICE_PROPERTY, STATUS_PENDING},
      {SRB_CHANGE_POWER_STATE, STATUS_PENDING},  {SRB_GET_DATA_INTERSECTION, STATUS_PENDING},
      {SRB_INITIALIZATION_COMPLETE, STATUS_PENDING}, {SRB_SURPRISE_REMOVAL, STATUS_PENDING},
  };
  // Each code is sent once. The SRB must complete exactly once, with the stream or device
  // notification that IsStreamCommand gives for its code, and where the table fixes a status, with
  // that status.
  for (const Case& c : cases) {
    Srb srb(device(), c.code);
    // Only the read gets a buffer (one of 16 bytes), so the read handler has somewhere to write.
    if (c.code == SRB_READ_DATA) srb.SetReadBuffers(1, 16);
    SendAndWait(srb);
    EXPECT_EQ(srb.Completions(), 1) << std::hex << c.code;
    EXPECT_EQ(srb.CompletedAsStream(), IsStreamCommand(c.code)) << std::hex << c.code;
    if (c.status != STATUS_PENDING) EXPECT_EQ(srb.CompletedStatus(), c.status) << std::hex << c.code;
  }
  // Running the whole table leaves no busy count behind.
  EXPECT_EQ(adapter()->busyCount, 0);
}

TEST_F(WorkerTest, SrbsFromSeveralThreadsAtDispatchAllComplete) {
  std::vector<std::unique_ptr<Srb>> srbs;
  std::vector<Srb*> raw;
  for (int i = 0; i < 24; ++i) {
    // There are 24 SRBs, alternating SRB_OPEN_DEVICE_INSTANCE and SRB_END_FLUSH, and both handlers
    // succeed.
    srbs.push_back(std::make_unique<Srb>(device(), i % 2 == 0 ? SRB_OPEN_DEVICE_INSTANCE : SRB_END_FLUSH));
    raw.push_back(srbs.back().get());
  }
  // The SRBs are sent from several threads at DISPATCH_LEVEL, so the enqueue path sees concurrent
  // callers.
  device().SendConcurrently(raw, DISPATCH_LEVEL);
  for (auto& srb : srbs) {
    ASSERT_TRUE(srb->WaitCompleted());
    EXPECT_EQ(srb->CompletedStatus(), STATUS_SUCCESS);
  }
  EXPECT_EQ(adapter()->busyCount, 0);
}

TEST_F(WorkerTest, NoCurrentSrbMeansUnsuccessfulAndNothingCompleted) {
  // With no SRB in service, the status query and both completion calls return STATUS_UNSUCCESSFUL
  // and complete nothing.
  EXPECT_EQ(worker()->CurrentStatus(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(worker()->CompleteDeviceRequest(STATUS_SUCCESS), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(worker()->CompleteStreamRequest(STATUS_SUCCESS), STATUS_UNSUCCESSFUL);
  // Enqueue refuses null with STATUS_INVALID_PARAMETER.
  EXPECT_EQ(worker()->Enqueue(nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(CompletionLog().empty());
}

TEST_F(WorkerTest, UninitialiseWithHeldReadsCompletesThemCancelled) {
  SetStreamState(KSSTATE_PAUSE);
  auto read1 = Read();
  auto read2 = Read();
  device().Send(*read1);
  device().Send(*read2);
  // Uninitialising with reads held completes each of them cancelled, as a stream request with
  // DataUsed 0.
  Uninitialize();
  for (auto* read : {read1.get(), read2.get()}) {
    ASSERT_TRUE(read->Completed());
    EXPECT_EQ(read->CompletedStatus(), STATUS_CANCELLED);
    EXPECT_TRUE(read->CompletedAsStream());
    EXPECT_EQ(read->Header(0)->DataUsed, 0u);
  }
}

TEST_F(WorkerTest, UninitialiseFreesTheOpenFormatCopyAfterTheWorkerStopped) {
  auto* copy = static_cast<PKS_VIDEOINFOHEADER>(AllocatePool(sizeof(KS_VIDEOINFOHEADER)));
  ASSERT_NE(copy, nullptr);
  // A pool copy placed in streamFormat[0] is freed by uninitialisation together with the worker,
  // so two blocks go.
  worker()->streamFormat[0] = copy;
  const size_t before = host::kernel::GetPoolStats().outstandingBlocks;
  Uninitialize();
  EXPECT_EQ(host::kernel::GetPoolStats().outstandingBlocks, before - 2);  // the copy and the worker
}

TEST_F(WorkerTest, UninitialiseCompletesOnceAndLaterSrbsFindNoWorker) {
  Uninitialize();
  // Once uninitialised, the worker thread has exited.
  ASSERT_TRUE(host::kernel::JoinSystemThreads());
  EXPECT_FALSE(host::kernel::SystemThreads().back().running);
  Srb again(device(), SRB_UNINITIALIZE_DEVICE);
  // With no worker on the adapter, a second SRB_UNINITIALIZE_DEVICE is answered at intake with
  // STATUS_UNSUCCESSFUL.
  device().Send(again);
  ASSERT_TRUE(again.Completed());
  EXPECT_EQ(again.CompletedStatus(), STATUS_UNSUCCESSFUL);
  Srb close(device(), SRB_CLOSE_STREAM);
  device().Send(close);
  // SRB_CLOSE_STREAM gets the no-worker answer, STATUS_SUCCESS.
  EXPECT_EQ(close.CompletedStatus(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace orbcam::test

namespace orbcam::test {
namespace {

// A worker whose thread could not start: the test runs its loop and stop by hand.
class ThreadlessWorkerTest : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    // The first thread creation fails, so the constructor leaves a worker with a failing
    // startStatus and no thread.
    host::kernel::FailNthThreadCreation(1);
    worker_ = new RequestWorker;
    ASSERT_NE(worker_, nullptr);
    ASSERT_FALSE(NT_SUCCESS(worker_->startStatus));
  }
  void TearDown() override {
    // This worker was never attached to the adapter, so the fixture's TearDown finds no worker to
    // uninitialise and the test deletes it here.
    delete worker_;
    AdapterTest::TearDown();
  }
  RequestWorker* worker_ = nullptr;
};

// A cancel that lands on a queued SRB_UNINITIALIZE_DEVICE must not skip the stop request:
// ReceivePacket waits for it and completes the SRB itself.
TEST_F(ThreadlessWorkerTest, CancelledUninitialiseStillStopsTheWorker) {
  HW_STREAM_REQUEST_BLOCK uninit{};
  uninit.Command = SRB_UNINITIALIZE_DEVICE;
  // The extension is set so that CancelPacket can reach the adapter.
  uninit.HwDeviceExtension = adapter();
  ASSERT_EQ(worker_->Enqueue(&uninit), STATUS_SUCCESS);
  // The cancel arrives while the SRB is still in the queue.
  CancelPacket(&uninit);
  // Run exits only after it has seen the stop request, so returning at all shows the cancel did
  // not drop it.
  worker_->Run();  // returns once the stop request has been seen
  EXPECT_EQ(worker_->stopped, 1);
  EXPECT_EQ(uninit.Status, STATUS_CANCELLED);  // not completed by the worker
  adapter()->cancelNotice = 0;
}

TEST_F(ThreadlessWorkerTest, FormatCopyIsFreedOnlyAfterTheWorkerStopped) {
  auto* copy = static_cast<PKS_VIDEOINFOHEADER>(AllocatePool(sizeof(KS_VIDEOINFOHEADER)));
  worker_->streamFormat[0] = copy;
  // The mark is taken one below the current one so that the copy allocated just before counts
  // among the outstanding blocks.
  const uint64_t mark = host::kernel::PoolMark() - 1;
  std::thread waiter([this] { worker_->WaitStopped(); });
  // 50 ms of simulated time pass while the waiter polls, and the copy must survive that time.
  host::kernel::WaitUntil([] { return false; }, 50 * kMs);  // the waiter polls meanwhile
  EXPECT_EQ(worker_->streamFormat[0], copy);
  EXPECT_EQ(host::kernel::OutstandingBlocks(mark).size(), 1u);
  // The copy is freed only once stopped becomes 1.
  InterlockedExchange(&worker_->stopped, 1);
  {
    host::kernel::ClockIdleScope idle;
    waiter.join();
  }
  EXPECT_EQ(worker_->streamFormat[0], nullptr);
  EXPECT_TRUE(host::kernel::OutstandingBlocks(mark).empty());
}

TEST_F(ThreadlessWorkerTest, DefaultFormatIsNotFreed) {
  // When streamFormat[0] points at defaultFormat, a member of the worker, WaitStopped clears the
  // pointer without freeing it.
  worker_->streamFormat[0] = &worker_->defaultFormat;
  InterlockedExchange(&worker_->stopped, 1);
  worker_->WaitStopped();
  EXPECT_EQ(worker_->streamFormat[0], nullptr);
}

}  // namespace
}  // namespace orbcam::test
