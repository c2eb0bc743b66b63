// Compares a DAW's export of a session with Elocita's own processing of the same audio.
//
//     elocita_export_match lead EXPORT INPUT [--preset P] [--set ID=VALUE]...
//         A DAW starts its plug-ins some samples before the session start, so the hop grid sits
//         where it would after that many samples of silence. Finds that lead (0 to 255 samples),
//         prints "lead N", and checks that the export then matches at lag 0 within 1e-6.
//     elocita_export_match same A B
//         Checks that two files have the same length and differ by at most 1e-6.
//     elocita_export_match state FILE
//         Prints the plug-in's saved values ("id value" lines, then "preset N") from a file that
//         holds its state as JUCE's LV2 wrapper stores it (a Turtle state string).
// Exit status 0 when the check holds, 1 when it does not, 2 for a wrong command line.
#include "PluginProcessor.h"
#include "Render.h"

#include <cmath>
#include <cstdio>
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

// The largest difference between a and b shifted by lag, over the samples both have.
double maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int lag)
{
    double worst = 0.0;
    for (int ch = 0; ch < std::min (a.getNumChannels(), b.getNumChannels()); ++ch)
        for (int i = std::max (0, -lag); i < a.getNumSamples() && i + lag < b.getNumSamples(); ++i)
            worst = std::max (worst, std::abs ((double) a.getSample (ch, i) - (double) b.getSample (ch, i + lag)));
    return worst;
}

// Elocita's output for the input with `lead` samples of silence in front, lined up with the
// input as the renderer does. With a reference, gives up at the first sample that differs from it.
std::optional<juce::AudioBuffer<float>> process (const juce::AudioBuffer<float>& input, double rate, int lead,
                                                 const cli::Options& options, const juce::AudioBuffer<float>* reference)
{
    ElocitaProcessor processor;
    if (cli::applySettings (processor, options).isNotEmpty())
        return std::nullopt;

    constexpr int blockSize = 1024;
    processor.prepareToPlay (rate, blockSize);
    const int latency = processor.getLatencySamples();
    const int length = input.getNumSamples();
    const int total = lead + length + latency;

    juce::AudioBuffer<float> output (2, length), block (2, blockSize);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += blockSize)
    {
        const int n = std::min (blockSize, total - pos);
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
                    && std::abs ((double) block.getSample (ch, i) - reference->getSample (std::min (ch, reference->getNumChannels() - 1), at)) > tolerance)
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
        const bool ok = atZero <= tolerance && maxDifference (*output, *exported, 1) > atZero && maxDifference (*output, *exported, -1) > atZero;
        std::printf ("lead %d\n", lead);
        return ok ? 0 : 1;
    }

    std::printf ("no lead from 0 to 255 samples makes the export match within %g\n", tolerance);
    return 1;
}

int same (const juce::StringArray& args)
{
    double rateA = 0.0, rateB = 0.0;
    const auto a = readAudio (args[1], rateA);
    const auto b = readAudio (args[2], rateB);
    if (! a || ! b)
    {
        std::fprintf (stderr, "cannot read '%s' or '%s'\n", args[1].toRawUTF8(), args[2].toRawUTF8());
        return 2;
    }

    const double difference = maxDifference (*a, *b, 0);
    std::printf ("%d and %d samples, %d and %d channels, max difference %.3g\n", a->getNumSamples(), b->getNumSamples(),
                 a->getNumChannels(), b->getNumChannels(), difference);
    return a->getNumSamples() == b->getNumSamples() && a->getNumChannels() == b->getNumChannels() && rateA == rateB
                   && difference <= tolerance
               ? 0
               : 1;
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

    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        std::printf ("%s %g\n", param->getStringAttribute ("id").toRawUTF8(), param->getDoubleAttribute ("value"));
    std::printf ("preset %d\n", xml->getIntAttribute ("preset", -1));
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
    if (args.size() == 3 && args[0] == "same")
        return same (args);
    if (args.size() == 2 && args[0] == "state")
        return state (args);

    std::fputs ("usage: elocita_export_match lead EXPORT INPUT [--preset P] [--set ID=VALUE]...\n"
                "       elocita_export_match same A B\n"
                "       elocita_export_match state FILE\n",
                stderr);
    return 2;
}
