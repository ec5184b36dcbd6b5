#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// How many "_NN" names are tried after the wanted one.
constexpr int kMaxNameSuffix = 99;

// The nth name rename_to_free_name tries for `wanted`: `wanted` itself for n = 0, then
// "<stem>_NN<ext>" for n from 1 to kMaxNameSuffix (<ext> from the last dot of the file name, none
// when it has no dot past its first character).
std::string free_name_candidate(const std::string& wanted, int n);

// Gives the file `from` the name `wanted` or, when that is taken, the first free
// "<stem>_NN<ext>" (NN from 01 to 99): a file already there is never replaced. The directory is
// synced afterwards. True with the name used in *placed (may be null) once that name is on disk.
// False with errno set otherwise: with the name in *placed when the file has it but the directory
// could not be synced (a power cut may still undo the rename), else with *placed left as it was
// (EEXIST when every name is taken). Any thread.
bool rename_to_free_name(const std::string& from, const std::string& wanted, std::string* placed);

// Saves `size` bytes as a new file named `wanted` or, when that is taken, the first free "_NN"
// name as rename_to_free_name gives it: a file already there is never replaced or truncated. The
// bytes are written and synced under a hidden name in the same folder before the file gets its
// name; the folder is synced after. True with the name used in *placed (may be null) once bytes
// and name are on disk. False with a reason in *error (may be null) otherwise: with the name in
// *placed when the file has it but its folder could not be synced, that reason also in *notSynced
// (folder_not_synced; may be null), else with no file left behind and *placed as it was.
// *notSynced is emptied in every other outcome. Any thread.
bool save_file_without_replacing(const std::string& wanted, const uint8_t* data, size_t size, std::string* placed,
                                 std::string* error = nullptr, std::string* notSynced = nullptr);

// Why a file that rename_to_free_name placed may lose its name at a power cut, when the
// directory could not be synced with `error`: "its folder cannot be synced: <the system's text>".
std::string folder_not_synced(int error);
// True when `reason` is one that folder_not_synced gave.
bool is_folder_not_synced(const std::string& reason);

// The directory a path names a file in: "." for a bare name, "/" for one at the root.
std::string directory_of(const std::string& path);

}  // namespace platform
