// The capture tool run as a user runs it: a folder of the disk is the driver's drive C:, so a
// triggered still appears there (and as a PNG beside it) and a frame file named by the user is
// read from it; DefaultSettings values can be replaced for the run, which opens the largest
// formats; messages and the progress line never share a line; the summary says why reads
// came back empty and names the clock of each rate; pictures of an earlier run in the folder
// are kept and named; files the tool cannot use, sizes the driver does not have and defaults
// that leave no size are refused saying why.
#include <gtest/gtest.h>
#include <sys/stat.h>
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

// A run that blocks is ended after 60 s (exit status 124) instead of holding the suite.
ToolRun Tool(const std::string& arguments) {
  ToolRun run;
  FILE* pipe = popen(("timeout 60 " + std::string(ORBCAM_CAPTURE) + " " + arguments + " 2>&1 </dev/null").c_str(), "r");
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

// A BMP header of 54 bytes and `pixelBytes` bytes of zeros.
std::string Bmp(int32_t width, int32_t height, int bits, uint32_t pixelBytes) {
  std::string bmp(54, '\0');
  const auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = char(v >> (8 * i));
  };
  bmp[0] = 'B', bmp[1] = 'M';
  put(2, 54 + pixelBytes), put(10, 54), put(14, 40), put(18, uint32_t(width)), put(22, uint32_t(height));
  bmp[26] = 1, bmp[28] = char(bits);
  return bmp + std::string(pixelBytes, '\0');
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

// A number option with a bad value is refused before anything runs.
TEST_F(CaptureRun, BadPropertiesAtFrameIsRefused) {
  const ToolRun run = Tool("--properties-at-frame x --frames 2 --get usersettings.effect");
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_EQ(run.output.rfind("orbcam-capture: --properties-at-frame needs a number from 0 to 1000000, not 'x'", 0), 0u)
      << run.output;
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

// A scene that is no regular file is refused before it is opened (a named pipe would block the
// open for ever), saying what it is.
TEST_F(CaptureRun, SceneThatIsNoFileIsRefusedSayingWhatItIs) {
  fs::create_directories(folder / "pictures");
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
  const struct {
    fs::path scene;
    const char* message;
  } cases[] = {
      {folder / "pipe", " is a named pipe (FIFO), not a picture file: give a PNG or PPM file"},
      {folder / "pictures", " is a folder, not a picture file: give a PNG or PPM file"},
      {folder / "missing.png", ": No such file or directory"},
  };
  for (const auto& c : cases) {
    const ToolRun run = Tool("--scene " + c.scene.string() + " --frames 1");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("orbcam-capture: --scene " + c.scene.string() + c.message), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("captured"), std::string::npos) << run.output;
  }
}

// --out asks for pictures: without --frames the run takes ten and says so; --frames 0 with it
// writes nothing and says that.
TEST_F(CaptureRun, OutWithoutFramesWritesTheDefaultCountAndSaysSo) {
  const ToolRun run = Tool("--format 160x120 --out " + folder.string());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("frames: 10 (--out without --frames; --frames N for another count)"), std::string::npos)
      << run.output;
  int written = 0;
  for (const auto& entry : fs::directory_iterator(folder)) written += entry.path().extension() == ".png";
  const size_t captured = run.output.find("captured ");
  ASSERT_NE(captured, std::string::npos) << run.output;
  EXPECT_EQ(written, std::stoi(run.output.substr(captured + 9))) << run.output;
  EXPECT_GE(written, 8) << run.output;

  const fs::path none = folder / "none";
  const ToolRun zero = Tool("--frames 0 --out " + none.string());
  ASSERT_EQ(zero.status, 0) << zero.output;
  EXPECT_NE(zero.output.find("frames: none asked for (--frames 0): no picture is written to " + none.string()),
            std::string::npos)
      << zero.output;
}

// The driver answers every refused frame file alike; the tool looks at the file on drive C: and
// says what is wrong with it.
TEST_F(CaptureRun, RefusedFrameFileIsExplained) {
  fs::create_directories(folder / "Frames");
  const auto put = [&](const char* name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  };
  put("large.bmp", Bmp(640, 480, 24, 1536001 - 54));
  put("wide.bmp", Bmp(641, 480, 24, 641 * 480 * 3 + 480 * 1));
  put("deep.bmp", Bmp(4, 2, 32, 4 * 2 * 4));
  put("short.bmp", Bmp(4, 2, 24, 4 * 3 + 10));
  put("text.bmp", "not a picture");
  const struct {
    const char* path;
    const char* reason;  // after "C:\NAME "
  } cases[] = {
      {"C:\\large.bmp", "is 1536001 bytes; the driver reads frame files of at most 1536000 bytes"},
      {"C:\\wide.bmp", "is 641 x 480 pixels; frame files are at most 640 x 480"},
      {"C:\\deep.bmp", "has 32 bits per pixel; frame files are 24-bit BMPs"},
      {"C:\\short.bmp", "is truncated: its 4 x 2 pixels need 78 bytes, the file has 76"},
      {"C:\\text.bmp", "is not a BMP file (no \"BM\" header of 54 bytes)"},
      {"C:\\missing.bmp", "does not exist (no "},
      {"C:\\Frames", "is a folder, not a file"},
      {"D:\\large.bmp", ""},
  };
  for (const auto& c : cases) {
    const ToolRun run =
        Tool("--files " + folder.string() + " --set 'usersettings.framefile=" + std::string(c.path) + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    // The driver's answer, then the file as the user named it (and where it is on the disk), then why.
    const std::string refused = std::string("orbcam-capture: set usersettings.framefile=") + c.path +
                                " failed: unsuccessful (0xC0000001): ";
    const size_t at = run.output.find(refused + (*c.reason ? c.path : "only drive C:"));
    ASSERT_NE(at, std::string::npos) << run.output;
    const std::string reason = *c.reason ? c.reason : "holds files in this run (the --files or --out folder), not D:";
    const size_t end = run.output.find('\n', at);
    EXPECT_NE(run.output.substr(at, end - at).find(reason), std::string::npos) << run.output;
  }
  const ToolRun memory = Tool("--set 'usersettings.framefile=C:\\large.bmp'");
  EXPECT_EQ(memory.status, 1) << memory.output;
  EXPECT_NE(memory.output.find(": drive C: has no files in this run: give --files DIR (or --out DIR) holding large.bmp"),
            std::string::npos)
      << memory.output;
}

// A size the driver has no record of is refused naming its largest and every size it has.
TEST_F(CaptureRun, FormatTheDriverDoesNotHaveNamesTheRealLimit) {
  const struct {
    const char* format;
    const char* message;
  } cases[] = {
      {"5000x5000", "--format 5000x5000: the driver has no picture of that size; its largest is 2304x1728, and its "
                    "sizes are "},
      {"640x481", "--format 640x481: the driver has no picture of that size; its largest is 2304x1728"},
      {"640by480", "format must be WIDTHxHEIGHT (such as 640x480), not '640by480'"},
      // A stream of 88 x 72 cannot start: the size is not offered.
      {"88x72", "--format 88x72: the driver has no picture of that size; its largest is 2304x1728, and its sizes "
                "are 160x120, "},
  };
  for (const auto& c : cases) {
    const ToolRun run = Tool(std::string("--format ") + c.format + " --frames 1");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(run.output.rfind(std::string("orbcam-capture: ") + c.message, 0), 0u) << run.output;
  }
  const ToolRun run = Tool("--format 5000x5000");
  for (const char* size : {"2304x1728", "2048x1536", "1280x1024", "640x480", "352x288", "320x240", "176x144", "160x120"})
    EXPECT_NE(run.output.find(size), std::string::npos) << size << "\n" << run.output;
  EXPECT_EQ(run.output.find("88x72"), std::string::npos) << run.output;
}

// A replaced "ImageFormatControl" that leaves no size fails the run naming the bits that do it;
// the last default record (12) is still taken.
TEST_F(CaptureRun, DefaultThatLeavesNoSizeSaysWhichBitsDoIt) {
  const struct {
    const char* value;
    const char* message;
  } cases[] = {
      {"0x1fffff", "ImageFormatControl 0x1FFFFF offers no size: its bits 0 to 8 hold the default size's record, 1 to "
                   "12, and read 511; bit 8 (0x100) is one of them, so leave it clear"},
      {"0x1ffe0d", "ImageFormatControl 0x1FFE0D offers no size: its bits 0 to 8 hold the default size's record, 1 to "
                   "12, and read 13; 0x1ffe05, for one,"},
      {"0", "ImageFormatControl 0x0 enables no size: bits 9 to 20 enable 160x120 to 2304x1728"},
  };
  for (const auto& c : cases) {
    const ToolRun run = Tool(std::string("--default ImageFormatControl=") + c.value);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("formats: 0 advertised\norbcam-capture: " + std::string(c.message)), std::string::npos)
        << run.output;
  }
  // Asked for pictures, the run names the value, not an empty list of sizes.
  const ToolRun frames = Tool("--frames 1 --default ImageFormatControl=0x1fff05");
  EXPECT_EQ(frames.status, 2) << frames.output;
  EXPECT_NE(frames.output.find("orbcam-capture: ImageFormatControl 0x1FFF05 offers no size: its bits 0 to 8 hold the "
                               "default size's record, 1 to 12, and read 261; bit 8 (0x100) is one of them"),
            std::string::npos)
      << frames.output;
  EXPECT_EQ(frames.output.find("no advertised format"), std::string::npos) << frames.output;
  EXPECT_EQ(frames.output.find("captured"), std::string::npos) << frames.output;
  const ToolRun last = Tool("--default ImageFormatControl=0x1ffe0c");
  EXPECT_EQ(last.status, 0) << last.output;
  EXPECT_NE(last.output.find("formats: 12 advertised\n   0  RGB24 2304 x 1728"), std::string::npos) << last.output;
}

// The rates come from the two clocks: the progress line names both, and the summary gives the
// rate the pictures came at, within the driver's 5 to 30 fps, also for a sensor whose control
// step records no frame rate.
TEST_F(CaptureRun, RatesNameTheirClock) {
  const ToolRun run = Tool("--sensor IGT99268 --format 160x120 --frames 6");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("frames 6/6  "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(" fps camera clock, "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(" fps wall clock  drops "), std::string::npos) << run.output;
  const std::string lead = "rate: pictures came at ";
  const size_t at = run.output.find(lead);
  ASSERT_NE(at, std::string::npos) << run.output;
  const double fps = std::stod(run.output.substr(at + lead.size()));
  EXPECT_GE(fps, 5.0) << run.output;
  EXPECT_LE(fps, 30.5) << run.output;
  EXPECT_NE(run.output.find(" fps by the simulated camera's clock; the run took "), std::string::npos) << run.output;
}

// A folder holding pictures of an earlier run keeps them: the run says which it did not write,
// and leaves the user's other files alone.
TEST_F(CaptureRun, EarlierPicturesInTheFolderAreKeptAndNamed) {
  const ToolRun fresh = Tool("--format 160x120 --frames 2 --out " + (folder / "fresh").string());
  ASSERT_EQ(fresh.status, 0) << fresh.output;
  EXPECT_EQ(fresh.output.find("out: "), std::string::npos) << fresh.output;
  fs::create_directories(folder);
  // frame-00000.png is written again by the run; the others are not.
  for (const char* name : {"frame-00000.png", "frame-00002.png", "frame-00003.png", "frame-1.png", "notes.txt"})
    std::ofstream(folder / name) << "earlier";
  const ToolRun run = Tool("--format 160x120 --frames 2 --out " + folder.string());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("out: " + folder.string() +
                            " also holds 2 pictures of an earlier run that this run did not write "
                            "(frame-00002.png to frame-00003.png)"),
            std::string::npos)
      << run.output;
  for (const char* name : {"frame-00002.png", "frame-00003.png", "frame-1.png", "notes.txt"}) {
    std::ifstream file(folder / name);
    std::string text;
    file >> text;
    EXPECT_EQ(text, "earlier") << name;
  }
}

}  // namespace
