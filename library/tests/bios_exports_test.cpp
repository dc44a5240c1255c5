// SPDX-License-Identifier: MIT
// The BIOS exports read the table named by KRM5830_SMBIOS_TABLE.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "krm5830.h"

namespace {

// Runs the narrow and wide BIOS version exports against temporary table files and checks return
// values, buffer limits and what is left in the buffer. A `TableFile` writes its bytes to a new
// file and points the environment variable at it; its destructor removes both, so the object must
// outlive the calls that read the table. `biosTable` supplies a minimal valid table, while other
// cases use raw bytes or set the variable by hand.
class TableFile {
public:
    explicit TableFile(const std::vector<unsigned char>& bytes) {
        // `mkstemp` replaces the X's in place, so this must be a writable array and the path is
        // copied only afterwards.
        char name[] = "/tmp/krm5830-smbios-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        if (!bytes.empty()) (void)!write(fd, bytes.data(), bytes.size());
        close(fd);
        setenv("KRM5830_SMBIOS_TABLE", path_.c_str(), 1);
    }
    ~TableFile() {
        unlink(path_.c_str());
        unsetenv("KRM5830_SMBIOS_TABLE");
    }

private:
    std::string path_;
};

// Builds one type 0 structure with a 0x18-byte formatted area, whose byte at offset 5 names string
// 2 as the version. Each string ends in a zero, and one more zero closes the set.
std::vector<unsigned char> biosTable(const std::string& version) {
    std::vector<unsigned char> t = {0, 0x18, 0, 0, 1, 2};
    t.resize(0x18, 0);
    for (const std::string& s : {std::string("Vendor"), version}) {
        t.insert(t.end(), s.begin(), s.end());
        t.push_back(0);
    }
    t.push_back(0);
    return t;
}

}  // namespace

TEST(BiosExports, VersionFitsOrNot) {
    // 31 characters and the terminator fill 32 bytes exactly. With room for 31 the call fails and
    // leaves an empty string.
    TableFile table(biosTable(std::string(31, 'v')));
    char buf[32];
    EXPECT_EQ(Get_BIOS_Version(buf, 32), 1);
    EXPECT_EQ(std::string(buf), std::string(31, 'v'));
    EXPECT_EQ(Get_BIOS_Version(buf, 31), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(Get_BIOS_Version(nullptr, 32), 0);
    // With size 0 not even a terminator may be written, so the marker must survive.
    buf[0] = 'x';
    EXPECT_EQ(Get_BIOS_Version(buf, 0), 0);
    EXPECT_EQ(buf[0], 'x');
}

TEST(BiosExports, WideFormNeedsRoomForTheTerminator) {
    TableFile table(biosTable("R1.10"));
    wchar_t wide[8];
    std::wmemset(wide, L'#', 8);
    // Five characters need six elements. Unlike the narrow form, a failed wide call leaves the
    // buffer untouched.
    EXPECT_EQ(Get_BIOS_Version_W(wide, 5), 0);
    EXPECT_EQ(wide[0], L'#');
    EXPECT_EQ(Get_BIOS_Version_W(wide, 6), 1);
    EXPECT_EQ(std::wstring(wide), L"R1.10");
    EXPECT_EQ(Get_BIOS_Version_W(nullptr, 6), 0);
}

TEST(BiosExports, MissingEmptyAndOversizedTables) {
    char buf[16] = "x";
    setenv("KRM5830_SMBIOS_TABLE", "/nonexistent/krm5830-table", 1);
    EXPECT_EQ(Get_BIOS_Version(buf, 16), 1);  // unreadable: empty version
    EXPECT_STREQ(buf, "");
    {
        TableFile empty({});
        EXPECT_EQ(Get_BIOS_Version(buf, 16), 1);
        EXPECT_STREQ(buf, "");
    }
    {
        TableFile big(std::vector<unsigned char>(64000, 1));
        EXPECT_EQ(Get_BIOS_Version(buf, 16), 0);
    }
    {
        TableFile justFits(std::vector<unsigned char>(63999, 0));
        EXPECT_EQ(Get_BIOS_Version(buf, 16), 1);
    }
    unsetenv("KRM5830_SMBIOS_TABLE");
}

// Only a regular file is read: anything else gives the empty version at once,
// never a read that blocks (FIFO) or never ends (device).
TEST(BiosExports, TablePathThatIsNoRegularFileReadsAsUnreadable) {
    char dir[] = "/tmp/krm5830-smbios-dir-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string(dir), std::string("/dev/zero")}) {
        setenv("KRM5830_SMBIOS_TABLE", path.c_str(), 1);
        // Filled beforehand, so an empty string afterwards proves that the call wrote it.
        char buf[16] = "x";
        EXPECT_EQ(Get_BIOS_Version(buf, 16), 1) << path;
        EXPECT_STREQ(buf, "") << path;
    }
    unsetenv("KRM5830_SMBIOS_TABLE");
    // The FIFO goes first because `rmdir` removes only an empty directory.
    unlink(fifo.c_str());
    rmdir(dir);
}
