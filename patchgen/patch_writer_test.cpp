#include "patchgen/patch_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "patchgen/errors.h"
#include "patchgen/test_util.h"

namespace patchgen {
namespace {

using testing::FileSizeLimit;
using testing::ReadFileBytes;
using testing::TempDir;

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A patch file is replaced whole, and only by Close(): what stands at its
// name is the old file or the whole new text, and no other file is left.
TEST(PatchWriterTest, ReplacesThePatchFileWholeOnClose) {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct Case {
    const char* name;
    const char* given;   // the patch path as given
    const char* target;  // the file that must take the text
    bool exists;         // the target held "old\r\n" before
    mode_t mode;         // its permission bits before
    bool close;
  };
  const std::vector<Case> cases = {
      {"a new file", "patch.txt", "patch.txt", false, 0, true},
      {"an existing file keeps its permission bits", "patch.txt", "patch.txt", true, 0640, true},
      {"a symbolic link replaces the file it leads to", "link.txt", "patch.txt", true, 0600, true},
      {"a dangling link creates the file it names", "link.txt", "patch.txt", false, 0, true},
      {"no Close: the old file stays", "patch.txt", "patch.txt", true, 0644, false},
      {"no Close: no new file", "patch.txt", "patch.txt", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.File(c.target);
    if (c.exists) {
      dir.Write(c.target, "old\r\n");
      ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    }
    std::filesystem::create_symlink("patch.txt", dir.File("link.txt"));
    const std::set<std::string> names_before = Names(dir.path());
    {
      PatchWriter patch;
      patch.Create(dir.File(c.given), {});
      patch.AppendLine("; new");
      if (c.exists) {
        EXPECT_EQ(ReadFileBytes(target), "old\r\n") << "changed before Close";
      }
      if (c.close) patch.Close();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.txt")));
    if (!c.close) {
      EXPECT_EQ(Names(dir.path()), names_before);
      if (c.exists) {
        EXPECT_EQ(ReadFileBytes(target), "old\r\n");
      }
      continue;
    }
    EXPECT_EQ(ReadFileBytes(target), "; new\r\n");
    EXPECT_EQ(ModeOf(target), c.exists ? c.mode : 0666 & ~mask);
    std::set<std::string> names_after = names_before;
    names_after.insert(c.target);
    EXPECT_EQ(Names(dir.path()), names_after);
  }
}

// Written in place, a patch cut by a failing write ends at a line end.
// Blocks allocated ahead of the writes are given back on Close: the file
// holds its text and no more, whether written directly or appended from a
// temporary writer.
TEST(PatchWriterTest, KeepsNoBlocksPastTheText) {
  TempDir dir;
  const std::string line(99, 'x');
  struct Case {
    const char* name;
    int direct_lines;
    int appended_lines;
  };
  const std::vector<Case> cases = {
      {"a few lines", 3, 0},
      {"more than the buffer", 5000, 0},
      {"appended from a temporary writer", 5000, 7000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("patch.txt");
    PatchWriter patch;
    patch.Create(path, {});
    for (int i = 0; i < c.direct_lines; ++i) patch.AppendLine(line);
    if (c.appended_lines > 0) {
      PatchWriter other;
      ASSERT_TRUE(other.CreateTemporary(path));
      for (int i = 0; i < c.appended_lines; ++i) other.AppendLine(line);
      patch.AppendWritten(other);
    }
    patch.Close();
    const std::string text = ReadFileBytes(path);
    EXPECT_EQ(text.size(), static_cast<size_t>(c.direct_lines + c.appended_lines) * 101);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_LE(static_cast<uint64_t>(info.st_blocks) * 512, text.size() + (uint64_t{1} << 20));
  }
}

// Texts long and short, appended or written in place, reach every kind of
// sink whole and in order: a created file (long texts go out with the
// buffer, uncopied), a descriptor written in place, and memory.
TEST(PatchWriterTest, TextsOfEveryLengthArriveInOrder) {
  TempDir dir;
  const std::vector<size_t> lengths = {10,          65535, 65536, 3,      300000, 262144,
                                       262144 - 10, 1,     70000, 262145, 2};
  std::string expected;
  // Text `index` of `length` bytes, its bytes telling it from its neighbours.
  auto text = [](size_t index, size_t length) {
    std::string bytes(length, static_cast<char>('a' + index % 26));
    bytes.back() = '\n';
    return bytes;
  };
  // Appends each text, and writes each one of fewer than 80000 bytes a
  // second time in place, in two parts.
  auto write_all = [&](PatchWriter& patch) {
    for (size_t i = 0; i < lengths.size(); ++i) {
      const std::string bytes = text(i, lengths[i]);
      patch.Append(bytes);
      if (bytes.size() >= 80000) continue;
      char* out = patch.Reserve(bytes.size() + 16);
      ASSERT_NE(out, nullptr);
      std::memcpy(out, bytes.data(), bytes.size() / 2);
      patch.Commit(out + bytes.size() / 2);
      out = patch.Reserve(bytes.size());
      std::memcpy(out, bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
      patch.Commit(out + (bytes.size() - bytes.size() / 2));
    }
  };
  for (size_t i = 0; i < lengths.size(); ++i) {
    const std::string bytes = text(i, lengths[i]);
    expected += bytes;
    if (bytes.size() < 80000) expected += bytes;
  }

  const std::string created = dir.File("created.txt");
  PatchWriter patch;
  patch.Create(created, {});
  write_all(patch);
  EXPECT_EQ(patch.Reserve(size_t{1} << 20), nullptr);  // more than the buffer holds
  patch.Close();
  EXPECT_EQ(ReadFileBytes(created), expected);

  const std::string attached = dir.File("attached.txt");
  const int fd = ::open(attached.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  PatchWriter direct;
  direct.Attach(fd, "attached.txt", {});
  write_all(direct);
  direct.Close();
  ::close(fd);
  EXPECT_EQ(ReadFileBytes(attached), expected);

  PatchWriter memory;
  memory.KeepInMemory();
  write_all(memory);
  EXPECT_EQ(memory.written(), expected);
}

// A long text that a created file cannot take fails with the file's name.
TEST(PatchWriterTest, ALongTextThatCannotBeWrittenFails) {
  TempDir dir;
  const std::string path = dir.File("patch.txt");
  FileSizeLimit limit(100000);
  ASSERT_TRUE(limit.set());
  try {
    PatchWriter patch;
    patch.Create(path, {});
    patch.AppendLine("first");
    patch.Append(std::string(200000, 'x'));
    patch.Close();
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("cannot write patch file '" + path + "': ", 0), 0u)
        << error.what();
  }
}

TEST(PatchWriterTest, WritingInPlaceStopsAtALineEnd) {
  TempDir dir;
  const std::string path = dir.File("patch.txt");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::optional<FileSizeLimit> limit(100000);
  ASSERT_TRUE(limit->set());
  try {
    PatchWriter patch;
    patch.Attach(fd, "patch.txt", {});
    for (int line = 0; line < 100000; ++line) patch.AppendLine("; *** a spell name\r\n1:2=3");
    patch.Close();
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("cannot write patch file 'patch.txt': ", 0), 0u)
        << error.what();
  }
  limit.reset();
  ::close(fd);
  const std::string written = ReadFileBytes(path);
  EXPECT_GT(written.size(), 0u);
  EXPECT_TRUE(written.ends_with("1:2=3\r\n")) << written.substr(written.size() - 20);
}

}  // namespace
}  // namespace patchgen
