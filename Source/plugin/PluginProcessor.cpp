#include "PluginProcessor.h"
#include "MessageLoopHold.h"
#include "StateCodec.h"
#include "ui/PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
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
      parameters (*this, nullptr, juce::Identifier (StateCodec::rootTag), createLayout()),
      bank (parameters, presets::factoryPresets())
{
    for (size_t i = 0; i < params::count; ++i)
        raw[i] = parameters.getRawParameterValue (params::table[i].id);
    finite.emplace (*this, raw);
}

ElocitaProcessor::~ElocitaProcessor()
{
    // The tree's timer flushes values and tells the tree's listeners (the bank among them) on the
    // message loop: the bank leaves the list, and the tree stops its timer, with the loop held.
    if (holdsMessageLoopForChanges())
        holdWhileDestroyed.emplace();
    bank.detach();
}

juce::AudioProcessorValueTreeState::ParameterLayout ElocitaProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& row : params::table)
    {
        const juce::ParameterID id { row.id, 1 };
        switch (row.kind)
        {
        case params::Kind::amount:
        case params::Kind::percent:
        case params::Kind::decibels:
        {
            const auto attributes = juce::AudioParameterFloatAttributes().withLabel (row.label).withStringFromValueFunction (
                [suffix = row.suffix, decimals = row.decimals] (float value, int)
                { return juce::String ((double) value, decimals) + suffix; });
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                id, row.name, juce::NormalisableRange<float> (row.start, row.end, row.step, row.skew), row.defaultValue, attributes));
            break;
        }
        case params::Kind::choice:
            layout.add (std::make_unique<juce::AudioParameterChoice> (id, row.name, juce::StringArray (row.choices, row.numChoices),
                                                                      (int) row.defaultValue));
            break;
        case params::Kind::onOff:
            layout.add (std::make_unique<juce::AudioParameterBool> (id, row.name, row.defaultValue > 0.5f));
            break;
        }
    }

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
// JUCE-7.0.5: A restored state may name a preset index this list does not have. Hosts use the program
// number as an index into their list, and JUCE's VST3 wrapper answers an out-of-range one by
// loading the last program over the parameters just restored, so it reads as program 0.
int ElocitaProcessor::getCurrentProgram()
{
    const auto current = bank.current();
    return current >= 0 && current < getNumPrograms() ? current : 0;
}
// JUCE-7.0.5: On Linux, JUCE's VST3 and LV2 wrappers run the plug-in's message loop on a thread of their own
// (VST3 until the host attaches its run loop through an editor) and call a program change and a
// state restore from the host's thread. Both write the parameter tree, which the tree's own timer
// writes on that loop, and the editor reads it there: the loop is held for the length of the
// change (MessageLoopHold says why its wait has a limit). Elsewhere the caller is the message
// thread already.
bool ElocitaProcessor::holdsMessageLoopForChanges() const noexcept
{
#if JUCE_LINUX || JUCE_BSD
    return wrapperType == wrapperType_VST3 || wrapperType == wrapperType_LV2;
#else
    return false;
#endif
}

void ElocitaProcessor::setCurrentProgram (int index)
{
    std::optional<MessageLoopHold> holdMessageLoop;
    if (holdsMessageLoopForChanges())
        holdMessageLoop.emplace();

    bank.load (index);
    announceAllParameters();

    // JUCE-7.0.5: JUCE's VST3 wrapper keeps the values a parameter tells the host off its message thread and
    // hands them to the host with the next block, after the host's own changes of that block: a
    // value the host sets right after the program change (a script, a control surface) would be
    // replaced by the program's one block later. The next block tells the values as they are then.
    if (const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        wrapperType == wrapperType_VST3 && messageManager != nullptr && ! messageManager->isThisTheMessageThread())
        valuesToRetell.store (true, std::memory_order_release);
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
void ElocitaProcessor::getStateInformation (juce::MemoryBlock& destData) { StateCodec::encode (parameters.copyState(), destData); }

void ElocitaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto restored = StateCodec::decode (data, sizeInBytes);
    if (! restored.isValid())
        return;

    std::optional<MessageLoopHold> holdMessageLoop;
    if (holdsMessageLoopForChanges())
        holdMessageLoop.emplace();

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
        valuesToRetell.store (true, std::memory_order_release);
}

// A bypassed plug-in gets only this call; it must still correct what the host was told.
void ElocitaProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    retellValues();
    processWhole (buffer, true);
}

// JUCE-7.0.5: JUCE's VST3 wrapper ignores what a parameter tells the host during a state restore, but keeps
// values told before it from another thread (a program change, which Ardour sends just before it
// restores a session's state) and hands them to the host with the next block: the host would
// take the preset's values for its own and later write them back over the restored ones, or over
// a value it set itself after the program change. The first block after a restore or such a
// program change tells the host every value again, which replaces the kept ones before they are
// handed on. (Each parameter's listener lock is taken once here, only after those calls; nothing
// else contends for it then.)
void ElocitaProcessor::retellValues() noexcept
{
    if (! valuesToRetell.load (std::memory_order_acquire) || ! valuesToRetell.exchange (false, std::memory_order_acq_rel))
        return;

    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

// JUCE-7.0.5: JUCE's LV2 wrapper sends the host a value only for a parameter that changed since its last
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
bool ElocitaProcessor::isUsableSampleRate (double sampleRate) noexcept
{
    return sampleRate >= minSampleRate && sampleRate <= maxSampleRate; // false for NaN
}

void ElocitaProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The LV2 wrapper prepares once, right after it has started listening: the host learns
    // the starting values with the first block.
    announceAllParameters();

    // A rate no host can run (0, NaN, 1e10) is refused: the plug-in stays silent until it is
    // prepared at a usable one, rather than sizing its delay from it.
    rateRefused = ! isUsableSampleRate (sampleRate);
    if (rateRefused)
    {
        setLatencySamples (0);
        return;
    }

    engine.prepare (sampleRate);

    setLatencySamples (engine.latencySamples());
    feed.restart();

    // Pieces of a block are at most maxPieceSamples long: a host announcing no size, a negative
    // one or an absurd one gets pieces of a usable size (the result does not depend on it).
    const int pieceSamples =
        maximumExpectedSamplesPerBlock > 0 ? std::min (maximumExpectedSamplesPerBlock, maxPieceSamples) : defaultPieceSamples;
    delayedDry.setSize (2, pieceSamples, false, false, true);
    work.setSize (2, pieceSamples, false, false, true);

    outputStage.prepare (sampleRate);
    outputStage.reset (outputSettings());

    // The bypass state carries over: a host may prepare again while bypassed.
    const auto bypassedNow = bypassFade.getTargetValue();
    bypassFade.reset (sampleRate, bypassFadeSeconds);
    bypassFade.setCurrentAndTargetValue (bypassedNow);
}

void ElocitaProcessor::releaseResources() {}

//==============================================================================
void ElocitaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    retellValues();
    processWhole (buffer, false);
}

void ElocitaProcessor::processWhole (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    const int n = buffer.getNumSamples();
    const int prepared = work.getNumSamples();

    if (n <= prepared || prepared == 0 || buffer.getNumChannels() > maxSplitChannels)
    {
        processPiece (buffer, bypassed);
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
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, std::min (prepared, n - start));
        processPiece (piece, bypassed);
    }

    if (numIn > 0 && engine.isPrepared())
    {
        inputPeakDb.store (inPeakDb);
        outputPeakDb.store (numOut < 1 ? -100.0f : blockPeakDb (buffer, numOut, n));
    }
}

void ElocitaProcessor::processPiece (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int numIn = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    const int numOut = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());

    if (n == 0 || numIn == 0)
        return;

    if (rateRefused)
    {
        buffer.clear();
        return;
    }

    // Not prepared yet (a host bug, but never worth a crash).
    if (! engine.isPrepared())
        return;

    // Only reached by a host with more channels than a piece can refer to without allocating.
    if (delayedDry.getNumSamples() < n)
    {
        delayedDry.setSize (2, n, false, false, true);
        work.setSize (2, n, false, false, true);
    }

    jassert (n <= work.getNumSamples() && n <= delayedDry.getNumSamples());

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

    const auto block = blockSettings();

    const bool high = dspValue<paramid::voice>() == 1.0;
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

    gainMatchDb.store (outputStage.process (work, delayedDry, n, outputSettings()));
    applyBypass (n, bypassed);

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

void ElocitaProcessor::applyBypass (int n, bool bypassed) noexcept
{
    bypassFade.setTargetValue (bypassed ? 1.0f : 0.0f);
    auto* w0 = work.getWritePointer (0);
    auto* w1 = work.getWritePointer (1);
    const auto* d0 = delayedDry.getReadPointer (0);
    const auto* d1 = delayedDry.getReadPointer (1);

    if (! bypassFade.isSmoothing())
    {
        // Fully bypassed: exactly the delayed input. Not bypassed: untouched.
        if (bypassed)
        {
            juce::FloatVectorOperations::copy (w0, d0, n);
            juce::FloatVectorOperations::copy (w1, d1, n);
        }
        return;
    }

    // Processed and dry are time-aligned, so a short linear fade between them does not click.
    for (int l = 0; l < n; ++l)
    {
        const float x = bypassFade.getNextValue();
        w0[l] += (d0[l] - w0[l]) * x;
        w1[l] += (d1[l] - w1[l]) * x;
    }
}

void ElocitaProcessor::runHop (const elo::BlockSettings& block) noexcept
{
    const auto decision = engine.endOfHop (block);

    if (! decision)
        return;

    if (decision->wordHeard)
        feed.wordsHeard.fetch_add (1);

    publishMapEntry (decision->wordGainDb, decision->sDb, decision->pDb, decision->breath);
}

void ElocitaProcessor::publishMapEntry (double wordGainDb, double sDb, double pDb, bool breath) noexcept
{
    if (! feed.entryDue())
        return;

    const auto p = engine.playbackFrame();
    const auto& record = engine.record (p);
    const EditorFeed::Entry entry { (float) engine.meanLevelDb (p, 4),
                                    (float) wordGainDb,
                                    (float) sDb,
                                    (float) pDb,
                                    record.flags,
                                    0,
                                    (std::uint8_t) (breath ? EditorFeed::breathCut : 0) };
    feed.publish (entry, engine.wordAt (p), (float) engine.phraseDb());
}

elo::BlockSettings ElocitaProcessor::blockSettings() const noexcept
{
    auto block = engine.smoothing();
    block.even = dspValue<paramid::even>();
    block.endings = dspValue<paramid::endings>();
    block.sDepth = dspValue<paramid::s>();
    block.plosiveCutDb = dspValue<paramid::p>();
    block.breathCutDb = dspValue<paramid::breaths>();
    block.consonantLiftDb = dspValue<paramid::consonants>();
    return block;
}

OutputSettings ElocitaProcessor::outputSettings() const noexcept
{
    OutputSettings settings;
    settings.mix = dspValue<paramid::mix, float>();
    settings.outputDb = dspValue<paramid::output, float>();
    settings.listen = dspValue<paramid::listen, float>() > 0.5f;
    settings.gainMatch = dspValue<paramid::gainMatch, float>() > 0.5f;
    settings.compare = dspValue<paramid::compare, float>() > 0.5f;
    return settings;
}
