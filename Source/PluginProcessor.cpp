#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
    const juce::String stateType { "ORVEXElocitaState" };
    const juce::Identifier valueProperty { "value" };

    // The largest absolute sample over the first numChannels channels, as dB with a -100 floor.
    float blockPeakDb (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
    {
        float peak = 0.0f;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (ch), numSamples);
            peak = std::max ({ peak, std::abs (range.getStart()), std::abs (range.getEnd()) });
        }

        return peak > 0.0f ? std::max (20.0f * std::log10 (peak), -100.0f) : -100.0f;
    }
} // namespace

//==============================================================================
ElocitaProcessor::ElocitaProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier (stateType), createLayout()),
      bank (parameters, presets::factoryPresets())
{
    raw.even = parameters.getRawParameterValue (paramid::even);
    raw.endings = parameters.getRawParameterValue (paramid::endings);
    raw.s = parameters.getRawParameterValue (paramid::s);
    raw.p = parameters.getRawParameterValue (paramid::p);
    raw.breaths = parameters.getRawParameterValue (paramid::breaths);
    raw.consonants = parameters.getRawParameterValue (paramid::consonants);
    raw.voice = parameters.getRawParameterValue (paramid::voice);
    raw.listen = parameters.getRawParameterValue (paramid::listen);
    raw.mix = parameters.getRawParameterValue (paramid::mix);
    raw.output = parameters.getRawParameterValue (paramid::output);
    raw.gainMatch = parameters.getRawParameterValue (paramid::gainMatch);
    raw.compare = parameters.getRawParameterValue (paramid::compare);
}

ElocitaProcessor::~ElocitaProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout ElocitaProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    const auto percent = juce::AudioParameterFloatAttributes()
                             .withLabel ("%")
                             .withStringFromValueFunction ([] (float value, int) { return juce::String ((double) value, 0) + "%"; });

    auto addAmount = [&] (const char* id, const char* name, float defaultValue)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                                 juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f),
                                                                 defaultValue, percent));
    };

    addAmount (paramid::even, "Even Words", 40.0f);
    addAmount (paramid::endings, "Lift Endings", 30.0f);
    addAmount (paramid::s, "S", 40.0f);
    addAmount (paramid::p, "P", 50.0f);
    addAmount (paramid::breaths, "Breaths", 30.0f);
    addAmount (paramid::consonants, "Consonants", 0.0f);

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { paramid::voice, 1 }, "Voice",
                                                              juce::StringArray { "Low Voice", "High Voice" }, 1));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { paramid::listen, 1 }, "Listen to Changes", false));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { paramid::mix, 1 }, "Mix",
                                                             juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f),
                                                             100.0f, percent));

    const auto decibels = juce::AudioParameterFloatAttributes()
                              .withLabel ("dB")
                              .withStringFromValueFunction ([] (float value, int) { return juce::String ((double) value, 1) + " dB"; });
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { paramid::output, 1 }, "Output",
                                                             juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f, 1.0f),
                                                             0.0f, decibels));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { paramid::gainMatch, 1 }, "Gain Match", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { paramid::compare, 1 }, "Compare (Dry)", false));

    return layout;
}

//==============================================================================
const juce::String ElocitaProcessor::getName() const { return "ORVEX Elocita"; }

double ElocitaProcessor::getTailLengthSeconds() const { return 0.25; }
bool ElocitaProcessor::acceptsMidi() const { return false; }
bool ElocitaProcessor::producesMidi() const { return false; }
bool ElocitaProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* ElocitaProcessor::createEditor() { return new ElocitaEditor (*this); }
bool ElocitaProcessor::hasEditor() const { return true; }

int ElocitaProcessor::getNumPrograms() { return std::max (1, (int) bank.presets.size()); }
// A restored state may name a preset index this list does not have. Hosts use the program
// number as an index into their list, and JUCE's VST3 wrapper answers an out-of-range one by
// loading the last program over the parameters just restored, so it reads as program 0.
int ElocitaProcessor::getCurrentProgram()
{
    const auto current = bank.current();
    return current >= 0 && current < getNumPrograms() ? current : 0;
}
// On Linux, JUCE's VST3 and LV2 wrappers run the plug-in's message loop on a thread of their own
// (VST3 until the host attaches its run loop through an editor) and call this from the host's
// thread, the LV2 one also on every state restore. A load writes the parameter tree, which the
// tree's own timer writes on that loop, so the loop is held for the length of the load.
// Elsewhere the caller is the message thread already.
void ElocitaProcessor::setCurrentProgram (int index)
{
    std::optional<juce::MessageManagerLock> holdMessageLoop;
   #if JUCE_LINUX || JUCE_BSD
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        (wrapperType == wrapperType_VST3 || wrapperType == wrapperType_LV2) && messageManager != nullptr && ! messageManager->isThisTheMessageThread())
        holdMessageLoop.emplace();
   #endif

    bank.load (index);
    announceAllParameters();
}

const juce::String ElocitaProcessor::getProgramName (int index)
{
    if (index < 0 || index >= (int) bank.presets.size())
        return {};

    const auto& preset = bank.presets[(size_t) index];
    return preset.category + ": " + preset.name;
}

// Factory presets keep their names.
void ElocitaProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
namespace
{
    constexpr std::uint32_t stateMagic = 0x21324356; // "VC2!" in the order the bytes are stored

    // A saved state is one root with a flat child per parameter, so far below this.
    constexpr size_t maxStateTags = 1000;

    // Well-formed UTF-8 up to the first zero byte or the end: no overlong forms, no surrogates,
    // nothing past U+10FFFF. JUCE's own check lets overlong forms through, and its XML writer then
    // turns such a name into text that is not UTF-8, so the state would not load again.
    bool isStrictUtf8 (const unsigned char* text, int size)
    {
        for (int i = 0; i < size && text[i] != 0;)
        {
            const auto lead = text[i];
            int extra = 0;
            unsigned char low = 0x80, high = 0xbf; // the range of the first continuation byte
            if (lead < 0x80)
                extra = 0;
            else if (lead >= 0xc2 && lead <= 0xdf)
                extra = 1;
            else if (lead >= 0xe0 && lead <= 0xef)
            {
                extra = 2;
                low = lead == 0xe0 ? 0xa0 : 0x80;
                high = lead == 0xed ? 0x9f : 0xbf;
            }
            else if (lead >= 0xf0 && lead <= 0xf4)
            {
                extra = 3;
                low = lead == 0xf0 ? 0x90 : 0x80;
                high = lead == 0xf4 ? 0x8f : 0xbf;
            }
            else
                return false;

            if (extra > size - i - 1)
                return false;
            for (int k = 1; k <= extra; ++k)
            {
                const auto next = text[i + k];
                if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xbf))
                    return false;
            }
            i += 1 + extra;
        }
        return true;
    }

    // The XML text inside a saved-state envelope, empty when the envelope is not ours. A length
    // past the end is cut to the data, and a zero byte inside ends the text.
    juce::String stateText (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= 8)
            return {};

        const auto* bytes = static_cast<const char*> (data);
        if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
            return {};

        const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
        if (length <= 0)
            return {};

        // JUCE keeps malformed UTF-8 as it is, and its XML parser then steps past the end of the
        // text on a character cut short: such a text is not one we wrote.
        const int available = std::min (length, sizeInBytes - 8);
        if (! isStrictUtf8 (reinterpret_cast<const unsigned char*> (bytes + 8), available))
            return {};

        return juce::String::fromUTF8 (bytes + 8, available);
    }

    // JUCE's XML parser is lenient and recursive. It reads a text cut off inside the root's
    // opening tag as a complete root without children, which would quietly reset every
    // parameter; deep nesting runs it out of stack (about 30000 levels on an 8 MB main thread,
    // far fewer on a host's worker thread), and a DTD can expand entities into elements. None
    // of these can come from a state we wrote, so they are refused before parsing.
    bool couldBeCompleteState (const juce::String& text)
    {
        if (! text.trimEnd().endsWithChar ('>') || text.contains ("<!DOCTYPE"))
            return false;

        // A processing instruction anywhere but in the leading declaration can send JUCE's parser
        // round its child loop for good (found by fuzzing); a saved state has only the declaration.
        const auto instruction = text.indexOf ("<?");
        if (instruction >= 0 && (text.substring (0, instruction).trim().isNotEmpty() || text.indexOf (instruction + 2, "<?") >= 0))
            return false;

        const auto* raw = text.toRawUTF8();
        return (size_t) std::count (raw, raw + std::strlen (raw), '<') <= maxStateTags;
    }

    // A repeated attribute (or a "base64:" twin of one) gives a node two values under one name:
    // the parameter would take the first while a later save writes the last, so the project
    // would reopen different from how it played.
    bool hasRepeatedProperty (const juce::ValueTree& node)
    {
        std::vector<juce::Identifier> names;
        for (int i = 0; i < node.getNumProperties(); ++i)
            names.push_back (node.getPropertyName (i));

        std::sort (names.begin(), names.end(), [] (const auto& a, const auto& b) { return a.toString() < b.toString(); });
        if (std::adjacent_find (names.begin(), names.end()) != names.end())
            return true;

        for (const auto& child : node)
            if (hasRepeatedProperty (child))
                return true;

        return false;
    }

    // The tree a saved-state block restores, or an invalid tree for anything that is not a whole
    // state of ours.
    juce::ValueTree acceptedState (const void* data, int sizeInBytes)
    {
        const auto text = stateText (data, sizeInBytes);
        if (text.isEmpty() || ! couldBeCompleteState (text))
            return {};

        const auto xml = juce::parseXML (text);
        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
            return {};

        auto restored = juce::ValueTree::fromXml (*xml);
        if (! restored.isValid() || hasRepeatedProperty (restored))
            return {};

        // The framework would hand a "nan" text to the parameter unclamped, and the audio thread
        // would turn it into a broken output; such a value counts as missing instead, so the
        // parameter takes its default like any parameter the state does not give.
        for (auto child : restored)
            if (child.hasProperty (valueProperty) && std::isnan ((float) child.getProperty (valueProperty)))
                child.removeProperty (valueProperty, nullptr);

        return restored;
    }

    // A state is taken only if the form it is saved in is taken again, as the same tree: a host
    // that reopens the project must get back what it restored, not the defaults.
    bool savesAsItself (const juce::ValueTree& restored)
    {
        const auto xml = restored.createXml();
        if (xml == nullptr)
            return false;

        juce::MemoryBlock saved;
        juce::AudioProcessor::copyXmlToBinary (*xml, saved);
        const auto again = acceptedState (saved.getData(), (int) saved.getSize());
        return again.isValid() && again.isEquivalentTo (restored);
    }
} // namespace

void ElocitaProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void ElocitaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto restored = acceptedState (data, sizeInBytes);
    if (! restored.isValid() || ! savesAsItself (restored))
        return;

    parameters.replaceState (restored);

    // The tree passes on only values that differ from the ones it holds, and a host may have
    // left a parameter between two of its steps (a switch at 0.4 reads as off): the parameter
    // would keep the host's in-between value. Every parameter is set to its restored value
    // again, with the host told, so that the host shows exactly what was restored (this is also
    // what tells an LV2 host the restored values).
    for (auto* p : getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            parameter->setValueNotifyingHost (
                parameter->convertTo0to1 (parameters.getRawParameterValue (parameter->getParameterID())->load()));

    if (wrapperType == wrapperType_VST3)
        valuesRestored.store (true, std::memory_order_release);
}

// A bypassed plug-in gets only this call; it must still correct what the host was told.
void ElocitaProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    retellRestoredValues();
    juce::AudioProcessor::processBlockBypassed (buffer, midi);
}

// JUCE's VST3 wrapper ignores what a parameter tells the host during a state restore, but keeps
// values told before it from another thread (a program change, which Ardour sends just before it
// restores a session's state) and hands them to the host with the next block: the host would
// take the preset's values for its own and later write them back over the restored ones. The
// first block after a restore tells the host every restored value again, which replaces the
// kept ones before they are handed on. (Each parameter's listener lock is taken once here, only
// after a restore; nothing else contends for it then.)
void ElocitaProcessor::retellRestoredValues() noexcept
{
    if (! valuesRestored.load (std::memory_order_acquire) || ! valuesRestored.exchange (false, std::memory_order_acq_rel))
        return;

    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

// JUCE's LV2 wrapper sends the host a value only for a parameter that changed since its last
// block, so an LV2 host would never learn the values it did not set itself: the defaults, a
// restored state, a loaded preset. Notifying the listeners marks every parameter for the next
// block without changing a value. Other formats let the host read the values directly.
void ElocitaProcessor::announceAllParameters()
{
    if (wrapperType != wrapperType_LV2)
        return;

    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

bool ElocitaProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::stereo() && out != juce::AudioChannelSet::mono())
        return false;

    if (in == out)
        return true;

    return in == juce::AudioChannelSet::mono() && out == juce::AudioChannelSet::stereo();
}

//==============================================================================
void ElocitaProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The LV2 wrapper prepares once, right after it has started listening: the host learns
    // the starting values with the first block.
    announceAllParameters();

    engine.prepare (sampleRate);
    mapDecimator = 0;

    setLatencySamples (engine.latencySamples());
    wordsHeard.store (0);

    delayedDry.setSize (2, maximumExpectedSamplesPerBlock, false, false, true);
    work.setSize (2, maximumExpectedSamplesPerBlock, false, false, true);

    outputSmoother.reset (sampleRate, 0.03);
    compareSmoother.reset (sampleRate, 0.02);
    mixSmoother.reset (sampleRate, 0.03);
    listenSmoother.reset (sampleRate, 0.02);
    matchSmoother.reset (sampleRate, 0.3);

    outputSmoother.setCurrentAndTargetValue (juce::Decibels::decibelsToGain (raw.output->load()));
    compareSmoother.setCurrentAndTargetValue (raw.compare->load());
    mixSmoother.setCurrentAndTargetValue (raw.mix->load() * 0.01f);
    listenSmoother.setCurrentAndTargetValue (raw.listen->load());
    matchSmoother.setCurrentAndTargetValue (1.0f);

    dryPower = wetPower = 0.0;
    powerCoeff = std::exp (-1.0 / (2.0 * sampleRate));
}

void ElocitaProcessor::releaseResources() {}

//==============================================================================
void ElocitaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    retellRestoredValues();

    const int n = buffer.getNumSamples();
    const int prepared = work.getNumSamples();

    if (n <= prepared || prepared == 0 || buffer.getNumChannels() > maxSplitChannels)
    {
        processPiece (buffer, midi);
        return;
    }

    // A host block longer than it announced runs in pieces of the prepared size, so nothing is
    // allocated on the audio thread. Pieces refer to the host's channel memory, and block
    // boundaries change nothing in the result; the meters cover the whole block.
    const int numIn = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    const int numOut = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());
    const float inPeakDb = buffer.hasBeenCleared() ? -100.0f : blockPeakDb (buffer, numIn, n);

    for (int start = 0; start < n; start += prepared)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        std::min (prepared, n - start));
        processPiece (piece, midi);
    }

    if (numIn > 0 && engine.isPrepared())
    {
        inputPeakDb.store (inPeakDb);
        outputPeakDb.store (numOut < 1 ? -100.0f : blockPeakDb (buffer, numOut, n));
    }
}

void ElocitaProcessor::processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int numIn = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    const int numOut = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());

    // Nothing to do, or not prepared yet (a host bug, but never worth a crash).
    if (n == 0 || numIn == 0 || ! engine.isPrepared())
        return;

    // Only reached by a host with more channels than a piece can refer to without allocating.
    if (delayedDry.getNumSamples() < n)
    {
        delayedDry.setSize (2, n, false, false, true);
        work.setSize (2, n, false, false, true);
    }

    // Input: a mono input feeds both engine channels.
    const bool inputCleared = buffer.hasBeenCleared();
    if (inputCleared)
    {
        work.clear (0, n);
    }
    else
    {
        work.copyFrom (0, 0, buffer, 0, 0, n);
        work.copyFrom (1, 0, buffer, std::min (1, numIn - 1), 0, n);
    }

    inputPeakDb.store (inputCleared ? -100.0f : blockPeakDb (buffer, numIn, n));

    // The block's amounts and smoothing coefficients (the latter fixed by the rate).
    elo::BlockSettings block = engine.smoothing();
    block.even = raw.even->load() * 0.01;
    block.endings = raw.endings->load() * 0.01;
    block.consonants = raw.consonants->load() * 0.01;
    block.sFactor = raw.s->load() * -0.01;
    block.plosiveCutDb = raw.p->load() * 0.01 * -20.0;
    block.breathCutDb = raw.breaths->load() * 0.01 * -20.0;

    const bool high = raw.voice->load() > 0.5f;
    if (high != engine.highVoice())
        engine.setVoice (high);

    // Per sample: analysis, lookahead delay, gains, band-split application; per hop: decisions.
    auto* w0 = work.getWritePointer (0);
    auto* w1 = work.getWritePointer (1);
    auto* d0 = delayedDry.getWritePointer (0);
    auto* d1 = delayedDry.getWritePointer (1);

    // The samples run up to each hop's end at a time, the decisions follow at the end of the hop.
    for (int l = 0; l < n;)
    {
        const int run = std::min (n - l, engine.samplesLeftInHop());
        const bool hopDone = engine.processRun (w0 + l, w1 + l, d0 + l, d1 + l, run, block);
        l += run;

        if (hopDone)
            runHop (block);
    }

    runOutputStage (n);

    // Output: a mono output is the mean of the two engine channels.
    if (numOut > 1)
    {
        buffer.copyFrom (0, 0, work, 0, 0, n);
        buffer.copyFrom (1, 0, work, 1, 0, n);
        for (int ch = 2; ch < numOut; ++ch)
            buffer.clear (ch, 0, n);
    }
    else
    {
        auto* out = buffer.getWritePointer (0);
        for (int l = 0; l < n; ++l)
            out[l] = 0.5f * (w0[l] + w1[l]);
    }

    outputPeakDb.store (numOut < 1 ? -100.0f : blockPeakDb (buffer, numOut, n));
}

void ElocitaProcessor::runHop (const elo::BlockSettings& block) noexcept
{
    const auto decision = engine.endOfHop (block);

    if (! decision)
        return;

    if (decision->wordHeard)
        wordsHeard.fetch_add (1);

    publishMapEntry (decision->wordGainDb, decision->sDb, decision->pDb, decision->breath);
}

void ElocitaProcessor::publishMapEntry (double wordGainDb, double sDb, double pDb, bool breath) noexcept
{
    if (mapDecimator++ < 3)
        return;

    mapDecimator = 0;

    const auto p = engine.playbackFrame();
    const auto& record = engine.record (p);
    const int word = engine.wordAt (p);

    std::uint8_t marker = 0;
    if (word >= 0)
    {
        const bool startsWord = (record.flags & elo::FrameFlag::wordStart) != 0 || word != mapLastWord;
        marker = (std::uint8_t) (startsWord ? 3 : 1 + (word & 1));
    }

    const auto i = (size_t) mapWrite.load (std::memory_order_relaxed);
    constexpr auto relaxed = std::memory_order_relaxed;
    mapLevelDb[i].store ((float) engine.meanLevelDb (p, 4), relaxed);
    mapWordGainDb[i].store ((float) wordGainDb, relaxed);
    mapSDb[i].store ((float) sDb, relaxed);
    mapPDb[i].store ((float) pDb, relaxed);
    mapFlags[i].store (record.flags, relaxed);
    mapMarker[i].store (marker, relaxed);
    mapDecision[i].store (breath ? breathCut : 0, relaxed);

    mapLastWord = word;
    phraseLevelDb.store ((float) engine.phraseDb());
    mapWrite.store ((int) ((i + 1) % mapSize));
}

void ElocitaProcessor::runOutputStage (int n) noexcept
{
    const float listen = raw.listen->load();
    const float gainMatch = raw.gainMatch->load();

    mixSmoother.setTargetValue (raw.mix->load() * 0.01f);
    listenSmoother.setTargetValue (listen > 0.5f ? 1.0f : 0.0f);

    auto* w0 = work.getWritePointer (0);
    auto* w1 = work.getWritePointer (1);
    const auto* d0 = delayedDry.getReadPointer (0);
    const auto* d1 = delayedDry.getReadPointer (1);

    // Mix, then listen: with listen fully on only the change made (scaled by the mix) remains.
    auto mixAndListen = [&] (int l, float b, float k)
    {
        const float m0 = (w0[l] - d0[l]) * b + d0[l];
        w0[l] = ((m0 - d0[l]) - m0) * k + m0;
        const float m1 = (w1[l] - d1[l]) * b + d1[l];
        w1[l] = ((m1 - d1[l]) - m1) * k + m1;
    };

    if (mixSmoother.isSmoothing() || listenSmoother.isSmoothing())
    {
        for (int l = 0; l < n; ++l)
        {
            const float b = mixSmoother.getNextValue();
            const float k = listenSmoother.getNextValue();
            mixAndListen (l, b, k);
        }
    }
    else
    {
        // Steady values: the same arithmetic without stepping the smoothers per sample.
        const float b = mixSmoother.getTargetValue(), k = listenSmoother.getTargetValue();
        for (int l = 0; l < n; ++l)
            mixAndListen (l, b, k);
    }

    // Gain-match measurement: 2 s averages of the block means, frozen while the input is quiet.
    double sumDry = 0.0, sumWet = 0.0;
    for (int l = 0; l < n; ++l)
    {
        sumDry += (double) d0[l] * d0[l] + (double) d1[l] * d1[l];
        sumWet += (double) w0[l] * w0[l] + (double) w1[l] * w1[l];
    }

    const double msDry = sumDry / (2.0 * n);
    const double msWet = sumWet / (2.0 * n);
    if (msDry > 1e-7)
    {
        const double p = std::pow (powerCoeff, n);
        dryPower = p * (dryPower - msDry) + msDry;
        wetPower = p * (wetPower - msWet) + msWet;
    }

    float match = 1.0f;
    if (gainMatch > 0.5f && listen < 0.5f && dryPower > 1e-7 && wetPower > 1e-9)
        match = juce::jlimit (0.063095726f, 15.848933f, (float) std::sqrt (dryPower / wetPower));
    matchSmoother.setTargetValue (match);

    compareSmoother.setTargetValue (raw.compare->load() > 0.5f ? 1.0f : 0.0f);
    outputSmoother.setTargetValue (juce::Decibels::decibelsToGain (raw.output->load()));

    auto matchCompareOutput = [&] (int l, float f, float o, float h)
    {
        w0[l] = (w0[l] * (1.0f - o) * f + d0[l] * o) * h;
        w1[l] = (w1[l] * (1.0f - o) * f + d1[l] * o) * h;
    };

    if (matchSmoother.isSmoothing() || compareSmoother.isSmoothing() || outputSmoother.isSmoothing())
    {
        for (int l = 0; l < n; ++l)
        {
            const float f = matchSmoother.getNextValue();
            const float o = compareSmoother.getNextValue();
            const float h = outputSmoother.getNextValue();
            matchCompareOutput (l, f, o, h);
        }
    }
    else
    {
        const float f = matchSmoother.getTargetValue(), o = compareSmoother.getTargetValue(), h = outputSmoother.getTargetValue();
        for (int l = 0; l < n; ++l)
            matchCompareOutput (l, f, o, h);
    }

    float matchDb = 0.0f;
    if (gainMatch > 0.5f)
    {
        const float current = matchSmoother.getCurrentValue();
        matchDb = current > 0.0f ? std::max (20.0f * std::log10 (current), -100.0f) : -100.0f;
    }
    gainMatchDb.store (matchDb);
}
