/*
 * Tests platform::readFileBytes and platform::readRegularFile against each kind of entry a name in
 * a temp folder can hold. Both are called with a 100-byte limit for each table row. The test
 * checks the FileRead result and that the bool agrees with it. It also checks the bytes read, or
 * an emptied output and the "<path>: <reason>" error. Each pair of calls runs inside
 * skyhop_test::endsWithoutAWriter on the FIFO; the row fails with "the read waited on the FIFO"
 * when that helper returns false.
 */
#include "platform/FileBytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/FifoRead.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using platform::FileRead;

// What a read finds under a name in the home: only a regular file is read, and the open never
// waits, whatever an earlier run or the user left there (links are followed).
TEST(FileBytes, OnlyARegularFileIsReadAndNothingElseHoldsTheReadUp) {
  skyhop_test::TempDir tmp;
  const fs::path dir = tmp.path();
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(dir / "photo.jpg", std::ios::binary) << "0123456789";
  // 101 bytes, one past the limit of 100 passed below, so this row expects TooLarge.
  std::ofstream(dir / "big", std::ios::binary) << std::string(101, 'b');
  fs::create_directory(dir / "folder");
  fs::create_symlink(fifo, dir / "link-to-fifo");
  fs::create_symlink(dir / "photo.jpg", dir / "link-to-photo");
  // A link to a character device that never reaches end of file; the row expects NotRegular, not
  // Read.
  fs::create_symlink("/dev/zero", dir / "link-to-an-endless-device");

  struct Row {
    const char* name;
    FileRead found;
    const char* bytes;   // read, or nullptr
    const char* reason;  // after "<path>: ", or nullptr when read
  };
  const Row rows[] = {
      {"photo.jpg", FileRead::Read, "0123456789", nullptr},
      {"link-to-photo", FileRead::Read, "0123456789", nullptr},
      {"missing", FileRead::Missing, nullptr, "No such file or directory"},
      {"fifo", FileRead::NotRegular, nullptr, "not a regular file"},
      {"link-to-fifo", FileRead::NotRegular, nullptr, "not a regular file"},
      {"folder", FileRead::NotRegular, nullptr, "not a regular file"},
      {"link-to-an-endless-device", FileRead::NotRegular, nullptr, "not a regular file"},
      {"big", FileRead::TooLarge, nullptr, "file too large"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = (dir / r.name).string();
    // Starts non-empty so that the emptiness check proves a failed read clears the output.
    std::vector<uint8_t> out{1, 2, 3};
    std::string error;
    // Failed is a result no row expects, so a value left unchanged cannot pass.
    FileRead found = FileRead::Failed;
    bool read = false;
    ASSERT_TRUE(skyhop_test::endsWithoutAWriter(fifo, [&] {
      read = platform::readFileBytes(path, 100, out);
      // Reuses out, so the bytes checked below are those of this second call.
      found = platform::readRegularFile(path, 100, out, &error);
    })) << "the read waited on the FIFO";
    EXPECT_EQ(found, r.found);
    EXPECT_EQ(read, r.found == FileRead::Read);
    if (r.bytes != nullptr) {
      EXPECT_EQ(std::string(out.begin(), out.end()), r.bytes);
    } else {
      EXPECT_TRUE(out.empty());
      EXPECT_EQ(error, path + ": " + r.reason);
    }
  }
  struct stat st {};
  // lstat does not follow links, so this checks the FIFO entry itself after all the reads.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left as it was";
}
