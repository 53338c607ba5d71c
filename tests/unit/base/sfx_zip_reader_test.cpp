// The appended-archive reader against archives made by the zip tool, appended to a copy of a real
// executable, and against hostile archives patched from real ones.
#include "base/sfx_zip_reader.h"

#include "base/text.h"
#include "unit/base/sfx_fixture.h"

#include <gtest/gtest.h>

using namespace ostrel_test;

namespace {

// The text is cut to exactly size bytes, so the last line is usually incomplete. The keys repeat
// every 97 lines, so the text deflates well, which the -9 check further down relies on.
std::string Document(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i)
    text += "<string key=\"KEY_" + std::to_string(i % 97) + "\">value " + std::to_string(i) +
            "</string>\n";
  text.resize(size);
  return text;
}

// Opens the executable and extracts the named entry; "" with ok == false on any failure.
struct Extract {
  // Keeps an Open failure apart from a lookup or read failure. An entry that is not found leaves
  // ok false and bytes empty.
  bool opened = false;
  bool ok = false;
  std::string bytes;
};

// Every call builds a fresh reader, so each extraction reopens the executable from the start.
Extract ExtractEntry(const fs::path& exe, std::u16string_view name) {
  Extract result;
  EL_SfxZipReader reader;
  result.opened = reader.Open(FromPath(exe));
  if (!result.opened)
    return result;
  int32_t index = reader.FindEntry(name);
  if (index < 0)
    return result;
  result.ok = reader.ReadEntry(index, result.bytes);
  return result;
}

class SfxZipReaderTest : public ::testing::Test {
protected:
  TempDir dir;
};

} // namespace

TEST_F(SfxZipReaderTest, StoredAndDeflatedEntriesLoadIdentically) {
  const std::string text = Document(200000);
  // Seeded random bytes barely compress. With the well-compressing text, this covers both kinds of
  // entry, and the fixed seed makes every run identical.
  const std::string binary = [] {
    std::string b(70000, '\0');
    std::mt19937 random(7);
    for (char& c : b)
      c = static_cast<char>(random());
    return b;
  }();
  for (const char* options : {"-0", "-9"}) {
    SCOPED_TRACE(options);
    fs::path zip = MakeZip(dir.path(), std::string("a") + options + ".zip",
                           {{"Ostrel.locale.xml", text}, {"image.png", binary}}, options);
    std::string archive = ReadFile(zip);
    // Only under -9 must the whole archive be smaller than the text alone, which proves the text
    // entry was really deflated rather than stored.
    if (std::string(options) == "-9") {
      ASSERT_LT(archive.size(), text.size()) << "the text entry should have been deflated";
    }
    fs::path exe = MakeSfx(dir.path(), std::string("sfx") + options, archive);
    auto a = ExtractEntry(exe, u"Ostrel.locale.xml");
    ASSERT_TRUE(a.opened);
    ASSERT_TRUE(a.ok);
    EXPECT_TRUE(a.bytes == text);
    auto b = ExtractEntry(exe, u"image.png");
    ASSERT_TRUE(b.ok);
    EXPECT_TRUE(b.bytes == binary);
  }
}

TEST_F(SfxZipReaderTest, ArchiveWithCommentFromTheZipTool) {
  fs::path zip = MakeZip(dir.path(), "c.zip", {{"skin.xml", "<skin/>"}});
  WriteFile(dir / "comment.txt", "built by the publisher\n");
  // zip -z reads the archive comment from standard input.
  ASSERT_TRUE(RunShell("zip -q -z " + Quote(zip) + " < " + Quote(dir / "comment.txt")));
  std::string archive = ReadFile(zip);
  // With a comment after it, the end record no longer sits in the last 22 bytes, so the reader has
  // to search for it.
  ASSERT_NE(Get32(archive, archive.size() - 22), 0x06054b50u) << "no comment was written";
  auto r = ExtractEntry(MakeSfx(dir.path(), "sfx", archive), u"skin.xml");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, "<skin/>");
}

TEST_F(SfxZipReaderTest, OffsetsAdjustedToTheFileStartReadTheSame) {
  fs::path zip =
      MakeZip(dir.path(), "z.zip", {{"Ostrel.url.xml", "<url/>"}, {"b.txt", "bbb"}}, "-9");
  fs::path exe = MakeSfx(dir.path(), "sfx", ReadFile(zip));
  // zip -A rewrites the offsets of a self-extracting file to count from the start of the
  // executable instead of the start of the appended archive. The reader must accept both forms.
  ASSERT_TRUE(RunShell("zip -q -A " + Quote(exe)));
  std::string adjusted = ReadFile(exe);
  // The directory offset at end + 16 now exceeds the size of the executable prefix, which shows
  // the rewrite happened.
  ASSERT_GT(Get32(adjusted, adjusted.size() - 22 + 16), fs::file_size("/bin/true"))
      << "zip -A did not adjust the offsets";
  auto r = ExtractEntry(exe, u"b.txt");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, "bbb");
}

// The end record is searched backwards through the last 65535 bytes in 1028-byte chunks that
// overlap by 4; comment lengths around the chunk boundaries and the window's end.
TEST_F(SfxZipReaderTest, EndRecordFoundWhereverTheCommentPutsIt) {
  // An archive without a comment, so WithComment can add one of any length and record it in the
  // end record.
  const std::string plain = ReadFile(MakeZip(dir.path(), "p.zip", {{"a.txt", "alpha"}}));
  struct Case {
    size_t comment;
    bool found;
  };
  // A comment of c bytes puts the 22-byte record's start c + 22 bytes from the end. 1006 puts it
  // at exactly 1028, the first chunk's edge, and 2030 does the same for the second chunk (1028 +
  // 1024 - 22). 65513 + 22 = 65535 fills the window exactly, so 65514 pushes the record out.
  const Case cases[] = {{0, true},     {1, true},     {1000, true},   {1004, true},
                        {1005, true},  {1006, true},  {1007, true},   {1008, true},
                        {1009, true},  {2029, true},  {2030, true},   {2031, true},
                        {65512, true}, {65513, true}, {65514, false}, {65535, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    fs::path exe =
        MakeSfx(dir.path(), "sfx-" + std::to_string(c.comment), WithComment(plain, c.comment));
    auto r = ExtractEntry(exe, u"a.txt");
    // When the record is not found, Open itself fails; nothing is looked up.
    EXPECT_EQ(r.opened, c.found);
    if (c.found) {
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.bytes, "alpha");
    }
  }
}

TEST_F(SfxZipReaderTest, LookupIgnoresAsciiCaseOnlyAndMatchesWholeNames) {
  fs::path zip = MakeZip(dir.path(), "n.zip",
                         {{"skin.xml", "top"}, {"sub/skin.xml", "nested"}, {"Ostrel.ico", "icon"}});
  EL_SfxZipReader reader;
  ASSERT_TRUE(reader.Open(FromPath(MakeSfx(dir.path(), "sfx", ReadFile(zip)))));
  struct Case {
    std::u16string name;
    std::string expected; // "" = not found
  };
  const Case cases[] = {
      {u"skin.xml", "top"},        {u"SKIN.XML", "top"},
      {u"Skin.Xml", "top"},        {u"sub/skin.xml", "nested"},
      {u"SUB/SKIN.xml", "nested"}, {u"ostrel.ICO", "icon"},
      {u"skin.xml2", ""},          {u"skin.xm", ""},
      {u"other/skin.xml", ""},     {u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    int32_t index = reader.FindEntry(c.name);
    if (c.expected.empty()) {
      EXPECT_EQ(index, -1);
      continue;
    }
    ASSERT_GE(index, 0);
    std::string bytes;
    ASSERT_TRUE(reader.ReadEntry(index, bytes));
    EXPECT_EQ(bytes, c.expected);
  }
}

TEST_F(SfxZipReaderTest, FirstOfTwoEntriesWithTheSameNameWins) {
  std::string zip =
      ReadFile(MakeZip(dir.path(), "d.zip", {{"a.txt", "first"}, {"b.txt", "second"}}));
  ZipLayout l = Layout(zip);
  // The central record's fixed part is 46 bytes, so this is the first letter of the second entry's
  // name. Only the directory changes, and the local header still says "b.txt".
  zip[l.records[1] + 46] = 'a'; // the directory now names both entries "a.txt"
  EL_SfxZipReader reader;
  ASSERT_TRUE(reader.Open(FromPath(MakeSfx(dir.path(), "sfx", zip))));
  // The lookup ignores case and returns the lower index; index 0 reads "first".
  int32_t index = reader.FindEntry(u"A.TXT");
  EXPECT_EQ(index, 0);
  std::string bytes;
  ASSERT_TRUE(reader.ReadEntry(index, bytes));
  EXPECT_EQ(bytes, "first");
}

TEST_F(SfxZipReaderTest, ZeroLengthEntryCannotBeExtracted) {
  fs::path zip = MakeZip(dir.path(), "e.zip", {{"empty.txt", ""}, {"x.txt", "x"}});
  EL_SfxZipReader reader;
  ASSERT_TRUE(reader.Open(FromPath(MakeSfx(dir.path(), "sfx", ReadFile(zip)))));
  int32_t index = reader.FindEntry(u"empty.txt");
  ASSERT_GE(index, 0);
  // The directory reports the size as 0, yet ReadEntry refuses the entry, so callers cannot take
  // an empty entry as loaded.
  EXPECT_EQ(reader.GetEntrySize(index), 0u);
  std::string bytes;
  EXPECT_FALSE(reader.ReadEntry(index, bytes));
}

TEST_F(SfxZipReaderTest, ExecutableWithoutArchiveOrMissingFileDoesNotOpen) {
  EL_SfxZipReader reader;
  // A bare executable, a missing file, and a 3-byte file shorter than any end record. After these
  // failures every query gives its empty answer: -1, 0 or false.
  EXPECT_FALSE(reader.Open(FromPath(MakeSfx(dir.path(), "plain", ""))));
  EXPECT_FALSE(reader.Open(FromPath(dir / "missing")));
  WriteFile(dir / "tiny", "PK\x05");
  EXPECT_FALSE(reader.Open(FromPath(dir / "tiny")));
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(reader.FindEntry(u"a.txt"), -1);
  EXPECT_EQ(reader.GetEntrySize(0), 0u);
  char byte;
  EXPECT_FALSE(reader.ReadEntry(0, &byte, 1));
}

TEST_F(SfxZipReaderTest, EmptyArchiveOpensWithNoEntries) {
  fs::path zip = MakeZip(dir.path(), "m.zip", {{"a.txt", "a"}});
  // Deleting the only entry leaves an archive whose directory lists nothing.
  ASSERT_TRUE(RunShell("zip -q -d " + Quote(zip) + " a.txt"));
  EL_SfxZipReader reader;
  ASSERT_TRUE(reader.Open(FromPath(MakeSfx(dir.path(), "sfx", ReadFile(zip)))));
  EXPECT_EQ(reader.GetEntryCount(), 0u);
  EXPECT_EQ(reader.FindEntry(u"a.txt"), -1);
}

TEST_F(SfxZipReaderTest, BufferSmallerThanTheEntryIsRefused) {
  fs::path zip = MakeZip(dir.path(), "s.zip", {{"a.txt", "0123456789"}}, "-0");
  EL_SfxZipReader reader;
  ASSERT_TRUE(reader.Open(FromPath(MakeSfx(dir.path(), "sfx", ReadFile(zip)))));
  // One byte short of the 10-byte stored entry.
  std::vector<char> buffer(9);
  EXPECT_FALSE(reader.ReadEntry(0, buffer.data(), buffer.size()));
}

// Real archives with bytes patched: every one must fail cleanly (the sanitizers see any read
// outside the file or write outside the buffer), never load wrong bytes as a success.
TEST_F(SfxZipReaderTest, HostileArchivesFailCleanly) {
  const std::string text = Document(5000);
  // The same two entries deflated and stored. Each case patches only a.txt's fields or the shared
  // records, and b.txt is expected to stay readable.
  const std::string deflated =
      ReadFile(MakeZip(dir.path(), "h9.zip", {{"a.txt", text}, {"b.txt", "bee"}}, "-9"));
  const std::string stored =
      ReadFile(MakeZip(dir.path(), "h0.zip", {{"a.txt", text}, {"b.txt", "bee"}}, "-0"));

  using Patch = void (*)(std::string&, const ZipLayout&);
  struct Case {
    const char* what;
    bool use_stored;
    Patch patch;
    bool opens;
  };
  // Cases with opens false break the end record or the central directory, so Open fails. The rest
  // break a local header, a size or the data, so Open succeeds and only reading a.txt fails.
  const Case cases[] = {
      {"directory size beyond the file start", false,
       [](std::string& z, const ZipLayout& l) { Put32(z, l.end + 12, 0xFFFFFF00u); }, false},
      {"directory cut short", false,
       [](std::string& z, const ZipLayout& l) { Put32(z, l.end + 12, Get32(z, l.end + 12) - 10); },
       false},
      {"directory grown into the entry data", false,
       [](std::string& z, const ZipLayout& l) { Put32(z, l.end + 12, Get32(z, l.end + 12) + 10); },
       false},
      {"more entries than records", false,
       [](std::string& z, const ZipLayout& l) { Put16(z, l.end + 8, 3); }, false},
      {"entry count far beyond the directory", false,
       [](std::string& z, const ZipLayout& l) { Put16(z, l.end + 8, 0xFFFF); }, false},
      {"directory offset before the file start", false,
       [](std::string& z, const ZipLayout& l) { Put32(z, l.end + 16, 0xFFFFFFF0u); }, false},
      {"name length past the directory", false,
       [](std::string& z, const ZipLayout& l) { Put16(z, l.records[1] + 28, 0xFFFF); }, false},
      {"extra length past the directory", false,
       [](std::string& z, const ZipLayout& l) { Put16(z, l.records[0] + 30, 0x8000); }, false},
      {"wrong central signature", false,
       [](std::string& z, const ZipLayout& l) { z[l.records[1] + 2] = 'X'; }, false},
      {"wrong end signature", false, [](std::string& z, const ZipLayout& l) { z[l.end + 3] = 7; },
       false},
      {"local header offset outside the file", false,
       [](std::string& z, const ZipLayout& l) { Put32(z, l.records[0] + 42, 0xFFFFFF00u); }, true},
      {"local header offset into the end record", false,
       [](std::string& z, const ZipLayout& l) {
         // A 30-byte local header at end + 10 would reach end + 40, 18 bytes past the file's end +
         // 22.
         Put32(z, l.records[0] + 42, static_cast<uint32_t>(l.end + 10));
       },
       true},
      {"wrong local signature", false,
       [](std::string& z, const ZipLayout& l) { z[l.locals[0] + 3] = 9; }, true},
      {"local name length past the file", false,
       [](std::string& z, const ZipLayout& l) {
         // Name and extra lengths of 65535 each put the data about 128 KiB past a header in a file
         // of a few KiB.
         Put16(z, l.locals[0] + 26, 0xFFFF);
         Put16(z, l.locals[0] + 28, 0xFFFF);
       },
       true},
      {"compressed size past the file", false,
       [](std::string& z, const ZipLayout& l) { Put32(z, l.locals[0] + 18, 0xFFFFFFF0u); }, true},
      {"compressed size zero", false,
       [](std::string& z, const ZipLayout& l) { Put32(z, l.locals[0] + 18, 0); }, true},
      {"deflate stream cut short", false,
       [](std::string& z, const ZipLayout& l) {
         // Halving the compressed size ends the input before the deflate stream ends.
         Put32(z, l.locals[0] + 18, Get32(z, l.locals[0] + 18) / 2);
       },
       true},
      {"uncompressed size beyond the buffer", false,
       [](std::string& z, const ZipLayout& l) {
         // The local uncompressed size now disagrees with the directory's by 1000.
         Put32(z, l.locals[0] + 22, Get32(z, l.locals[0] + 22) + 1000);
       },
       true},
      {"directory size larger than the local header says", false,
       [](std::string& z, const ZipLayout& l) {
         // The directory's uncompressed size is off by one from the local header, upward here and
         // downward in the next case.
         Put32(z, l.records[0] + 24, Get32(z, l.records[0] + 24) + 1);
       },
       true},
      {"directory size smaller than the data", false,
       [](std::string& z, const ZipLayout& l) {
         Put32(z, l.records[0] + 24, Get32(z, l.records[0] + 24) - 1);
       },
       true},
      {"corrupt deflate data", false,
       [](std::string& z, const ZipLayout& l) {
         // Entry data begins after the 30-byte local header, the name and the extra field; its
         // first 16 bytes are overwritten with 0xFF.
         size_t data = l.locals[0] + 30 + Get16(z, l.locals[0] + 26) + Get16(z, l.locals[0] + 28);
         for (size_t i = 0; i < 16; ++i)
           z[data + i] = static_cast<char>(0xFF);
       },
       true},
      {"unknown method", false,
       [](std::string& z, const ZipLayout& l) { Put16(z, l.locals[0] + 8, 12); }, true},
      {"stored size beyond the buffer", true,
       [](std::string& z, const ZipLayout& l) {
         // For a stored entry, the compressed size no longer equals the size the directory states,
         // whether 3 larger here or 3 smaller in the next case.
         Put32(z, l.locals[0] + 18, Get32(z, l.locals[0] + 18) + 3);
       },
       true},
      {"stored size shorter than the entry", true,
       [](std::string& z, const ZipLayout& l) {
         Put32(z, l.locals[0] + 18, Get32(z, l.locals[0] + 18) - 3);
       },
       true},
      {"stored size past the file", true,
       [](std::string& z, const ZipLayout& l) {
         // Both sizes are set to the same value past the file's end, so they agree and only the
         // file bound can refuse them.
         const uint32_t past = static_cast<uint32_t>(z.size()) + 100;
         Put32(z, l.locals[0] + 18, past);
         Put32(z, l.records[0] + 24, past);
       },
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string zip = c.use_stored ? stored : deflated;
    // The layout is read from the unpatched bytes, because a patch may break the fields Layout
    // parses; the offsets themselves are unchanged.
    c.patch(zip, Layout(c.use_stored ? stored : deflated));
    fs::path exe = MakeSfx(dir.path(), "hostile-" + std::to_string(n++), zip);
    EL_SfxZipReader reader;
    ASSERT_EQ(reader.Open(FromPath(exe)), c.opens);
    if (!c.opens)
      continue;
    int32_t index = reader.FindEntry(u"a.txt");
    ASSERT_EQ(index, 0);
    // The buffer is sized from the directory, so "size beyond the buffer" cases test overruns
    // rather than a short buffer.
    std::vector<char> buffer(reader.GetEntrySize(index));
    EXPECT_FALSE(reader.ReadEntry(index, buffer.data(), buffer.size()));
    // The other entry is untouched and still loads.
    std::string bee;
    int32_t other = reader.FindEntry(u"b.txt");
    // b.txt is the second entry, so its index is 1.
    ASSERT_EQ(other, 1);
    EXPECT_TRUE(reader.ReadEntry(other, bee));
    EXPECT_EQ(bee, "bee");
  }
}

// The directory's size of an entry is read from the file; a tampered one must not be allocated.
TEST_F(SfxZipReaderTest, AHugeStatedSizeIsRefusedBeforeAnythingIsAllocated) {
  for (const char* level : {"-0", "-9"}) {
    SCOPED_TRACE(level);
    std::string zip = ReadFile(MakeZip(dir.path(), std::string("huge") + level + ".zip",
                                       {{"a.txt", Document(5000)}, {"b.txt", "bee"}}, level));
    const ZipLayout layout = Layout(zip);
    // The directory's uncompressed size is set to 0xFFFFFFFF, about 4 GiB.
    Put32(zip, layout.records[0] + 24, 0xFFFFFFFFu);
    EL_SfxZipReader reader;
    ASSERT_TRUE(reader.Open(FromPath(MakeSfx(dir.path(), std::string("huge") + level, zip))));
    std::string bytes;
    EXPECT_FALSE(reader.ReadEntry(reader.FindEntry(u"a.txt"), bytes));
    // A capacity under 1 MiB shows the stated size was refused before any allocation was made for
    // it.
    EXPECT_LT(bytes.capacity(), size_t{1} << 20);
    // The same string is reused; a successful read replaces its contents with exactly "bee".
    EXPECT_TRUE(reader.ReadEntry(reader.FindEntry(u"b.txt"), bytes));
    EXPECT_EQ(bytes, "bee");
  }
}

TEST_F(SfxZipReaderTest, LongPathsAreNotCut) {
  fs::path deep = dir.path();
  // A folder path of over 400 characters, which the reader must open whole.
  while (deep.string().size() < 400)
    deep /= "a-folder-with-a-long-name";
  fs::create_directories(deep);
  fs::path zip = MakeZip(dir.path(), "l.zip", {{"a.txt", "far away"}});
  auto r = ExtractEntry(MakeSfx(deep, "sfx", ReadFile(zip)), u"a.txt");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, "far away");
}
