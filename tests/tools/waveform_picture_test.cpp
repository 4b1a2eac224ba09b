// The picture: a valid PNG whose shaded columns are the speech segments.
#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/tools/stream_bytes.h"
#include "tools/inspector/inspection.h"
#include "tools/inspector/waveform_picture.h"

namespace orv::inspect {
namespace {

using namespace testing;

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The RGB rows of an 8-bit RGB PNG without filters, read back with zlib.
std::vector<std::uint8_t> decodeRows(const std::vector<std::uint8_t>& png, int* width,
                                     int* height) {
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));
    std::vector<std::uint8_t> packed;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        std::uint32_t length = be32(png, at);
        std::string type(png.begin() + at + 4, png.begin() + at + 8);
        uLong crc = crc32(0L, png.data() + at + 4, length + 4);
        EXPECT_EQ(crc, be32(png, at + 8 + length)) << type;
        if (type == "IHDR") {
            *width = static_cast<int>(be32(png, at + 8));
            *height = static_cast<int>(be32(png, at + 12));
            EXPECT_EQ(png[at + 16], 8);  // bit depth
            EXPECT_EQ(png[at + 17], 2);  // RGB
        } else if (type == "IDAT") {
            packed.insert(packed.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        }
        at += 12 + length;
    }
    uLongf size = static_cast<uLongf>(*height) * (1 + 3 * *width);
    std::vector<std::uint8_t> rows(size);
    EXPECT_EQ(uncompress(rows.data(), &size, packed.data(), packed.size()), Z_OK);
    EXPECT_EQ(size, rows.size());
    return rows;
}

TEST(WaveformPicture, ShadesTheSpeechSegments) {
    // 4 s of audio, speech from 1 s to 2 s: at 400 pixels, columns 100 to 199.
    std::vector<std::int16_t> samples =
        synthesise({{false, 1000}, {true, 1000}, {false, 2000}}, 0.3, 0.0);
    const std::string stream = line(R"({"evt":"speechStart","atMs":1000})") + frames(samples) +
                               line(R"({"evt":"speechEnd","atMs":2000})");
    Inspection inspection = inspectBytes(asBytes(stream), DEFAULT_RMS_THRESHOLD);
    ASSERT_FALSE(inspection.error);
    auto png = encodePng(drawWaveform(inspection.content, inspection.content.segments, {400, 120}));
    ASSERT_TRUE(png);

    int width = 0, height = 0;
    std::vector<std::uint8_t> rows = decodeRows(*png, &width, &height);
    ASSERT_EQ(width, 400);
    ASSERT_EQ(height, 120);
    auto pixel = [&](int x, int y) {
        std::size_t at = static_cast<std::size_t>(y) * (1 + 3 * width) + 1 + 3 * x;
        return std::array<std::uint8_t, 3>{rows[at], rows[at + 1], rows[at + 2]};
    };
    const auto white = std::array<std::uint8_t, 3>{255, 255, 255};
    const int nearTop = 8;  // above the waveform's loudest point, below the margin
    for (int x : {10, 99, 201, 250, 390}) {
        EXPECT_EQ(pixel(x, nearTop), white) << x;
    }
    const auto shade = pixel(150, nearTop);
    EXPECT_NE(shade, white);
    // 100 and 200 carry the grid lines of 1 s and 2 s.
    for (int x : {101, 120, 180, 198}) {
        EXPECT_EQ(pixel(x, nearTop), shade) << x;
    }
    // The waveform is drawn over the speech, not in the silence beside it.
    const int middleRow = (6 + (120 - 22)) / 2;
    EXPECT_NE(pixel(150, middleRow + 30), shade);
    EXPECT_NE(pixel(150, middleRow + 30), white);
    EXPECT_EQ(pixel(50, middleRow + 30), white);
}

}  // namespace
}  // namespace orv::inspect
