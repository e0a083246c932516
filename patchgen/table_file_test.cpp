/*
 * Tests TableFile's reading of whole tables, its jumps back into records, and its handling of a
 * file cut while it is being read. ReadWholeTable is the common path: open, optionally stream from
 * the map, read the column count line, then take records until AtEnd, so the same bytes can be
 * compared between the buffered and the mapped ways of reading. A cut is made with truncate on a
 * file held in a TempDir. Every read path, whether buffered, windowed, jumped to or loaded in
 * place, is expected to end in FileError's "changed while it was being read" message rather than a
 * silent end or SIGBUS.
 */
#include "patchgen/table_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "patchgen/errors.h"
#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using namespace std::string_literals;
using testing::TempDir;

// What a whole read yields; the buffered result is the reference that mapped reads must equal.
struct ReadResult {
  std::string column_count_line;
  std::vector<std::string> records;
};

// Reads runs of lines in place from the map in windows of `window` bytes;
// 0 reads them through the buffer.
ReadResult ReadWholeTable(const std::string& path, size_t window = 0) {
  TableFile table;
  table.OpenTable(path, "new table");
  // Streaming is turned on before any line is read, so every run of lines in this table goes
  // through map windows of `window` bytes.
  if (window != 0) table.StreamFromMap(window);
  ReadResult result;
  result.column_count_line = table.ReadColumnCountLine();
  while (!table.AtEnd()) result.records.emplace_back(table.ReadTableLine());
  EXPECT_EQ(table.ReadTableLine(), "") << "reading at the end gives the empty text";
  return result;
}

const std::string kPreamble = "title\r\nColumns: 3\r\nl3\r\nl4\r\nl5\r\nl6\r\n";

TEST(TableFileTest, LineRules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string column_count_line;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"crlf", kPreamble + "1,2\r\n3,4\r\n", "Columns: 3", {"1,2", "3,4"}},
      {"lf only", "a\nn=3\nc\nd\ne\nf\n1,2\n3,4", "n=3", {"1,2", "3,4"}},
      {"no final line end", kPreamble + "1,2\r\n3,4", "Columns: 3", {"1,2", "3,4"}},
      {"empty last line is a record", kPreamble + "1,2\r\n\r\n", "Columns: 3", {"1,2", ""}},
      {"two CRs before LF", kPreamble + "3,4,5\r\r\n6", "Columns: 3", {"3,4,5", "6"}},
      {"lone CR is dropped, not a line end", kPreamble + "3,\r4\r\n", "Columns: 3", {"3,4"}},
      {"lone CR in the preamble does not end a line",
       "a\rb\nn=\r5\nc\rc\nd\ne\nf\n1\n",
       "n=5",
       {"1"}},
      {"exactly six lines", kPreamble, "Columns: 3", {}},
      {"six lines without last line end", "1\n2\n3\n4\n5\n6", "2", {}},
      {"fewer than six lines", "1\n7\n3\n", "7", {}},
      {"empty file", "", "", {}},
      {"0x1A at a line start ends the file",
       kPreamble + "1,2\r\n\x1a"
                   "3,4\r\n5,6\r\n",
       "Columns: 3",
       {"1,2"}},
      {"0x1A inside a line ends its text",
       kPreamble + "3,4,\x1a"
                   "9\r\n5\r\n",
       "Columns: 3",
       {"3,4,", "5"}},
      {"0x1A inside line 2 ends its text",
       "a\nn=4\x1a"
       "x\nc\nd\ne\nf\n1\n",
       "n=4",
       {"1"}},
      {"0x1A starting line 2 ends the file", "a\n\x1an=4\nc\nd\ne\nf\n1\n", "", {}},
      {"0x1A in a skipped line ends the file", "a\nn=4\nc\nd\x1a\ne\nf\n1\n", "n=4", {}},
      {"0x1A in line 1 ends the file", "a\x1a\nn=4\nc\nd\ne\nf\n1\n", "", {}},
      {"NUL bytes are kept", kPreamble + "1\0,2\r\n"s, "Columns: 3", {"1\0,2"s}},
      {"bytes are not decoded",
       kPreamble + "\xff\xc3\xa9,\x80\n",
       "Columns: 3",
       {"\xff\xc3\xa9,\x80"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case rewrites the same file name in one TempDir; SCOPED_TRACE names the failing case.
    ReadResult result = ReadWholeTable(dir.Write("table.csv", c.bytes));
    EXPECT_EQ(result.column_count_line, c.column_count_line);
    EXPECT_EQ(result.records, c.records);
  }
}

TEST(TableFileTest, LinesLongerThanTheBufferAndCrAcrossReads) {
  TempDir dir;
  // 700000 bytes, longer than the buffer, so the line must be gathered over several reads.
  const std::string long_line(700000, '7');
  std::string bytes = kPreamble;
  // A CR LF split over two reads: the first read ends between them.
  bytes += std::string((256 << 10) - bytes.size() - 1, '1') + "\r\n";
  // The second long line ends in a lone CR before "x", which is dropped, so the record is the line
  // plus "x"; "end" has no line end and is still a record.
  bytes += long_line + "\r\n" + long_line + "\r" + "x\n" + "end";
  ReadResult result = ReadWholeTable(dir.Write("long.csv", bytes));
  ASSERT_EQ(result.records.size(), 4u);
  EXPECT_EQ(result.records[0], std::string((256 << 10) - kPreamble.size() - 1, '1'));
  EXPECT_EQ(result.records[1], long_line);
  EXPECT_EQ(result.records[2], long_line + "x");
  EXPECT_EQ(result.records[3], "end");
}

// Position taken before a read is that line's offset; Rewind must come back to the first and Seek
// to the second.
TEST(TableFileTest, RewindAndSeekReturnToRecords) {
  TempDir dir;
  const std::string path = dir.Write("t.csv", kPreamble + "1,a\r\n2,b\r\n3,c\r\n");
  TableFile table;
  table.OpenTable(path, "old table");
  table.ReadColumnCountLine();
  const uint64_t first = table.Position();
  EXPECT_EQ(table.ReadTableLine(), "1,a");
  const uint64_t second = table.Position();
  EXPECT_EQ(table.ReadTableLine(), "2,b");
  EXPECT_EQ(table.ReadTableLine(), "3,c");
  EXPECT_TRUE(table.AtEnd());
  table.Rewind();
  EXPECT_EQ(table.Position(), first);
  EXPECT_EQ(table.ReadTableLine(), "1,a");
  // 5 is the exact length of "2,b\r\n", line end included, as Seek's expected_bytes asks.
  table.Seek(second, 5);
  EXPECT_EQ(table.ReadTableLine(), "2,b");
  EXPECT_EQ(table.ReadTableLine(), "3,c");
  EXPECT_TRUE(table.AtEnd());
}

TEST(TableFileTest, MappedJumpsReadTheLineAndSurviveTruncation) {
  TempDir dir;
  std::string bytes = kPreamble;
  std::vector<uint64_t> offsets;
  for (int id = 0; id < 20000; ++id) {
    offsets.push_back(bytes.size());
    bytes += std::to_string(id) + ",1,2,3,4,5,6,7,8,9\r\n";
  }
  const std::string path = dir.Write("t.csv", bytes);
  TableFile table;
  table.OpenTable(path, "old table");
  table.ReadColumnCountLine();
  // MapForJumps follows ReadColumnCountLine, so the jumps below are served from the map; 0 passes
  // no size hint.
  table.MapForJumps();
  table.Seek(offsets[12345], 0);
  EXPECT_EQ(table.ReadTableLine(), "12345,1,2,3,4,5,6,7,8,9");
  EXPECT_EQ(table.ReadTableLine(), "12346,1,2,3,4,5,6,7,8,9");

  // Someone empties the file: the mapped pages are gone, and touching them
  // would kill the process without the guard.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  table.Seek(offsets[19000], 0);
  try {
    table.ReadTableLine();
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(error.what(), "the old table '" + path + "' changed while it was being read");
  }
}

// Lines loaded at their offsets, from the jump map in place once the table
// streams from its map, give their bytes and let reading go on after them,
// the file's last lines (read through the buffer) included.
TEST(TableFileTest, LinesLoadedAtTheirOffsetsGiveTheirBytes) {
  TempDir dir;
  std::string bytes = kPreamble;
  std::vector<uint64_t> offsets;
  for (int id = 0; id < 5000; ++id) {
    offsets.push_back(bytes.size());
    bytes += std::to_string(id) + ",1,2," + std::string(static_cast<size_t>(id % 7), '3') + "\r\n";
  }
  // A last entry at the file's size lets offsets[line + 1] - offsets[line] give the length of the
  // last line too.
  offsets.push_back(bytes.size());
  const std::string path = dir.Write("t.csv", bytes);
  // Once through the buffer and once streaming from 64 KiB map windows, where LoadLineAt reads in
  // place.
  for (const size_t window : {size_t{0}, size_t{64} << 10}) {
    SCOPED_TRACE(window != 0 ? "streaming from the map" : "through the buffer");
    TableFile table;
    table.OpenTable(path, "old table");
    if (window != 0) table.StreamFromMap(window);
    table.ReadColumnCountLine();
    table.MapForJumps();
    // Jumps go backward and forward and include the first line, the last line and the lines just
    // before it.
    for (const size_t line : {size_t{4321}, size_t{0}, size_t{4999}, size_t{17}, size_t{4995},
                              size_t{2500}, size_t{4998}}) {
      SCOPED_TRACE(line);
      const uint64_t length = offsets[line + 1] - offsets[line];
      ASSERT_TRUE(table.LoadLineAt(offsets[line], length));
      const std::string expected = bytes.substr(offsets[line], length);
      // Only the line's own bytes are compared; Unread may go on past them.
      EXPECT_EQ(table.Unread().substr(0, length), expected);
      // The record's text is the line without its trailing CR LF, two bytes.
      const std::string text = expected.substr(0, expected.size() - 2);
      EXPECT_EQ(table.ReadTableLine(), text);
      EXPECT_EQ(table.Position(), offsets[line + 1]);
      if (line + 1 < 5000) {
        const std::string next =
            bytes.substr(offsets[line + 1], offsets[line + 2] - offsets[line + 1]);
        EXPECT_EQ(table.ReadTableLine(), next.substr(0, next.size() - 2));
      } else {
        EXPECT_TRUE(table.AtEnd());
      }
    }
    // The file was never cut, so the in-place check must pass without throwing.
    table.CheckUnchanged();
  }
}

// A table cut by another program while it is read: every way of reading past
// the cut raises the error instead of taking the cut for the table's end.
TEST(TableFileTest, EveryReadPathNoticesATableCutWhileItIsRead) {
  std::string bytes = kPreamble;
  std::vector<uint64_t> offsets;
  // About 1 MiB of records, so a cut at half the size falls well before late_line.
  for (int id = 0; bytes.size() < (size_t{1} << 20); ++id) {
    offsets.push_back(bytes.size());
    bytes += std::to_string(id) + ",1,2,3,4,5,6,7,8,9\r\n";
  }
  // The tenth line from the end, surely past the cut.
  const uint64_t late_line = offsets[offsets.size() - 10];
  // The length of the second-to-last line, passed as the known length of the late line.
  const size_t line_bytes = static_cast<size_t>(offsets.back() - offsets[offsets.size() - 2]);
  struct Case {
    const char* name;
    void (*read_past_the_cut)(TableFile& table, uint64_t late, size_t line_bytes);
  };
  const std::vector<Case> cases = {
      {"reading on line by line",
       [](TableFile& table, uint64_t, size_t) {
         while (!table.AtEnd()) table.ReadTableLine();
       }},
      {"parsing buffered bytes in place, then asking for more",
       [](TableFile& table, uint64_t, size_t) {
         for (;;) {
           // Parses buffered bytes in place: consume every complete line, then let AtEnd read more
           // and ReadTableLine take the line that spans the buffer's end.
           const size_t last_newline = table.Unread().rfind('\n');
           if (last_newline != std::string_view::npos) table.Consume(last_newline + 1);
           if (table.AtEnd()) return;
           table.ReadTableLine();
         }
       }},
      {"a jump after the cut",
       [](TableFile& table, uint64_t late, size_t) {
         table.Seek(late, 0);
         table.ReadTableLine();
       }},
      {"a line of known length after the cut",
       [](TableFile& table, uint64_t late, size_t length) { table.ReadLineAt(late, length); }},
      {"a line loaded at its offset after the cut, its bytes parsed in place",
       [](TableFile& table, uint64_t late, size_t length) {
         table.MapForJumps();
         ASSERT_TRUE(table.LoadLineAt(late, length));
         // A volatile read really touches the line's first byte in the map; past the cut that byte
         // may have vanished, and the guard must keep the process alive.
         volatile char first = table.Unread()[0];
         static_cast<void>(first);
         table.ReadTableLine();
         // In-place bytes can read as zeros after a cut, so the error may only surface here.
         table.CheckUnchanged();
       }},
      {"bytes at an offset after the cut",
       [](TableFile& table, uint64_t late, size_t) {
         char out[64];
         table.ReadBytesAt(late, out, sizeof out);
       }},
  };
  // Through the buffer, and in place from windows of the map.
  for (const size_t window : {size_t{0}, size_t{64} << 10}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (window != 0 ? ", in place" : ", through the buffer"));
      // A fresh directory and file per case, since each case truncates the file.
      TempDir dir;
      const std::string path = dir.Write("t.csv", bytes);
      TableFile table;
      table.OpenTable(path, "old table");
      if (window != 0) table.StreamFromMap(window);
      table.ReadColumnCountLine();
      // One record is read before the cut, so the table already holds bytes from before it.
      table.ReadTableLine();
      // Cut to half of about 1 MiB, roughly 524288 bytes, before late_line.
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
      try {
        c.read_past_the_cut(table, late_line, line_bytes);
        ADD_FAILURE() << "no error";
      } catch (const FileError& error) {
        EXPECT_EQ(error.what(), "the old table '" + path + "' changed while it was being read");
      }
    }
  }
}

// Windows of the map give the lines the buffer gives, whatever falls on a
// window's edge or on the file's last bytes, which are read through the
// buffer.
TEST(TableFileTest, WindowsOfTheMapReadTheLinesTheBufferReads) {
  std::string filler;
  // At least 300 KiB of records, so windows of 64 KiB or less cut lines and CR LF pairs at many
  // points.
  for (int id = 0; filler.size() < (size_t{300} << 10); ++id) {
    filler += std::to_string(id) + ",10,-20,30\r\n";
  }
  struct Case {
    const char* name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"CR LF falling on window edges", filler},
      {"lone CRs and 0x1A inside lines", "1,2\r3\n" + filler +
                                             "4,\x1a"
                                             "5,6\r\n7,\r\r8\n" +
                                             filler},
      {"lines longer than a window",
       std::string(200000, '7') + "\r\n" + filler + std::string(70000, '8') + "\r\r\n" + filler},
      {"0x1A at the start of a line ends the table", filler + "\x1a" + filler},
      {"a last line without a line end, longer than a window", filler + std::string(300000, '9')},
      {"a short last line without a line end", filler + "12,34"},
      {"a table ending with 0x1A", filler + filler + "\x1a"},
      {"a table ending with CR LF and 0x1A", filler + "\r\n\x1a"},
      {"a table smaller than its last bytes read through the buffer", "1,2\r\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Write("t.csv", kPreamble + c.body);
    // Reading through the buffer is the reference the mapped reads must match.
    const ReadResult buffered = ReadWholeTable(path);
    // 4093 is not a power of two, so window edges move relative to lines; 1 MiB exceeds each of
    // these tables, about 880 KiB at most.
    for (const size_t window : {size_t{64}, size_t{4093}, size_t{65536}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", window of " + std::to_string(window));
      const ReadResult mapped = ReadWholeTable(path, window);
      EXPECT_EQ(mapped.column_count_line, buffered.column_count_line);
      EXPECT_EQ(mapped.records, buffered.records);
    }
  }
}

// A table read in place from the map and cut meanwhile: reading on past the
// cut never dies of SIGBUS and never ends as if the table ended there; the
// bytes after the cut are never taken for the table's.
TEST(TableFileTest, ReadingInPlaceTurnsACutIntoTheChangedError) {
  // A 256 KiB window over a file of at least 2 MiB gives eight or more windows.
  constexpr size_t kWindow = size_t{256} << 10;
  std::string bytes = kPreamble;
  while (bytes.size() < (size_t{2} << 20)) bytes += std::to_string(bytes.size()) + ",1,2,3\r\n";
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // The offset of the first line end after `offset`.
  const auto line_end_after = [&](size_t offset) { return bytes.find('\n', offset); };
  struct Case {
    const char* name;
    size_t cut_to;
    // Reads after the cut; must end in the error.
    void (*read)(TableFile& table, size_t cut_to);
  };
  const auto line_by_line = [](TableFile& table, size_t) {
    while (!table.AtEnd()) table.ReadTableLine();
  };
  const std::vector<Case> cases = {
      {"cut mid-window, its vanished pages read in place", 2 * page,
       [](TableFile& table, size_t cut_to) {
         // The pages after the cut read as zeros instead of killing the run.
         const std::string_view unread = table.Unread();
         // The cut's index inside Unread, which starts at the position after the first record.
         const size_t cut_in_view = cut_to - static_cast<size_t>(table.Position());
         // The view must reach at least a page past the cut, so whole vanished pages are read.
         ASSERT_GT(unread.size(), cut_in_view + 4096);
         size_t zeros = 0;
         for (const char c : unread.substr(cut_in_view)) zeros += c == '\0';
         // Every byte after the cut reads as zero rather than as file data.
         EXPECT_EQ(zeros, unread.size() - cut_in_view);
         table.CheckUnchanged();
       }},
      {"cut inside a page, whose rest reads as zeros without a fault", 2 * page + 100,
       [](TableFile& table, size_t cut_to) {
         const size_t cut_in_view = cut_to - static_cast<size_t>(table.Position());
         // The tail of a page partly beyond the new end of file reads as zeros without a fault.
         EXPECT_EQ(table.Unread()[cut_in_view], '\0');
         table.CheckUnchanged();
       }},
      {"cut inside a page, read on line by line", 2 * page + 100, line_by_line},
      {"cut at a window's end, before the window advances", kWindow, line_by_line},
      {"cut inside a line that spans two windows", line_end_after(kWindow) - 2, line_by_line},
      {"cut in a later window", 5 * kWindow + 3 * page, line_by_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Write("t.csv", bytes);
    TableFile table;
    table.OpenTable(path, "old table");
    table.StreamFromMap(kWindow);
    table.ReadColumnCountLine();
    table.ReadTableLine();
    // Before the cut, the in-place check passes.
    table.CheckUnchanged();
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.cut_to)), 0);
    try {
      c.read(table, c.cut_to);
      ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
      EXPECT_EQ(error.what(), "the old table '" + path + "' changed while it was being read");
    }
  }
}

TEST(TableFileTest, RewindKeepsAPreambleThatEndedTheFile) {
  TempDir dir;
  TableFile table;
  table.OpenTable(dir.Write("t.csv", "a\nn=2\nc\x1a\nd\ne\nf\n1,2\n"), "old table");
  EXPECT_EQ(table.ReadColumnCountLine(), "n=2");
  EXPECT_TRUE(table.AtEnd());
  table.Rewind();
  // Rewind keeps the ended state rather than exposing the record after the 0x1A.
  EXPECT_TRUE(table.AtEnd());
}

TEST(TableFileTest, OpenFailuresNameTheFileAndTheReason) {
  TempDir dir;
  // A FIFO without a writer: opening it must fail as not a regular file instead of blocking.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir.File("missing.csv"),
       "cannot open old table '" + dir.File("missing.csv") + "': No such file or directory"},
      {dir.path(), "cannot open old table '" + dir.path() + "': Is a directory"},
      {"", "cannot open old table: no file name given"},
      // Neither may hang: a FIFO without a writer, a device without an end.
      {fifo, "'" + fifo + "' is not a regular file"},
      {"/dev/zero", "'/dev/zero' is not a regular file"},
  };
  for (const auto& [path, message] : cases) {
    TableFile table;
    try {
      table.OpenTable(path, "old table");
      ADD_FAILURE() << "opened " << path;
    } catch (const FileError& error) {
      EXPECT_EQ(error.what(), message);
      // The error also carries the given path, even when it is empty.
      EXPECT_EQ(error.path(), path);
    }
  }
}

}  // namespace
}  // namespace patchgen
