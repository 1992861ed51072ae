// The registry command channel, driven as the companion program drives it: it writes "CMD" and
// "Data" into the device's Settings key, sets "CMDStatus" to 1 and waits for 0, then reads
// "CMDResult" and "Data". The EEPROM is the simulated part at I2C 0x50 (8-bit addresses).
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "core/command_channel.h"
#include "core/stream_formats.h"
#include "sim/eeprom/serial_eeprom.h"
#include "tests/device/device_fixture.h"
#include "tests/device/open_format.h"

namespace devicetest {
namespace {

using Bytes = std::vector<uint8_t>;
const std::string kSettings = std::string(kClassKey) + "\\Settings";
// The defaults of one sensor's cameras.
std::string Defaults(const char* sensor) { return std::string(kClassKey) + "\\DefaultSettings\\" + sensor; }
constexpr LONGLONG kSecond = 10000000;

// The companion program: one command through the registry protocol.
struct Companion {
  // Writes the command (and Data when given), raises "CMDStatus" and waits until the channel
  // sets it back to 0; the "CMDResult" then.
  std::optional<ULONG> Run(ULONG command, const std::optional<Bytes>& data = std::nullopt) {
    HostRegistry::SetDword(kSettings, "CMD", command);
    if (data) HostRegistry::SetBinary(kSettings, "Data", *data);
    return Raise();
  }
  std::optional<ULONG> Raise() {
    HostRegistry::SetDword(kSettings, "CMDStatus", 1);
    const bool done = host::kernel::WaitUntil([] { return HostRegistry::GetDword(kSettings, "CMDStatus") == 0u; },
                                              10 * kSecond);
    if (!done) return std::nullopt;
    return HostRegistry::GetDword(kSettings, "CMDResult");
  }
  Bytes Data() const {
    auto value = HostRegistry::GetValue(kSettings, "Data");
    return value ? value->data : Bytes{};
  }
};

// Data: address, unused, 16-bit count, payload.
Bytes Params(uint8_t address, uint16_t count, const Bytes& payload = {}) {
  Bytes data = {address, 0, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
  data.insert(data.end(), payload.begin(), payload.end());
  return data;
}

Bytes Page(const sim::SerialEepromModel& eeprom) {
  Bytes page(256);
  for (size_t i = 0; i < 256; ++i) page[i] = eeprom.Byte(i);
  return page;
}

Bytes Sequence(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + 7 * i);
  return b;
}

class CommandChannelTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    image = sim::SerialEepromModel::Image({{101, 57}});
    image.resize(256, 0x5A);
    image[8] = 0x11, image[9] = 0x22, image[10] = 0x33, image[11] = 0x44, image[12] = 0xFF, image[13] = 0xFF;
  }
  void TearDown() override {
    HostRegistry::SetWriteHook(nullptr);
    if (rig && rig->Adapter()->worker) rig->Uninitialize();
    if (camera) {
      camera->Bridge().SetReadHook(0x08, nullptr);
      camera->Bridge().DetachI2c(&eeprom);
    }
    DeviceTest::TearDown();
  }
  // A camera in command-channel mode with the EEPROM image on its bus.
  void StartChannel(const char* sensor = "OV7660") {
    Plug(sensor, 4);
    eeprom.Load(image);
    camera->Bridge().AttachI2c(&eeprom);
    HostRegistry::SetDword(Defaults(sensor), "APInterfaceEnable", 1);
    ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
    ASSERT_TRUE(Worker()->initialised);
    ASSERT_NE(rig->Adapter()->commandChannel, nullptr);
  }
  size_t ResultWrites() {
    size_t n = 0;
    for (const auto& w : HostRegistry::Writes()) n += w.name == "CMDResult" || w.name == "Data";
    return n;
  }
  // I2C transactions to the EEPROM, in order.
  std::vector<sim::BridgeEvent> I2c() {
    std::vector<sim::BridgeEvent> events;
    for (const auto& e : camera->Bridge().Log())
      if ((e.kind == sim::BridgeEvent::kI2cWrite || e.kind == sim::BridgeEvent::kI2cRead) && e.device == 0x50)
        events.push_back(e);
    return events;
  }

  Bytes image;
  sim::SerialEepromModel eeprom;
  Companion tool;
};

TEST_F(CommandChannelTest, CommandZeroWritesBytesFourToSevenAndCommandOneReadsThem) {
  StartChannel();
  EXPECT_EQ(tool.Run(0, Bytes{0xA1, 0xB2, 0xC3, 0xD4, 9, 8, 7, 6}), 0u);
  Bytes expected = image;
  expected[4] = 9, expected[5] = 8, expected[6] = 7, expected[7] = 6;
  EXPECT_EQ(Page(eeprom), expected);
  eeprom.Load([&] { Bytes b = expected; b[4] = 0x42; return b; }());
  // Bytes 0 to 3 are what the channel's buffer held from the last command.
  EXPECT_EQ(tool.Run(1), 0u);
  EXPECT_EQ(tool.Data(), (Bytes{0xA1, 0xB2, 0xC3, 0xD4, 0x42, 8, 7, 6}));
}

TEST_F(CommandChannelTest, CommandTwoWritesThePayloadAndATerminatorFromByteEight) {
  StartChannel();
  EXPECT_EQ(tool.Run(2, Params(0, 0, {1, 2, 3, 4, 5, 6})), 0u);
  Bytes expected = image;
  const Bytes written = {1, 2, 3, 4, 5, 6, 0xFF, 0xFF};
  std::copy(written.begin(), written.end(), expected.begin() + 8);
  EXPECT_EQ(Page(eeprom), expected);
  // Four bytes of parameters only: the terminator alone.
  EXPECT_EQ(tool.Run(2, Bytes{0, 0, 0, 0}), 0u);
  expected[8] = expected[9] = 0xFF;
  EXPECT_EQ(Page(eeprom), expected);
}

TEST_F(CommandChannelTest, CommandThreeReadsThePairsUpToTheTerminator) {
  StartChannel();
  EXPECT_EQ(tool.Run(3), 0u);
  EXPECT_EQ(tool.Data(), (Bytes{0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44}));
  image[8] = image[9] = 0xFF;
  eeprom.Load(image);
  EXPECT_EQ(tool.Run(3), 0u);
  EXPECT_EQ(tool.Data(), Bytes(4, 0));
}

TEST_F(CommandChannelTest, CommandThreeWithoutATerminatorFails) {
  image.assign(256, 0x00);
  StartChannel();
  const Bytes before = tool.Data();
  EXPECT_EQ(tool.Run(3), 1u);
  EXPECT_EQ(tool.Data(), before);
}

TEST_F(CommandChannelTest, CommandFourWritesTheCountAtTheAddressInFourByteChunks) {
  StartChannel();
  camera->Bridge().ClearLog();
  const Bytes payload = Sequence(10, 3);
  EXPECT_EQ(tool.Run(4, Params(0x40, 10, payload)), 0u);
  Bytes expected = image;
  std::copy(payload.begin(), payload.end(), expected.begin() + 0x40);
  EXPECT_EQ(Page(eeprom), expected);
  const auto events = I2c();
  ASSERT_EQ(events.size(), 3u);
  const struct { uint16_t reg; size_t n; } chunks[] = {{0x40, 4}, {0x44, 4}, {0x48, 2}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].kind, sim::BridgeEvent::kI2cWrite);
    EXPECT_EQ(events[i].reg, chunks[i].reg);
    EXPECT_EQ(events[i].bytes, Bytes(payload.begin() + 4 * i, payload.begin() + 4 * i + chunks[i].n));
  }
  // A count beyond the value's payload is cut to the payload.
  EXPECT_EQ(tool.Run(4, Params(0x80, 0x300, {0xEE, 0xDD})), 0u);
  expected[0x80] = 0xEE, expected[0x81] = 0xDD;
  EXPECT_EQ(Page(eeprom), expected);
}

TEST_F(CommandChannelTest, CommandFiveReadsUpToFiveHundredBytesInFiveByteChunks) {
  for (size_t i = 16; i < 256; ++i) image[i] = static_cast<uint8_t>(i * 13);
  StartChannel();
  camera->Bridge().ClearLog();
  EXPECT_EQ(tool.Run(5, Params(0x10, 7)), 0u);
  EXPECT_EQ(tool.Data(), Params(0x10, 7, Bytes(image.begin() + 0x10, image.begin() + 0x17)));
  // Address phase then read phase per chunk: five bytes, then two.
  const auto events = I2c();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, sim::BridgeEvent::kI2cWrite);
  EXPECT_EQ(events[0].reg, 0x10);
  EXPECT_EQ(events[1].bytes.size(), 5u);
  EXPECT_EQ(events[2].reg, 0x15);
  EXPECT_EQ(events[3].bytes.size(), 2u);
  // 0x1000 asks for more than the buffer: 500 bytes, addresses wrapping at 256.
  EXPECT_EQ(tool.Run(5, Params(0xF0, 0x1000)), 0u);
  Bytes expected = Params(0xF0, 0x1000);
  for (size_t i = 0; i < 500; ++i) expected.push_back(image[(0xF0 + i) & 0xFF]);
  EXPECT_EQ(tool.Data().size(), 504u);
  EXPECT_EQ(tool.Data(), expected);
}

TEST_F(CommandChannelTest, TheBridgeIsSetForTheEepromBeforeEachCommand) {
  StartChannel();
  camera->Bridge().ClearLog();
  EXPECT_EQ(tool.Run(1), 0u);
  std::vector<std::pair<uint16_t, Bytes>> writes;
  for (const auto& e : camera->Bridge().Log(sim::BridgeEvent::kRegisterWrite))
    if (e.reg < 0x08) writes.push_back({e.reg, e.bytes});
  ASSERT_GE(writes.size(), 2u);
  // Register 0x01 is 0 for SensorIds 10, 13, 15 and 18 on, 2 for the others.
  const LONG id = Device()->sensorId;
  const bool zero = id == 10 || id == 13 || id == 15 || id >= 18;
  EXPECT_EQ(writes[0], (std::pair<uint16_t, Bytes>{0x01, {static_cast<uint8_t>(zero ? 0 : 2)}}));
  EXPECT_EQ(writes[1], (std::pair<uint16_t, Bytes>{0x02, {0x10}}));
}

struct RefusedCase {
  const char* name;
  ULONG command;
  Bytes data;
};

// Values whose count would not describe the value, leave the buffer or run past the EEPROM's end
// (wrapping over the signature) are refused before anything is written.
TEST_F(CommandChannelTest, RefusedLengthsFailAndWriteNothing) {
  const RefusedCase cases[] = {
      {"command 2, three bytes", 2, Bytes{0, 0, 0}},
      {"command 2, 511 bytes", 2, Bytes(511, 0x33)},
      {"command 2, 512 bytes", 2, Bytes(512, 0x33)},
      {"command 2 past the end", 2, Bytes(251, 0x33)},
      {"command 4, two bytes", 4, Bytes{0x10, 0}},
      {"command 4 past the end", 4, Params(250, 10, Sequence(10, 1))},
      {"command 4 wrapping far", 4, Params(8, 508, Sequence(508, 1))},
      {"data above 512 bytes", 0, Bytes(513, 0x44)},
  };
  StartChannel();
  for (const RefusedCase& c : cases) {
    camera->Bridge().ClearLog();
    EXPECT_EQ(tool.Run(c.command, c.data), 1u) << c.name;
    EXPECT_EQ(Page(eeprom), image) << c.name;
    EXPECT_TRUE(I2c().empty()) << c.name;
  }
  // The largest command 2 that fits: 250 bytes of value reach address 255.
  EXPECT_EQ(tool.Run(2, Bytes(250, 0x66)), 0u);
  EXPECT_EQ(eeprom.Byte(254), 0xFF);
  EXPECT_EQ(eeprom.Byte(255), 0xFF);
  EXPECT_EQ(eeprom.Byte(253), 0x66);
  EXPECT_EQ(eeprom.Byte(0), 0x01);
}

TEST_F(CommandChannelTest, UnknownOrMissingCommandsFailAndStatusReturnsToZero) {
  StartChannel();
  EXPECT_EQ(tool.Run(9), 1u);
  EXPECT_EQ(HostRegistry::GetDword(kSettings, "CMDStatus"), 0u);
  HostRegistry::DeleteValue(kSettings, "CMD");
  EXPECT_EQ(tool.Raise(), 1u);
  HostRegistry::DeleteValue(kSettings, "Data");
  EXPECT_EQ(tool.Run(4), 1u);
  EXPECT_EQ(Page(eeprom), image);
}

TEST_F(CommandChannelTest, IdleStatusValuesDoNothing) {
  StartChannel();
  HostRegistry::SetDword(kSettings, "CMD", 0);
  HostRegistry::SetBinary(kSettings, "Data", Bytes{0, 0, 0, 0, 1, 2, 3, 4});
  HostRegistry::ClearWrites();
  for (auto status : {std::optional<ULONG>(2), std::optional<ULONG>()}) {
    if (status) HostRegistry::SetDword(kSettings, "CMDStatus", *status);
    else HostRegistry::DeleteValue(kSettings, "CMDStatus");
    host::kernel::WaitUntil([] { return false; }, 2 * kSecond);  // ten polls
    EXPECT_EQ(ResultWrites(), 0u);
    EXPECT_EQ(HostRegistry::GetDword(kSettings, "CMDStatus"), status);
  }
  EXPECT_EQ(Page(eeprom), image);
}

TEST_F(CommandChannelTest, WrongTypedValuesAreRefused) {
  StartChannel();
  // A string "CMDStatus" is no command.
  HostRegistry::SetDword(kSettings, "CMD", 0);
  HostRegistry::SetString(kSettings, "CMDStatus", "1");
  HostRegistry::ClearWrites();
  host::kernel::WaitUntil([] { return false; }, 2 * kSecond);
  EXPECT_EQ(ResultWrites(), 0u);
  // A "CMD" or "Data" of another type fails the command.
  HostRegistry::SetString(kSettings, "CMD", "0");
  EXPECT_EQ(tool.Raise(), 1u);
  HostRegistry::SetBinary(kSettings, "CMD", Bytes{0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(tool.Raise(), 1u);
  HostRegistry::SetDword(kSettings, "CMD", 0);
  HostRegistry::SetString(kSettings, "Data", "\x01\x02\x03\x04\x05\x06\x07\x08");
  EXPECT_EQ(tool.Raise(), 1u);
  HostRegistry::SetDword(kSettings, "Data", 0x01020304);
  EXPECT_EQ(tool.Raise(), 1u);
  EXPECT_EQ(Page(eeprom), image);
  EXPECT_EQ(HostRegistry::UncheckedDirectQueries(), 0u);
}

// A transaction whose ready bit never comes, or whose poll read fails, fails the command.
TEST_F(CommandChannelTest, ReadyBitTimeOutAndFailedPollFailTheCommand) {
  StartChannel();
  camera->Bridge().SetI2cBusyPolls(20);  // late but within the 1000 polls
  EXPECT_EQ(tool.Run(0, Bytes{0, 0, 0, 0, 1, 2, 3, 4}), 0u);
  camera->Bridge().SetI2cBusyPolls(5000);
  EXPECT_EQ(tool.Run(0, Bytes{0, 0, 0, 0, 5, 6, 7, 8}), 1u);
  camera->Bridge().SetI2cBusyPolls(5000);
  EXPECT_EQ(tool.Run(1), 1u);
  camera->Bridge().SetI2cBusyPolls(0);
  // The first poll of the next transaction reads busy and the second fails on the bus.
  bool armed = true;
  camera->Bridge().SetReadHook(0x08, [&](uint16_t) -> uint8_t {
    if (armed) {
      armed = false;
      camera->Usb().StallVendorRequests(1);
      return 0;
    }
    return 0x04;
  });
  EXPECT_EQ(tool.Run(5, Params(0, 4)), 1u);
  EXPECT_FALSE(armed);
}

// The answer takes two writes. The channel held for 100 ms after the first of them: the tool,
// polling meanwhile, must not find "CMDStatus" idle beside the previous command's "CMDResult"
// (a failed EEPROM write would read as a success).
TEST_F(CommandChannelTest, ToolReadingBetweenTheAnswersTwoWritesGetsThisCommandsResult) {
  StartChannel();
  EXPECT_EQ(tool.Run(0, Bytes{0, 0, 0, 0, 1, 2, 3, 4}), 0u);
  int holds = 0;
  HostRegistry::SetWriteHook([&](const HostRegistry::WriteRecord& w) {
    if ((w.name != "CMDResult" && w.name != "CMDStatus") || holds++ != 0) return;
    LARGE_INTEGER hold;
    hold.QuadPart = -100 * 10000LL;
    KeDelayExecutionThread(KernelMode, FALSE, &hold);
  });
  camera->Usb().StallVendorRequests(1);  // the write fails on the bus
  EXPECT_EQ(tool.Run(0, Bytes{0, 0, 0, 0, 5, 6, 7, 8}), 1u);
  HostRegistry::SetWriteHook(nullptr);
  EXPECT_EQ(holds, 2);
  EXPECT_EQ(HostRegistry::GetDword(kSettings, "CMDResult"), 1u);
}

const GUID kRegisterAccess = {0x8A2E7C51, 0x0F64, 0x4B93, {0xA7, 0xD2, 0x1E, 0x95, 0xA3, 0xF0, 0x6B, 0x30}};
struct RegisterRecord {
  KSPROPERTY Property;
  ULONG address, value, width, device;
};

struct HeldCommand {
  const char* name;
  ULONG command;
  Bytes data;
  bool readPhase;  // held after the read phase (else after the first write to the EEPROM)
  Bytes answer;    // "Data" afterwards
};

// A sensor-register read (register-access item 2) sent while a channel command is in the middle
// of an EEPROM transaction (its ready bit held busy: after a read's read phase, before the bytes
// are fetched, or after a write's first chunk): the property waits for the whole command, so
// the I2C master gets no other transaction meanwhile, the tool its EEPROM bytes and the
// property the sensor's register.
TEST_F(CommandChannelTest, SensorRegisterReadWaitsForAChannelCommandInMidTransaction) {
  const Bytes written = Sequence(6, 0x90);
  const HeldCommand commands[] = {
      {"read", 5, Params(0x08, 4), true, Params(0x08, 4, {0x11, 0x22, 0x33, 0x44})},
      {"write", 4, Params(0x40, 6, written), false, Params(0x40, 6, written)},
  };
  StartChannel();
  HW_STREAM_DESCRIPTOR descriptor{};
  ASSERT_EQ(rig->GetStreamInfo(&descriptor), STATUS_SUCCESS);
  sim::BridgeRegisterFile& bridge = camera->Bridge();
  std::atomic<bool> hold{false}, readPhase{false};
  std::atomic<int> heldPolls{0};
  bridge.SetReadHook(0x08, [&](uint16_t) -> uint8_t {
    const uint8_t command = bridge.Stored(0x08);
    const bool toEeprom = bridge.Stored(0x09) == 0x50 && ((command & 0x02) != 0) == readPhase;
    if (hold && toEeprom && (command & 0x80) != 0 && command != 0x90) {
      ++heldPolls;
      return 0;
    }
    return 0x04;
  });
  constexpr uint8_t kSensor = 0x21;  // OV7660; its register 0x0A holds the id 0x76
  auto sensorRead = [&](ULONG flags, RegisterRecord* answer) {
    RegisterRecord request{};
    request.Property.Set = kRegisterAccess;
    request.Property.Id = 2;
    request.Property.Flags = flags;
    request.address = 0x0A, request.width = 1, request.device = kSensor;
    *answer = request;
    ULONG returned = 0;
    return rig->StreamDevice().Property(false, &request, sizeof request, answer, sizeof *answer, &returned);
  };

  for (const HeldCommand& c : commands) {
    SCOPED_TRACE(c.name);
    heldPolls = 0;
    readPhase = c.readPhase;
    hold = true;
    HostRegistry::SetDword(kSettings, "CMD", c.command);
    HostRegistry::SetBinary(kSettings, "Data", c.data);
    HostRegistry::SetDword(kSettings, "CMDStatus", 1);
    ASSERT_TRUE(host::kernel::WaitUntil([&] { return heldPolls > 0; }));
    bridge.ClearLog();
    std::atomic<bool> answered{false};
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    std::thread application([&] {
      RegisterRecord answer{};
      status = sensorRead(KSPROPERTY_TYPE_SET, &answer);
      answered = true;
    });
    host::kernel::WaitUntil([] { return false; }, 50 * 10000);
    EXPECT_GT(heldPolls.load(), 20) << "the channel did not stay in its transaction";
    EXPECT_FALSE(answered.load());
    EXPECT_TRUE(bridge.Log(sim::BridgeEvent::kI2cWrite).empty() && bridge.Log(sim::BridgeEvent::kI2cRead).empty())
        << "the I2C master was given a transaction while the channel's was in flight";
    hold = false;
    EXPECT_TRUE(host::kernel::WaitUntil([] { return HostRegistry::GetDword(kSettings, "CMDStatus") == 0u; }));
    EXPECT_TRUE(host::kernel::WaitUntil([&] { return answered.load(); }));
    application.join();
    EXPECT_EQ(HostRegistry::GetDword(kSettings, "CMDResult"), 0u);
    EXPECT_EQ(tool.Data(), c.answer);
    EXPECT_EQ(status, STATUS_SUCCESS);
    RegisterRecord answer{};
    ASSERT_EQ(sensorRead(KSPROPERTY_TYPE_GET, &answer), STATUS_SUCCESS);
    EXPECT_EQ(answer.value, 0x76u);
  }
  Bytes expected = image;
  std::copy(written.begin(), written.end(), expected.begin() + 0x40);
  EXPECT_EQ(Page(eeprom), expected);
}

TEST_F(CommandChannelTest, VideoReadsFailInCommandChannelMode) {
  StartChannel();
  ASSERT_EQ(rig->InitializationComplete(), STATUS_SUCCESS);
  HW_STREAM_DESCRIPTOR descriptor{};
  ASSERT_EQ(rig->GetStreamInfo(&descriptor), STATUS_SUCCESS);
  const auto* range = reinterpret_cast<const KS_DATARANGE_VIDEO*>(descriptor.StreamInfo[0].StreamFormatsArray[0]);
  OpenFormat format = OpenFormatFor(*range);
  ASSERT_EQ(rig->OpenStream(&format.format), STATUS_SUCCESS);
  host::streamclass::Srb srb(rig->StreamDevice(), SRB_READ_DATA);
  srb->StreamObject = rig->StreamDevice().Stream();
  srb.SetReadBuffers(1, format.header.bmiHeader.biSizeImage);
  EXPECT_FALSE(NT_SUCCESS(rig->Send(srb)));
  // The channel still serves commands.
  EXPECT_EQ(tool.Run(1), 0u);
  EXPECT_EQ(rig->CloseStream(), STATUS_SUCCESS);
}

bool IsChannelThread(const host::kernel::SystemThreadInfo& t) { return t.start == CommandThreadStart; }

TEST_F(CommandChannelTest, TheChannelThreadEndsAtUninitialise) {
  StartChannel();
  ASSERT_EQ(rig->InitializationComplete(), STATUS_SUCCESS);
  EXPECT_EQ(tool.Run(1), 0u);
  std::optional<host::kernel::SystemThreadInfo> thread;
  for (const auto& t : host::kernel::SystemThreads())
    if (IsChannelThread(t)) thread = t;
  ASSERT_TRUE(thread.has_value());
  EXPECT_TRUE(thread->running);
  EXPECT_EQ(thread->priority, LOW_REALTIME_PRIORITY);
  EXPECT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
  EXPECT_EQ(rig->Adapter()->commandChannel, nullptr);
  for (const auto& t : host::kernel::SystemThreads())
    if (IsChannelThread(t)) EXPECT_FALSE(t.running);
  EXPECT_EQ(host::kernel::ReferencedThreadObjects(), 0u);
  // A command raised afterwards is never taken.
  HostRegistry::SetDword(kSettings, "CMDStatus", 1);
  host::kernel::WaitUntil([] { return false; }, 1 * kSecond);
  EXPECT_EQ(HostRegistry::GetDword(kSettings, "CMDStatus"), 1u);
}

TEST_F(CommandChannelTest, AChannelWhoseThreadCannotStartFailsTheInitialisation) {
  Plug("OV7660", 4);
  HostRegistry::SetDword(Defaults("OV7660"), "APInterfaceEnable", 1);
  // The worker's thread comes first, then the channel's.
  host::kernel::FailNthThreadCreation(2);
  EXPECT_EQ(rig->Initialize(), STATUS_SUCCESS);
  EXPECT_FALSE(Worker()->initialised);
  EXPECT_EQ(rig->Adapter()->commandChannel, nullptr);
  for (const auto& t : host::kernel::SystemThreads()) EXPECT_FALSE(IsChannelThread(t) && t.running);
}

TEST_F(CommandChannelTest, WithoutTheSwitchThereIsNoChannel) {
  Start("OV7660", 4);
  EXPECT_EQ(rig->Adapter()->commandChannel, nullptr);
  HostRegistry::SetDword(kSettings, "CMD", 1);
  HostRegistry::SetDword(kSettings, "CMDStatus", 1);
  host::kernel::WaitUntil([] { return false; }, 1 * kSecond);
  EXPECT_EQ(HostRegistry::GetDword(kSettings, "CMDStatus"), 1u);
}

}  // namespace
}  // namespace devicetest
