#include "core/camera_device.h"

CameraDevice::CameraDevice() {}

CameraDevice::~CameraDevice() {}
