#include "engine/util.h"

#include <gtest/gtest.h>
#include <zlib.h>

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
    std::mt19937 rng(7);
    for (int len : { 1, 7, 64, 1000, 4099 }) {
        std::vector<unsigned char> buf(len);
        for (auto& b : buf)
            b = static_cast<unsigned char>(rng());
        EXPECT_EQ(crc32_of_text(buf.data(), buf.size()), crc32(0L, buf.data(), static_cast<uInt>(buf.size())));
        // Running steps over two pieces equal one step over the whole.
        uint32_t c = crc32_step(0xFFFFFFFFu, buf.data(), len / 2);
        c = crc32_step(c, buf.data() + len / 2, len - len / 2);
        EXPECT_EQ(c ^ 0xFFFFFFFFu, crc32_of_text(buf.data(), buf.size()));
    }
}

TEST(ByteSwap, Values)
{
    EXPECT_EQ(livelib_swap16(0x1234), 0x3412);
    EXPECT_EQ(livelib_swap32(0x12345678u), 0x78563412u);
}
