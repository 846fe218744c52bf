#include "shell/window_icon.hpp"

#include <cmath>

namespace vantorel_vault_lib::shell {

// A rounded blue square with a white padlock: no image file to ship or load.
IconPixels window_icon_pixels() {
    IconPixels px{};
    auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        const int i = (y * kIconSize + x) * 4;
        px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
    };
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            // rounded square, corner radius 6
            const double cx = x < 6 ? 6 : x > 25 ? 25 : x, cy = y < 6 ? 6 : y > 25 ? 25 : y;
            if (std::hypot(x - cx, y - cy) > 6.0) continue;
            put(x, y, 0x25, 0x63, 0xeb, 0xff);
            // padlock: body 10..21 x 15..25, shackle ring around (16, 14)
            const bool body = x >= 10 && x <= 21 && y >= 15 && y <= 25;
            const double d = std::hypot(x - 15.5, y - 14.0);
            const bool shackle = y <= 15 && d >= 3.5 && d <= 5.5;
            const bool keyhole = x >= 15 && x <= 16 && y >= 18 && y <= 22;
            if ((body && !keyhole) || shackle) put(x, y, 0xff, 0xff, 0xff, 0xff);
        }
    }
    return px;
}

}  // namespace vantorel_vault_lib::shell
