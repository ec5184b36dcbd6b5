#pragma once
#include <string>

namespace skyhop {

// Gives the file `from` the name `wanted` or, when that is taken, the first free
// "<stem>_NN<ext>" (NN from 01 to 99; <ext> from the last dot of the file name, none when it has
// no dot past its first character): a file already there is never replaced. The directory is
// synced afterwards. True with the name used in *placed (may be null); false with errno set
// (EEXIST when every name is taken). Any thread.
bool rename_to_free_name(const std::string& from, const std::string& wanted, std::string* placed);

}  // namespace skyhop
