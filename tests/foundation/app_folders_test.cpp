/*
 * Checks how the program's folder is found: argument zero gives a path and folder only when it is
 * absolute, and the language, help, resource and config locations all sit directly under whatever
 * getAppDir returns.
 */
#include "foundation/app_folders.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

TEST(ProgramFolder, TakenFromAnAbsoluteArgumentZeroOnly) {
  EXPECT_EQ(appPathFromArgument0("/opt/kestro/kestro"), "/opt/kestro/kestro");
  EXPECT_EQ(appDirFromArgument0("/opt/kestro/kestro"), "/opt/kestro");
  // The true flag keeps the trailing separator, so "/opt/kestro/kestro" gives "/opt/kestro/"
  // instead of "/opt/kestro".
  EXPECT_EQ(appDirFromArgument0("/opt/kestro/kestro", true), "/opt/kestro/");
  // Any argument zero that is not absolute gives neither a path nor a folder, whether it has a
  // folder part or not, and so does the empty string.
  for (const char* relative : {"kestro", "./kestro", "bin/kestro", ""}) {
    EXPECT_EQ(appPathFromArgument0(relative), std::nullopt) << relative;
    EXPECT_EQ(appDirFromArgument0(relative), std::nullopt) << relative;
  }
}

TEST(ProgramFolder, ProgramFilesLieInIt) {
  // Started through an absolute path (as ctest does) the folder is the program's own,
  // otherwise the working folder.
  const std::filesystem::path expected =
      GetAppDir() ? std::filesystem::path(*GetAppDir()) : std::filesystem::current_path();
  const std::filesystem::path folder = getAppDir();
  EXPECT_EQ(folder, expected);
  EXPECT_EQ(getLanguageResDir(), folder / "lang_res");
  EXPECT_EQ(getHelpDir(), folder / "help");
  EXPECT_EQ(getResDir(), folder / "res");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(getConfigPath(), folder / "kestro.ini");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), folder.string() + "\n");
}

}  // namespace
}  // namespace kestro
