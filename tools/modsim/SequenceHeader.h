#pragma once
#include "tools/modsim/AnnexB.h"

namespace modsim {

// The picture size in the first sequence parameter set of an Annex-B stream, cropping applied;
// false when the stream holds none or it cannot be read. Reads only the bytes it is given.
bool firstPictureSize(const Bytes& stream, int* width, int* height);

}  // namespace modsim
