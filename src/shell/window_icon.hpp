// The default window icon, drawn at start-up: 32 x 32 RGBA pixels.
#pragma once

#include <array>
#include <cstdint>

namespace vantorel_vault_lib::shell {

inline constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;  // 4,096 bytes

IconPixels window_icon_pixels();

}  // namespace vantorel_vault_lib::shell
