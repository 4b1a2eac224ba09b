// A plain RGB picture and its PNG encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace orv::inspect {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row by row from the top

    Image(int w, int h, Rgb fill)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
    // Pixels outside the picture are ignored.
    void set(int x, int y, Rgb colour);
    // The column x from row y0 to row y1, both included, in either order.
    void verticalLine(int x, int y0, int y1, Rgb colour);
};

// An 8-bit RGB PNG of the picture, or nothing when compression fails.
std::optional<std::vector<std::uint8_t>> encodePng(const Image& image);

}  // namespace orv::inspect
