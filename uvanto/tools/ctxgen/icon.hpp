// The program's picture: two open rings with discs, amber and cyan, the cyan one the amber one
// turned half a turn about the centre. Drawn from geometry, so every size comes from one source.
#pragma once

#include <cstdint>
#include <vector>

namespace ctxgen {

// Straight-alpha RGBA pixels, row by row from the top, of the picture drawn at size x size.
// Deterministic: the same size always gives the same bytes.
std::vector<std::uint8_t> draw_icon(unsigned size);

}  // namespace ctxgen
