#include "apps/capture/camera_rig.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "core/adapter_context.h"
#include "core/request_worker.h"
#include "core/settings.h"
#include "host/registry/device_properties.h"
#include "host/registry/registry_store.h"

namespace capture {

namespace {

// The driver key that the shipped file is written for; InstallRegistryDefaults replaces each
// occurrence of it with the camera's own key.
constexpr const char* kShippedDriverKey = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
// The section header used to find the software key in the file text; kSoftwareKey names the same
// key as a registry path, for asking whether it already exists.
constexpr const char* kSoftwareSection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvat\\ORBIVUE\\orbcam]";
constexpr const char* kSoftwareKey = "\\Registry\\MACHINE\\SOFTWARE\\Korvat\\ORBIVUE\\orbcam";

// DriverEntry runs only when no registration exists yet, so constructing several rigs in one
// process registers the driver once.
void RegisterDriverOnce() {
  if (!host::streamclass::Registration()) DriverEntry(nullptr, nullptr);
}

}  // namespace

// Works on the whole file as text: it rewrites the driver key, optionally drops one section, then
// imports the result in one call.
bool InstallRegistryDefaults(const std::string& driverKeyName) {
  std::ifstream file(std::string(ORBCAM_DATA_DIR) + "/registry/orbcam.reg", std::ios::binary);
  if (!file) return false;
  std::stringstream text;
  text << file.rdbuf();
  std::string reg = text.str();
  // The file describes the first device node; other nodes get the same defaults.
  const std::string from = kShippedDriverKey;
  // The next search starts after the inserted name. This means a driverKeyName that itself
  // contains the shipped key is not found again and cannot loop forever.
  for (size_t at = reg.find(from); at != std::string::npos; at = reg.find(from, at + driverKeyName.size()))
    reg.replace(at, from.size(), driverKeyName);
  // The software key is the product's, shared by every camera: a second installation keeps it.
  const size_t software = reg.find(kSoftwareSection);
  // The section is dropped only when the file has it and the live registry already holds the key,
  // so existing software values are not overwritten.
  if (software != std::string::npos && HostRegistry::KeyExists(kSoftwareKey)) {
    // The erase runs from the section header to just past the newline before the next section
    // header. When no other section follows, it runs to the end of the text.
    const size_t next = reg.find("\n[", software);
    reg.erase(software, next == std::string::npos ? std::string::npos : next + 1 - software);
  }
  return HostRegistry::ImportReg(reg).ok;
}

// The registry defaults are imported before the node is described or the device is created. This
// lets the driver's later reads see them. The import's result is not checked here.
CameraRig::CameraRig(sim::Camera& camera) : camera_(camera) {
  RegisterDriverOnce();
  InstallRegistryDefaults(camera.DriverKeyName());
  bus_ = std::make_unique<host::usb::UsbBusDevice>(camera.Usb());
  PDEVICE_OBJECT node = bus_->DeviceObject();
  HostDeviceProperties::SetHardwareIds(node, camera.HardwareIds());
  HostDeviceProperties::SetDriverKeyName(node, camera.DriverKeyName());
  device_ = std::make_unique<host::streamclass::Device>();
  // URBs go to the USB stack's device object, which also answers the property queries.
  device_->SetDeviceObjects(node);
  device_->ConfigInfo()->RealPhysicalDeviceObject = node;
}

CameraRig::~CameraRig() {
  // The node's properties are removed while bus_ still exists, because its device object is the
  // key. device_, which was bound to that object, is released before bus_.
  if (bus_) HostDeviceProperties::RemoveDevice(bus_->DeviceObject());
  device_.reset();
  bus_.reset();
}

// Checks and writes each name in turn. When an unknown name stops the loop, the names before it
// have already been written. Each value goes to the root key and to every sensor subkey, including
// keys that did not hold that name before.
bool CameraRig::OverrideDefaults(const std::vector<std::pair<std::string, ULONG>>& values, std::string* error) {
  const std::string root = "\\Registry\\MACHINE\\System\\CurrentControlSet\\Control\\Class\\" +
                           camera_.DriverKeyName() + "\\DefaultSettings";
  std::vector<std::string> keys = {root};
  // Only one level of subkeys below DefaultSettings is treated as sensor keys.
  for (const std::string& sensor : HostRegistry::SubkeyNames(root)) keys.push_back(root + "\\" + sensor);
  std::vector<std::string> known;
  for (const std::string& key : keys) {
    for (const std::string& name : HostRegistry::ValueNames(key)) known.push_back(name);
  }
  // A name counts as known if some key holds it or the driver's kNamedDefaults table lists it,
  // even when no key holds it yet.
  for (const NamedSetting& setting : kNamedDefaults) known.push_back(HostRegistry::Narrow(HostRegistry::FromWide(setting.name)));
  const auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  for (const auto& [name, value] : values) {
    bool found = false;
    for (const std::string& k : known) found = found || upper(k) == upper(name);
    if (!found) {
      *error = "--default " + name + ": not a DefaultSettings value (see data/registry/orbcam.reg)";
      return false;
    }
    for (const std::string& key : keys) HostRegistry::SetDword(key, name, value);
  }
  return true;
}

// The adapter context is the stream-class device's extension, reinterpreted.
AdapterContext* CameraRig::Adapter() const { return static_cast<AdapterContext*>(device_->Extension()); }
CameraDevice* CameraRig::Device() const { return Adapter()->device; }

// A wait that fails reports STATUS_IO_TIMEOUT instead of the request's own status.
NTSTATUS CameraRig::Send(host::streamclass::Srb& srb) {
  device_->Send(srb);
  if (!srb.WaitCompleted()) return STATUS_IO_TIMEOUT;
  return srb.CompletedStatus();
}

NTSTATUS CameraRig::Initialize() {
  host::streamclass::Srb srb(*device_, SRB_INITIALIZE_DEVICE);
  srb->CommandData.ConfigInfo = device_->ConfigInfo();
  return Send(srb);
}

NTSTATUS CameraRig::InitializationComplete() {
  host::streamclass::Srb srb(*device_, SRB_INITIALIZATION_COMPLETE);
  return Send(srb);
}

NTSTATUS CameraRig::Uninitialize() {
  host::streamclass::Srb srb(*device_, SRB_UNINITIALIZE_DEVICE);
  return Send(srb);
}

NTSTATUS CameraRig::GetStreamInfo(HW_STREAM_DESCRIPTOR* descriptor) {
  host::streamclass::Srb srb(*device_, SRB_GET_STREAM_INFO);
  // The descriptor buffer belongs to srb, so it is copied out before srb goes out of scope. The
  // copy is made whatever status Send returns.
  auto* buffer = static_cast<HW_STREAM_DESCRIPTOR*>(srb.Payload(sizeof(HW_STREAM_DESCRIPTOR)));
  srb->CommandData.StreamBuffer = buffer;
  const NTSTATUS status = Send(srb);
  *descriptor = *buffer;
  return status;
}

NTSTATUS CameraRig::ChangePowerState(DEVICE_POWER_STATE state) {
  host::streamclass::Srb srb(*device_, SRB_CHANGE_POWER_STATE);
  srb->CommandData.DeviceState = state;
  return Send(srb);
}

NTSTATUS CameraRig::SurpriseRemoval() {
  host::streamclass::Srb srb(*device_, SRB_SURPRISE_REMOVAL);
  return Send(srb);
}

NTSTATUS CameraRig::OpenStream(PKSDATAFORMAT format) {
  host::streamclass::Srb srb(*device_, SRB_OPEN_STREAM);
  srb->StreamObject = device_->Stream();
  srb->CommandData.OpenFormat = format;
  return Send(srb);
}

NTSTATUS CameraRig::CloseStream() {
  host::streamclass::Srb srb(*device_, SRB_CLOSE_STREAM);
  srb->StreamObject = device_->Stream();
  return Send(srb);
}

NTSTATUS CameraRig::SetStreamState(KSSTATE state) {
  host::streamclass::Srb srb(*device_, SRB_SET_STREAM_STATE);
  srb->CommandData.StreamState = state;
  return Send(srb);
}

// The state is copied out whatever the status, so on failure *state holds whatever the request
// carries.
NTSTATUS CameraRig::GetStreamState(KSSTATE* state) {
  host::streamclass::Srb srb(*device_, SRB_GET_STREAM_STATE);
  const NTSTATUS status = Send(srb);
  *state = srb->CommandData.StreamState;
  return status;
}

// Always asks about stream 0. info lives on this frame, and Send waits on the request before
// returning.
NTSTATUS CameraRig::Intersect(PKSDATARANGE range, void* buffer, ULONG bufferBytes, ULONG* written) {
  host::streamclass::Srb srb(*device_, SRB_GET_DATA_INTERSECTION);
  STREAM_DATA_INTERSECT_INFO info{};
  info.StreamNumber = 0;
  info.DataRange = range;
  info.DataFormatBuffer = buffer;
  info.SizeOfDataFormatBuffer = bufferBytes;
  srb->CommandData.IntersectInfo = &info;
  const NTSTATUS status = Send(srb);
  *written = srb->ActualBytesTransferred;
  return status;
}

}  // namespace capture
