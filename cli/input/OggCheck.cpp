/*
 * Decodes an Ogg Vorbis file from start to end through vorbisfile and reports the length the
 * stream declares beside the frames that really decode. Decoding ends at the first error, so the
 * count reached by then marks where the damage begins.
 */
#include "input/FormatChecks.h"

#include "common/FileNames.h"
#include "common/Text.h"
#include "platform/Descriptors.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace cli
{

void checkOgg (const juce::File& file, InputCheck& result)
{
    // As ov_fopen does, with the file opened by its wide name on Windows.
    auto* stream = platform::openStdioFile (file);
    if (stream == nullptr)
        return;
    ov_callbacks calls {};
    calls.read_func = [] (void* into, size_t size, size_t count, void* f)
    { return std::fread (into, size, count, static_cast<std::FILE*> (f)); };
    calls.seek_func = [] (void* f, ogg_int64_t offset, int whence)
    { return platform::seekStdioFile (static_cast<std::FILE*> (f), offset, whence); };
    calls.close_func = [] (void* f) { return std::fclose (static_cast<std::FILE*> (f)); };
    calls.tell_func = [] (void* f) { return (long) platform::tellStdioFile (static_cast<std::FILE*> (f)); };
    OggVorbis_File vf;
    if (ov_open_callbacks (stream, &vf, nullptr, 0, calls) != 0)
    {
        // A failed open leaves the stream with the caller; after a successful one, ov_clear closes
        // it through close_func.
        std::fclose (stream);
        return; // not Vorbis: left to the readers
    }
    const auto* info = ov_info (&vf, -1);
    // The rate serves only the time in the damage message; the fallback keeps that division valid.
    const double rate = info != nullptr && info->rate > 0 ? (double) info->rate : 48000.0;
    const auto declared = ov_pcm_total (&vf, -1);

    std::int64_t decoded = 0;
    for (;;)
    {
        float** pcm = nullptr;
        int section = 0;
        const auto n = ov_read_float (&vf, &pcm, 4096, &section);
        if (n == 0)
            break;
        if (n < 0)
        {
            result.decodableFrames = decoded;
            // Frames count per channel: 96000 decoded at 48000 Hz put the damage at 2 seconds.
            result.damage = "Ogg Vorbis stream damaged at " + describeTime ((double) decoded / rate)
                            + (n == OV_HOLE ? " (missing or corrupt pages)" : " (undecodable data)");
            break;
        }
        decoded += n;
    }
    ov_clear (&vf);

    // ov_pcm_total returns a negative code when it cannot tell the length, kept here as -1.
    result.declaredFrames = declared >= 0 ? (juce::int64) declared : -1;
    if (result.damage.isEmpty())
        result.decodableFrames = decoded;
}

} // namespace cli
