// Whole-file replacement for files that other programs read while they are
// rewritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tesmira::platform {

// Replaces the file at `path` with `content`, so that a reader opens either
// the old file or the new one, whole: the content goes to a temporary file
// in the same directory, which is then renamed over `path`. The temporary
// file is created new and exclusively under a name nobody can predict (see
// replacement_path), so that nothing another user planted in the directory
// (a link, a file, a FIFO) is followed, opened, reused or waited for; it
// gets the mode a new file gets (what the umask leaves of read and write for
// all, on POSIX). Nothing waits for the disk beyond the write itself. False
// on failure, with the system's reason in `failure`; the temporary file is
// then removed and the old file, if any, stays as it was.
// Any thread; no lock.
bool replace_file(const std::string& path, std::string_view content, std::string& failure);

// Draws the random part of a temporary file's name; false when the system
// has none to give.
using DrawName = bool (*)(uint64_t& random);

// replace_file, drawing the names from `draw` (the system's random numbers
// for the one above).
// Any thread; no lock.
bool replace_file(const std::string& path, std::string_view content, std::string& failure,
                  DrawName draw);

// The temporary file's name for `path`, whose file name starts at
// `name_start`: in the same directory, "." then the file name's first
// kReplacementNameKept bytes, "." and `random` in 16 hexadecimal digits,
// then ".tmp". Hidden and ending otherwise than `path`, so that a reader
// looking for `path`'s ending skips it, and short enough for a file name of
// the system's longest (255 bytes).
// Any thread; no lock.
std::string replacement_path(const std::string& path, size_t name_start, uint64_t random);

inline constexpr size_t kReplacementNameKept = 64;

// Names drawn for one replacement before it fails, should each be taken
// already: with 64 random bits a second draw is all but never needed.
inline constexpr int kReplacementNameTries = 16;

}  // namespace tesmira::platform
