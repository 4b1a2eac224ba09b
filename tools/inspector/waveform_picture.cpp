#include "tools/inspector/waveform_picture.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

namespace orv::inspect {

namespace {

constexpr Rgb BACKGROUND{255, 255, 255};
constexpr Rgb SHADE{198, 222, 255};
constexpr Rgb GRID{228, 228, 228};
constexpr Rgb AXIS{150, 150, 150};
constexpr Rgb WAVE{24, 52, 104};
constexpr Rgb CAPTURE_START{200, 40, 40};
constexpr Rgb LABEL{90, 90, 90};
constexpr int MARGIN = 6;
constexpr int AXIS_HEIGHT = 22;

// Digits 0-9 in a 3x5 grid, one row per entry, bit 2 is the left column.
constexpr std::array<std::array<std::uint8_t, 5>, 10> DIGITS = {{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 1, 1, 1},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};

// `text` (digits only) at scale 2 with its top-left corner at (x, y).
void drawNumber(Image& image, int x, int y, const std::string& text) {
    constexpr int scale = 2;
    for (char c : text) {
        const auto& glyph = DIGITS[static_cast<std::size_t>(c - '0')];
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 3; ++col) {
                if (glyph[static_cast<std::size_t>(row)] & (4 >> col)) {
                    for (int dy = 0; dy < scale; ++dy) {
                        for (int dx = 0; dx < scale; ++dx) {
                            image.set(x + col * scale + dx, y + row * scale + dy, LABEL);
                        }
                    }
                }
            }
        }
        x += 4 * scale;
    }
}

}  // namespace

Image drawWaveform(const StreamContent& content, std::span<const SpeechSegment> segments,
                   PictureSize size) {
    Image image(std::max(size.width, 16), std::max(size.height, AXIS_HEIGHT + 2 * MARGIN + 8),
                BACKGROUND);
    const int top = MARGIN;
    const int bottom = image.height - AXIS_HEIGHT;  // first row below the waveform
    const int middle = (top + bottom) / 2;
    // The loudest sample reaches nine tenths of the way to the edge, so that the shading
    // stays visible above and below the waveform.
    const int half = (bottom - top) * 9 / 20;
    const auto total = static_cast<double>(std::max<std::size_t>(content.samples.size(), 1));
    const double samplesPerColumn = total / image.width;
    auto columnOf = [&](std::int64_t sample) {
        return static_cast<int>(static_cast<double>(sample) / samplesPerColumn);
    };

    for (const SpeechSegment& s : segments) {
        int x0 = columnOf(content.sampleIndex(s.capture, s.startMs));
        int x1 = std::max(x0, columnOf(content.sampleIndex(s.capture, s.endMs)) - 1);
        for (int x = x0; x <= x1; ++x) {
            image.verticalLine(x, top, bottom - 1, SHADE);
        }
    }
    const std::int64_t second = STREAM_SAMPLE_RATE;
    for (std::int64_t s = 1; s * second < static_cast<std::int64_t>(total); ++s) {
        int x = columnOf(s * second);
        image.verticalLine(x, top, bottom - 1, GRID);
        image.verticalLine(x, bottom, bottom + (s % 5 == 0 ? 7 : 3), AXIS);
        if (s % 5 == 0 || samplesPerColumn * 40 < second) {
            drawNumber(image, x + 2, bottom + 8, std::to_string(s));
        }
    }
    for (int x = 0; x < image.width; ++x) {
        image.set(x, bottom, AXIS);
        image.set(x, middle, GRID);
    }
    for (std::size_t c = 1; c < content.captures.size(); ++c) {
        image.verticalLine(columnOf(content.captures[c].firstSample), top, bottom - 1,
                           CAPTURE_START);
    }

    int peak = 1024;  // below 1/32 of full scale, quiet audio stays small
    for (std::int16_t s : content.samples) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    const auto n = static_cast<std::int64_t>(content.samples.size());
    for (int x = 0; x < image.width; ++x) {
        auto from = static_cast<std::int64_t>(x * samplesPerColumn);
        auto to = std::min(n, static_cast<std::int64_t>((x + 1) * samplesPerColumn) + 1);
        if (from >= to) {
            continue;
        }
        auto [lo, hi] =
            std::minmax_element(content.samples.begin() + from, content.samples.begin() + to);
        int yHi = middle - static_cast<int>(static_cast<long>(*hi) * half / peak);
        int yLo = middle - static_cast<int>(static_cast<long>(*lo) * half / peak);
        image.verticalLine(x, yHi, yLo, WAVE);
    }
    return image;
}

}  // namespace orv::inspect
