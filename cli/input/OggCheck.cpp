#include "input/FormatChecks.h"

#include "common/FileNames.h"
#include "common/Text.h"

#include <vorbis/vorbisfile.h>

namespace cli
{

void checkOgg (const juce::File& file, InputCheck& result)
{
    OggVorbis_File vf;
    if (ov_fopen (nativePath (file).c_str(), &vf) != 0)
        return; // not Vorbis: left to the readers
    const auto* info = ov_info (&vf, -1);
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
            result.damage = "Ogg Vorbis stream damaged at " + describeTime ((double) decoded / rate)
                            + (n == OV_HOLE ? " (missing or corrupt pages)" : " (undecodable data)");
            break;
        }
        decoded += n;
    }
    ov_clear (&vf);

    result.declaredFrames = declared >= 0 ? (juce::int64) declared : -1;
    if (result.damage.isEmpty())
        result.decodableFrames = decoded;
}

} // namespace cli
