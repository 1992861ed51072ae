// Sensor ids and the names identification knows them by (also the DefaultSettings subkeys).
#pragma once
#include "os/os.h"

constexpr LONG kSensorIdCount = 21;
enum SensorIdValue : LONG {
  kSensorHv7131r = 0, kSensorHv7131gp = 1, kSensorMi0360 = 2, kSensorMi0360b = 3, kSensorMt9v111 = 4,
  kSensorOv7648 = 5, kSensorOv7630 = 6, kSensorOv7628 = 7, kSensorIgt99268 = 8, kSensorOv7660 = 9,
  kSensorOv7670 = 10, kSensorIcm105c = 11, kSensorMo4000 = 12, kSensorOm6801 = 13, kSensorOm6802 = 14,
  kSensorS5k53beb = 15, kSensorPo1030xc = 16, kSensorPo2030n = 17, kSensorBf2903 = 18, kSensorGc0305 = 19,
  kSensorPas202 = 20,
};

// The identification name of a sensor id; null for 10, 13 and 18 and ids out of range.
PCWSTR SensorIdentificationName(LONG sensorId);
// The product whose sensor is told by bridge registers 0xB0/0xB1 instead of the USB-id lists.
constexpr USHORT kProbedProductId = 0x3D70;
