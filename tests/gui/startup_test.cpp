// Start-up of the window program: its options and the settings it refuses to start with.

#include <gmock/gmock.h>

#include <fstream>

#include "app/kestro_app.h"
#include "app/main_resources.h"
#include "app/kestro_main_frame.h"
#include "tests/gui/gui_harness.h"
#include "tests/support/scratch_folder.h"

namespace kestro::testing {
namespace {

using ::testing::HasSubstr;

TEST(Startup, EndpointOptionsOverrideTheServiceSection) {
  ScratchFolder scratch;
  std::string help;
  // Only the options given replace settings; the help text is not looked at here.
  const auto options = parseAppOptions({"--mail-domain", "example.org", "--user", "demo"}, help);
  ASSERT_TRUE(options);
  // Captures any box readFrameSettings shows; none is expected.
  ScriptedPrompts prompts;
  // kestro.ini is not written in the scratch folder, yet settings come back.
  const auto settings = readFrameSettings(*options, scratch / "kestro.ini");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->endpoints.mailDomain, "example.org");
  EXPECT_EQ(settings->endpoints.loginUrl, ServiceEndpoints{}.loginUrl) << "not given: the default";
  EXPECT_EQ(settings->presetUser, "demo");
  EXPECT_EQ(settings->storage.resumeJournal, scratch / "kestro_resume.db") << "uploads resume beside kestro.ini";
  EXPECT_TRUE(prompts.shown().empty());
}

// The images lie beside the program: a working folder elsewhere must not lose them.
TEST(Startup, ToolbarImagesAreFoundWhateverTheWorkingFolder) {
  ScratchFolder elsewhere;
  const auto previous = std::filesystem::current_path();
  // Changing the working folder would break a lookup relative to it; EXPECT rather than ASSERT
  // keeps the restore below always reached.
  std::filesystem::current_path(elsewhere.path());
  // Indexes 0 through 10 give images; 11 and -1 are out of range and give an invalid bitmap.
  for (int index = 0; index <= 10; ++index) EXPECT_TRUE(MainBitmapsFunc(index).IsOk()) << index;
  EXPECT_FALSE(MainBitmapsFunc(11).IsOk());
  EXPECT_FALSE(MainBitmapsFunc(-1).IsOk());
  std::filesystem::current_path(previous);
}

TEST(Startup, UnknownOptionIsAnError) {
  std::string help;
  // An unknown option throws rather than returning an empty result.
  EXPECT_THROW(parseAppOptions({"--no-such-option"}, help), std::runtime_error);
}

TEST(Startup, EnvelopePassPhraseThatDoesNotDecodeStopsWithAnErrorBox) {
  ScratchFolder scratch;
  // "*" is outside the base64 alphabet, so the pass phrase cannot be decoded.
  std::ofstream(scratch / "kestro.ini") << "[security]\ncryptfile_password = not*base64\n";
  ScriptedPrompts prompts;
  EXPECT_FALSE(readFrameSettings(AppOptions{}, scratch / "kestro.ini"));
  ASSERT_EQ(prompts.shown().size(), 1u);
  EXPECT_EQ(prompts.shown()[0].kind, BoxKind::Error);
  EXPECT_THAT(prompts.shown()[0].message, HasSubstr("cryptfile_password"));
}

}  // namespace
}  // namespace kestro::testing
