#include "app/crash.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace corvid::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("corvid-crash-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

#ifndef _WIN32
  // Runs the crashing program with TMPDIR pointing at our folder.
  std::string crash(const std::string& how, int* status = nullptr) {
    const std::string command = "TMPDIR='" + dir.string() + "' '" CORVID_CRASH_PROGRAM "' " + how + " 2>/dev/null";
    const int rc = std::system(command.c_str());
    if (status) *status = rc;
    return read(dir / "corvidac-blad.txt");
  }
#endif
  fs::path dir;
};

TEST_F(CrashTest, WriterReplacesTheFileWithDescriptionThenTrace) {
  write_error_file_to(dir, "pierwszy", "  #0 a\n");
  write_error_file_to(dir, "drugi blad", "  #0 main\n  #1 start\n");
  EXPECT_EQ(read(dir / "corvidac-blad.txt"), "drugi blad\n  #0 main\n  #1 start\n");
  write_error_file_to(dir / "brak", "nie zapisze", "");  // a folder that is not there: ignored
}

// The Windows build's crash path is checked under Wine by tests/e2e/crash_file.sh.
#ifndef _WIN32
TEST_F(CrashTest, SegmentationFaultLeavesTheFileWithAStack) {
  int status = 0;
  const std::string content = crash("segv", &status);
  EXPECT_NE(status, 0);
  EXPECT_THAT(content, StartsWith("Sygnal 11"));
  EXPECT_THAT(content, HasSubstr("write_through_null"));
}

TEST_F(CrashTest, UncaughtExceptionAndFatalErrorsAreRecorded) {
  EXPECT_THAT(crash("throw"), StartsWith("Nieobsluzony wyjatek C++: celowy blad testowy\n  #0 "));
  const std::string fatal_content = crash("fatal");
  EXPECT_THAT(fatal_content, StartsWith("celowy blad krytyczny\n  w "));
  EXPECT_THAT(fatal_content, HasSubstr("crash_on_purpose.cpp:"));
}
#endif

}  // namespace
}  // namespace corvid::app
