// A registered driver and one adapter, with helpers to bring the worker up and down.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "core/request_worker.h"
#include "host/kernel/host_kernel.h"
#include "host/streamclass/stream_class.h"

namespace orbcam::test {

using host::streamclass::Device;
using host::streamclass::Srb;

class AdapterTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DriverEntry(nullptr, nullptr), STATUS_SUCCESS);
    device_ = std::make_unique<Device>();
  }
  void TearDown() override {
    if (worker() != nullptr) Uninitialize();
    EXPECT_EQ(adapter()->busyCount, 0);
  }

  AdapterContext* adapter() { return static_cast<AdapterContext*>(device_->Extension()); }
  RequestWorker* worker() { return adapter()->worker; }
  Device& device() { return *device_; }

  // Sends the SRB and waits for its completion.
  void SendAndWait(Srb& srb) {
    device_->Send(srb);
    ASSERT_TRUE(srb.WaitCompleted()) << "code 0x" << std::hex << srb->Command;
  }
  void Initialize() {
    Srb init(*device_, SRB_INITIALIZE_DEVICE);
    SendAndWait(init);
    ASSERT_NE(worker(), nullptr);
  }
  void Uninitialize() {
    Srb uninit(*device_, SRB_UNINITIALIZE_DEVICE);
    device_->Send(uninit);
    ASSERT_TRUE(uninit.Completed());  // ReceivePacket returns only once it has completed it
    EXPECT_EQ(uninit.CompletedStatus(), STATUS_SUCCESS);
    EXPECT_EQ(worker(), nullptr);
  }
  // Sets the stream state and lets the worker start a pass with it (the worker decides
  // about held reads at the start of each pass).
  void SetStreamState(KSSTATE state) {
    worker()->streamState = state;
    Srb noop(*device_, SRB_OPEN_DEVICE_INSTANCE);
    SendAndWait(noop);
  }

 private:
  std::unique_ptr<Device> device_;
};

}  // namespace orbcam::test
