#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// JUCE-7.0.5: MPEG audio (MP3, and layers I and II) through libmpg123. JUCE's own MP3 reader refuses the
// MPEG-2 and 2.5 rates and low-bitrate MPEG-1, and keeps the encoder's delay and padding;
// libmpg123 decodes them all and trims what the LAME/Info header records (gapless), so the
// audio starts and ends where the encoder's input did.
namespace cli
{

struct InputCheck;

// What an MPEG audio frame header says: the frame's length in bytes (0 for free format), and
// what the frames of one stream share.
struct MpegFrame
{
    int bytes = 0, rate = 0, samples = 0; // samples per channel
    int version = 0, layer = 0; // as coded: version 3 is MPEG-1, layer 0 is layer I
    bool mono = false;

    bool sameStream (const MpegFrame& other) const
    {
        return version == other.version && layer == other.layer && rate == other.rate && mono == other.mono;
    }
};

// False when the four bytes are no valid frame header.
bool parseMpegFrame (const std::uint8_t* header, MpegFrame& frame);

// A reader over `stream` (owned), or nullptr when no MPEG audio frame is found in it.
std::unique_ptr<juce::AudioFormatReader> createMp3Reader (std::unique_ptr<juce::InputStream> stream);

// Decodes the whole file, as the FLAC and Ogg checks do: where the data ends against what the
// header declares, or where a frame goes bad.
void checkMp3 (const juce::File& file, InputCheck& result);

} // namespace cli
