/*
 * Decodes a FLAC file from start to end with libFLAC, drops the samples and compares what arrived
 * with what STREAMINFO declares. The callbacks reach one FlacCheck through libFLAC's client
 * pointer and fill it during the decode; checkFlac reads it after the decoder is gone. The first
 * finding wins: a frame error, then a stream shorter than declared, then an MD5 mismatch.
 */
#include "input/FormatChecks.h"

#include "common/FileNames.h"
#include "common/Text.h"

#include <FLAC/stream_decoder.h>

namespace cli
{

namespace
{
    // What libFLAC reported while decoding the whole stream.
    struct FlacCheck
    {
        std::uint64_t declared = 0, decoded = 0, firstErrorAt = 0;
        unsigned rate = 0;
        bool error = false;
        juce::String errorText;

        static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const*,
                                                     void* self)
        {
            auto& c = *static_cast<FlacCheck*> (self);
            // A block's size counts samples per channel, as STREAMINFO's total does, so the two
            // compare directly.
            c.decoded += frame->header.blocksize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* self)
        {
            auto& c = *static_cast<FlacCheck*> (self);
            if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
            {
                c.declared = m->data.stream_info.total_samples;
                c.rate = m->data.stream_info.sample_rate;
            }
        }

        static void onError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self)
        {
            auto& c = *static_cast<FlacCheck*> (self);
            // libFLAC finds its way back and decodes on after an error, so only the first one
            // marks where the clean part ends; `decoded` may go on growing past it.
            if (c.error)
                return;
            c.error = true;
            c.firstErrorAt = c.decoded;
            c.errorText = FLAC__StreamDecoderErrorStatusString[status];
        }
    };
} // namespace

void checkFlac (const juce::File& file, InputCheck& result)
{
    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return;
    // Has to be set before the init call; the result comes from finish.
    FLAC__stream_decoder_set_md5_checking (decoder, true);

    FlacCheck c;
    if (FLAC__stream_decoder_init_file (decoder, nativePath (file).c_str(), FlacCheck::write, FlacCheck::metadata, FlacCheck::onError, &c)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        FLAC__stream_decoder_delete (decoder);
        result.error = "libFLAC cannot open it";
        return;
    }

    const bool finished = FLAC__stream_decoder_process_until_end_of_stream (decoder);
    // Has to come before the delete: this is where libFLAC compares the MD5 of all it decoded.
    const bool md5Ok = FLAC__stream_decoder_finish (decoder);
    FLAC__stream_decoder_delete (decoder);

    const auto rate = c.rate > 0 ? (double) c.rate : 48000.0;
    if (c.rate == 0)
    {
        result.error = "its FLAC stream info is missing or damaged";
        return;
    }

    // A total of 0 means "unknown" in STREAMINFO, hence -1.
    result.declaredFrames = c.declared > 0 ? (juce::int64) c.declared : -1;
    if (c.error || ! finished)
    {
        result.decodableFrames = (juce::int64) c.firstErrorAt;
        // The enum's name is cut down to words: ..._STATUS_LOST_SYNC reads "lost sync".
        result.damage = "FLAC frame error at " + describeTime ((double) c.firstErrorAt / rate) + " ("
                        + juce::String (c.errorText).replace ("FLAC__STREAM_DECODER_ERROR_STATUS_", "").toLowerCase().replace ("_", " ")
                        + ")";
    }
    else if (c.declared > 0 && c.decoded < c.declared)
    {
        result.decodableFrames = (juce::int64) c.decoded;
        // With 480000 frames declared at 48 kHz and 240000 decoded, this sets 10 seconds against
        // 5.
        result.damage = "the FLAC stream declares " + describeTime ((double) c.declared / rate) + ", the file holds "
                        + describeTime ((double) c.decoded / rate) + " (cut short)";
    }
    else if (! md5Ok)
    {
        result.decodableFrames = (juce::int64) c.decoded;
        result.damage = "the decoded audio does not match the file's MD5 signature";
    }
    else
    {
        result.decodableFrames = (juce::int64) c.decoded;
    }
}

} // namespace cli
