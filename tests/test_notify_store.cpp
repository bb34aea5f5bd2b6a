// The settings store and its settings.ini file, the notification settings'
// start-up check, load and saves, the recipient rules and the system
// information block.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>

#include "notify/notification_settings.h"
#include "notify/system_info.h"
#include "notify_test_support.h"

namespace zz {
namespace {

using test::ReadFile;
using test::WriteFile;

// Gives each test its own temporary folder, so store files never carry over between tests; the
// folder and its contents go when dir_ is destroyed.
class StoreTest : public ::testing::Test {
 protected:
  // Builds a path inside the temporary folder; with no argument it names the default settings
  // file, so Path() is the file most stores here open.
  std::string Path(const std::string& name = kSettingsFileName) {
    return dir_.filePath(QString::fromStdString(name)).toStdString();
  }
  QTemporaryDir dir_;
};

// The expected text fixes the on-disk forms: a string with edge spaces or a type-like prefix is
// quoted, a DWORD is dword: with eight lowercase hex digits, and bytes are comma-separated hex
// pairs after hex:.
TEST_F(StoreTest, ValuesOfEachTypeRoundTripInTheDocumentedForm) {
  IniSettingsStore store(Path());
  // No file exists yet, so the section cannot exist; the first write creates both the file and the
  // section header.
  EXPECT_FALSE(store.KeyExists());
  ASSERT_TRUE(store.WriteString("SMTP", "mail.example.test"));
  ASSERT_TRUE(store.WriteString("UserName", "  Rack 3 "));
  ASSERT_TRUE(store.WriteString("Odd", "dword:12"));
  ASSERT_TRUE(store.WriteDword("EMailSend", 0x1A));
  ASSERT_TRUE(store.WriteBinary("ProductID", {0x00, 0xff, 0x10}));
  EXPECT_TRUE(store.KeyExists());
  EXPECT_EQ(ReadFile(Path()),
            "[ZQ_ZAVI_ZAR]\nSMTP=mail.example.test\nUserName=\"  Rack 3 \"\n"
            "Odd=\"dword:12\"\nEMailSend=dword:0000001a\nProductID=hex:00,ff,10\n");
  // The file must be readable and writable by its owner only, mode 0600, whatever the process
  // umask leaves.
  struct stat sb {};
  ASSERT_EQ(stat(Path().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  EXPECT_EQ(store.ReadString("UserName"), "  Rack 3 ");
  EXPECT_EQ(store.ReadString("odd"), "dword:12");  // names ignore letter case
  EXPECT_EQ(store.ReadDword("EMailSend"), 0x1Au);
  EXPECT_EQ(store.ReadBinary("ProductID"), (std::vector<uint8_t>{0x00, 0xff, 0x10}));
  // A value of another type does not read.
  EXPECT_EQ(store.ReadDword("SMTP"), std::nullopt);
  EXPECT_EQ(store.ReadString("EMailSend"), std::nullopt);
  EXPECT_EQ(store.ReadString("Missing"), std::nullopt);
  // Names come back in file order, spelled as they were written.
  EXPECT_EQ(store.ValueNames(),
            (std::vector<std::string>{"SMTP", "UserName", "Odd", "EMailSend", "ProductID"}));
  // Writes that would break the one-line-per-value form are refused: a value holding a line break,
  // or a name holding the = that splits name from value.
  EXPECT_FALSE(store.WriteString("SMTP", "a\r\nb"));
  EXPECT_FALSE(store.WriteString("Bad=Name", "x"));
}

// The file has CRLF endings, other sections and lines the store cannot parse; the test checks
// which values are found and that a write keeps every other line where it was.
TEST_F(StoreTest, HandWrittenFileIsReadAndItsOtherLinesKept) {
  WriteFile(Path(),
            "; written by hand\r\n"
            "[Other]\r\nSMTP=not this one\r\n"
            "[zq_zavi_zar]\r\n"
            "  Port = 2525 \r\n"
            "# a comment\r\n"
            "ToAddrCount=DWORD:0000000B\r\n"
            "ProductID=hex: 01 ,A0\r\n"
            "Broken=hex:1,,2\r\n"
            "a line the program does not know\r\n"
            "[Tail]\r\nx=1\r\n");
  IniSettingsStore store(Path());
  EXPECT_TRUE(store.KeyExists());
  // Unquoted names and values are trimmed, so " Port = 2525 " reads as 2525.
  EXPECT_EQ(store.ReadString("Port"), "2525");
  // SMTP exists only under [Other], so it is not found; the lowercase [zq_zavi_zar] header is
  // still taken as the store's section.
  EXPECT_EQ(store.ReadString("SMTP"), std::nullopt);
  // The prefix and digits are accepted in upper case, so DWORD:0000000B reads as 11.
  EXPECT_EQ(store.ReadDword("ToAddrCount"), 11u);
  // Spaces around each byte are allowed, but an empty item between commas makes the whole value
  // unreadable rather than being skipped.
  EXPECT_EQ(store.ReadBinary("ProductID"), (std::vector<uint8_t>{0x01, 0xA0}));
  EXPECT_EQ(store.ReadBinary("Broken"), std::nullopt);

  // An existing value is replaced on its own line and a new one goes at the end of the section,
  // before [Tail]; the rewritten file has LF endings only.
  ASSERT_TRUE(store.WriteString("SMTP", "relay"));
  ASSERT_TRUE(store.WriteString("Port", "25"));
  EXPECT_EQ(ReadFile(Path()),
            "; written by hand\n[Other]\nSMTP=not this one\n[zq_zavi_zar]\nPort=25\n"
            "# a comment\nToAddrCount=DWORD:0000000B\nProductID=hex: 01 ,A0\n"
            "Broken=hex:1,,2\na line the program does not know\nSMTP=relay\n[Tail]\nx=1\n");
}

// Found by the fuzzer: a line ending in two carriage returns read one way
// before another value was written and another way after.
TEST_F(StoreTest, WritingAValueKeepsHowTheOthersRead) {
  // UserName ends in CR CR LF and Odd holds a bare CR; whatever they read as first, they must read
  // the same after an unrelated write, and UserName keeps its leading # and trailing quote.
  WriteFile(Path(), "[ZQ_ZAVI_ZAR]\r\nSMTP=relay\r\nUserName=#  Rack 3 \"\r\r\nOdd=a\rb\r\n");
  IniSettingsStore store(Path());
  const auto name = store.ReadString("UserName");
  const auto odd = store.ReadString("Odd");
  EXPECT_EQ(name, "#  Rack 3 \"");
  ASSERT_TRUE(store.WriteString("SMTP", "mail.example.test"));
  EXPECT_EQ(store.ReadString("UserName"), name);
  EXPECT_EQ(store.ReadString("Odd"), odd);
  EXPECT_EQ(store.ReadString("SMTP"), "mail.example.test");
}

// A file without the section does not count as existing; CreateKey appends the header and leaves
// the earlier lines untouched.
TEST_F(StoreTest, KeyExistsOnlyWithTheSectionAndUnreadableFilesAreNeverReplaced) {
  WriteFile(Path(), "Port=25\n");
  IniSettingsStore noSection(Path());
  EXPECT_FALSE(noSection.KeyExists());
  EXPECT_TRUE(noSection.CreateKey());
  EXPECT_EQ(ReadFile(Path()), "Port=25\n[ZQ_ZAVI_ZAR]\n");

  // A file too large to be a settings file, and a folder in its place.
  std::string big = "[ZQ_ZAVI_ZAR]\n" + std::string(IniSettingsStore::kMaxFileSize + 1, ';');
  // The content is one byte over kMaxFileSize and would parse, so size alone makes the store
  // refuse to read, write or create the section.
  WriteFile(Path("big.ini"), big);
  IniSettingsStore bigStore(Path("big.ini"));
  EXPECT_FALSE(bigStore.KeyExists());
  EXPECT_FALSE(bigStore.WriteString("SMTP", "x"));
  EXPECT_FALSE(bigStore.CreateKey());
  // The reason for the refusal is kept and can be read from LastError afterwards.
  EXPECT_NE(bigStore.LastError().find("too large"), std::string::npos);
  EXPECT_EQ(ReadFile(Path("big.ini")), big);

  // A folder where the file belongs makes the write fail, and the folder must survive it.
  std::filesystem::create_directory(Path("dir.ini"));
  IniSettingsStore dirStore(Path("dir.ini"));
  EXPECT_FALSE(dirStore.WriteDword("EMailSend", 0));
  EXPECT_TRUE(std::filesystem::is_directory(Path("dir.ini")));

  // A missing folder is created; the store's folder ends with a separator.
  IniSettingsStore nested(Path("sub/settings.ini"));
  // Writing creates the missing parent folder; Folder() gives that parent with a trailing slash.
  EXPECT_TRUE(nested.WriteDword("EMailSend", 0));
  EXPECT_EQ(nested.Folder(), Path("sub") + "/");
  // An empty folder argument falls back to the fixed system folder; any other folder gets
  // settings.ini joined to it.
  EXPECT_EQ(IniSettingsStore::PathFor(""), "/etc/zavizar/settings.ini");
  EXPECT_EQ(IniSettingsStore::PathFor("/data"), "/data/settings.ini");
}

// Each password is scrambled under three keys, including 0 and 0xFF, and must come back with the
// same password, login mode and key.
TEST(PasswordBlockTest, ScrambleAndUnscramble) {
  struct Case {
    std::string password;
    bool login;
  } cases[] = {{"", false}, {"s3cret", true}, {"fifteen-chars-!", true}, {"x", false}};
  for (const auto& c : cases) {
    for (uint8_t key : {uint8_t{0}, uint8_t{0x7E}, uint8_t{0xFF}}) {
      auto b = PasswordBlock::Scramble(c.password, key, c.login);
      // Byte 16 of the block holds the key as given.
      EXPECT_EQ(b.bytes[16], key);
      auto r = PasswordBlock::Unscramble({b.bytes.begin(), b.bytes.end()});
      EXPECT_EQ(r.password, c.password);
      EXPECT_EQ(r.authMode, c.login ? 1 : 0);
      EXPECT_EQ(r.key, key);
    }
  }
  // Positions from 15 on never carry password characters.
  auto longBlock = PasswordBlock::Scramble("sixteen-chars-!!", 3, true);
  // Scrambling a 16-character password and unscrambling it gives back only its first 15
  // characters.
  EXPECT_EQ(PasswordBlock::Unscramble({longBlock.bytes.begin(), longBlock.bytes.end()}).password,
            "sixteen-chars-!");

  // The block of the README's example.
  auto example = IniSettingsStore::ParseBinary(
      "hex:75,ab,27,be,58,01,e2,aa,0e,96,48,c0,3d,75,ea,a2,5c,91");
  // The hex text must parse before the block is unscrambled; the expected password and login mode
  // are fixed by that stored block.
  ASSERT_TRUE(example);
  EXPECT_EQ(PasswordBlock::Unscramble(*example).password, "s3cret");
  EXPECT_EQ(PasswordBlock::Unscramble(*example).authMode, 1);

  // Check byte matching neither rule, and blocks of the wrong length.
  auto b = PasswordBlock::Scramble("abc", 9, false);
  std::vector<uint8_t> bad(b.bytes.begin(), b.bytes.end());
  // Flipping one bit of byte 17 gives an unreadable block; lengths 17 and 19 and an empty vector
  // fail the same way, so a readable block is exactly 18 bytes.
  bad[17] ^= 0x02;
  for (const auto& v : {bad, std::vector<uint8_t>(17, 0), std::vector<uint8_t>(19, 0),
                        std::vector<uint8_t>{}}) {
    auto r = PasswordBlock::Unscramble(v);
    // An unreadable block does not fail the call: it gives mode 2 and the literal password
    // "ErrorFormat".
    EXPECT_EQ(r.authMode, 2);
    EXPECT_EQ(r.password, "ErrorFormat");
  }
}

// Pairs a store on Path() with fresh settings; Start runs the start-up check and then the load,
// and ends the test if the check fails.
class SettingsTest : public StoreTest {
 protected:
  SettingsTest() : store(Path()) {}
  void Start() {
    ASSERT_TRUE(settings.StartupCheck(store));
    settings.Load(store);
  }
  IniSettingsStore store;
  NotificationSettings settings;
};

// Without the section the check returns false, loads nothing and must not create the file;
// MainPage then shows the defaults, port 25 and time-out 0.
TEST_F(SettingsTest, StartupCheckWithoutKeyWritesNothing) {
  EXPECT_FALSE(settings.StartupCheck(store));
  EXPECT_FALSE(settings.keyExists);
  EXPECT_FALSE(settings.loaded);
  // filePath defaults to the store's folder with a trailing slash.
  EXPECT_EQ(settings.filePath, dir_.path().toStdString() + "/");
  EXPECT_FALSE(std::filesystem::exists(Path()));
  MainPageFields page = settings.MainPage();
  EXPECT_EQ(page.entries[kEntryPort], "25");
  EXPECT_EQ(page.entries[kEntryTimeOut], "0");
  EXPECT_FALSE(page.loginAuthentication);
}

// Worked cases: UserID is the part of Addr before the at sign, the whole address when there is
// none, empty for an empty address, and cut to kMaxAddrLength characters for a 300-character local
// part.
TEST_F(SettingsTest, StartupCheckDerivesUserIdAndCreatesEMailSend) {
  struct Case {
    std::string addr, userId;
  } cases[] = {{"alerts@example.test", "alerts"},
               {"no-at-sign", "no-at-sign"},
               {"", ""},
               {std::string(300, 'a') + "@x", std::string(kMaxAddrLength, 'a')}};
  for (const auto& c : cases) {
    WriteFile(Path(), "[ZQ_ZAVI_ZAR]\nAddr=" + c.addr + "\n");
    NotificationSettings s;
    // skipMask is preset so the test shows the check resets it to the new EMailSend value, 0.
    s.skipMask = 3;
    EXPECT_TRUE(s.StartupCheck(store));
    EXPECT_EQ(store.ReadString("UserID"), c.userId);
    EXPECT_EQ(store.ReadDword("EMailSend"), 0u);
    EXPECT_EQ(s.skipMask, 0);
  }
  // Existing values are left alone.
  WriteFile(Path(), "[ZQ_ZAVI_ZAR]\nAddr=a@b\nUserID=other\nEMailSend=dword:00000002\n");
  // With UserID and EMailSend already present, the check keeps both rather than deriving or
  // resetting them.
  NotificationSettings s;
  s.StartupCheck(store);
  EXPECT_EQ(store.ReadString("UserID"), "other");
  EXPECT_EQ(store.ReadDword("EMailSend"), 2u);
}

TEST_F(SettingsTest, LoadReadsEveryValueAndTamperedCountsSafely) {
  auto block = PasswordBlock::Scramble("pw", 0x42, true);
  std::string hex = IniSettingsStore::FormatBinary({block.bytes.begin(), block.bytes.end()});
  std::string text = "[ZQ_ZAVI_ZAR]\nPort=587\nSMTP=smtp.example.test\nUserName=Rack\n"
                     "Addr=rack@example.test\nTimeOut=9\nUserID=rack\nProductID=" + hex +
                     "\nEMailSend=dword:00000002\nFilePath=" + Path("texts") + "\n";
  // Twelve ToAddr entries with two-digit uppercase hex suffixes are written; the cases show Load
  // reads only ToAddrCount of them, caps 0x0c at 10, and takes 0xffffffff, 0x80000000 or a missing
  // count as 0.
  for (int n = 0; n < 12; ++n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "ToAddr_%02X=r%d@example.test\n", n, n);
    text += buf;
  }
  struct Case {
    std::string count;
    int expected;
  } cases[] = {{"00000002", 2}, {"0000000c", 10}, {"ffffffff", 0}, {"80000000", 0}, {"", 0}};
  // Subject and contents files for alert index 3 are placed in the FilePath folder; lines are
  // split on CRLF and the blank middle line is kept.
  std::filesystem::create_directory(Path("texts"));
  WriteFile(Path("texts/EmailSubject Over Heat.txt"), "Hot\r\nsecond\r\n");
  WriteFile(Path("texts/EmailContens Over Heat.txt"), "line 1\r\n\r\nline 3\r\n");
  for (const auto& c : cases) {
    WriteFile(Path(), text + (c.count.empty() ? "" : "ToAddrCount=dword:" + c.count + "\n"));
    NotificationSettings s;
    s.StartupCheck(store);
    s.Load(store);
    EXPECT_TRUE(s.loaded);
    EXPECT_EQ(s.recipientCount, c.expected);
    ASSERT_EQ(s.recipients.size(), static_cast<size_t>(c.expected));
    if (c.expected == 10) {
      EXPECT_EQ(s.recipients[9], "r9@example.test");
    }
    // The seven entries are port, host, user name, address, time-out, password and user ID, the
    // password coming from the unscrambled block.
    EXPECT_EQ(s.entries, (std::array<std::string, 7>{"587", "smtp.example.test", "Rack",
                                                     "rack@example.test", "9", "pw", "rack"}));
    EXPECT_EQ(s.authMode, 1);
    EXPECT_EQ(s.scrambleKey, 0x42);
    // skipMask comes from EMailSend, here 2.
    EXPECT_EQ(s.skipMask, 2);
    EXPECT_EQ(s.filePath, Path("texts") + "/");
    EXPECT_EQ(s.subject[3], (std::vector<std::string>{"Hot", "second"}));
    EXPECT_EQ(s.contents[3], (std::vector<std::string>{"line 1", "", "line 3"}));
    EXPECT_TRUE(s.subject[1].empty());
  }
}

// An empty port and time-out are filled with 25 and 0 on save, in the page as well as in the
// store; an empty return string means success.
TEST_F(SettingsTest, FirstSaveWritesEverythingWithCrLfFiles) {
  settings.StartupCheck(store);
  MainPageFields page = settings.MainPage();
  page.entries = {"", "smtp.example.test", "Rack", "rack@example.test", "", "fifteen-chars-!",
                  "rack"};
  page.loginAuthentication = true;
  // Only the second box is checked, and EMailSend becomes 2.
  page.dontSend = {false, true};
  page.recipients = {"a@example.test"};
  page.subject = {"Disk", ""};
  page.contents[0] = {"one", "two"};
  ASSERT_EQ(settings.SaveFromMainPage(store, page), "");
  EXPECT_TRUE(settings.keyExists);
  // A first save sets keyExists but leaves loaded false, since nothing was read.
  EXPECT_FALSE(settings.loaded);
  EXPECT_EQ(page.entries[kEntryPort], "25");
  EXPECT_EQ(store.ReadString("Port"), "25");
  EXPECT_EQ(store.ReadString("TimeOut"), "0");
  EXPECT_EQ(store.ReadString("UserID"), "rack");
  EXPECT_EQ(store.ReadDword("EMailSend"), 2u);
  EXPECT_EQ(store.ReadDword("ToAddrCount"), 1u);
  EXPECT_EQ(store.ReadString("ToAddr_00"), "a@example.test");
  EXPECT_EQ(store.ReadString("FilePath"), settings.filePath);
  EXPECT_EQ(ReadFile(settings.SubjectPath(1)), "Disk\r\n");
  EXPECT_EQ(ReadFile(settings.ContentsPath(1)), "one\r\ntwo\r\n");
  // Files are named per alert index 1 to 4, and the spelling Contens is part of the name on disk.
  EXPECT_EQ(settings.SubjectPath(1), settings.filePath + "EmailSubject Hard Disks Fail.txt");
  EXPECT_EQ(settings.ContentsPath(4), settings.filePath + "EmailContens Fan Fail.txt");

  // A second settings object loading the same store shows the 15-character password survived the
  // round trip.
  NotificationSettings again;
  again.StartupCheck(store);
  again.Load(store);
  EXPECT_EQ(again.entries[kEntryPassword], "fifteen-chars-!");
  EXPECT_EQ(again.authMode, 1);
}

TEST_F(SettingsTest, AuthenticationBoxAloneRewritesOnlyTheBlock) {
  WriteFile(Path(), "[ZQ_ZAVI_ZAR]\nPort=25\nSMTP=old.example.test\nAddr=a@b\n");
  store.WriteBinary("ProductID", [] {
    auto b = PasswordBlock::Scramble("pw123", 0x33, true);
    return std::vector<uint8_t>(b.bytes.begin(), b.bytes.end());
  }());
  Start();
  MainPageFields page = settings.MainPage();
  // Saving an untouched page leaves the block alone.
  auto before = store.ReadBinary("ProductID");
  // The host is changed in the file after loading; the page still holds the old value, so the save
  // must not overwrite the edit.
  store.WriteString("SMTP", "edited-by-hand.example.test");
  ASSERT_EQ(settings.SaveFromMainPage(store, page), "");
  EXPECT_EQ(store.ReadBinary("ProductID"), before);

  // Clearing only the login box rewrites the block with mode 0, keeping the old password and key.
  page.loginAuthentication = false;  // only the box
  ASSERT_EQ(settings.SaveFromMainPage(store, page), "");
  auto r = PasswordBlock::Unscramble(*store.ReadBinary("ProductID"));
  EXPECT_EQ(r.authMode, 0);
  EXPECT_EQ(r.password, "pw123");
  EXPECT_EQ(r.key, 0x33);
  // The changed-field rules: an unchanged host is not written.
  EXPECT_EQ(store.ReadString("SMTP"), "edited-by-hand.example.test");
  settings.Load(store);
  EXPECT_EQ(settings.authMode, 0);
}

TEST_F(SettingsTest, UnreadableBlockGivesErrorFormat) {
  // A 3-byte block is unreadable: Load gives mode 2 with the ErrorFormat password, and the page
  // shows login off.
  WriteFile(Path(), "[ZQ_ZAVI_ZAR]\nProductID=hex:01,02,03\n");
  Start();
  EXPECT_EQ(settings.authMode, 2);
  EXPECT_EQ(settings.entries[kEntryPassword], "ErrorFormat");
  EXPECT_FALSE(settings.MainPage().loginAuthentication);
  // No block at all: no login and no password.
  WriteFile(Path(), "[ZQ_ZAVI_ZAR]\n");
  Start();
  EXPECT_EQ(settings.authMode, 0);
  EXPECT_EQ(settings.entries[kEntryPassword], "");
}

// Removing the last recipient must still be saved: the count becomes 0 and changedMask records the
// recipient change.
TEST_F(SettingsTest, RecipientChangesAndTheLastRemoval) {
  WriteFile(Path(),
            "[ZQ_ZAVI_ZAR]\nToAddrCount=dword:00000001\nToAddr_00=only@example.test\n");
  Start();
  MainPageFields page = settings.MainPage();
  std::string entry;
  ASSERT_TRUE(RemoveRecipient(page.recipients, 0, entry));
  ASSERT_EQ(settings.SaveFromMainPage(store, page), "");
  EXPECT_TRUE(page.changedMask & kChangedRecipients);
  EXPECT_EQ(store.ReadDword("ToAddrCount"), 0u);
  // Old ToAddr values are not deleted, since the count alone decides how many are read.
  EXPECT_EQ(store.ReadString("ToAddr_00"), "only@example.test");  // stays, unread
  settings.Load(store);
  EXPECT_TRUE(settings.recipients.empty());
  EXPECT_EQ(settings.recipientCount, 0);
}

// Files for all four alerts exist; the window save writes only the non-empty subject and never
// deletes the empty ones.
TEST_F(SettingsTest, MainPageDeletesEmptySubjectsTheEmailWindowNever) {
  WriteFile(Path(), "[ZQ_ZAVI_ZAR]\n");
  Start();
  for (int k = 1; k <= 4; ++k) {
    WriteFile(settings.SubjectPath(k), "S\r\n");
    WriteFile(settings.ContentsPath(k), "C\r\n");
  }
  settings.Load(store);
  EmailWindowFields window = settings.EmailWindow();
  window.subject = {};
  window.contents = {};
  window.subject[3] = {"Fan", "gone"};
  // The new skipMask must not reach the store, because the window save does not write EMailSend.
  settings.skipMask = 3;  // the window has no "Don't send" boxes to write
  ASSERT_EQ(settings.SaveFromEmailWindow(store, window), "");
  for (int k = 1; k <= 4; ++k) {
    EXPECT_TRUE(std::filesystem::exists(settings.SubjectPath(k))) << k;
    EXPECT_TRUE(std::filesystem::exists(settings.ContentsPath(k))) << k;
  }
  EXPECT_EQ(ReadFile(settings.SubjectPath(4)), "Fan\r\ngone\r\n");
  EXPECT_EQ(store.ReadDword("EMailSend"), 0u);  // created at start-up, not rewritten
  EXPECT_EQ(store.ReadString("UserID"), "");

  settings.Load(store);
  MainPageFields page = settings.MainPage();
  // The main page save deletes the file of each subject or contents left empty: subject 1 and
  // contents 2 go, and the others checked stay.
  page.subject[0].clear();
  page.contents[1].clear();
  ASSERT_EQ(settings.SaveFromMainPage(store, page), "");
  EXPECT_FALSE(std::filesystem::exists(settings.SubjectPath(1)));
  EXPECT_TRUE(std::filesystem::exists(settings.ContentsPath(1)));
  EXPECT_TRUE(std::filesystem::exists(settings.SubjectPath(2)));
  EXPECT_FALSE(std::filesystem::exists(settings.ContentsPath(2)));
  EXPECT_TRUE(std::filesystem::exists(settings.SubjectPath(3)));
}

TEST_F(SettingsTest, SaveToAnUnwritableStoreReportsTheError) {
  // A folder in place of the settings file makes the save return a non-empty error text and leaves
  // the folder in place.
  std::filesystem::create_directory(Path());  // a folder where the file should be
  settings.StartupCheck(store);
  MainPageFields page = settings.MainPage();
  EXPECT_NE(settings.SaveFromMainPage(store, page), "");
  EXPECT_TRUE(std::filesystem::is_directory(Path()));
}

// Worked cases: an address needs only an at sign, so "@" and a spaced string are added as typed;
// no at sign is a formula error; empty input is ignored; a list of 10 ignores the entry and keeps
// it, and every other case clears it.
TEST(RecipientRulesTest, AddAndRemove) {
  struct Case {
    std::string entry;
    size_t listSize;
    AddRecipientResult result;
    bool entryCleared;
  } cases[] = {
      {"@", 0, AddRecipientResult::Added, true},
      {" a b @c ", 3, AddRecipientResult::Added, true},
      {"no-at-sign", 0, AddRecipientResult::FormulaError, true},
      {"", 0, AddRecipientResult::Ignored, true},
      {"eleventh@example.test", 10, AddRecipientResult::Ignored, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> list(c.listSize, "x@y");
    std::string entry = c.entry;
    EXPECT_EQ(AddRecipient(list, entry), c.result) << c.entry;
    EXPECT_EQ(entry.empty(), c.entryCleared) << c.entry;
    bool added = c.result == AddRecipientResult::Added;
    EXPECT_EQ(list.size(), c.listSize + (added ? 1 : 0));
    if (added) {
      EXPECT_EQ(list.back(), c.entry);
    }
  }
  std::vector<std::string> list{"a@b", "c@d"};
  std::string entry = "keep";
  // Index 2 is past the end of a two-item list, so nothing is removed and the entry stays.
  EXPECT_FALSE(RemoveRecipient(list, 2, entry));
  EXPECT_EQ(entry, "keep");
  // A valid removal also clears the entry.
  EXPECT_TRUE(RemoveRecipient(list, 0, entry));
  EXPECT_EQ(list, std::vector<std::string>{"c@d"});
  EXPECT_EQ(entry, "");
  EXPECT_STREQ(kAddressFormulaError, "E-Mail Address formula error!");
}

// Each line starts with a newline, and the board line joins vendor and product with " - ", so
// empty facts still give " - ".
TEST(SystemInfoTest, BlockLayout) {
  SystemFacts f{"ASUSTeK COMPUTER INC.", "PRIME B450M-A", "rackhost", "192.168.1.20, fe80::1"};
  auto block = SystemInfoBlock(f);
  EXPECT_EQ(block, (std::vector<std::string>{
                       "\n=========== [System Information] ==============",
                       "\nMotherBoard : ASUSTeK COMPUTER INC. - PRIME B450M-A",
                       "\nSystem Name : rackhost",
                       "\nIP Address  : 192.168.1.20, fe80::1",
                       "\n===============================================",
                   }));
  // SystemInfoText joins the block's lines in order.
  EXPECT_EQ(SystemInfoText(block).substr(0, 14), "\n=========== [");
  EXPECT_EQ(SystemInfoBlock({})[1], "\nMotherBoard :  - ");
}

TEST(SystemInfoTest, FirstInterfaceWithAddressesLoopbackSkipped) {
  // Loopback interfaces and ones without addresses are skipped; the first remaining interface
  // wins, its addresses joined with a comma and a space, and later ones are ignored.
  std::vector<InterfaceAddresses> itfs = {
      {true, {"127.0.0.1", "::1"}},
      {false, {}},
      {false, {}},
      {false, {"10.0.0.5", "fe80::2"}},
      {false, {"10.9.9.9"}},
  };
  EXPECT_EQ(FirstInterfaceAddresses(itfs), "10.0.0.5, fe80::2");
  // With only loopback present the result is empty.
  EXPECT_EQ(FirstInterfaceAddresses({{true, {"127.0.0.1"}}}), "");
}

TEST(SystemInfoTest, BoardFromDmiFolder) {
  QTemporaryDir dir;
  std::string d = dir.path().toStdString();
  // board_vendor and board_name are read from the given folder with trailing spaces and the
  // newline trimmed; a missing folder gives empty board fields, while systemName is still filled.
  WriteFile(d + "/board_vendor", "Vendor Inc.\n");
  WriteFile(d + "/board_name", "Board X  \n");
  SystemFacts f = ReadSystemFacts(d);
  EXPECT_EQ(f.boardVendor, "Vendor Inc.");
  EXPECT_EQ(f.boardProduct, "Board X");
  EXPECT_FALSE(f.systemName.empty());
  EXPECT_EQ(ReadSystemFacts(d + "/missing").boardVendor, "");
}

}  // namespace
}  // namespace zz
