// Compares a DAW's export of a session with Elocita's own processing of the same audio.
//
//     elocita_export_match lead EXPORT INPUT [--preset P] [--set ID=VALUE]...
//         A DAW starts its plug-ins some samples before the session start, so the hop grid sits
//         where it would after that many samples of silence. Finds that lead (0 to 255 samples),
//         prints "lead N", and checks that the export then matches at lag 0 within 1e-6.
//     elocita_export_match step EXPORT INPUT AT ID=VALUE [--preset P] [--set ID=VALUE]...
//         An export whose automation steps ID to VALUE at sample AT, over the other settings:
//         finds the lead that matches the export before AT (less a block), prints "lead N", then
//         where the step took effect as heard, within a block (1024 samples) either side of AT,
//         such that the whole export matches at lag 0 within 1e-6, and prints "step N". A host
//         may apply a value from the start of the block that holds its point, or the next one.
//     elocita_export_match same A B
//         Checks that two files have the same length and differ by at most 1e-6.
//     elocita_export_match same-range A B FROM TO
//         The same over samples FROM to TO (TO excluded) only: for an export whose settings
//         change partway, against renders with the settings before and after.
//     elocita_export_match shift OUTPUT RENDERED MAX
//         A host that leaves the plug-in's latency in: finds the delay (0 to MAX samples) by which
//         OUTPUT follows RENDERED (the renderer's output, lined up with its input), prints
//         "shift N", and checks that OUTPUT from N on matches RENDERED within 1e-6 to its end.
//     elocita_export_match state FILE
//         Prints the plug-in's saved values ("id value" lines, then "preset N") from a file that
//         holds its state as JUCE's LV2 wrapper stores it (a Turtle state string).
//     elocita_export_match saved [--preset P] [--set ID=VALUE]...
//         Prints the values the plug-in saves with those settings, as `state` prints them: what a
//         session saved over the same edits must hold, whatever parameters there are.
// Exit status 0 when the check holds, 1 when it does not, 2 for a wrong command line.
#include "command/CommandLine.h"
#include "plugin/PluginProcessor.h"
#include "render/Renderer.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace
{
constexpr double tolerance = 1.0e-6;

std::optional<juce::AudioBuffer<float>> readAudio (const juce::String& path, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (path)));
    if (reader == nullptr)
        return std::nullopt;

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    rate = reader->sampleRate;
    return buffer;
}

// The largest difference between a and b shifted by lag, over the samples both have (of a's
// samples from..to only, when given).
double maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int lag, int from = 0,
                      int to = std::numeric_limits<int>::max())
{
    double worst = 0.0;
    for (int ch = 0; ch < std::min (a.getNumChannels(), b.getNumChannels()); ++ch)
        for (int i = std::max (from, -lag); i < std::min (to, a.getNumSamples()) && i + lag < b.getNumSamples(); ++i)
            worst = std::max (worst, std::abs ((double) a.getSample (ch, i) - (double) b.getSample (ch, i + lag)));
    return worst;
}

// A setting that changes partway: from input sample `at` on, the parameter takes `settings`.
struct Step
{
    int at = 0;
    cli::Options settings;
};

// Elocita's output for the input with `lead` samples of silence in front, lined up with the
// input as the renderer does, up to output sample `end`. With a reference, gives up at the first
// sample that differs from it.
std::optional<juce::AudioBuffer<float>> process (const juce::AudioBuffer<float>& input, double rate, int lead, const cli::Options& options,
                                                 const juce::AudioBuffer<float>* reference, const Step* step = nullptr,
                                                 int end = std::numeric_limits<int>::max())
{
    ElocitaProcessor processor;
    if (cli::applySettings (processor, options).isNotEmpty())
        return std::nullopt;

    constexpr int blockSize = 1024;
    processor.prepareToPlay (rate, blockSize);
    const int latency = processor.getLatencySamples();
    const int length = input.getNumSamples();
    const int total = lead + std::min (length, end) + latency;
    const int stepAt = step != nullptr ? lead + step->at : -1;

    juce::AudioBuffer<float> output (2, length), block (2, blockSize);
    juce::MidiBuffer midi;
    for (int pos = 0, n = 0; pos < total; pos += n)
    {
        // A block ends where the step is, so that the next one starts with the new value.
        n = std::min (blockSize, total - pos);
        if (pos < stepAt && stepAt < pos + n)
            n = stepAt - pos;
        if (pos == stepAt)
            cli::applySettings (processor, step->settings);

        block.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const int at = pos + i - lead;
            for (int ch = 0; ch < 2; ++ch)
                block.setSample (ch, i, at >= 0 && at < length ? input.getSample (std::min (ch, input.getNumChannels() - 1), at) : 0.0f);
        }
        processor.processBlock (block, midi);

        for (int i = 0; i < n; ++i)
        {
            const int at = pos + i - lead - latency;
            if (at < 0 || at >= length)
                continue;
            for (int ch = 0; ch < 2; ++ch)
            {
                output.setSample (ch, at, block.getSample (ch, i));
                if (reference != nullptr && at < reference->getNumSamples()
                    && std::abs ((double) block.getSample (ch, i)
                                 - reference->getSample (std::min (ch, reference->getNumChannels() - 1), at))
                           > tolerance)
                    return std::nullopt;
            }
        }
    }
    return output;
}

int findLead (const juce::StringArray& args)
{
    double exportRate = 0.0, inputRate = 0.0;
    const auto exported = readAudio (args[1], exportRate);
    const auto input = readAudio (args[2], inputRate);
    if (! exported || ! input)
    {
        std::fprintf (stderr, "cannot read '%s' or '%s'\n", args[1].toRawUTF8(), args[2].toRawUTF8());
        return 2;
    }

    juce::StringArray renderArgs (args);
    renderArgs.removeRange (0, 3);
    renderArgs.add (args[2]);
    renderArgs.add ("unused.wav");
    const auto parsed = cli::parseArguments (renderArgs);
    if (parsed.error.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", parsed.error.toRawUTF8());
        return 2;
    }

    if (exported->getNumSamples() != input->getNumSamples() || exportRate != inputRate)
    {
        std::printf ("export has %d samples at %g Hz, the input %d at %g Hz\n", exported->getNumSamples(), exportRate,
                     input->getNumSamples(), inputRate);
        return 1;
    }

    for (int lead = 0; lead < 256; ++lead)
    {
        if (! process (*input, inputRate, lead, parsed.options, &*exported))
            continue;

        // The match must also be the best alignment: any other lag is worse.
        const auto output = process (*input, inputRate, lead, parsed.options, nullptr);
        const double atZero = maxDifference (*output, *exported, 0);
        for (int lag = -3; lag <= 3; ++lag)
            std::printf ("lead %d lag %d max difference %.3g\n", lead, lag, maxDifference (*output, *exported, lag));
        const bool ok =
            atZero <= tolerance && maxDifference (*output, *exported, 1) > atZero && maxDifference (*output, *exported, -1) > atZero;
        std::printf ("lead %d\n", lead);
        return ok ? 0 : 1;
    }

    std::printf ("no lead from 0 to 255 samples makes the export match within %g\n", tolerance);
    return 1;
}

// Where an automation step took effect. First the lead, from the export before AT less a block
// (before any host could apply the step); then the input sample from which the renderer must
// take the new value to match the whole export, every 16 samples within a block either side of
// AT plus the latency: a host that compensates the latency gives a plug-in a value that long
// before the point it is heard at. The word decisions read their amounts (Even Words and the
// like) once per hop and no hop is shorter than 16 samples, so for those every distinct landing
// place is tried. Prints the lead and the landing place as heard (the input sample less the
// latency).
int findStep (const juce::StringArray& args)
{
    double exportRate = 0.0, inputRate = 0.0;
    const auto exported = readAudio (args[1], exportRate);
    const auto input = readAudio (args[2], inputRate);
    if (! exported || ! input)
    {
        std::fprintf (stderr, "cannot read '%s' or '%s'\n", args[1].toRawUTF8(), args[2].toRawUTF8());
        return 2;
    }

    constexpr int blockSize = 1024, stride = 16;
    const int at = args[3].getIntValue();
    const auto setting = cli::parseArguments ({ "--set", args[4], "unused-in.wav", "unused-out.wav" });
    juce::StringArray renderArgs (args);
    renderArgs.removeRange (0, 5);
    renderArgs.add ("unused-in.wav");
    renderArgs.add ("unused-out.wav");
    const auto parsed = cli::parseArguments (renderArgs);
    if (! args[3].containsOnly ("0123456789") || at <= blockSize || setting.error.isNotEmpty() || parsed.error.isNotEmpty())
    {
        std::fprintf (stderr, "AT must be a sample after the first block. %s%s\n", setting.error.toRawUTF8(), parsed.error.toRawUTF8());
        return 2;
    }

    if (exported->getNumSamples() != input->getNumSamples() || exportRate != inputRate)
    {
        std::printf ("export has %d samples at %g Hz, the input %d at %g Hz\n", exported->getNumSamples(), exportRate,
                     input->getNumSamples(), inputRate);
        return 1;
    }

    int lead = 0;
    while (lead < 256 && ! process (*input, inputRate, lead, parsed.options, &*exported, nullptr, at - blockSize))
        ++lead;
    if (lead == 256)
    {
        std::printf ("no lead from 0 to 255 samples makes the export before sample %d match within %g\n", at - blockSize, tolerance);
        return 1;
    }
    std::printf ("lead %d\n", lead);

    ElocitaProcessor probe;
    probe.prepareToPlay (inputRate, blockSize);
    const int latency = probe.getLatencySamples();

    Step step { 0, setting.options };
    for (step.at = at + latency - blockSize; step.at <= at + latency + blockSize; step.at += stride)
    {
        if (process (*input, inputRate, lead, parsed.options, &*exported, &step))
        {
            std::printf ("step %d\n", step.at - latency);
            return 0;
        }
    }

    std::printf ("no step from sample %d to %d makes the export match within %g\n", at - blockSize, at + blockSize, tolerance);
    return 1;
}

int same (const juce::StringArray& args, bool ranged)
{
    double rateA = 0.0, rateB = 0.0;
    const auto a = readAudio (args[1], rateA);
    const auto b = readAudio (args[2], rateB);
    if (! a || ! b)
    {
        std::fprintf (stderr, "cannot read '%s' or '%s'\n", args[1].toRawUTF8(), args[2].toRawUTF8());
        return 2;
    }

    int from = 0, to = a->getNumSamples();
    if (ranged)
    {
        from = args[3].getIntValue();
        to = args[4].getIntValue();
        if (! args[3].containsOnly ("0123456789") || ! args[4].containsOnly ("0123456789") || from >= to || to > a->getNumSamples())
        {
            std::fprintf (stderr, "the range %s to %s is not within the %d samples\n", args[3].toRawUTF8(), args[4].toRawUTF8(),
                          a->getNumSamples());
            return 2;
        }
    }

    const double difference = maxDifference (*a, *b, 0, from, to);
    std::printf ("%d and %d samples, %d and %d channels, max difference %.3g", a->getNumSamples(), b->getNumSamples(), a->getNumChannels(),
                 b->getNumChannels(), difference);
    if (ranged)
        std::printf (" from sample %d to %d", from, to);
    std::printf ("\n");
    return a->getNumSamples() == b->getNumSamples() && a->getNumChannels() == b->getNumChannels() && rateA == rateB
                   && difference <= tolerance
               ? 0
               : 1;
}

int shift (const juce::StringArray& args)
{
    double rateA = 0.0, rateB = 0.0;
    const auto output = readAudio (args[1], rateA);
    const auto rendered = readAudio (args[2], rateB);
    const int most = args[3].getIntValue();
    if (! output || ! rendered || rateA != rateB || output->getNumChannels() != rendered->getNumChannels() || most < 0
        || most >= output->getNumSamples())
    {
        std::fprintf (stderr, "cannot compare '%s' with '%s'\n", args[1].toRawUTF8(), args[2].toRawUTF8());
        return 2;
    }

    // The first sample that differs by more than the tolerance at a delay, or -1.
    const auto firstMismatch = [&] (int delay)
    {
        for (int i = 0; i + delay < output->getNumSamples() && i < rendered->getNumSamples(); ++i)
            for (int ch = 0; ch < output->getNumChannels(); ++ch)
                if (std::abs ((double) output->getSample (ch, i + delay) - (double) rendered->getSample (ch, i)) > tolerance)
                    return i;
        return -1;
    };

    for (int delay = 0; delay <= most; ++delay)
    {
        if (firstMismatch (delay) < 0)
        {
            std::printf ("shift %d\n", delay);
            return 0;
        }
    }
    std::printf ("no delay from 0 to %d matches\n", most);
    return 1;
}

// A saved state's values, "id value" lines in the state's order, then "preset N".
void printValues (const juce::XmlElement& xml)
{
    for (auto* param : xml.getChildWithTagNameIterator ("PARAM"))
        std::printf ("%s %g\n", param->getStringAttribute ("id").toRawUTF8(), param->getDoubleAttribute ("value"));
    std::printf ("preset %d\n", xml.getIntAttribute ("preset", -1));
}

int state (const juce::StringArray& args)
{
    const auto text = juce::File (args[1]).loadFileAsString();
    const auto literal = text.fromFirstOccurrenceOf ("StateString>", false, false)
                             .fromFirstOccurrenceOf ("\"", false, false)
                             .upToFirstOccurrenceOf ("\"", false, false);
    juce::MemoryBlock block;
    if (literal.isEmpty() || ! block.fromBase64Encoding (literal))
    {
        std::fprintf (stderr, "no plug-in state in '%s'\n", args[1].toRawUTF8());
        return 1;
    }

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (xml == nullptr)
    {
        std::fprintf (stderr, "the state in '%s' does not decode\n", args[1].toRawUTF8());
        return 1;
    }

    printValues (*xml);
    return 0;
}

int saved (const juce::StringArray& args)
{
    juce::StringArray renderArgs (args);
    renderArgs.remove (0);
    renderArgs.add ("unused-in.wav");
    renderArgs.add ("unused-out.wav");
    const auto parsed = cli::parseArguments (renderArgs);
    ElocitaProcessor processor;
    const auto problem = parsed.error.isNotEmpty() ? parsed.error : cli::applySettings (processor, parsed.options);
    if (problem.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", problem.toRawUTF8());
        return 2;
    }

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (xml == nullptr)
        return 1;
    printValues (*xml);
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.size() >= 3 && args[0] == "lead")
        return findLead (args);
    if (args.size() >= 5 && args[0] == "step")
        return findStep (args);
    if (args.size() == 3 && args[0] == "same")
        return same (args, false);
    if (args.size() == 5 && args[0] == "same-range")
        return same (args, true);
    if (args.size() == 2 && args[0] == "state")
        return state (args);
    if (args.size() == 4 && args[0] == "shift")
        return shift (args);
    if (args.size() >= 1 && args[0] == "saved")
        return saved (args);

    std::fputs ("usage: elocita_export_match lead EXPORT INPUT [--preset P] [--set ID=VALUE]...\n"
                "       elocita_export_match step EXPORT INPUT AT ID=VALUE [--preset P] [--set ID=VALUE]...\n"
                "       elocita_export_match same A B\n"
                "       elocita_export_match same-range A B FROM TO\n"
                "       elocita_export_match state FILE\n"
                "       elocita_export_match shift OUTPUT RENDERED MAX\n"
                "       elocita_export_match saved [--preset P] [--set ID=VALUE]...\n",
                stderr);
    return 2;
}
