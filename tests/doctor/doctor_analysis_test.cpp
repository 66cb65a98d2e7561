/*
 * Tests the doctor's parsing and analysis helpers: reading entry subjects, checking whether a data
 * group's part indices and archive are complete, judging how old date texts and node ids are, and
 * sorting stored entries into valid, invalid, lost, restorable, incomplete and spare. The builder
 * functions below make SubjectNode values through buildSubject, so each test lists a store's
 * entries oldest first. analyse() passes those entries one by one to addNode and then calls
 * analyseAllMsgs. The callback it gives analyseAllMsgs decides whether a gapless group's archive
 * ends, so no real part bytes are needed.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "ostrel/zip_records.h"
#include "storage/node_names.h"
#include "storage/node_subject.h"
#include "tools/data_completeness.h"
#include "tools/doctor_analysis.h"
#include "tools/part_age.h"
#include "tools/subject_node.h"

namespace kestro {
namespace {

using Defect = DoctorAnalysis::Defect;

// Builds a folder entry named "d" plus the id, with size 0 and extra field "0". With no path
// given, the body defaults to ROOT/d<id>. The thread id is derived from the subject, so two
// entries built alike share a thread id unless copyOf changes it.
SubjectNode folder(const std::string& parent, const std::string& id, const std::string& path = "") {
  SubjectNode node;
  node.name = "d" + id;
  node.subject = buildSubject(parent, id, NODE_TYPE_DIR, encode_name(*node.name), 0, "0");
  node.parent_id = parent;
  node.node_id = id;
  node.body = path.empty() ? "ROOT/d" + id : path;
  node.thread_id = "t-" + node.subject;
  return node;
}

SubjectNode file(const std::string& parent, const std::string& id, const std::string& dataId,
                 const std::string& path = "") {
  // Starts from a folder entry only to reuse the shared fields. Every field that differs for a
  // file is overwritten below, and the thread id is rebuilt because the subject changes.
  SubjectNode node = folder(parent, id, path);
  node.name = "f" + id;
  node.body = path.empty() ? "ROOT/f" + id : path;
  // For a file entry, the subject's size is always 7 and its extra field carries the data id that
  // the file's parts are stored under.
  node.subject = buildSubject(parent, id, NODE_TYPE_FILE, encode_name(*node.name), 7, dataId);
  node.thread_id = "t-" + node.subject;
  node.data_id = dataId;
  node.size = 7;
  return node;
}

// A data part hangs under parent "1", the DATAROOT entry that ResetAll restores. Its node id is
// the data id and its extra field is the part index. The body holds the path the data was uploaded
// from, and restorable data reports it through firstPart().
SubjectNode part(const std::string& dataId, int index, const std::string& uploadPath = "C:\\up\\x.bin") {
  SubjectNode node;
  node.subject = buildSubject("1", dataId, NODE_TYPE_DATA, encode_name("data"), 7, std::to_string(index));
  node.parent_id = "1";
  node.node_id = dataId;
  node.isdata = true;
  node.size = 7;
  node.part_index = index;
  node.body = uploadPath;
  node.thread_id = "t-" + node.subject;
  return node;
}

// Same subject and fields, but a different thread, which is how the analysis tells a spare copy
// apart from one thread read twice.
SubjectNode copyOf(SubjectNode node, const std::string& threadId) {
  node.thread_id = threadId;
  return node;
}

std::vector<std::string> ids(const std::vector<DoctorAnalysis::InvalidEntry>& entries) {
  std::vector<std::string> result;
  for (const auto& item : entries) result.push_back(item.entry.node_id);
  return result;
}

std::vector<std::string> dataIds(const std::vector<DoctorAnalysis::DataGroup>& groups) {
  std::vector<std::string> result;
  for (const auto& group : groups) result.push_back(group.data_id);
  return result;
}

// Archives end where the test says: every gapless group ends its archive unless named.
DoctorAnalysis analyse(const std::vector<SubjectNode>& oldestFirst, std::set<std::string> archiveCutShort = {}) {
  // Entries are added in the order given, which stands for the order the store is read in. Several
  // tests depend on that order.
  DoctorAnalysis analysis;
  for (const SubjectNode& node : oldestFirst) analysis.addNode(node);
  analysis.analyseAllMsgs(
      [&](const DoctorAnalysis::DataGroup& group) { return archiveCutShort.count(group.data_id) == 0; });
  return analysis;
}

// Each case checks that the service's markup is removed before parsing: a <b> tag, a "Re: " prefix
// and escaped "=" signs. For t:f the extra field is the data id, and for t:a it is a part index.
// Some inputs still parse with a field left empty: an extra field of x leaves no index, and an
// undecodable name leaves no name. An unknown type, a size too large to fit, another prefix or
// plain text does not parse.
TEST(SubjectNodeParsing, ReadsEachKindAfterCleaningTheServiceMarkup) {
  struct Case {
    std::string subject;
    bool parses;
    std::string nodeId;
    std::optional<std::string> dataId;
    bool isdata;
    std::uint64_t size;
    std::optional<std::string> name;
    std::optional<std::uint64_t> index;
  };
  for (const Case& c : std::vector<Case>{
           {"kestro1: [p:0 n:11 t:d nm:RG9jcw\\u003d\\u003d sz:0 ex:0]", true, "11", std::nullopt, false, 0, "Docs", {}},
           {"<b>kestro1</b>: [p:0 n:12 t:f nm:YQ== sz:42 ex:13]", true, "12", "13", false, 42, "a", {}},
           {"Re: kestro1: [p:1 n:13 t:a nm:ZGF0YQ== sz:42 ex:2]", true, "13", std::nullopt, true, 42, {}, 2},
           {"kestro1: [p:1 n:13 t:a nm:ZGF0YQ== sz:42 ex:x]", true, "13", std::nullopt, true, 42, {}, {}},
           {"kestro1: [p:0 n:17 t:d nm:!!! sz:0 ex:0]", true, "17", std::nullopt, false, 0, {}, {}},
           {"kestro1: [p:0 n:14 t:x nm:YQ== sz:0 ex:0]", false, "", std::nullopt, false, 0, {}, {}},
           {"kestro1: [p:0 n:15 t:f nm:YQ== sz:99999999999999999999999 ex:1]", false, "", std::nullopt, false, 0, {}, {}},
           {"kestro2: [p:0 n:16 t:d nm:YQ== sz:0 ex:0]", false, "", std::nullopt, false, 0, {}, {}},
           {"hello", false, "", std::nullopt, false, 0, {}, {}}}) {
    std::optional<SubjectNode> node = _parseNodeFromSubject(c.subject);
    ASSERT_EQ(node.has_value(), c.parses) << c.subject;
    if (!node) continue;
    EXPECT_EQ(node->node_id, c.nodeId) << c.subject;
    EXPECT_EQ(node->data_id, c.dataId) << c.subject;
    EXPECT_EQ(node->isdata, c.isdata) << c.subject;
    EXPECT_EQ(node->size, c.size) << c.subject;
    EXPECT_EQ(node->name, c.name) << c.subject;
    EXPECT_EQ(node->part_index, c.index) << c.subject;
    // Whatever the case, the stored subject must be the cleaned text, not the raw one.
    EXPECT_EQ(node->subject.find("<b>"), std::string::npos);
    EXPECT_EQ(node->subject.find("\\u003d"), std::string::npos);
  }
}

TEST(SubjectNodeParsing, SnippetsThatAreNotUtf8AreMadeReadable) {
  // Valid UTF-8 passes through unchanged. A stray byte, and a lead byte cut off at the end, each
  // become U+FFFD (EF BF BD).
  EXPECT_EQ(snippetAsUtf8("C:\\work\\r\xC3\xA9port.doc"), "C:\\work\\r\xC3\xA9port.doc");
  EXPECT_EQ(snippetAsUtf8("a\xE9z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(snippetAsUtf8("cut\xC3"), "cut\xEF\xBF\xBD");
}

TEST(DataCompleteness, PartIndicesMustRunFromOneWithoutAGap) {
  struct Case {
    const char* name;
    std::vector<int> indices;
    bool gapless;
    std::uint64_t distinct;
  };
  // A group is gapless when its distinct indices are exactly 1 up to their count. Duplicates are
  // counted once, so {1,2,2} gives 2 distinct and is gapless. An empty group is not gapless.
  for (const Case& c : std::vector<Case>{{"one part", {1}, true, 1},
                                         {"three in any order", {3, 1, 2}, true, 3},
                                         {"a part stored twice", {1, 2, 2}, true, 2},
                                         {"first part gone", {2, 3}, false, 2},
                                         {"gap in the middle", {1, 3}, false, 2},
                                         {"nothing", {}, false, 0}}) {
    std::vector<SubjectNode> parts;
    for (int index : c.indices) parts.push_back(part("9", index));
    const PartIndexSummary summary = summarisePartIndices(parts);
    EXPECT_EQ(summary.gapless, c.gapless) << c.name;
    EXPECT_EQ(summary.distinct, c.distinct) << c.name;
  }
  std::vector<SubjectNode> unreadable{part("9", 1)};
  // A part whose index could not be read makes the group not gapless, even though it is the only
  // part.
  unreadable.front().part_index.reset();
  EXPECT_FALSE(summarisePartIndices(unreadable).gapless);
}

TEST(DataCompleteness, TheArchiveMustEndWithItsEndRecord) {
  // Builds the 22-byte ZIP end-of-central-directory record: a 4-byte signature, 16 zero bytes and
  // a 2-byte comment length. The second copy declares a 3-byte comment and appends one.
  std::string end;
  zip_records::put32(end, zip_records::END_SIGNATURE);
  end += std::string(16, '\0');
  std::string endWithComment = end;
  zip_records::put16(end, 0);
  zip_records::put16(endWithComment, 3);
  endWithComment += "abc";
  struct Case {
    const char* name;
    std::string bytes;
    bool ends;
  };
  // The record must sit at the very end of the bytes, or be followed by exactly its declared
  // comment. Trailing bytes, a record cut to 21 bytes, no record at all, or empty input all fail.
  for (const Case& c : std::vector<Case>{{"record at the end", "data" + end, true},
                                         {"record alone", end, true},
                                         {"record and its comment", "data" + endWithComment, true},
                                         {"bytes after the record", "data" + end + "x", false},
                                         {"record cut short", "data" + end.substr(0, 21), false},
                                         {"no record", std::string(100, 'z'), false},
                                         {"empty", "", false}}) {
    EXPECT_EQ(endsWithEndOfCentralDirectory(c.bytes), c.ends) << c.name;
  }
}

std::string localText(const char* format, std::time_t when) {
  // Uses localtime_r so the text is formatted in the same local zone that mktime used for the
  // clock.
  std::tm t{};
  localtime_r(&when, &t);
  char text[64];
  std::strftime(text, sizeof text, format, &t);
  return text;
}

TEST(PartAge, DateTextsGiveTheLatestMomentTheyCanStandFor) {
  // Noon, so that a few minutes either way stay on the same day.
  std::tm noon{};
  // tm_year counts from 1900 and tm_mon from 0, so month 11 is the December that the "Dec" cases
  // name. Setting tm_isdst to -1 lets mktime work out daylight saving for itself.
  noon.tm_year = 126;
  noon.tm_mon = 11;
  noon.tm_mday = 16;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  const std::time_t now = std::mktime(&noon);
  const SystemTime clock = std::chrono::system_clock::from_time_t(now);
  const auto minutes = [](int count) { return std::chrono::seconds(count * 60); };
  struct Case {
    const char* name;
    std::string text;
    std::chrono::seconds age;
    bool oldEnough;
  };
  // Each text stands for its latest possible moment. For example, "Dec 15" means the end of that
  // day, which is at least 15 minutes but less than a day before this noon. A bare time later than
  // now is treated as another zone's today, not as old. Unreadable text counts as old only when
  // the required age is zero.
  for (const Case& c : std::vector<Case>{
           {"two minutes ago", "11:58 am", minutes(15), false},
           {"an hour ago", "11:00 am", minutes(15), true},
           {"bold from the thread list", "<b>11:00 am</b>", minutes(15), true},
           {"later today (another zone)", "3:00 pm", minutes(15), false},
           {"earlier this year", "Dec 1", minutes(15), true},
           {"today by its day alone", "Dec 16", minutes(15), false},
           {"yesterday", "Dec 15", minutes(15), true},
           {"yesterday, but the age is a day", "Dec 15", minutes(24 * 60), false},
           {"another year", "12/15/25", minutes(15), true},
           {"a message's full date", "Wed, Dec 16, 2026 at 11:30 AM", minutes(15), true},
           {"a recent full date", "Wed, Dec 16, 2026 at 11:55 AM", minutes(15), false},
           {"unreadable", "yesterday-ish", minutes(15), false},
           {"any text when no age is asked", "yesterday-ish", minutes(0), true}}) {
    EXPECT_EQ(isAtLeastThisOld(c.text, c.age, clock), c.oldEnough) << c.name;
  }
  // now lies on a whole minute, and a time of day resolves only to the minute, so the latest
  // moment that "12:00 pm" can stand for is 59 seconds after now.
  EXPECT_EQ(latestMomentOfDateText(localText("%l:%M %p", now), clock).value_or(SystemTime{}) - clock,
            std::chrono::seconds(59));
  // Just after midnight, a list made by a clock a little behind still shows last
  // evening's parts by their time of day.
  std::tm afterMidnight = noon;
  // Six minutes past midnight: "11:45 pm" is read as last evening, 21 minutes back, which is old
  // enough for 15 minutes. "11:55 pm" is only 11 minutes back.
  afterMidnight.tm_mday = 17;
  afterMidnight.tm_hour = 0;
  afterMidnight.tm_min = 6;
  const SystemTime early = std::chrono::system_clock::from_time_t(std::mktime(&afterMidnight));
  EXPECT_TRUE(isAtLeastThisOld("11:45 pm", minutes(15), early));
  EXPECT_FALSE(isAtLeastThisOld("11:55 pm", minutes(15), early));
}

TEST(PartAge, NodeIdsTellWhenTheyWereMade) {
  const SystemTime now = std::chrono::system_clock::from_time_t(1800000000);
  struct Case {
    const char* name;
    std::string id;
    std::optional<std::int64_t> secondsBeforeNow;
  };
  // The expected offsets come from each case as given. The reserved id, a short id, a non-decimal
  // id and an id that would lie two days after now all yield no time.
  for (const Case& c : std::vector<Case>{{"clock form alone", "180000000100", 0},
                                         {"clock form and random digits", "17999994010012345678", 600},
                                         {"reserved id", "0", std::nullopt},
                                         {"short id of another writer", "4242", std::nullopt},
                                         {"not decimal", "18000000010x", std::nullopt},
                                         {"two days ahead", "180017280100", std::nullopt}}) {
    const std::optional<SystemTime> made = nodeIdClockTime(c.id, now);
    ASSERT_EQ(made.has_value(), c.secondsBeforeNow.has_value()) << c.name;
    if (made) EXPECT_EQ(now - *made, std::chrono::seconds(*c.secondsBeforeNow)) << c.name;
  }
}

TEST(DoctorAnalysisTest, AHealthyTreeGivesNothingToRepair) {
  // Parts 21 come before the file entry that names them, so a part may arrive before its entry and
  // still be matched.
  DoctorAnalysis analysis = analyse({folder("0", "10"), part("21", 1), part("21", 2), part("21", 3),
                                     file("10", "20", "21"), file("0", "30", "31"), part("31", 1)});
  EXPECT_TRUE(analysis.invalidEntries().empty());
  EXPECT_TRUE(analysis.restorableData().empty());
  EXPECT_TRUE(analysis.incompleteData().empty());
  EXPECT_TRUE(analysis.lostFolders().empty());
  EXPECT_TRUE(analysis.spareCopies().empty());
  // The two fixed entries are ROOT "0" and DATAROOT "1". The three stored entries are folder 10
  // and files 20 and 30. Data parts do not count as entries.
  EXPECT_EQ(analysis.validEntries().size(), 5u) << "two fixed entries and three stored ones";
}

TEST(DoctorAnalysisTest, FileEntriesWithMissingOrIncompleteDataAreInvalid) {
  // Entry 20 has no parts at all, so it is DataMissing. Entry 30 has a gap in its parts, and data
  // 41 is gapless but is named as cut short, so both of those are DataIncomplete. Entry 50's parts
  // are stored in reverse order and are still whole.
  DoctorAnalysis analysis = analyse(
      {
          file("0", "20", "21"),                                 // data gone
          file("0", "30", "31"), part("31", 1), part("31", 3),   // gap
          file("0", "40", "41"), part("41", 1), part("41", 2),   // last part does not end the archive
          file("0", "50", "51"), part("51", 2), part("51", 1),   // whole
      },
      {"41"});
  ASSERT_EQ(ids(analysis.invalidEntries()), (std::vector<std::string>{"20", "30", "40"}));
  EXPECT_EQ(analysis.invalidEntries()[0].defect, Defect::DataMissing);
  EXPECT_EQ(analysis.invalidEntries()[1].defect, Defect::DataIncomplete);
  EXPECT_EQ(analysis.invalidEntries()[2].defect, Defect::DataIncomplete);
  // Every data id here is named by some file entry, so none of it is listed as restorable or
  // incomplete on its own; the problem is reported on the entry instead.
  EXPECT_TRUE(analysis.restorableData().empty());
  EXPECT_TRUE(analysis.incompleteData().empty());
}

TEST(DoctorAnalysisTest, DataNoEntryNamesIsRestorableOnlyWhenWhole) {
  DoctorAnalysis analysis = analyse({part("40", 1, "C:\\a\\first.doc"), part("50", 1, "/home/u/other"),
                                     part("40", 2, "C:\\a\\first.doc"), part("40", 3, "C:\\a\\first.doc"),
                                     part("60", 2, "/home/u/half"), part("70", 1, "/home/u/cut"),
                                     part("70", 2, "/home/u/cut")},
                                    {"70"});
  // Groups are gathered by data id even when their parts are interleaved with another group's, as
  // 50 is with 40. Whole groups with no entry are restorable. Group 60 is incomplete because it
  // starts at part 2, and group 70 because it is named as cut short.
  ASSERT_EQ(dataIds(analysis.restorableData()), (std::vector<std::string>{"40", "50"}));
  EXPECT_EQ(analysis.restorableData()[0].parts.size(), 3u);
  EXPECT_EQ(analysis.restorableData()[0].firstPart().body, "C:\\a\\first.doc");
  EXPECT_EQ(analysis.restorableData()[0].lastPart().part_index, 3u);
  ASSERT_EQ(dataIds(analysis.incompleteData()), (std::vector<std::string>{"60", "70"}));
  EXPECT_EQ(analysis.incompleteData()[0].indices.distinct, 1u);
  EXPECT_EQ(analysis.incompleteData()[1].indices.distinct, 2u);
}

TEST(DoctorAnalysisTest, AFolderWhoseEntryIsGoneIsLostNotItsContents) {
  // A move of folder 11 ("B", in ROOT/A) broke off after its old entry was trashed.
  DoctorAnalysis analysis = analyse({
      folder("0", "10", "ROOT/A"),
      file("11", "12", "13", "ROOT/A/OldB/f12"),  // made before B got its last name
      part("13", 1),
      folder("11", "14", "ROOT/A/B/d14"),
      file("14", "15", "16", "ROOT/A/B/d14/f15"),
      part("16", 1),
  });
  // Folder 11 has no entry of its own, yet its children are not invalid. It is reported once as a
  // lost folder with all three entries below it: f12, d14 and f15.
  EXPECT_TRUE(analysis.invalidEntries().empty());
  EXPECT_TRUE(analysis.restorableData().empty()) << "data of entries below a lost folder is not orphaned";
  ASSERT_EQ(analysis.lostFolders().size(), 1u);
  const DoctorAnalysis::LostFolder& lost = analysis.lostFolders()[0];
  EXPECT_EQ(lost.node_id, "11");
  // f12's body still holds the old name, while d14 is read later, so its path supplies the name
  // "B" and the place "A".
  EXPECT_EQ(lost.name, "B") << "the newest entry below it knows its latest name";
  EXPECT_EQ(lost.placePath, "A");
  EXPECT_EQ(lost.entriesBelow, 3u);
}

TEST(DoctorAnalysisTest, EntriesThatCanNeverReachTheRootAreInvalid) {
  // 20 and 21 are each other's parent and form a loop. 30 hangs from "-1", which only DATAROOT
  // uses as a parent, and 31 sits below 30. The test expects all four to be Unreachable and none
  // of them to be a lost folder.
  DoctorAnalysis analysis = analyse({folder("21", "20"), folder("20", "21"), folder("-1", "30"), folder("30", "31")});
  EXPECT_EQ(ids(analysis.invalidEntries()), (std::vector<std::string>{"20", "21", "30", "31"}));
  for (const auto& item : analysis.invalidEntries()) EXPECT_EQ(item.defect, Defect::Unreachable);
  EXPECT_TRUE(analysis.lostFolders().empty());
}

TEST(DoctorAnalysisTest, ParentsStoredAfterTheirChildrenAreFoundByRepeatedExamination) {
  // A renamed folder's entry is newer than its children's; when a sub-folder and then
  // its parent are renamed, the chain is child, sub-folder, parent in reading order.
  DoctorAnalysis analysis = analyse({file("11", "12", "13"), part("13", 1), folder("10", "11"), folder("0", "10")});
  EXPECT_TRUE(analysis.invalidEntries().empty());
  EXPECT_TRUE(analysis.lostFolders().empty());
  EXPECT_TRUE(analysis.restorableData().empty());
}

TEST(DoctorAnalysisTest, PathsFollowTheCurrentNamesOfTheFolders) {
  // f12 was made in "ROOT/Old"; the folder has since been renamed d10 and moved into d9.
  SubjectNode renamed = folder("9", "10", "ROOT/d9/d10");
  // f12 is the one invalid entry. Its recorded body still says ROOT/Old, so currentPath rebuilds
  // it from folder 10's newest body instead. Folders 76 and 77 have no entries.
  DoctorAnalysis analysis =
      analyse({file("10", "12", "13", "ROOT/Old/f12"), folder("0", "9"), renamed,
               file("77", "20", "21", "ROOT/Gone/f20"), folder("76", "30", "ROOT/X/Y/d30")});
  ASSERT_EQ(analysis.invalidEntries().size(), 1u);
  EXPECT_EQ(analysis.currentPath(analysis.invalidEntries()[0].entry), "ROOT/d9/d10/f12");
  // Below a lost folder whose place is recorded, and below one whose place is not.
  EXPECT_EQ(analysis.currentPath(folder("76", "30", "ROOT/X/Y/d30")), "ROOT/X/Y/d30");
  EXPECT_EQ(analysis.currentPath(file("77", "20", "21", "ROOT/Gone/f20")), "ROOT/Gone/f20");
}

TEST(DoctorAnalysisTest, EntriesStoredTwiceAreSpareCopiesAndThreadsReadTwiceCountOnce) {
  const SubjectNode entry = file("0", "20", "21");
  // The entry appears under three distinct thread ids, plus one repeat of the first thread. The
  // repeat counts once, so two spares remain, and the thread read first is the one kept.
  DoctorAnalysis analysis = analyse({entry, part("21", 1), copyOf(entry, "t-second"), copyOf(entry, "t-third"),
                                     entry /* the same thread on two pages */, part("21", 1)});
  ASSERT_EQ(analysis.spareCopies().size(), 1u);
  EXPECT_EQ(analysis.spareCopies()[0].kept.thread_id, entry.thread_id);
  EXPECT_EQ(analysis.spareCopies()[0].spares.size(), 2u);
  // Part 21/1 is read twice from the same thread, so it is counted once.
  EXPECT_EQ(analysis.dataParts().size(), 1u);
  EXPECT_TRUE(analysis.invalidEntries().empty());
}

TEST(DoctorAnalysisTest, AResetBringsBackTheTwoFixedEntries) {
  DoctorAnalysis analysis = analyse({folder("99", "10"), part("40", 1)});
  // The reset discards the unreachable folder and the orphaned part. Only the fixed entries stay,
  // and DATAROOT still has parent "-1".
  analysis.ResetAll();
  EXPECT_TRUE(analysis.invalidEntries().empty());
  EXPECT_TRUE(analysis.lostFolders().empty());
  EXPECT_TRUE(analysis.restorableData().empty());
  ASSERT_EQ(analysis.validEntries().size(), 2u);
  EXPECT_EQ(analysis.validEntries().at("0").subject, "ROOT");
  EXPECT_EQ(analysis.validEntries().at("1").subject, "DATAROOT");
  EXPECT_EQ(analysis.validEntries().at("1").parent_id, "-1");
}

}  // namespace
}  // namespace kestro
