// SPDX-License-Identifier: GPL-2.0-or-later
// The names of libmpv's properties, commands and their arguments that the device uses, in one
// place: a typo in a name is an error libmpv reports only at run time.
#pragma once

namespace mpvname {

// Properties read or observed.
inline constexpr const char* kTimePos = "time-pos";
inline constexpr const char* kDuration = "duration";
inline constexpr const char* kEofReached = "eof-reached";
inline constexpr const char* kContainerFps = "container-fps";
inline constexpr const char* kVideoTrack = "vid";
// Properties set.
inline constexpr const char* kPause = "pause";

// Options set before the core starts, beside the fixed list in MpvCore.cpp.
inline constexpr const char* kSoundOutput = "ao";
inline constexpr const char* kDecoderThreads = "vd-lavc-threads";
// Options of a core that renders with OpenGL.
inline constexpr const char* kHardwareDecoder = "hwdec";
inline constexpr const char* kHardwareDecoderCodecs = "hwdec-codecs";
inline constexpr const char* kHardwareDecoderInterop = "gpu-hwdec-interop";

// Commands and their arguments.
inline constexpr const char* kLoadFile = "loadfile";
inline constexpr const char* kReplace = "replace";
inline constexpr const char* kStop = "stop";

// The key of the playlist entry's id in loadfile's reply.
inline constexpr const char* kPlaylistEntryId = "playlist_entry_id";
// The value of a track property that selects no track.
inline constexpr const char* kNoTrack = "no";

}  // namespace mpvname
