/*
 * Turns the statistics of a render into JSON text and into a tab-separated label track. Both build
 * on segments(), which groups the marked entries of the word map into words and breaths and
 * averages their gain, so the report's word figures and the labels rest on the same grouping.
 * Small helpers build the optional sections of the report and give null where the render has no
 * such data, so the top-level keys stay the same from one report to the next.
 */
#include "output/Report.h"

#include "common/FileNames.h"
#include "plugin/EditorFeed.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace cli
{

namespace
{
    // Stretches of consecutive entries where a reduction acted.
    int countEvents (const std::vector<MapEntry>& map, float MapEntry::*field)
    {
        // Counts the entries into a reduction, not its length: values of 0, -0.5, -0.4, -0.1 and
        // -2 give 2 events.
        int events = 0;
        bool inside = false;
        for (const auto& e : map)
        {
            const bool acting = e.*field < -0.3f;
            events += acting && ! inside ? 1 : 0;
            inside = acting;
        }
        return events;
    }

    // An entry covers four hops: with a hop of 480 at 48000 Hz, entry 25 starts at 1 s. The sample
    // rate must not be zero.
    double entryStart (const RenderStats& s, size_t entry) { return (double) entry * 4.0 * s.hopSize / s.sampleRate; }

    nlohmann::json number (double value)
    {
        // JSON has no infinity or NaN, so such a figure becomes null. Others keep two decimals:
        // -16.127 is written as -16.13.
        if (! std::isfinite (value))
            return nullptr;
        return std::round (value * 100.0) / 100.0;
    }

    nlohmann::json limiter (const std::optional<RenderStats::Limiting>& l)
    {
        if (! l)
            return nullptr;
        return { { "ceiling_dbtp", number (l->ceilingDbtp) },
                 { "passes", l->passes },
                 { "model_passes", l->modelPasses },
                 { "max_gain_reduction_db", number (l->maxGainReductionDb) },
                 { "seconds_over_1db_reduction", number (l->secondsOver1Db) },
                 { "seconds_over_3db_reduction", number (l->secondsOver3Db) },
                 { "limiting_depth_db", number (l->depthDb) } };
    }

    nlohmann::json target (const std::optional<RenderStats::Target>& t)
    {
        if (! t)
            return nullptr;
        // A needed limiting that is not finite is written as text instead of the null number()
        // would give, so readers of limiting_needed_db must accept a number or a string.
        return { { "target_lufs", number (t->targetLufs) },
                 { "reached_lufs", number (t->reachedLufs) },
                 { "missed_lu", number (t->missedLu) },
                 { "limiting_needed_db",
                   std::isfinite (t->neededLimitingDb) ? number (t->neededLimitingDb) : nlohmann::json ("more than 30") },
                 { "max_limiting_db", number (t->maxLimitingDb) },
                 { "capped", t->capped } };
    }

    nlohmann::json leveler (const std::optional<RenderStats::Leveling>& l)
    {
        if (! l)
            return nullptr;
        return { { "min_gain_db", number (l->minGainDb) },
                 { "max_gain_db", number (l->maxGainDb) },
                 { "sections", l->sections },
                 { "speech_s", number (l->speechSeconds) },
                 { "range_limited", l->limited },
                 { "loudness_range_before_lu", number (l->rangeBeforeLu) },
                 { "loudness_range_after_lu", number (l->rangeAfterLu) } };
    }

    nlohmann::json compressor (const std::optional<RenderStats::Compression>& c)
    {
        if (! c)
            return nullptr;
        // The loudness change is written with its sign turned: a stored 1.5 is reported as -1.5.
        return { { "threshold_over_speech_db", number (c->thresholdDb) },
                 { "peak_threshold_over_speech_db", number (c->peakThresholdDb) },
                 { "ratio", number (c->ratio) },
                 { "knee_db", number (c->kneeDb) },
                 { "detector_rms_ms", number (c->detectorMs) },
                 { "attack_ms", number (c->attackMs) },
                 { "release_ms", number (c->releaseMs) },
                 { "gate_under_speech_db", number (c->gateDb) },
                 { "speech_lufs", number (c->speechLufs) },
                 { "threshold_lufs", number (c->thresholdLufs) },
                 { "peak_threshold_dbtp", number (c->peakThresholdDbtp) },
                 { "max_gain_reduction_db", number (c->maxReductionDb) },
                 { "loudness_change_db", number (-c->loudnessChangeDb) },
                 { "seconds_over_1db_reduction", number (c->secondsOver1Db) },
                 { "seconds_over_3db_reduction", number (c->secondsOver3Db) } };
    }

    nlohmann::json loudness (const std::optional<Loudness>& l)
    {
        if (! l)
            return nullptr;
        return { { "integrated_lufs", number (l->integratedLufs) },
                 { "loudness_range_lu", number (l->rangeLu) },
                 { "true_peak_dbtp", number (l->truePeakDb) },
                 { "sample_peak_dbfs", number (l->samplePeakDb) } };
    }

    nlohmann::json inputLoudness (const RenderStats& stats)
    {
        auto figures = loudness (stats.input);
        // Using [] with a key on a JSON null would turn it into an object, so a missing input
        // measurement is passed on as null without offsets.
        if (figures.is_object())
        {
            auto offsets = nlohmann::json::array();
            // Five decimals, because the two of number() would turn an offset of 0.0012 into 0.
            for (const auto dc : stats.dcOffset)
                offsets.push_back (std::round (dc * 1.0e5) / 1.0e5);
            figures["dc_offset"] = offsets;
        }
        return figures;
    }
} // namespace

// A word runs from its start mark over the entries of the same word. It is a breath when the
// engine took it for one where it met it: the Breaths cut then stands in for its word gain and the
// engine does not count it among the words heard.
std::vector<Segment> segments (const RenderStats& stats)
{
    std::vector<Segment> result;
    const auto& map = stats.map;
    for (size_t i = 0; i < map.size(); ++i)
    {
        const auto marker = map[i].marker;
        if (marker == 0)
            continue;
        const auto previous = i > 0 ? map[i - 1].marker : 0;
        // A marker of 3 opens a new segment each time. Another nonzero marker extends the last
        // segment only when the entry just before it has the same marker or a 3. Markers 3 1 1 2 0
        // 2 give three segments: entries 0 to 2, entry 3 and entry 5.
        const bool continues = ! result.empty() && result.back().last == i - 1 && marker != 3 && (previous == marker || previous == 3);
        if (! continues)
        {
            // The first entry alone settles the kind; decisions on later entries of the segment do
            // not change it.
            const bool breath = (map[i].decision & EditorFeed::breathCut) != 0;
            result.push_back ({ breath ? Segment::breath : Segment::word, i, i, 0.0 });
        }
        result.back().last = i;
    }

    for (auto& s : result)
    {
        double sum = 0;
        for (auto i = s.first; i <= s.last; ++i)
            sum += map[i].wordGainDb;
        // A plain average of the dB values. Both ends are inclusive, hence the + 1, and last is
        // never below first, so the divisor is at least 1.
        s.meanGainDb = sum / (double) (s.last - s.first + 1);
    }
    return result;
}

juce::String reportJson (const RenderStats& stats)
{
    const auto parts = segments (stats);
    std::vector<double> wordGains;
    int breathsLowered = 0;
    for (const auto& s : parts)
    {
        // labelTrack() uses the same -0.5 dB limit, which keeps breaths_lowered equal to the
        // number of breath labels. Change both together.
        if (s.kind == Segment::word)
            wordGains.push_back (s.meanGainDb);
        else if (s.meanGainDb < -0.5)
            ++breathsLowered;
    }
    // The minimum, median and maximum below are read by position and need this order.
    std::sort (wordGains.begin(), wordGains.end());

    // Stays null when no word was found, as front() and back() must not be called on an empty
    // list.
    nlohmann::json gains = nullptr;
    if (! wordGains.empty())
    {
        const auto n = wordGains.size();
        // An even count takes the mean of the two middle gains: -2, 0, 1 and 3 give 0.5.
        const auto median = n % 2 == 1 ? wordGains[n / 2] : 0.5 * (wordGains[n / 2 - 1] + wordGains[n / 2]);
        gains = { { "words", n },
                  { "min_db", number (wordGains.front()) },
                  { "median_db", number (median) },
                  { "max_db", number (wordGains.back()) } };
    }

    // Starts as an empty object so that a render without settings writes {} and not null.
    nlohmann::json settings = nlohmann::json::object();
    for (const auto& [id, value] : stats.settings)
        settings[id.toStdString()] = number (value);

    // A sample rate of zero gives a duration of 0 here, and missing_s below divides by at least 1
    // for the same reason.
    const auto duration = stats.sampleRate > 0 ? (double) stats.frames / stats.sampleRate : 0.0;
    // nlohmann::json sorts an object's keys by name, so the text does not follow the order written
    // here.
    nlohmann::json report = {
        // A name's bytes that are not UTF-8 are written \xHH (see FileNames.h): JSON holds only text.
        { "input", printable (stats.inputPath) },
        { "output", printable (stats.outputPath) },
        { "sample_rate", stats.sampleRate },
        { "channels", stats.channels },
        { "duration_s", number (duration) },
        { "missing_s", number ((double) stats.missingFrames / std::max (1.0, stats.sampleRate)) },
        { "input_loudness", inputLoudness (stats) },
        { "dc_removed", stats.dcRemoved },
        { "output_loudness", loudness (stats.output) },
        { "leveler", leveler (stats.leveling) },
        { "compressor", compressor (stats.compression) },
        { "loudness_gain_db", stats.loudnessGainDb ? number (*stats.loudnessGainDb) : nullptr },
        { "loudness_target_missed_lu", number (stats.loudnessMissedDb) },
        { "loudness_target", target (stats.target) },
        { "limiter", limiter (stats.limiting) },
        { "output_peak_dbfs", number (stats.outputPeakDb) },
        { "clipped_samples", stats.clippedSamples },
        { "clipped_kept", stats.floatOutput },
        { "words_heard", stats.wordsHeard },
        { "breaths_lowered", breathsLowered },
        { "s_events", countEvents (stats.map, &MapEntry::sDb) },
        { "p_events", countEvents (stats.map, &MapEntry::pDb) },
        { "word_gain", gains },
        { "preset", stats.preset.isEmpty() ? nlohmann::json (nullptr) : nlohmann::json (stats.preset.toStdString()) },
        { "settings", settings },
        { "render_seconds", number (stats.renderSeconds) },
        { "render_speed_x_realtime", number (stats.renderSeconds > 0 ? duration / stats.renderSeconds : 0.0) },
    };
    // dump() returns UTF-8 bytes, indented by two spaces, so they are decoded as UTF-8 to keep
    // names with other than ASCII characters whole.
    return juce::String::fromUTF8 (report.dump (2).c_str()) + "\n";
}

juce::String labelTrack (const RenderStats& stats)
{
    // Each label is one line: start and end in seconds with six decimals, then the text, with tabs
    // between them.
    juce::String text;
    int wordNumber = 0;
    for (const auto& s : segments (stats))
    {
        // The last entry is inclusive, so the end is the start of the entry after it: at 0.04 s
        // per entry, entries 5 to 9 run from 0.2 to 0.4 s. Adjoining segments therefore share a
        // boundary without a gap.
        const auto start = entryStart (stats, s.first), end = entryStart (stats, s.last + 1);
        // juce::String writes only a minus sign, so the plus is added by hand; a gain of 0 reads
        // "+0.0 dB".
        const auto gain = (s.meanGainDb >= 0 ? "+" : "") + juce::String (s.meanGainDb, 1) + " dB";
        // Only words advance the number, so the last one matches the word count in the report's
        // word_gain. A breath lowered by 0.5 dB or less gets no label.
        if (s.kind == Segment::word)
            text << juce::String (start, 6) << "\t" << juce::String (end, 6) << "\tword " << ++wordNumber << " " << gain << "\n";
        else if (s.meanGainDb < -0.5)
            text << juce::String (start, 6) << "\t" << juce::String (end, 6) << "\tbreath " << gain << "\n";
    }
    return text;
}

} // namespace cli
