/*
 * Checks the processor from the host's side and the parameter table behind it. The first tests ask
 * a fresh processor for its layouts, identity and parameters and compare the answers with literal
 * values. The later ones set parameters and follow them inward: first into the settings structs
 * the processing reads, then into the rendered audio, where a run at the defaults is the
 * reference. The row check works on the table's own rules and needs no processor. Tests share no
 * state, since those that need a processor build their own.
 */
#include "EngineTestAccess.h"
#include "ProcessorRuns.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// Puts one input bus and one output bus in a layout, the shape checkBusesLayoutSupported compares
// with the processor's own bus counts. A disabled set still counts as a bus, so the disabled cases
// below test a bus without channels, not a missing bus.
juce::AudioProcessor::BusesLayout layoutOf (const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

TEST (ProcessorBuses, AcceptsExactlyTheThreeLayouts)
{
    ElocitaProcessor p;

    struct Case
    {
        const char* name;
        Set in, out;
        bool accepted;
    };
    // The two mixed cases are a pair: mono may widen to stereo, but stereo may not fold to mono.
    // The 5.1 case has equal sides, so a rule that only asks for input and output to match would
    // fail here.
    const Case cases[] = {
        { "mono to mono", Set::mono(), Set::mono(), true },
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), true },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "5.1 to 5.1", Set::create5point1(), Set::create5point1(), false },
        { "disabled to stereo", Set::disabled(), Set::stereo(), false },
        { "stereo to disabled", Set::stereo(), Set::disabled(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // This only asks whether a layout would be accepted and applies nothing, so the order of
        // the cases doesn't matter and the channel counts checked after the loop are still those
        // of construction.
        EXPECT_EQ (p.checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted);
    }

    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
}

TEST (ProcessorIdentity, NameMidiEditorTail)
{
    ElocitaProcessor p;
    EXPECT_EQ (p.getName(), "ORVEX Elocita");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.25);

    // Asked again after preparing at a rate other than 48 kHz, so that a name or a tail that
    // depends on the sample rate or block size would show.
    p.prepareToPlay (44100.0, 256);
    EXPECT_EQ (p.getName(), "ORVEX Elocita");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.25);
}

TEST (ProcessorParameters, TableOfIdsNamesRangesDefaultsAndLabels)
{
    ElocitaProcessor p;

    struct Row
    {
        const char* id;
        const char* name;
        float start, end, defaultValue;
        const char* label;
        const char* defaultText;
    };
    // The order matters: row i is compared with parameter i, so inserting or swapping parameters
    // fails here even when each one is correct by itself. The ids are written out rather than
    // taken from paramid, so changing a constant there shows as well.
    const Row rows[] = {
        { "even", "Even Words", 0, 100, 40, "%", "40%" },
        { "endings", "Lift Endings", 0, 100, 30, "%", "30%" },
        { "s", "S", 0, 100, 40, "%", "40%" },
        { "p", "P", 0, 100, 50, "%", "50%" },
        { "breaths", "Breaths", 0, 100, 30, "%", "30%" },
        { "consonants", "Consonants", 0, 100, 0, "%", "0%" },
        { "voice", "Voice", 0, 1, 1, "", "High Voice" },
        { "listen", "Listen to Changes", 0, 1, 0, "", "Off" },
        { "mix", "Mix", 0, 100, 100, "%", "100%" },
        { "output", "Output", -24, 24, 0, "dB", "0.0 dB" },
        { "gain_match", "Gain Match", 0, 1, 0, "", "Off" },
        { "compare", "Compare (Dry)", 0, 1, 0, "", "Off" },
    };

    // The released parameters keep their place; new ones only ever follow them.
    const auto& params = p.getParameters();
    ASSERT_EQ ((size_t) params.size(), params::count);
    // The table may be longer than this list, which lets a new parameter be appended without
    // touching the rows above, but never shorter.
    ASSERT_GE (params::count, std::size (rows));

    for (int i = 0; i < (int) std::size (rows); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        EXPECT_NE (param, nullptr);
        // Skips only this row, so the remaining ones are still reported in the same run.
        if (param == nullptr)
            continue;
        EXPECT_EQ (param->getParameterID(), row.id);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_EQ (param->getLabel(), row.label);
        EXPECT_FLOAT_EQ (param->getNormalisableRange().start, row.start);
        EXPECT_FLOAT_EQ (param->getNormalisableRange().end, row.end);
        // getDefaultValue is normalised, so it is converted to plain units first: 0.5 on the
        // output's -24 to 24 becomes 0 dB.
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (row.id)->load(), row.defaultValue);
        EXPECT_EQ (param->getCurrentValueAsText(), row.defaultText);
        EXPECT_TRUE (param->isAutomatable());
    }
}

TEST (ProcessorParameters, ValueTextsStepsAndNormalisation)
{
    ElocitaProcessor p;
    auto* even = p.parameters.getParameter (paramid::even);
    auto* output = p.parameters.getParameter (paramid::output);
    auto* voice = p.parameters.getParameter (paramid::voice);

    // getText takes a normalised value, hence the conversion: 33.3 on 0 to 100 goes in as 0.333. A
    // whole percentage drops its decimal, as in "100%", while decibels keep theirs, as in "24.0
    // dB".
    EXPECT_EQ (even->getText (even->convertTo0to1 (33.3f), 0), "33.3%");
    EXPECT_EQ (even->getText (even->convertTo0to1 (12.5f), 0), "12.5%");
    EXPECT_EQ (even->getText (1.0f, 0), "100%");
    EXPECT_EQ (output->getText (0.0f, 0), "-24.0 dB");
    EXPECT_EQ (output->getText (1.0f, 0), "24.0 dB");
    EXPECT_EQ (output->getText (output->convertTo0to1 (3.5f), 0), "3.5 dB");

    // Texts parse back through the framework's defaults.
    EXPECT_FLOAT_EQ (even->convertFrom0to1 (even->getValueForText ("40%")), 40.0f);
    EXPECT_FLOAT_EQ (output->convertFrom0to1 (output->getValueForText ("-6.0 dB")), -6.0f);

    // Halfway is -24 + 0.5 * 48 = 0 dB for the output and 50 for a percentage.
    output->setValueNotifyingHost (0.5f);
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (paramid::output)->load(), 0.0f);
    even->setValueNotifyingHost (0.5f);
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (paramid::even)->load(), 50.0f);

    // Plain values snap to the 0.1 step.
    even->setValueNotifyingHost (even->convertTo0to1 (12.34f));
    EXPECT_NEAR (p.parameters.getRawParameterValue (paramid::even)->load(), 12.3f, 1e-4f);

    // A two-item choice rounds to the nearer item, so 0.4 selects item 0 and 0.6 selects item 1.
    voice->setValueNotifyingHost (0.4f);
    EXPECT_EQ (voice->getCurrentValueAsText(), "Low Voice");
    voice->setValueNotifyingHost (0.6f);
    EXPECT_EQ (voice->getCurrentValueAsText(), "High Voice");
}

// Each setting reaches the engine and the output stage in its own field and units: a distinct
// value per parameter, so that two controls filled into each other's place show.
TEST (ProcessorParameters, SettingsReachTheProcessingInItsUnits)
{
    ElocitaProcessor p;
    p.prepareToPlay (48000.0, 256);
    // Gain Match is left out and stays off between two switches that are on, so a mix-up of the
    // three shows in the output settings.
    const std::pair<const char*, float> settings[] = {
        { paramid::even, 10.0f },     { paramid::endings, 20.0f },    { paramid::s, 30.0f },   { paramid::p, 50.0f },
        { paramid::breaths, 100.0f }, { paramid::consonants, 25.0f }, { paramid::mix, 62.5f }, { paramid::output, -3.5f },
        { paramid::listen, 1.0f },    { paramid::compare, 1.0f },
    };
    for (const auto& [id, value] : settings)
        testsig::setParameter (p, id, value);

    const auto block = p.blockSettings();
    EXPECT_DOUBLE_EQ (block.even, 0.1);
    EXPECT_DOUBLE_EQ (block.endings, 0.2);
    EXPECT_DOUBLE_EQ (block.sDepth, 0.3);
    // Cuts and lifts arrive as a share of their full amount in dB, so 50 % of P is half of
    // plosiveFullCutDb, whereas the three amounts above arrive as plain fractions.
    EXPECT_DOUBLE_EQ (block.plosiveCutDb, 0.5 * elo::tuning::plosiveFullCutDb);
    EXPECT_DOUBLE_EQ (block.breathCutDb, elo::tuning::breathFullCutDb);
    EXPECT_DOUBLE_EQ (block.consonantLiftDb, 0.25 * elo::tuning::consonantFullLiftDb);

    // The smoothing comes with the amounts.
    EXPECT_EQ (block.aWord, p.engine.smoothing().aWord);
    EXPECT_EQ (block.aPRelease, p.engine.smoothing().aPRelease);

    const auto output = p.outputSettings();
    EXPECT_FLOAT_EQ (output.mix, 0.625f);
    EXPECT_FLOAT_EQ (output.outputDb, -3.5f);
    EXPECT_TRUE (output.listen);
    EXPECT_FALSE (output.gainMatch);
    EXPECT_TRUE (output.compare);
}

// The LV2 bundle's boolean ranges are generated from the table's onOff rows: they must be
// exactly the parameters that are on/off switches.
TEST (ProcessorParameters, SwitchListNamesExactlyTheBooleanParameters)
{
    ElocitaProcessor p;
    juce::StringArray booleans, listed;
    for (auto* parameter : p.getParameters())
        if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
            booleans.add (dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter)->paramID);
    for (const auto* id : params::switches)
        listed.add (id);

    // StringArray equality includes the order, so the switches must also be listed in parameter
    // order.
    EXPECT_EQ (listed, booleans);
}

// The table's rows are checked when it compiles (params::rowProblem); the check must catch each
// way a row can go wrong, and pass the rows the makers write.
TEST (ProcessorParameters, RowCheckCatchesEachUnsoundRow)
{
    using params::Dsp;
    // Static, because a row refers to its names through the choices pointer and the array has to
    // outlive the rows built from it.
    static constexpr const char* twoNames[] = { "A", "B" };
    const auto amount = params::amount ("a", "A", 40.0f);
    const auto choice = params::choice ("c", "C", twoNames, 1);
    const auto onOff = params::onOff ("o", "O", true);
    // A null result means the row is sound; otherwise rowProblem returns a text naming the
    // problem.
    for (const auto& sound : { amount, params::percent ("b", "B", 100.0f), params::decibels ("d", "D", -24.0f, 24.0f, 0.0f), choice, onOff,
                               params::amount ("f", "F", 0.0f, Dsp::fullScaleDb, -20.0) })
        EXPECT_EQ (params::rowProblem (sound), nullptr) << sound.id << ": " << params::rowProblem (sound);

    struct Case
    {
        const char* what;
        params::Row row;
    };
    // Takes the row by value, so each case changes its own copy and the sound rows above stay
    // intact for the next one.
    auto with = [] (params::Row row, auto change)
    {
        change (row);
        return row;
    };
    // Each case breaks a sound row in one field, so nothing else can be what is caught. With two
    // names a choice runs from 0 to 1: an end of 2 would select a third name, and a count of 3
    // leaves the last item out of reach.
    const Case cases[] = {
        { "empty range", with (amount, [] (auto& r) { r.end = r.start; }) },
        { "no step", with (amount, [] (auto& r) { r.step = 0.0f; }) },
        { "no skew", with (amount, [] (auto& r) { r.skew = 0.0f; }) },
        { "default above the range", with (amount, [] (auto& r) { r.defaultValue = 100.1f; }) },
        { "default below the range", with (amount, [] (auto& r) { r.defaultValue = -0.1f; }) },
        { "amount handed on as dB", with (amount, [] (auto& r) { r.dsp = Dsp::decibels; }) },
        { "percent in dB at 100 %",
          with (params::amount ("f", "F", 0.0f, Dsp::fullScaleDb, -20.0), [] (auto& r) { r.kind = params::Kind::percent; }) },
        { "dB handed on as a fraction", with (params::decibels ("d", "D", -6.0f, 6.0f, 0.0f), [] (auto& r) { r.dsp = Dsp::fraction; }) },
        { "choice past its items", with (choice, [] (auto& r) { r.end = 2.0f; }) },
        { "choice short of its items", with (choice, [] (auto& r) { r.numChoices = 3; }) },
        { "choice without names", with (choice, [] (auto& r) { r.choices = nullptr; }) },
        { "choice between items", with (choice, [] (auto& r) { r.defaultValue = 0.5f; }) },
        { "choice handed on as a fraction", with (choice, [] (auto& r) { r.dsp = Dsp::fraction; }) },
        { "switch half on", with (onOff, [] (auto& r) { r.defaultValue = 0.5f; }) },
        { "switch with a wider range", with (onOff, [] (auto& r) { r.end = 2.0f; }) },
        { "switch handed on as an index", with (onOff, [] (auto& r) { r.dsp = Dsp::index; }) },
        { "items on an amount", with (amount, [] (auto& r) { r.numChoices = 2; }) },
        { "dB at 100 % unused", with (amount, [] (auto& r) { r.fullScaleDb = -20.0; }) },
        { "dB at 100 % missing", with (amount, [] (auto& r) { r.dsp = Dsp::fullScaleDb; }) },
        { "amount left alone by a preset load", with (amount, [] (auto& r) { r.scope = params::Scope::session; }) },
    };
    for (const auto& c : cases)
        EXPECT_NE (params::rowProblem (c.row), nullptr) << c.what;
}

// Every row is wired into the sound: moved from its default to the far end of its range, alone,
// it changes the output of a phrase that gives each process something to do (words of several
// levels, fading ends, sibilance, a thump, a breath, unvoiced starts). A process may act on one
// moment only, so the change is the largest over 50 ms windows, against the output there.
TEST (ProcessorParameters, EveryRowMovedAloneChangesTheOutput)
{
    // The settling phrase comes first, so the words meet a phrase level that has already settled.
    const auto phrase = testsig::concat ({ proctest::settlePhrase(), testsig::wordsAndPauses (proctest::rate) });
    ElocitaProcessor reference;
    const auto atDefaults = proctest::processMono (reference, phrase);
    // 50 ms at 48 kHz: 0.05 * 48000 = 2400 samples.
    constexpr size_t window = 2400;

    for (const auto& row : params::table)
    {
        // The end farther from the default, or the top on a tie: Mix at 100 goes to 0, Even Words
        // at 40 goes to 100, and Output at 0 goes to 24.
        const float farEnd = row.defaultValue - row.start > row.end - row.defaultValue ? row.start : row.end;
        SCOPED_TRACE (std::string (row.id) + " at " + std::to_string (farEnd));
        // A new processor per row, so neither the previous row's setting nor its filter and level
        // history reaches this run.
        ElocitaProcessor p;
        testsig::setParameter (p, row.id, farEnd);
        const auto moved = proctest::processMono (p, phrase);

        testsig::Signal difference (moved.size());
        for (size_t i = 0; i < moved.size(); ++i)
            difference[i] = moved[i] - atDefaults[i];
        double largestChangeDb = -200.0;
        // The change is measured relative to the default output in the same window: a difference
        // at -50 dB under sound at -25 dB counts as -25 and passes. The reference is held at -60
        // dB or more, so in near silence a difference of -95 dB counts as -35 and does not pass. A
        // last partial window is dropped.
        for (size_t from = 0; from + window <= moved.size(); from += window)
            largestChangeDb = std::max (largestChangeDb, testsig::rmsDb (difference, from, from + window)
                                                             - std::max (testsig::rmsDb (atDefaults, from, from + window), -60.0));
        EXPECT_GT (largestChangeDb, -30.0);
    }
}
