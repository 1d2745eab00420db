#pragma once
// The demo's input: a short stereo ADPCM IMA WAV made with libavcodec's own encoder.

#include <string>

namespace Ombrix::Tools {

// Writes about two seconds of a stereo tone as ADPCM IMA WAV to path. Throws ToolError.
void WriteDemoWav(const std::string& path);

// Makes a new folder for the demo's files under $TMPDIR (else /tmp) and returns its path.
std::string MakeDemoFolder();

}  // namespace Ombrix::Tools
