// The login dialog on its own: the proxy address rules, what OK stores when the proxy
// is off, and a first start without kestro.ini.

#include <gtest/gtest.h>

#include "dialogs/login_dialog.h"
#include "dialogs/message_catalogue.h"
#include "dialogs/window_ids.h"
#include "foundation/startup_settings.h"
#include "tests/gui/gui_harness.h"
#include "tests/support/scratch_folder.h"

namespace kestro::testing {
namespace {

// An address and port given to CheckProxyAddr, with whether it must pass.
struct ProxyCase {
  const char* name;
  const char* address;
  int port;
  bool accepted;
};

class ProxyAddress : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyAddress, IsCheckedAsInetAtonReadsIt) {
  EXPECT_EQ(CheckProxyAddr(GetParam().address, GetParam().port), GetParam().accepted);
}

// Ports 0 and 65535 are refused while 65534 passes. Host names and the empty string are refused,
// while the short dotted form "127.1" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyAddress,
    ::testing::Values(ProxyCase{"DottedWithCommonPort", "10.0.0.1", 8080, true},
                      ProxyCase{"LargestPortIsOneBelowTheTop", "10.0.0.1", 65534, true},
                      ProxyCase{"TopPortRefused", "10.0.0.1", 65535, false},
                      ProxyCase{"PortZeroRefused", "10.0.0.1", 0, false},
                      ProxyCase{"HostNameRefused", "proxy.example", 8080, false},
                      ProxyCase{"EmptyAddressRefused", "", 8080, false},
                      ProxyCase{"ShortDottedFormAccepted", "127.1", 3128, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Members are built in declaration order: the scratch folder first, then the prompts install
// themselves, then the config opens kestro.ini inside the folder, which need not exist yet.
class LoginDialog : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  ScriptedPrompts prompts;
  Configger config = openProgramConfig(scratch / "kestro.ini");
};

TEST_F(LoginDialog, WithoutKestroIniEverythingStartsEmpty) {
  // The boolean argument turns on the remember controls, and the last argument is the mail domain
  // shown beside the user name.
  KestroLoginDlg dialog(nullptr, wxID_ANY, "Login", config, true, "example.org");
  EXPECT_EQ(textOf(dialog, ID_TEXTCTRL_USER), "");
  EXPECT_EQ(textOf(dialog, ID_TEXTCTRL_PASSWORD), "");
  EXPECT_FALSE(isChecked(dialog, ID_CHECKBOX_REMEMBER));
  EXPECT_FALSE(isChecked(dialog, ID_CHECKBOX_PROXY));
  EXPECT_EQ(textOf(dialog, ID_TEXTCTRL_IPADDR), "");
  EXPECT_EQ(dialog.GetProxyAddr(), std::nullopt);
}

TEST_F(LoginDialog, ShowsTheMailDomainInUse) {
  KestroLoginDlg dialog(nullptr, wxID_ANY, "Login", config, true, "example.org");
  bool found = false;
  for (wxWindow* child : dialog.GetChildren()) {
    // The domain label is matched exactly, including the leading "@" and the trailing space.
    if (child->GetId() == ID_TEXT && child->GetLabel() == "@example.org ") found = true;
  }
  EXPECT_TRUE(found);
}

// Showing through prompts.showModal runs the script inside the real modal loop, so pressing OK
// goes through the dialog's own OK handling.
TEST_F(LoginDialog, ProxyOffStoresTheAddressAsTypedAndGivesNoProxy) {
  KestroLoginDlg dialog(nullptr, wxID_ANY, "Login", config, true, "example.org");
  prompts.onNextDialog([](wxDialog& shown) {
    // The address is deliberately not an address: with the proxy off it is not validated, yet it
    // is still stored.
    typeInto(shown, ID_TEXTCTRL_IPADDR, "not an address");
    setSpin(shown, ID_SPINCTRL_PORT, 3128);
    setChecked(shown, ID_CHECKBOX_PROXY, false);
    pressButton(shown, wxID_OK);
  });
  EXPECT_EQ(prompts.showModal(dialog), wxID_OK);
  EXPECT_EQ(dialog.GetProxyAddr(), std::nullopt);
  EXPECT_EQ(dialog.username, "");  // empty, not missing: the caller's login then fails
  // The file is reopened from disk to prove that OK wrote the values rather than only holding them
  // in memory.
  const Configger stored = openProgramConfig(scratch / "kestro.ini");
  EXPECT_EQ(stored.getValue("proxy", "enable"), "False");
  EXPECT_EQ(stored.getValue("proxy", "ipaddr"), "not an address");
  EXPECT_EQ(stored.getValue("proxy", "port"), "3128");
}

TEST_F(LoginDialog, ValidProxyIsHandedOnAsAddressAndPort) {
  KestroLoginDlg dialog(nullptr, wxID_ANY, "Login", config, true, "example.org");
  prompts.onNextDialog([](wxDialog& shown) {
    setChecked(shown, ID_CHECKBOX_PROXY, true);
    typeInto(shown, ID_TEXTCTRL_IPADDR, "10.0.0.1");
    setSpin(shown, ID_SPINCTRL_PORT, 8080);
    pressButton(shown, wxID_OK);
  });
  EXPECT_EQ(prompts.showModal(dialog), wxID_OK);
  // A valid proxy comes back joined as "address:port".
  EXPECT_EQ(dialog.GetProxyAddr(), "10.0.0.1:8080");
  // The next dialog opens with the proxy as stored.
  KestroLoginDlg again(nullptr, wxID_ANY, "Login", config, true, "example.org");
  EXPECT_TRUE(isChecked(again, ID_CHECKBOX_PROXY));
  EXPECT_EQ(textOf(again, ID_TEXTCTRL_IPADDR), "10.0.0.1");
}

TEST_F(LoginDialog, WithoutTheRememberFeatureTheRememberControlsAreHidden) {
  KestroLoginDlg dialog(nullptr, wxID_ANY, "Login", config, false, "example.org");
  // FindWindow still finds both controls; they exist but are hidden.
  EXPECT_FALSE(dialog.FindWindow(ID_CHECKBOX_REMEMBER)->IsShown());
  EXPECT_FALSE(dialog.FindWindow(ID_BUTTON_CLEARPASSWORD)->IsShown());
}

// The ScriptedPrompts on the stack also serves free functions such as the message catalogue's, for
// as long as it lives.
TEST(MessageCatalogue, NameWithPercentShowsAsTyped) {
  ScriptedPrompts prompts;
  prompts.answerNext(ANSWER_YES);
  EXPECT_EQ(showMSG_Confirm_DELETE_A_FOLDER("100% done"), ANSWER_YES);
  ASSERT_EQ(prompts.shown().size(), 1u);
  // The "%" in the name appears unchanged inside the angle brackets, so the name is not read as a
  // format pattern.
  EXPECT_EQ(prompts.shown()[0].message,
            "Are you sure to delete this folder <100% done>, all sub-entries in this folder will be deleted ?");
  EXPECT_EQ(prompts.shown()[0].title, "Confirm");
  EXPECT_EQ(prompts.shown()[0].kind, BoxKind::Confirm);
}

TEST(MessageCatalogue, ItemListsUseTheListForm) {
  ScriptedPrompts prompts;
  prompts.answerNext(ANSWER_NO);
  EXPECT_EQ(showMSG_Confirm_DELETE_FILES({"a.txt", "b.txt"}), ANSWER_NO);
  ASSERT_EQ(prompts.shown().size(), 1u);
  // Item lists reach the box as separate items rather than being joined into the message.
  EXPECT_EQ(prompts.shown()[0].items, (std::vector<std::string>{"a.txt", "b.txt"}));
}

}  // namespace
}  // namespace kestro::testing
