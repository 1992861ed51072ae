// A camera plugged into the driver in a few lines, with a fresh registry and device table.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "apps/capture/camera_rig.h"
#include "core/adapter_context.h"
#include "core/camera_device.h"
#include "core/request_worker.h"
#include "host/kernel/host_kernel.h"
#include "host/registry/device_properties.h"
#include "host/registry/registry_store.h"
#include "sim/camera/camera.h"

namespace devicetest {

constexpr const char* kSoftwareKey = "\\Registry\\MACHINE\\SOFTWARE\\Korvat\\ORBIVUE\\orbcam";
constexpr const char* kClassKey =
    "\\Registry\\MACHINE\\System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";

inline std::string Narrow(const WCHAR* text) { return HostRegistry::Narrow(HostRegistry::FromWide(text)); }

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostRegistry::Reset();
    HostDeviceProperties::Reset();
  }
  void TearDown() override {
    rig.reset();
    camera.reset();
  }

  // Builds the camera and plugs it in (no SRB sent yet).
  void Plug(const char* sensor, int bridgeKind, uint16_t product = 0) {
    const sim::SensorModel* model = sim::FindSensorModel(sensor);
    ASSERT_NE(model, nullptr) << sensor;
    camera = std::make_unique<sim::Camera>(*model, bridgeKind, product);
    rig = std::make_unique<capture::CameraRig>(*camera);
  }
  // Plugs the camera in and initialises it; asserts that the initialisation succeeded.
  void Start(const char* sensor, int bridgeKind, uint16_t product = 0) {
    Plug(sensor, bridgeKind, product);
    ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
    ASSERT_TRUE(Worker()->initialised);
  }
  // Plugs a streaming camera (test pattern) in, initialises it and reads the stream descriptor
  // (which gives the stream class the property tables). `beforeInitialize` runs once the
  // camera's registry defaults are installed.
  void BringUp(const char* sensor, int bridgeKind, HW_STREAM_DESCRIPTOR* descriptor,
               const std::function<void()>& beforeInitialize = nullptr) {
    Plug(sensor, bridgeKind);
    if (beforeInitialize) beforeInitialize();
    camera->EnableVideo();
    camera->Video()->WithStream([](sim::VideoStream& s) { s.SetScene(sim::Scene::TestPattern()); });
    ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
    ASSERT_EQ(rig->InitializationComplete(), STATUS_SUCCESS);
    ASSERT_EQ(rig->GetStreamInfo(descriptor), STATUS_SUCCESS);
  }
  // Stops and closes a stream left running or open, and uninitialises a device brought up.
  void TakeDown() {
    if (!rig || !Device()) return;
    if (Worker()->streamState != KSSTATE_STOP) EXPECT_EQ(rig->SetStreamState(KSSTATE_STOP), STATUS_SUCCESS);
    if (Worker()->openCount != 0) EXPECT_EQ(rig->CloseStream(), STATUS_SUCCESS);
    EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
  }
  RequestWorker* Worker() const { return rig->Adapter()->worker; }
  CameraDevice* Device() const { return rig->Device(); }

  std::unique_ptr<sim::Camera> camera;
  std::unique_ptr<capture::CameraRig> rig;
};

}  // namespace devicetest
