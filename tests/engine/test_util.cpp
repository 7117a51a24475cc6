/*
 * Checks a CRC-32, byte swapping and a file copy that only its owner can read. The checksum is
 * held against known values and against zlib, both in one call and in running steps. The copy is
 * tried in a fresh temporary folder, first with success and then with four refusals. The folder's
 * final listing shows that the refusals left nothing behind, so it has to be read after them.
 */
#include "engine/util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

TEST(Crc32, KnownValuesAndZlib)
{
    EXPECT_EQ(crc32_of_text("abc", 3), 0x352441C2u);
    EXPECT_EQ(crc32_of_text("", 0), 0u);
    EXPECT_EQ(crc32_of_text("123456789", 9), 0xCBF43926u);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int len : { 1, 7, 64, 1000, 4099 }) {
        std::vector<unsigned char> buf(len);
        for (auto& b : buf)
            b = static_cast<unsigned char>(rng());
        EXPECT_EQ(crc32_of_text(buf.data(), buf.size()), crc32(0L, buf.data(), static_cast<uInt>(buf.size())));
        // Running steps over two pieces equal one step over the whole.
        uint32_t c = crc32_step(0xFFFFFFFFu, buf.data(), len / 2);
        // The step function works on the raw register: the caller supplies the all-ones start and
        // the final inversion. At length 1 the first piece is empty and must leave the register
        // unchanged.
        c = crc32_step(c, buf.data() + len / 2, len - len / 2);
        EXPECT_EQ(c ^ 0xFFFFFFFFu, crc32_of_text(buf.data(), buf.size()));
    }
}

TEST(ByteSwap, Values)
{
    EXPECT_EQ(livelib_swap16(0x1234), 0x3412);
    EXPECT_EQ(livelib_swap32(0x12345678u), 0x78563412u);
}

// A copy is the user's only whatever the source's mode, never lands on a file that is there,
// and leaves nothing half-made when it fails.
TEST(CopyFilePrivate, NewFileOfTheUserOnly)
{
    namespace fs = std::filesystem;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char name[] = "/tmp/brenva-copy-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    const fs::path dir = name;
    const auto write = [](const fs::path& p, const std::string& text, fs::perms mode) {
        FILE* f = std::fopen(p.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        // Set after the file is made, so the umask has no say in the mode.
        fs::permissions(p, mode);
    };
    // A file that cannot be opened reads as empty text.
    const auto read = [](const fs::path& p) {
        std::string text;
        if (FILE* f = std::fopen(p.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                text.append(buf, n);
            std::fclose(f);
        }
        return text;
    };
    using P = fs::perms;
    const std::string big(300000, 'b'); // several reads
    // Group and others may read the source, so the copy's narrower mode cannot simply have been
    // taken over from it.
    write(dir / "open.wav", big, P::owner_read | P::owner_write | P::group_read | P::others_read);
    write(dir / "there.wav", "kept", P::owner_read | P::owner_write);

    EXPECT_EQ(copy_file_private((dir / "open.wav").c_str(), (dir / "copy.wav").c_str()), 0);
    EXPECT_EQ(read(dir / "copy.wav"), big);
    EXPECT_EQ(fs::status(dir / "copy.wav").permissions(), P::owner_read | P::owner_write);

    const struct {
        const char* what;
        fs::path from, to;
        int err;
    } refused[] = {
        { "a target that is there", dir / "open.wav", dir / "there.wav", EEXIST },
        { "no source", dir / "missing.wav", dir / "new.wav", ENOENT },
        { "a folder as the source", dir, dir / "new.wav", EINVAL },
        { "no folder for the target", dir / "open.wav", dir / "no" / "new.wav", ENOENT },
    };
    // The function returns the errno value itself, with 0 for success.
    for (const auto& c : refused)
        EXPECT_EQ(copy_file_private(c.from.c_str(), c.to.c_str()), c.err) << c.what;
    EXPECT_EQ(read(dir / "there.wav"), "kept");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    // Folder iteration has no set order, so the names are sorted before the comparison. The
    // absence of new.wav proves that failed copies leave no file.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string> { "copy.wav", "open.wav", "there.wav" }));
    fs::remove_all(dir);
}
