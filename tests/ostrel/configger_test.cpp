/*
 * Tests Configger, a store of sections and keys that is loaded from and saved to an INI file. The
 * fixture's programStore builds a store with automatic Base64 and automatic save over a file in a
 * scratch folder. Each setValue therefore rewrites the file at once, and a second store can read
 * back what the first one wrote. The tests check the exact file text and its mode, how sections
 * and keys are matched, and how malformed or non-Base64 lines are handled. They also check that
 * passwords are enciphered before they are stored.
 */
#include "ostrel/configger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/support/scratch_folder.h"

namespace kestro {
namespace {

// Reads in binary mode so that the tests compare the exact bytes saved, newlines included.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class ConfiggerTest : public ::testing::Test {
 protected:
  testing::ScratchFolder folder;
  // The file is only created when a store saves, so tests can check that it does not exist yet.
  std::filesystem::path ini = folder / "kestro.ini";
  // The program's own store: automatic Base64 and automatic save.
  Configger programStore() {
    Configger store(true, true);
    store.load(ini);
    return store;
  }
};

TEST_F(ConfiggerTest, MissingFileGivesDefaultsAndFirstWriteCreatesIt) {
  Configger store(true, true);
  // A missing file makes load return false, yet the store stays usable and gives defaults.
  EXPECT_FALSE(store.load(ini));
  EXPECT_EQ(store.getValue("language", "autodetect", "True"), "True");
  EXPECT_EQ(store.getValue("advance", "splitsize", "5"), "5");
  // Without a default, a missing key gives nullopt rather than an empty string.
  EXPECT_EQ(store.getValue("advance", "splitsize"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(ini));

  store.setValue("advance", "splitsize", "6");
  // With automatic Base64 the file holds the encoded text: a section header, a "key = value" line,
  // then a blank line ending the section.
  EXPECT_EQ(readText(ini), "[advance]\nsplitsize = Ng==\n\n");
  EXPECT_EQ(programStore().getValue("advance", "splitsize", "5"), "6");
}

TEST_F(ConfiggerTest, SavedFileIsReadableByItsOwnerOnly) {
  programStore().setValue("login", "username", "someone");
  struct stat st;
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  // Only the permission bits are compared: read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfiggerTest, ValuesRoundTripThroughTheSubstituteAlphabet) {
  const std::string values[] = {"", "True", "192.168.0.1", "\xfb\xff?>", "a b ; c", "x=y:z"};
  {
    Configger store = programStore();
    int n = 0;
    // Each setValue saves at once, so the file read below holds all six values even while the
    // store is still alive.
    for (const auto& value : values) store.setValue("s", "k" + std::to_string(n++), value);
  }
  const std::string file = readText(ini);
  // The value with high bytes encodes to both substitute characters, and the next check shows that
  // no plus or slash is left anywhere in the file.
  EXPECT_NE(file.find("k3 = `~8~Pg=="), std::string::npos) << file;
  EXPECT_EQ(file.find_first_of("+/"), std::string::npos) << file;

  Configger store = programStore();
  int n = 0;
  for (const auto& value : values) EXPECT_EQ(store.getValue("s", "k" + std::to_string(n++), "default"), value);
}

TEST_F(ConfiggerTest, ItemsAreTheStoredTexts) {
  Configger store = programStore();
  store.setValue("proxy", "ipaddr", "10.0.0.1");
  store.setValue("proxy", "Port", "8080");
  // getItems gives the stored, encoded texts in the order they were set, with the key "Port"
  // folded to lower case.
  EXPECT_EQ(store.getItems("proxy"), (Configger::Items{{"ipaddr", "MTAuMC4wLjE="}, {"port", "ODA4MA=="}}));
  // A missing section gives nullopt, not an empty list.
  EXPECT_EQ(store.getItems("nothing"), std::nullopt);
  EXPECT_EQ(store.getSections(), std::vector<std::string>{"proxy"});
}

TEST_F(ConfiggerTest, KeysIgnoreCaseButSectionsDoNot) {
  // The two sections differ only in case and are kept apart.
  writeText(ini, "[login]\nRemember = VHJ1ZQ==\n\n[Login]\nusername = eA==\n");
  Configger store = programStore();
  EXPECT_TRUE(store.hasKey("login", "remember"));
  EXPECT_EQ(store.getValue("login", "REMEMBER"), "True");
  // "username" was written under "Login", so a lookup in "login" does not find it.
  EXPECT_FALSE(store.hasKey("login", "username"));
  EXPECT_EQ(store.getValue("Login", "username"), "x");
}

TEST_F(ConfiggerTest, ReadsCommentsColonsAndInlineComments) {
  writeText(ini,
            "# comment\n; another\n\n[a]\n  key1 : VHJ1ZQ==  \nkey2=Ng== ; six\nkey3 = Ng==;kept\nempty =\n");
  // A store without Base64 or saving, so that the raw texts of the file come back unchanged.
  Configger store(false, false);
  EXPECT_TRUE(store.load(ini));
  // Whitespace around the key and the value is trimmed, and a colon separates the key from the
  // value like an equals sign.
  EXPECT_EQ(store.getValue("a", "key1"), "VHJ1ZQ==");
  EXPECT_EQ(store.getValue("a", "key2"), "Ng==");
  // A semicolon starts an inline comment only after whitespace; when it directly follows the value
  // it stays part of the value.
  EXPECT_EQ(store.getValue("a", "key3"), "Ng==;kept");
  // "empty =" gives an empty string, not the default.
  EXPECT_EQ(store.getValue("a", "empty", "default"), "");
}

TEST_F(ConfiggerTest, MalformedLinesFailTheLoadButKeepTheRest) {
  writeText(ini, "[a]\nk1 = 1\nthis is no entry\nk2 = 2\n");
  Configger store;
  // A line without a separator makes load return false, but the entries before and after it are
  // kept.
  EXPECT_FALSE(store.load(ini));
  EXPECT_EQ(store.getValue("a", "k1"), "1");
  EXPECT_EQ(store.getValue("a", "k2"), "2");

  // An entry before any section header also fails the load, and the section after it is not read.
  writeText(ini, "k0 = 0\n[a]\nk1 = 1\n");
  Configger early;
  EXPECT_FALSE(early.load(ini));
  EXPECT_FALSE(early.hasSection("a"));
}

TEST_F(ConfiggerTest, EmptyValueIsStoredAndReadAsEmpty) {
  Configger store = programStore();
  store.setValue("login", "username", "");
  // A stored empty value is a value: the default is not returned, here or after reloading.
  EXPECT_EQ(store.getValue("login", "username", "default"), "");
  EXPECT_EQ(programStore().getValue("login", "username", "default"), "");
}

TEST_F(ConfiggerTest, NotBase64GivesTheDefault) {
  writeText(ini, "[a]\nk = not base64!\n");
  // A stored text that does not decode counts as missing, so the default is returned.
  EXPECT_EQ(programStore().getValue("a", "k", "fallback"), "fallback");
}

TEST_F(ConfiggerTest, PasswordsAreEncipheredTwiceEncodedAndReadBack) {
  struct Case {
    std::string password;
    std::size_t storedLength;
  };
  // The lengths fit a 32-, 64- or 96-byte ciphertext that is Base64-encoded twice: 32 bytes give
  // 44 characters, then 60; 64 give 88, then 120; 96 give 128, then 172.
  const Case cases[] = {{"", 60}, {"secret", 60}, {"twelve chars", 60}, {"thirteen char", 120},
                        {std::string(44, 'p'), 120}, {std::string(45, 'p'), 172}};
  for (const auto& c : cases) {
    Configger store = programStore();
    store.setPassword("login", "password", c.password);
    const auto items = store.getItems("login");
    ASSERT_TRUE(items);
    EXPECT_EQ(items->front().second.size(), c.storedLength) << c.password;
    EXPECT_EQ(programStore().getPassword("login", "password"), c.password);
    // The password text must not appear anywhere in the saved file.
    EXPECT_EQ(readText(ini).find(c.password.empty() ? "\x01" : c.password), std::string::npos);
  }
}

TEST_F(ConfiggerTest, PasswordNeedsTheSamePassPhrase) {
  Configger writer(true, true, ini, "first one");
  writer.setPassword("login", "password", "secret");
  // Only the first 8 characters of the pass phrase make the key, so "first on" reads what "first
  // one" wrote.
  Configger sameKey(true, false, std::nullopt, "first on");  // the same 8 characters
  sameKey.load(ini);
  EXPECT_EQ(sameKey.getPassword("login", "password"), "secret");
  Configger other(true, false, std::nullopt, "marigold");
  other.load(ini);
  // A different key does not decipher to some other text; the result is nullopt.
  EXPECT_EQ(other.getPassword("login", "password"), std::nullopt);
}

TEST_F(ConfiggerTest, MissingPasswordStoresNothing) {
  Configger store = programStore();
  // A nullopt password writes nothing: no section is made and no file is created.
  store.setPassword("login", "password", std::nullopt);
  EXPECT_FALSE(store.hasSection("login"));
  EXPECT_EQ(store.getPassword("login", "password"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(ini));
}

TEST_F(ConfiggerTest, RemoveKeyDoesNotSave) {
  Configger store = programStore();
  // Removing a key that does not exist changes nothing.
  store.removeKey("nothing", "nothing");
  store.setValue("login", "remember", "True");
  // Removal matches the key regardless of case, but it does not save, so the file keeps the key
  // until save is called.
  store.removeKey("login", "REMEMBER");
  EXPECT_FALSE(store.hasKey("login", "remember"));
  EXPECT_NE(readText(ini).find("remember"), std::string::npos);
  EXPECT_TRUE(store.save());
  EXPECT_EQ(readText(ini).find("remember"), std::string::npos);
}

TEST_F(ConfiggerTest, SaveFailureKeepsContentAndReportsFalse) {
  Configger store(true, false);
  store.setValue("a", "k", "v");
  // With no path from the constructor or from load, save returns false.
  EXPECT_FALSE(store.save());  // no path known
  EXPECT_FALSE(store.save(folder / "missing-folder" / "kestro.ini"));
  EXPECT_EQ(store.getValue("a", "k"), "v");
  // A successful save to a given path makes that path the store's own.
  EXPECT_TRUE(store.save(ini));
  EXPECT_EQ(store.filePath(), ini);
}

}  // namespace
}  // namespace kestro
