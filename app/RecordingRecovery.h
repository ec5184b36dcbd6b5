#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace skyhop {

class Mp4Finisher;

// Recordings that a process left unfinished (killed, crashed, the power lost, or a close that
// found the disk full) are finished at the next start as a normal close would have finished them:
// under their final name, with the rendering offsets worked out again from the pictures' order
// counts, then copied to the album like any recording. One that cannot be finished is left as it
// is and logged (and, when it may be finished later, a disk still full for one, said to the
// caller, for the start to show); one that holds no complete frame (only the file header, or cut
// off before its first frame was whole) is removed, as a close removes a recording without video.
// One whose finish gave it its final name and was cut short before the hidden name went loses
// only that name.
//
// Runs on the calling thread (RecoverRecordingsAtStart: the global work queue). A recording
// that is still being written, by this process or another, is locked and skipped.

enum class RecoveryResult { Recovered, Empty, Unrecoverable, Busy, Failed };

// One recording in progress, "<dir>/.<stem>.recording" (mp4_recording_path); the name it got
// goes to *placed. A recording left unfinished for now (Failed: it could not be opened, read or
// finished, a full disk for one, and stays as it was for the next start) says why in *notNow.
RecoveryResult RecoverRecording(const std::string& recordingPath, std::string* placed,
                                std::string* notNow = nullptr);

// The rendering offsets (track ticks) that the recorder's close gives the video samples of a
// scanned recording: the samples' slices parsed again through a reorder buffer. Empty when the
// track has no usable avcC.
std::vector<uint32_t> RecoveredRenderingOffsets(const Mp4Finisher& finisher);

using AlbumCopy = std::function<void(const std::string& path)>;

// Every recording left in videoRoot or in a folder directly under it; each one recovered goes to
// album. Re-mux copies that an earlier version left ("<name>.mp4.remux") are removed where their
// original is there. Returns the number of recordings recovered; why each one left unfinished for
// now was not finished goes to *notNow, one reason a recording.
int RecoverRecordings(const std::string& videoRoot, const AlbumCopy& album,
                      std::vector<std::string>* notNow = nullptr);

// The reasons, one a recording, of the recordings that a pass left unfinished for now.
using NotRecoveredNow = std::function<void(const std::vector<std::string>& reasons)>;

// RecoverRecordings for Documents/"Video", on the global work queue; notNow (may be empty) is
// called there once after the pass when it left recordings unfinished for now.
void RecoverRecordingsAtStart(AlbumCopy album, NotRecoveredNow notNow = nullptr);

}  // namespace skyhop
