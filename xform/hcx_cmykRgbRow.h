// RGB to CMYK over a row of full-range 8-bit pixels laid out R, G, B and
// C, M, Y, K: with n = max(R, G, B) the inks are n - R, n - G, n - B and the
// black 255 - n. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Halcyra {

void rgbToCmykRow8(const uint8_t* in, uint8_t* out, size_t columns);

} // namespace Halcyra
