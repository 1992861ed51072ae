// The capture tool's property requests against a simulated camera: every item of the sets an
// application sees, with the access the published tables give; gets and sets that reach the
// driver's settings; refused names, values and accesses that leave the device unchanged; and a
// set sent while the stream runs, whose effect shows in the following pictures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "apps/capture/capture_options.h"
#include "apps/capture/capture_session.h"
#include "apps/capture/property_client.h"
#include "sim/video/scene.h"
#include "tests/device/device_fixture.h"

namespace {

using capture::PropertyAction;
using capture::PropertyClient;

// Access of every item as the driver gives it: the published list of sets and items (get and set
// unless marked), less what the handlers refuse: the register writes answer no get and the
// frame count and item 7 take no set; zoom-track items 0 to 7 answer no get, items 0, 2, 4, 6,
// 9, 10 and 12 take no set.
struct AccessCase {
  const char* set;
  ULONG id;
  const char* access;
};
// Builds the expected table, set by set, in the order of the published list and not by number.
// Each access string must match the list's second column word for word. Usersettings has 40 items,
// with 22 and 23 absent, which is why "usersettings.22" fails to parse below.
std::vector<AccessCase> PublishedAccess() {
  std::vector<AccessCase> cases;
  for (ULONG id : {2, 3, 4, 5, 6, 7, 9, 10, 13, 11, 12, 17, 18, 0, 1, 20, 14, 15, 16, 21, 8, 19, 24, 28, 29, 30,
                   35, 36, 31, 32, 33})
    cases.push_back({"usersettings", id, "get,set"});
  for (ULONG id : {25, 26, 27}) cases.push_back({"usersettings", id, "set"});
  for (ULONG id : {37, 38, 34, 39, 40, 41}) cases.push_back({"usersettings", id, "get"});
  cases.push_back({"motorcontrol", 0, "set"});
  for (ULONG id : {0, 2, 4}) cases.push_back({"registeraccess", id, "get,set"});
  for (ULONG id : {1, 3, 5}) cases.push_back({"registeraccess", id, "set"});
  for (ULONG id : {6, 7}) cases.push_back({"registeraccess", id, "get"});
  for (ULONG id : {0, 1, 2, 3, 4, 5, 7}) cases.push_back({"procamp", id, "get,set"});
  cases.push_back({"cameracontrol", 4, "get,set"});
  for (ULONG id : {0, 1, 2}) cases.push_back({"videocontrol", id, "get"});
  cases.push_back({"videocontrol", 3, "get,set"});
  // These even zoom-track items neither answer a get nor take a set, so their listed access is
  // "none".
  for (ULONG id : {0, 2, 4, 6}) cases.push_back({"zoomtrack", id, "none"});
  for (ULONG id : {1, 3, 5, 7}) cases.push_back({"zoomtrack", id, "set"});
  for (ULONG id : {8, 11, 14, 16}) cases.push_back({"zoomtrack", id, "get,set"});
  for (ULONG id : {9, 10, 12, 13, 15}) cases.push_back({"zoomtrack", id, "get"});
  cases.push_back({"connection", KSPROPERTY_CONNECTION_ALLOCATORFRAMING, "get"});
  cases.push_back({"droppedframes", 0, "get"});
  return cases;
}

// A parse failure is reported through EXPECT_TRUE and does not stop the test. The caller then
// receives a default-constructed action.
PropertyAction Parse(PropertyAction::Kind kind, const std::string& argument) {
  PropertyAction action;
  std::string error;
  EXPECT_TRUE(capture::ParsePropertyAction(kind, argument, &action, &error)) << argument << ": " << error;
  return action;
}

class PropertyClientTest : public devicetest::DeviceTest {
 protected:
  // Takes the device down before releasing the client, then tears down the base fixture. The
  // streaming test repeats these same three steps by hand between its cases.
  void TearDown() override {
    TakeDown();
    client.reset();
    DeviceTest::TearDown();
  }
  void Bring() {
    // Fills descriptor, whose first StreamInfo entry the streaming test passes to CaptureFrames.
    BringUp("HV7131R", 4, &descriptor);
    client = std::make_unique<PropertyClient>(rig->StreamDevice(), 640, 480);
  }
  // Runs the arguments ("get:NAME" / "set:NAME=VALUE"); the output, or the error after "error: ".
  std::string Run(const std::vector<std::string>& arguments) {
    std::vector<PropertyAction> actions;
    for (const std::string& a : arguments)
      actions.push_back(Parse(a.rfind("get:", 0) == 0 ? PropertyAction::kGet : PropertyAction::kSet, a.substr(4)));
    std::string out, error;
    // Output is returned only when the whole run succeeds. On failure any partial output is
    // dropped, so tests compare the error text exactly.
    return client->Run(actions, &out, &error) ? out : "error: " + error;
  }
  // Reads the driver's UserSettings array directly, bypassing the client. For example,
  // procamp.brightness lands in entry 2 and usersettings.effect in entry 35.
  ULONG User(ULONG entry) const { return Device()->settings.UserSettings[entry]; }

  HW_STREAM_DESCRIPTOR descriptor{};
  std::unique_ptr<PropertyClient> client;
};

// The line of the list that shows the item.
std::string ListLine(const std::string& list, const std::string& name) {
  // Matches the first whitespace-separated word exactly. With no match it returns an empty string,
  // so Words yields an empty vector.
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == name) return line;
  }
  return std::string();
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST_F(PropertyClientTest, ListShowsEveryItemWithTheAccessTheDriverGives) {
  Bring();
  const std::string list = client->List();
  // Each set's header line pairs its name with its GUID; only five of the sets are checked here.
  for (const char* header : {"procamp {C6E13360-30AC-11D0-A18C-00A0C9118956}",
                             "usersettings {3C9E1F47-8B25-4D6A-9F03-B27E51C0D84A}",
                             "motorcontrol {6F4D2A18-E397-4B5C-A1E8-90C3D7B24F61}",
                             "registeraccess {8A2E7C51-0F64-4B93-A7D2-1E95A3F06B30}",
                             "zoomtrack {8A2E7C51-0F64-4B93-A7D2-1E95A3F06B31}"})
    EXPECT_NE(list.find(header), std::string::npos) << header;
  size_t items = 0;
  for (const AccessCase& c : PublishedAccess()) {
    const capture::CatalogSet* set = nullptr;
    const capture::CatalogItem* item = nullptr;
    std::string error;
    const std::string numbered = std::string(c.set) + "." + std::to_string(c.id);
    ASSERT_TRUE(capture::FindCatalogItem(numbered, &set, &item, &error)) << error;
    // Field 0 is the name, field 1 the access and field 2 the current value, or "-" when there is
    // none.
    const std::vector<std::string> words = Words(ListLine(list, capture::ItemName(*set, *item)));
    ASSERT_GE(words.size(), 3u) << numbered;
    EXPECT_EQ(words[1], c.access) << numbered;
    // Items that answer no get have no value to show; stream items have none outside a stream.
    const bool noValue = std::string(c.access).find("get") == std::string::npos;
    EXPECT_EQ(words[2] == "-", noValue) << numbered;
    if (set->stream) EXPECT_NE(ListLine(list, capture::ItemName(*set, *item)).find("--properties-at-frame"),
                               std::string::npos) << numbered;
    ++items;
  }
  // No item beyond the published ones: one line per item, one per set.
  EXPECT_EQ(static_cast<size_t>(std::count(list.begin(), list.end(), '\n')), items + 9);
}

// What the list leaves out, the driver refuses: every device item answers a get exactly when
// the list says get, and a set it does not list fails.
TEST_F(PropertyClientTest, RequestsTheListLeavesOutAreRefused) {
  Bring();
  for (const AccessCase& c : PublishedAccess()) {
    const capture::CatalogSet* set = nullptr;
    const capture::CatalogItem* item = nullptr;
    std::string error, value;
    const std::string numbered = std::string(c.set) + "." + std::to_string(c.id);
    ASSERT_TRUE(capture::FindCatalogItem(numbered, &set, &item, &error)) << error;
    // Stream sets are skipped because their items answer only while the stream runs, and no stream
    // runs here.
    if (set->stream) continue;
    const std::string access = c.access;
    // The driver's answer must match the list both ways: a get succeeds for listed-get items and
    // fails for all others.
    EXPECT_EQ(NT_SUCCESS(client->Get(*set, *item, &value)), access.find("get") != std::string::npos) << numbered;
    if (access.find("set") != std::string::npos) continue;
    PropertyAction action;
    // Only value and register layouts are tried, since "=0" is built as a single-number argument;
    // other layouts, such as the motor command, would not take it.
    if (item->layout == capture::PropertyLayout::kValue || item->layout == capture::PropertyLayout::kRegister) {
      ASSERT_TRUE(capture::ParsePropertyAction(PropertyAction::kSet, numbered + "=0", &action, &error)) << error;
      EXPECT_FALSE(NT_SUCCESS(client->Set(action))) << numbered;
    }
  }
}

TEST_F(PropertyClientTest, ListShowsCurrentValuesAndRanges) {
  Bring();
  ASSERT_EQ(Run({"set:procamp.contrast=150", "set:usersettings.effect=3"}), "set procamp.contrast=150\nset usersettings.effect=3\n");
  const std::string list = client->List();
  std::vector<std::string> contrast = Words(ListLine(list, "procamp.contrast"));
  // Nine words are expected: name, access, value, "[range", "100..200", "step", "1,", "default"
  // and the default value. The last is popped so the loaded default is not pinned.
  ASSERT_EQ(contrast.size(), 9u) << list;
  contrast.pop_back();  // the loaded default
  EXPECT_EQ(contrast, (std::vector<std::string>{"procamp.contrast", "get,set", "150", "[range", "100..200", "step",
                                                "1,", "default"}));
  // The procamp contrast reaches the user setting scaled by 100: 150 becomes 15000.
  EXPECT_EQ(Words(ListLine(list, "usersettings.contrast"))[2], "15000");
  EXPECT_EQ(Words(ListLine(list, "usersettings.effect"))[2], "3");
  // Before the stream has a format the default format (320 x 240) answers.
  EXPECT_EQ(Words(ListLine(list, "usersettings.width"))[2], "320");
  EXPECT_EQ(Words(ListLine(list, "usersettings.height"))[2], "240");
  // The caps value is printed in hexadecimal form.
  EXPECT_EQ(Words(ListLine(list, "videocontrol.caps"))[2], "0xC");
  EXPECT_EQ(Words(ListLine(list, "usersettings.defectlist"))[2], "0");
  // The stream's items answer only while the stream runs, and the list says how to ask then.
  EXPECT_NE(ListLine(list, "droppedframes.current").find("only while the stream runs"), std::string::npos);
}

TEST_F(PropertyClientTest, GetsAndSetsReachTheSettings) {
  Bring();
  EXPECT_EQ(Run({"set:procamp.brightness=40", "get:procamp.brightness"}),
            "set procamp.brightness=40\nprocamp.brightness = 40\n");
  // Brightness is stored unscaled.
  EXPECT_EQ(User(2), 40u);
  EXPECT_EQ(Run({"set:cameracontrol.exposure=0x20"}), "set cameracontrol.exposure=0x20\n");
  // Exposure 0x20 is 32, stored scaled by 10000 as 320000.
  EXPECT_EQ(User(12), 32u * 10000);
  // The numbered name usersettings.35 and the named usersettings.effect reach the same entry.
  EXPECT_EQ(Run({"set:usersettings.35=7", "get:usersettings.effect"}), "set usersettings.35=7\nusersettings.effect = 7\n");
  EXPECT_EQ(User(35), 7u);
  // A bridge register read through the register items: the camera's own register content.
  EXPECT_EQ(Run({"set:registeraccess.bridgewrite=0x05,0x5A", "set:registeraccess.bridgeread=5",
                 "get:registeraccess.bridgeread"}),
            "set registeraccess.bridgewrite=0x05,0x5A\nset registeraccess.bridgeread=5\n"
            "registeraccess.bridgeread = 0x5A (90)\n");
  EXPECT_EQ(camera->Bridge().Value(0x05), 0x5A);
}

struct RefusedCase {
  const char* first;   // a request that would change the device
  const char* second;  // the refused one
  const char* message;
};
// Each case pairs a valid brightness set, which would change the device, with a refused second
// request. The message must name the item and the reason.
const RefusedCase kRefused[] = {
    {"set:procamp.brightness=10", "set:usersettings.width=5", "usersettings.width is read-only"},
    {"set:procamp.brightness=10", "get:motorcontrol.command", "motorcontrol.command cannot be read"},
    {"set:procamp.brightness=10", "set:usersettings.defectlist=1", "usersettings.defectlist is read-only"},
    {"set:procamp.brightness=10", "set:zoomtrack.maxzoom=1", "zoomtrack.maxzoom is read-only"},
    {"set:procamp.brightness=10", "get:registeraccess.bridgewrite", "registeraccess.bridgewrite cannot be read"},
    {"set:procamp.brightness=10", "get:droppedframes.current",
     "droppedframes.current is a property of the video stream, answered only while it runs: give --frames N and "
     "--properties-at-frame K to send it before frame K"},
};

TEST_F(PropertyClientTest, RefusedAccessIsFoundBeforeAnyRequestIsSent) {
  Bring();
  const ULONG brightness = User(2);
  for (const RefusedCase& c : kRefused) {
    // The run fails with only the second request's message while brightness stays unchanged. This
    // shows every action is checked before the first one is sent.
    EXPECT_EQ(Run({c.first, c.second}), std::string("error: ") + c.message);
    EXPECT_EQ(User(2), brightness) << c.second;
  }
}

TEST_F(PropertyClientTest, ValueTheDriverRefusesFailsAndChangesNothing) {
  Bring();
  const ULONG brightness = User(2), contrast = User(3);
  // 99 is just below the contrast range 100..200 shown by the list, so the driver rejects it. The
  // error carries the NTSTATUS code and its text.
  EXPECT_EQ(Run({"set:procamp.brightness=64"}), "error: set procamp.brightness=64 failed: invalid parameter (0xC000000D)");
  EXPECT_EQ(Run({"set:procamp.contrast=99"}), "error: set procamp.contrast=99 failed: invalid parameter (0xC000000D)");
  EXPECT_EQ(Run({"set:usersettings.effect=256"}),
            "error: set usersettings.effect=256 failed: invalid parameter (0xC000000D)");
  EXPECT_EQ(User(2), brightness);
  EXPECT_EQ(User(3), contrast);
  // The effect is still 0 on this fresh device, so the refused value 256 left no trace.
  EXPECT_EQ(User(35), 0u);
}

struct ParseCase {
  PropertyAction::Kind kind;
  std::string argument;
  const char* message;
};

TEST(PropertyArguments, BadNamesAndValuesAreRefusedWithAMessage) {
  // Each message is matched as a substring, so only that part of the error is pinned. Examples:
  // 4294967296 is 2^32, one past the 32-bit range; "12x" has trailing characters; the
  // 260-character path is one over the 259 limit.
  const ParseCase cases[] = {
      {PropertyAction::kGet, "nosuch.brightness", "unknown property set 'nosuch'"},
      {PropertyAction::kGet, "procamp", "property set 'procamp' has no item ''"},
      {PropertyAction::kGet, "procamp.6", "property set 'procamp' has no item '6'"},
      {PropertyAction::kGet, "usersettings.22", "property set 'usersettings' has no item '22'"},
      {PropertyAction::kGet, "procamp.brightness=3", "--get takes SET.ITEM without a value"},
      {PropertyAction::kSet, "procamp.brightness", "--set needs SET.ITEM=VALUE"},
      {PropertyAction::kSet, "procamp.brightness=", "procamp.brightness takes a 32-bit number, not ''"},
      {PropertyAction::kSet, "procamp.brightness=bright", "procamp.brightness takes a 32-bit number"},
      {PropertyAction::kSet, "procamp.brightness=4294967296", "procamp.brightness takes a 32-bit number"},
      {PropertyAction::kSet, "procamp.brightness=12x", "procamp.brightness takes a 32-bit number"},
      {PropertyAction::kSet, "motorcontrol.command=9,8", "motorcontrol.command takes COMMAND,SUBCOMMAND,ARGUMENT"},
      {PropertyAction::kSet, "motorcontrol.command=9,8,256", "motorcontrol.command takes COMMAND,SUBCOMMAND,ARGUMENT"},
      {PropertyAction::kSet, "registeraccess.bridgewrite=1,2,3,4,5", "registeraccess.bridgewrite takes ADDRESS"},
      {PropertyAction::kSet, "registeraccess.bridgewrite=1,,2", "registeraccess.bridgewrite takes ADDRESS"},
      {PropertyAction::kSet, "usersettings.framefile=" + std::string(260, 'a'), "takes a path of at most 259"},
  };
  for (const ParseCase& c : cases) {
    PropertyAction action;
    std::string error;
    EXPECT_FALSE(capture::ParsePropertyAction(c.kind, c.argument, &action, &error)) << c.argument;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.argument << ": " << error;
  }
  // Accepted forms: names, numbers, negative and hexadecimal values, the longest path.
  for (const std::string& good : {std::string("procamp.0=-1"), std::string("zoomtrack.zoom=0x10"),
                                  std::string("motorcontrol.command=9,8,0"), std::string("registeraccess.3=0x30,1,2,0"),
                                  "usersettings.framefile=" + std::string(259, 'a')}) {
    PropertyAction action;
    std::string error;
    EXPECT_TRUE(capture::ParsePropertyAction(PropertyAction::kSet, good, &action, &error)) << good << ": " << error;
  }
}

TEST(PropertyArguments, RequestsWhileStreamingNeedAFrameToRunBefore) {
  // With 3 frames, a request before frame 3 is refused; the accepted case below uses frame 2, so K
  // must be below N.
  const char* argv[] = {"orbcam-capture", "--frames", "3", "--properties-at-frame", "3", "--get", "procamp.hue"};
  capture::Options options;
  std::string error;
  EXPECT_FALSE(capture::ParseOptions(7, argv, &options, &error));
  const char* good[] = {"orbcam-capture", "--list-properties", "--frames", "3", "--properties-at-frame", "2",
                        "--set", "procamp.hue=90", "--get", "procamp.hue"};
  capture::Options parsed;
  ASSERT_TRUE(capture::ParseOptions(10, good, &parsed, &error)) << error;
  // The three actions keep command-line order, and --list-properties becomes an action of kind
  // kList.
  ASSERT_EQ(parsed.properties.size(), 3u);
  EXPECT_EQ(parsed.properties[0].kind, PropertyAction::kList);
  EXPECT_EQ(parsed.properties[1].kind, PropertyAction::kSet);
  EXPECT_EQ(parsed.properties[2].kind, PropertyAction::kGet);
  EXPECT_EQ(parsed.propertiesAtFrame, 2);
}

enum class Change { kNegative, kMirror };

// Mean of the absolute differences between picture a and picture b changed back.
double Difference(const sim::Picture& a, const sim::Picture& b, std::optional<Change> change) {
  double total = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int bx = change == Change::kMirror ? b.width - 1 - x : x;
        const int v = b.Pixel(bx, y)[c];
        total += std::abs(int(a.Pixel(x, y)[c]) - (change == Change::kNegative ? 255 - v : v));
      }
  // The sum is averaged over every channel of every pixel, giving a mean in 0..255.
  return total / (double(a.width) * a.height * 3);
}

struct StreamingSetCase {
  const char* set;
  Change change;
};

TEST_F(PropertyClientTest, SetWhileStreamingShowsInTheWrittenPictures) {
  const StreamingSetCase cases[] = {{"usersettings.effect=5", Change::kNegative},  // the negative
                                    {"usersettings.mirror=1", Change::kMirror}};
  for (const StreamingSetCase& c : cases) {
    SCOPED_TRACE(c.set);
    // The device is brought up inside the loop because each case ends by tearing the fixture down
    // and setting it up again.
    Bring();
    // The process id keeps the output directory apart from other processes running the same test.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("orbcam-capture-props-" + std::to_string(::getpid()));
    capture::Options options;
    options.frames = 14;
    options.width = 320;
    options.height = 240;
    options.outDir = dir.string();
    // The set is sent before frame 10 of frames 0 to 13. frame-00009 is therefore the last picture
    // before it and frame-00013 the last picture after it.
    options.propertiesAtFrame = 10;  // once the exposure has settled
    options.properties.push_back(Parse(PropertyAction::kSet, c.set));
    std::string out, error;
    // CaptureFrames calls the lambda at the chosen frame, which runs the client's actions. The
    // lambda captures out and error by reference, and they are checked after the capture returns.
    const int result = capture::CaptureFrames(*rig, descriptor.StreamInfo[0], options,
                                              [&] { return client->Run(options.properties, &out, &error); });
    ASSERT_EQ(result, 0) << error;
    EXPECT_EQ(out, "set " + std::string(c.set) + "\n");
    sim::Picture before, after;
    ASSERT_TRUE(sim::LoadPicture((dir / "frame-00009.png").string(), &before, &error)) << error;
    ASSERT_TRUE(sim::LoadPicture((dir / "frame-00013.png").string(), &after, &error)) << error;
    // The directory is removed as soon as both pictures are loaded, before any of the assertions
    // that follow could end the test.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(before.rgb.size(), after.rgb.size());
    // The later picture is the earlier one changed, and plainly not the earlier one itself.
    const double changed = Difference(before, after, c.change), same = Difference(before, after, std::nullopt);
    // A mean below 8 means the later picture is the earlier one with the change applied.
    EXPECT_LT(changed, 8.0);
    // A mean above 40 means the later picture is plainly not the earlier one unchanged.
    EXPECT_GT(same, 40.0);
    // Manual teardown and setup give the next case a fresh device. The fixture's own TearDown
    // still runs once after the last SetUp.
    TakeDown();
    client.reset();
    DeviceTest::TearDown();
    SetUp();
  }
}

}  // namespace
