/*
 * Splits the number into digits: 48 passes as 4 and 8, 56 fails since quadrant 5 ends at 5.
 */
#include "core/types.h"

namespace qln {

bool isValidFdi(int fdi)
{
    const int quadrant = fdi / 10;
    const int tooth = fdi % 10;
    if (fdi < 0) return false;
    if (quadrant >= 1 && quadrant <= 4) return tooth >= 1 && tooth <= 8;
    if (quadrant >= 5 && quadrant <= 8) return tooth >= 1 && tooth <= 5;
    return false;
}

}  // namespace qln
