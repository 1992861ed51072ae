// The capture tool run as a user runs it: a folder of the disk is the driver's drive C:, so a
// triggered still appears there (and as a PNG beside it) and a frame file named by the user is
// read from it; DefaultSettings values can be replaced for the run, which opens the largest
// formats; messages and the progress line never share a line; the summary says why reads
// came back empty.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/video/scene.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string output;  // stdout and stderr as one stream, as a terminal shows them
};

ToolRun Tool(const std::string& arguments) {
  ToolRun run;
  FILE* pipe = popen((std::string(ORBCAM_CAPTURE) + " " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, got);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class CaptureRun : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::path(::testing::TempDir()) /
             (std::string("capture-run-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
              std::to_string(getpid()));
    fs::remove_all(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  sim::Picture Png(const fs::path& path) {
    sim::Picture picture;
    std::string error;
    EXPECT_TRUE(sim::LoadPicture(path.string(), &picture, &error)) << error;
    return picture;
  }
  fs::path folder;
};

TEST_F(CaptureRun, TriggeredStillIsAFileOfTheFolderAndAPngOfTheDeliveredFrame) {
  const ToolRun run = Tool("--sensor HV7131R --format 320x240 --frames 5 --out " + folder.string() +
                       " --set videocontrol.mode=8 --properties-at-frame 2");
  ASSERT_EQ(run.status, 0) << run.output;
  fs::path raw, png;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("img2-", 0) == 0 && entry.path().extension() == ".raw") raw = entry.path();
    if (name.rfind("img2-", 0) == 0 && entry.path().extension() == ".png") png = entry.path();
  }
  ASSERT_FALSE(raw.empty()) << run.output;
  ASSERT_FALSE(png.empty()) << run.output;
  EXPECT_EQ(fs::file_size(raw), 24u + 320 * 240 * 3);  // the header and the frame
  EXPECT_NE(run.output.find("still: " + raw.string()), std::string::npos) << run.output;
  // The still is the frame the read after the trigger delivered.
  const sim::Picture still = Png(png);
  ASSERT_EQ(still.width, 320);
  bool delivered = false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("frame-", 0) == 0) delivered = delivered || Png(entry.path()).rgb == still.rgb;
  }
  EXPECT_TRUE(delivered);
}

// A 24-bit BMP of 4 x 2 pixels: the left half pure blue (the driver's see-through key), the
// right half red, which covers the picture.
std::string FrameBmp() {
  std::string bmp(54, '\0');
  const auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = char(v >> (8 * i));
  };
  bmp[0] = 'B', bmp[1] = 'M';
  put(2, 54 + 24), put(10, 54), put(14, 40), put(18, 4), put(22, 2);
  bmp[26] = 1, bmp[28] = 24;
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < 4; ++x) bmp += x < 2 ? std::string("\xFF\x00\x00", 3) : std::string("\x00\x00\xFF", 3);
  return bmp;
}

TEST_F(CaptureRun, FrameFileNamedByTheUserIsReadFromTheFilesFolder) {
  const fs::path files = folder / "files", out = folder / "out";
  fs::create_directories(files / "Frames");
  std::ofstream(files / "Frames" / "border.bmp", std::ios::binary) << FrameBmp();
  const ToolRun run = Tool("--format 320x240 --frames 6 --out " + out.string() + " --files " + files.string() +
                       " --set 'usersettings.framefile=C:\\Frames\\Border.bmp' --set usersettings.effect=254");
  ASSERT_EQ(run.status, 0) << run.output;
  fs::path last;
  for (const auto& entry : fs::directory_iterator(out)) last = std::max(last, entry.path());
  ASSERT_FALSE(last.empty());
  const sim::Picture picture = Png(last);
  ASSERT_EQ(picture.width, 320);
  int red = 0, scene = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint8_t* p = picture.Pixel(x, y);
      const bool isRed = p[0] == 255 && p[1] == 0 && p[2] == 0;
      (x < 160 ? scene : red) += x < 160 ? !isRed : isRed;
    }
  EXPECT_EQ(red, 160 * 240);
  EXPECT_GT(scene, 150 * 240);
}

TEST_F(CaptureRun, LargestFormatOpensWithTheDefaultsOverridden) {
  const ToolRun refused = Tool("--format 2304x1728 --frames 1");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.output.find("no advertised format of 2304x1728; advertised: 640x480, 160x120"), std::string::npos)
      << refused.output;
  const ToolRun run = Tool("--format 2304x1728 --frames 2 --default ImageFormatControl=0x1ffe05 --out " + folder.string());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("captured 2 frames of 2304x1728"), std::string::npos) << run.output;
  EXPECT_EQ(Png(folder / "frame-00001.png").width, 2304);
}

TEST_F(CaptureRun, BadDefaultOverridesAreRefusedWithAMessage) {
  const struct {
    const char* argument;
    const char* message;
  } cases[] = {
      {"NoSuchValue=1", "--default NoSuchValue: not a DefaultSettings value"},
      {"ImageFormatControl=-1", "--default needs NAME=VALUE with a 32-bit unsigned value"},
      {"ImageFormatControl=0x100000000", "--default needs NAME=VALUE with a 32-bit unsigned value"},
      {"ImageFormatControl=", "--default needs NAME=VALUE"},
      {"=5", "--default needs NAME=VALUE"},
  };
  for (const auto& c : cases) {
    const ToolRun run = Tool(std::string("--default ") + c.argument);
    EXPECT_EQ(run.status, 2) << c.argument;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
}

// Messages sent while the progress line shows start a line of their own, in the order they
// happened.
TEST_F(CaptureRun, MessagesAndProgressNeverShareALine) {
  const ToolRun run = Tool("--format 160x120 --frames 5 --get usersettings.effect --properties-at-frame 3");
  ASSERT_EQ(run.status, 0) << run.output;
  const size_t answer = run.output.find("usersettings.effect = 0");
  ASSERT_NE(answer, std::string::npos) << run.output;
  EXPECT_EQ(run.output[answer - 1], '\n') << run.output;
  EXPECT_LT(run.output.find("frames 3/5"), answer) << run.output;
  EXPECT_GT(run.output.find("frames 4/5"), answer) << run.output;
  const size_t summary = run.output.find("captured 5 frames");
  ASSERT_NE(summary, std::string::npos) << run.output;
  EXPECT_EQ(run.output[summary - 1], '\n') << run.output;
}

// The table-controlled sensor drops the frames after an exposure step; the summary says so.
TEST_F(CaptureRun, SummaryTellsWhyReadsCameBackEmpty) {
  const ToolRun run = Tool("--sensor PO1030xC --format 160x120 --frames 8");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find(" empty: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("dropped after an exposure step"), std::string::npos) << run.output;
}

}  // namespace
