#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <random>

namespace
{
// Every parameter id, in table order.
const auto ids = []
{
    std::array<const char*, params::count> result {};
    for (size_t i = 0; i < params::count; ++i)
        result[i] = params::table[i].id;
    return result;
}();

float plain (ElocitaProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

// Goes through the normalised 0 to 1 value and the host notification, as a host's own change does,
// so the value read back is the one the parameter settled on and may differ slightly from the
// argument.
void setPlain (ElocitaProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

std::vector<float> plainValues (ElocitaProcessor& p)
{
    std::vector<float> values;
    for (auto* id : ids)
        values.push_back (plain (p, id));
    return values;
}

juce::MemoryBlock saved (ElocitaProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (ElocitaProcessor& p, const juce::MemoryBlock& block) { p.setStateInformation (block.getData(), (int) block.getSize()); }

// The block must already hold offset + 4 bytes, since nothing here grows it. The lowest byte goes
// first: 0x21324356 is stored as 56 43 32 21, which reads as "VC2!".
void putLittleEndian (juce::MemoryBlock& block, size_t offset, std::uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        block[offset + i] = (char) ((value >> (8 * i)) & 0xff);
}

// The envelope around an XML text, as a host hands it back.
juce::MemoryBlock envelope (const juce::String& xml, std::optional<std::int32_t> length = {})
{
    // Eight header bytes come first, four of magic and four of length. The length is filled in
    // last and counts the text without the byte that follows it, unless the caller passes another
    // value to make the header disagree with the data.
    juce::MemoryBlock block (8);
    putLittleEndian (block, 0, 0x21324356u);
    block.append (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    block.append ("", 1);
    putLittleEndian (block, 4, (std::uint32_t) length.value_or ((std::int32_t) xml.getNumBytesAsUTF8()));
    return block;
}

// The attributes go straight after the tag name, so they must bring their own leading space, as in
// " preset=\"2\"". Nothing is escaped, which lets the tests put broken markup into the children.
juce::String stateXml (const juce::String& rootAttributes, const juce::String& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORVEXElocitaState" + rootAttributes + ">" + children + "</ORVEXElocitaState>";
}

juce::String param (const char* id, const char* value) { return juce::String ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>"; }
} // namespace

TEST (SavedState, FreshInstanceAfterPresetZeroIsExactlyTheDocumentedBytes)
{
    ElocitaProcessor p;
    p.setCurrentProgram (0);
    const auto block = saved (p);

    // The released parameters as a fresh instance saves them, in id order; a parameter added
    // since saves its default among them.
    std::map<juce::String, juce::String> values { { "breaths", "30.0" }, { "compare", "0.0" }, { "consonants", "0.0" },
                                                  { "endings", "30.0" }, { "even", "40.0" },   { "gain_match", "0.0" },
                                                  { "listen", "0.0" },   { "mix", "100.0" },   { "output", "0.0" },
                                                  { "p", "50.0" },       { "s", "40.0" },      { "voice", "1.0" } };
    for (const auto& row : params::table)
        if (values.count (row.id) == 0)
            values[row.id] = juce::var ((double) row.defaultValue).toString();

    juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORVEXElocitaState preset=\"0\">";
    for (const auto& [id, value] : values)
        xml << "<PARAM id=\"" << id << "\" value=\"" << value << "\"/>";
    xml << "</ORVEXElocitaState>";
    const auto n = xml.getNumBytesAsUTF8();

    juce::MemoryBlock expected;
    expected.append ("VC2!", 4);
    const unsigned char length[] = { (unsigned char) (n & 0xff), (unsigned char) ((n >> 8) & 0xff), 0, 0 };
    expected.append (length, 4);
    expected.append (xml.toRawUTF8(), n);
    expected.append ("", 1);

    EXPECT_EQ (block.getSize(), n + 9);
    EXPECT_EQ (block.toString(), expected.toString());
    EXPECT_TRUE (block == expected);
    EXPECT_EQ (envelope (xml), expected);

    // Before any load the root carries no "preset".
    ElocitaProcessor untouched;
    EXPECT_FALSE (saved (untouched).toString().contains ("preset"));
}

TEST (SavedState, RoundTripKeepsEveryParameterAndTheProgram)
{
    // Program 10 is loaded first and single parameters are moved afterwards, because loading a
    // program sets parameters itself. The saved state then holds values that differ from the
    // preset it names, and both must survive.
    ElocitaProcessor source;
    source.setCurrentProgram (10);
    setPlain (source, paramid::even, 12.3f);
    setPlain (source, paramid::mix, 37.5f);
    setPlain (source, paramid::output, -3.5f);
    setPlain (source, paramid::listen, 1.0f);
    setPlain (source, paramid::gainMatch, 1.0f);
    setPlain (source, paramid::compare, 1.0f);
    const auto block = saved (source);
    const auto values = plainValues (source);

    ElocitaProcessor fresh;
    restore (fresh, block);
    EXPECT_EQ (plainValues (fresh), values);
    EXPECT_EQ (fresh.getCurrentProgram(), 10);
    EXPECT_FALSE (fresh.bank.edited()); // no snapshot in a fresh instance
    EXPECT_EQ (saved (fresh), block);

    // The same bytes restored into an instance that has moved on bring it back.
    setPlain (source, paramid::output, 6.0f);
    source.setCurrentProgram (3);
    restore (source, block);
    EXPECT_EQ (plainValues (source), values);
    EXPECT_EQ (source.getCurrentProgram(), 10);
    EXPECT_EQ (saved (source), block);

    // Audio processed after a restore follows the restored values.
    source.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    source.processBlock (buffer, midi);
    // Compared again after a block has been processed, so a restore that audio processing undid or
    // overwrote would show.
    EXPECT_EQ (plainValues (source), values);
}

TEST (SavedState, RestoresUnusualButValidStatesAsTheFrameworkReadsThem)
{
    // The temporary processor lives until the end of this statement, and plainValues returns
    // copies, so the defaults outlast it.
    const auto defaults = plainValues (*std::make_unique<ElocitaProcessor>());

    ElocitaProcessor p;
    p.setCurrentProgram (5);
    // auto makes a copy here, so the later comparison is against the values from before the
    // restore and not against the live member.
    const auto snapshot = p.bank.loadedValues;
    setPlain (p, paramid::output, -6.0f);
    setPlain (p, paramid::mix, 40.0f);

    // No "preset" and no "output": program 0 for the host, output back to 0 dB.
    restore (p, envelope (stateXml ("", param ("mix", "55.0") + param ("voice", "0.0"))));
    // The bank uses -1 for "no preset", while the host is given 0, because a host expects a valid
    // program index.
    EXPECT_EQ (p.bank.current(), -1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (plain (p, paramid::output), 0.0f);
    EXPECT_EQ (plain (p, paramid::mix), 55.0f);
    EXPECT_EQ (plain (p, paramid::voice), 0.0f);
    // even is missing from the XML too, so it takes its default and does not keep what preset 5
    // left there.
    EXPECT_EQ (plain (p, paramid::even), 40.0f);
    EXPECT_EQ (p.bank.loadedValues, snapshot); // a restore is not a load
    EXPECT_FALSE (p.bank.edited()); // nothing is shown while no preset is current

    struct Case
    {
        // More than a label: the loop below looks for the text "a length past" at its start and
        // for the exact text of the index case, so rewording those two entries changes what is
        // tested.
        const char* what;
        juce::String xml;
        const char* id;
        float expected;
        // The number the host is told, not the bank's own index: for preset 99 this is 0 while the
        // bank keeps 99.
        int program;
    };
    const Case cases[] = {
        { "lower-case root tag", "<orvexelocitastate preset=\"4\">" + param ("even", "12.5") + "</orvexelocitastate>", paramid::even, 12.5f,
          4 },
        { "mix above its range", stateXml (" preset=\"2\"", param ("mix", "250.0")), paramid::mix, 100.0f, 2 },
        { "output below its range", stateXml ("", param ("output", "-1e9")), paramid::output, -24.0f, 0 },
        { "child without a value", stateXml ("", "<PARAM id=\"s\"/>"), paramid::s, 40.0f, 0 },
        { "unknown ids are kept but change nothing", stateXml ("", param ("loudness", "3.0") + param ("p", "7.0")), paramid::p, 7.0f, 0 },
        { "a value off the step snaps", stateXml ("", param ("breaths", "12.34")), paramid::breaths, 12.3f, 0 },
        // The bank keeps the index as it was saved, but a host is never told a program it does not list.
        { "a preset index past the list", stateXml (" preset=\"99\"", ""), paramid::mix, 100.0f, 0 },
        { "a negative preset index reads as program 0", stateXml (" preset=\"-3\"", ""), paramid::mix, 100.0f, 0 },
        { "a length past the end is cut to the data", stateXml (" preset=\"1\"", param ("even", "66.0")), paramid::even, 66.0f, 1 },
        // A non-number would reach the audio thread as a broken gain: it counts as missing.
        { "nan", stateXml ("", param ("mix", "nan")), paramid::mix, 100.0f, 0 },
        { "-NaN", stateXml ("", param ("output", "-NaN")), paramid::output, 0.0f, 0 },
        { "inf is the range end", stateXml ("", param ("even", "inf")), paramid::even, 100.0f, 0 },
        { "-inf is the range start", stateXml ("", param ("output", "-inf")), paramid::output, -24.0f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ElocitaProcessor q;
        setPlain (q, c.id, 1.0f); // away from the default and from every expected value
        const bool pastTheEnd = juce::String (c.what).startsWith ("a length past");
        // 1 << 30 claims about a billion bytes, far more than the block holds. The reader must use
        // the bytes that are there, and still set even to 66.
        restore (q, envelope (c.xml, pastTheEnd ? std::optional<std::int32_t> (1 << 30) : std::nullopt));
        EXPECT_EQ (plain (q, c.id), c.expected);
        EXPECT_EQ (q.getCurrentProgram(), c.program);
        if (juce::String (c.what) == "a preset index past the list")
        {
            EXPECT_EQ (q.bank.current(), 99);
        }

        // The XML of each case names at most one known parameter, so all others must stand at
        // their defaults. This catches a value that lands on the wrong parameter.
        for (size_t i = 0; i < std::size (ids); ++i)
        {
            if (juce::String (ids[i]) != c.id)
            {
                EXPECT_EQ (plain (q, ids[i]), defaults[i]) << ids[i];
            }
        }

        // What was restored saves and restores again to the same values.
        ElocitaProcessor again;
        restore (again, saved (q));
        EXPECT_EQ (plainValues (again), plainValues (q));
    }
}

TEST (SavedState, MalformedBlocksAreIgnored)
{
    ElocitaProcessor p;
    p.setCurrentProgram (5);
    setPlain (p, paramid::mix, 33.0f);
    setPlain (p, paramid::compare, 1.0f);
    // The full saved bytes are kept besides the plain values, so a change that shows only in the
    // stored tree, such as an added child, is noticed too.
    const auto before = saved (p);
    const auto values = plainValues (p);

    ElocitaProcessor other;
    // The good block comes from another program than the one p has loaded, so a damaged copy that
    // was accepted after all would change p's program number.
    other.setCurrentProgram (12);
    const auto good = saved (other);

    std::vector<std::pair<juce::String, juce::MemoryBlock>> cases;
    // Sizes 0 to 8 cover the empty block, a cut header and a complete header with no text behind
    // it.
    for (size_t size = 0; size <= 8; ++size)
        cases.push_back ({ "first " + juce::String (size) + " bytes", juce::MemoryBlock (good.getData(), size) });

    auto withLength = [&] (std::uint32_t length)
    {
        auto block = good;
        putLittleEndian (block, 4, length);
        return block;
    };
    // The header and the first character of the text, with a length that claims there is no text.
    juce::MemoryBlock nine (good.getData(), 9);
    putLittleEndian (nine, 4, 0);
    cases.push_back ({ "nine bytes, length 0", nine });
    cases.push_back ({ "length 0", withLength (0) });
    // Read as a signed number, 0xffffffff is -1 and 0x80000000 the smallest 32-bit value. Both
    // must be refused before they are used as a size.
    cases.push_back ({ "length -1", withLength (0xffffffffu) });
    cases.push_back ({ "most negative length", withLength (0x80000000u) });
    // The block is n + 9 bytes, so this length is n - 11. The closing tag has 20 characters, and
    // the text therefore ends after "</ORVEXEl".
    cases.push_back ({ "length cuts the text short", withLength ((std::uint32_t) good.getSize() - 20) });

    auto wrongMagic = good;
    wrongMagic[3] = '?';
    cases.push_back ({ "wrong magic", wrongMagic });
    auto bigEndianMagic = good;
    // Stored low byte first, this gives 21 32 43 56, the four magic bytes in reverse.
    putLittleEndian (bigEndianMagic, 0, 0x56433221u);
    cases.push_back ({ "magic in the wrong byte order", bigEndianMagic });
    auto zeroAtText = good;
    zeroAtText[8] = 0;
    cases.push_back ({ "zero where the text starts", zeroAtText });

    cases.push_back ({ "not XML", envelope ("this is not xml at all") });
    cases.push_back ({ "unclosed root", envelope ("<ORVEXElocitaState preset=\"1\"><PARAM id=\"mix\" value=\"10.0\"/>") });
    cases.push_back (
        { "foreign root tag", envelope (stateXml ("", param ("mix", "10.0")).replace ("ORVEXElocitaState", "OtherPluginState")) });
    // replace changes the opening and the closing tag alike, so the XML stays well formed and only
    // the name is wrong. A reader that compared just the start of the tag would accept it.
    cases.push_back ({ "root tag with a suffix", envelope (stateXml ("", "").replace ("ORVEXElocitaState", "ORVEXElocitaStateX")) });
    cases.push_back ({ "bare text", envelope ("ORVEXElocitaState") });

    // Texts that JUCE's lenient parser would take, but that are not a whole, well-formed state.
    const auto goodText = juce::String::fromUTF8 (static_cast<const char*> (good.getData()) + 8, (int) good.getSize() - 9);
    // The search text is kept in the result, so this one ends right after the word preset, the
    // next one after its value but before the ">", and the third at "</ORVEXElocitaSta".
    cases.push_back ({ "cut inside the root's opening tag", envelope (goodText.upToFirstOccurrenceOf ("preset", true, false)) });
    cases.push_back ({ "cut after the root's preset", envelope (goodText.upToFirstOccurrenceOf ("\"12\"", true, false)) });
    cases.push_back ({ "cut inside the closing tag", envelope (goodText.dropLastCharacters (3)) });
    cases.push_back ({ "repeated attribute", envelope (stateXml (" preset=\"1\" preset=\"2\"", "")) });
    cases.push_back ({ "repeated value", envelope (stateXml ("", "<PARAM id=\"mix\" value=\"1.0\" value=\"70.0\"/>")) });
    const auto base64 = juce::MemoryBlock ("abcd", 4).toBase64Encoding();
    // JUCE reads an attribute named base64:value as binary data for a property called value, so
    // the element would carry two values under one name.
    cases.push_back (
        { "base64 twin of a value", envelope (stateXml ("", "<PARAM id=\"mix\" value=\"1.0\" base64:value=\"" + base64 + "\"/>")) });
    // The XML declaration is cut off so that the document type comes first. The entity expands to
    // a whole PARAM element, so the parameter would appear only after expansion.
    cases.push_back ({ "document type", envelope ("<!DOCTYPE x [<!ENTITY a \"<PARAM id='mix' value='1.0'/>\">]>"
                                                  + stateXml ("", "&a;").fromFirstOccurrenceOf ("?>", false, false)) });

    // A second processing instruction inside the root sent JUCE's parser round for good.
    cases.push_back (
        { "processing instruction inside the root",
          envelope ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORVEXElocitaState preset=\"10\"><PARAM\"12.=\"voice"
                    "ml version=\"1.0\" encoding=\"UTF<?xml version=\"1.0\" encoding=\"UTF-8\"?>PARAM\"1ORVEXElocitaState>") });

    // Deep nesting would run JUCE's recursive parser out of stack.
    juce::MemoryOutputStream deep;
    for (int i = 0; i < 100000; ++i)
        deep << "<a>";
    for (int i = 0; i < 100000; ++i)
        deep << "</a>";
    cases.push_back ({ "deep nesting", envelope (stateXml ("", deep.toString())) });

    juce::MemoryBlock nonsense (4096);
    // A fixed seed gives the same 4096 bytes in every run, so a failure can be repeated.
    std::mt19937 rng (7);
    for (size_t i = 0; i < nonsense.getSize(); ++i)
        nonsense[i] = (char) (rng() & 0xff);
    cases.push_back ({ "random bytes", nonsense });

    // One processor takes all cases in turn without a reset. That works because each case must
    // leave it untouched, but after a first failure the later cases may fail only as a
    // consequence.
    for (const auto& [what, block] : cases)
    {
        SCOPED_TRACE (what);
        restore (p, block);
        EXPECT_EQ (plainValues (p), values);
        EXPECT_EQ (p.getCurrentProgram(), 5);
        EXPECT_EQ (saved (p), before);
    }

    // The size alone is not enough to go by: first a null pointer with a positive size, then good
    // data with a negative one.
    p.setStateInformation (nullptr, 100);
    p.setStateInformation (good.getData(), -1);
    EXPECT_EQ (saved (p), before);
}

// Random and mutated blocks, as a damaged project file might hand back: nothing may crash, every
// parameter stays finite and in its range, and whatever was accepted saves and restores cleanly.
TEST (SavedStateFuzz, RandomAndMutatedBlocksKeepParametersInRange)
{
    constexpr unsigned seed = 20261216;
    std::mt19937 rng (seed);
    auto pick = [&] (size_t n) { return (size_t) (rng() % n); };

    const char* const tokens[] = { "nan",
                                   "inf",
                                   "-inf",
                                   "1e39",
                                   "-1e39",
                                   "",
                                   "abc",
                                   "0x10",
                                   "99999999999",
                                   "-0",
                                   " 5",
                                   "2.5e1",
                                   "1.0",
                                   "0",
                                   "-2147483648",
                                   "2147483647",
                                   "\xc3",
                                   "&amp;",
                                   "&#99999999999;",
                                   "50.0\"/><PARAM id=\"mix\" value=\"1",
                                   "\xf0\x9f\x8e\xa4" };
    std::vector<const char*> names (ids.begin(), ids.end());
    for (const auto* name : { "preset", "PARAM", "id", "value", "x", "base64:value" })
        names.push_back (name);

    ElocitaProcessor source;
    source.setCurrentProgram (10);
    const auto whole = saved (source);
    const auto base = juce::String::fromUTF8 (static_cast<const char*> (whole.getData()) + 8, (int) whole.getSize() - 9);

    ElocitaProcessor p;
    p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;

    int accepted = 0;
    for (int round = 0; round < 3000; ++round)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed) + ", round " + std::to_string (round));
        juce::MemoryBlock block;

        switch (round % 4)
        {
        case 0: // raw random bytes, sometimes behind a valid magic and length
        {
            block.setSize (pick (300));
            for (size_t i = 0; i < block.getSize(); ++i)
                block[i] = (char) (rng() & 0xff);
            if (block.getSize() >= 8 && pick (2) == 0)
            {
                putLittleEndian (block, 0, 0x21324356u);
                putLittleEndian (block, 4, (std::uint32_t) rng());
            }
            break;
        }
        case 1: // byte-level damage to a good block
        {
            block = envelope (base);
            for (int edits = 1 + (int) pick (4); --edits >= 0;)
            {
                const auto at = pick (block.getSize());
                switch (pick (4))
                {
                case 0:
                    block[at] = (char) (rng() & 0xff);
                    break;
                case 1:
                    block.removeSection (at, 1 + pick (16));
                    break;
                case 2:
                    block.setSize (at);
                    break;
                default:
                    putLittleEndian (block, 4, (std::uint32_t) rng());
                    break;
                }
                if (block.getSize() < 9)
                    break;
            }
            break;
        }
        default: // well-formed envelopes around damaged but plausible XML
        {
            auto xml = base;
            for (int edits = 1 + (int) pick (3); --edits >= 0;)
            {
                const auto quote = xml.indexOf ((int) pick ((size_t) xml.length()), "\"");
                const auto end = quote < 0 ? -1 : xml.indexOf (quote + 1, "\"");
                if (end < 0)
                    continue;
                const auto replacement =
                    pick (3) == 0 ? juce::String (names[pick (names.size())]) : juce::String::fromUTF8 (tokens[pick (std::size (tokens))]);
                xml = xml.replaceSection (quote + 1, end - quote - 1, replacement);
            }
            if (pick (4) == 0)
                xml = xml.replace ("ORVEXElocitaState", pick (2) == 0 ? "orvexELOCITAstate" : "ORVEXElocita");
            block = envelope (xml, pick (8) == 0 ? std::optional<std::int32_t> ((std::int32_t) rng()) : std::nullopt);
            break;
        }
        }

        const auto before = saved (p);
        p.setStateInformation (block.getData(), (int) block.getSize());
        const auto after = saved (p);
        accepted += after == before ? 0 : 1;

        for (auto* parameter : p.getParameters())
        {
            const float v = parameter->getValue();
            ASSERT_TRUE (v >= 0.0f && v <= 1.0f) << parameter->getName (50) << " " << v;
        }
        for (auto* id : ids)
        {
            const float v = plain (p, id);
            const auto range = p.parameters.getParameterRange (id);
            ASSERT_TRUE (v >= range.start && v <= range.end) << id << " " << v;
        }
        ASSERT_GE (p.getCurrentProgram(), 0);
        p.getProgramName (p.getCurrentProgram());

        buffer.clear();
        buffer.setSample (0, 10, 0.5f);
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));

        if (after != before)
        {
            ElocitaProcessor again;
            restore (again, after);
            ASSERT_EQ (plainValues (again), plainValues (p));
            ASSERT_EQ (again.getCurrentProgram(), p.getCurrentProgram());
        }
    }

    // The mutations must have been accepted often enough to test the restore, not only the refusals.
    EXPECT_GT (accepted, 300);
}

// A host may leave a parameter between two of its steps: a switch at 0.40 reads as off, so a
// restored "off" is no change to the parameter tree. The restore must still leave every
// parameter exactly at the restored value as the host sees it, and tell the host.
TEST (SavedState, RestoreLeavesEveryParameterExactlyAtItsValueForTheHost)
{
    struct HostView : juce::AudioProcessorListener
    {
        // Keeps the last value reported for each parameter index. A missing entry means the host
        // was told nothing since the last clear.
        std::map<int, float> told;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { told[index] = value; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    ElocitaProcessor source;
    source.setCurrentProgram (10);
    setPlain (source, paramid::output, -3.5f);
    setPlain (source, paramid::gainMatch, 1.0f);
    const auto block = saved (source);
    std::vector<float> expected;
    for (auto* parameter : source.getParameters())
        expected.push_back (parameter->getValue());

    // In-between values on both sides of each switch's threshold, and at the ends.
    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (const float hostValue)
    {
        SCOPED_TRACE (hostValue);
        ElocitaProcessor p;
        HostView host;
        p.addListener (&host);

        // What the host believes before the restore: the value it was last told, or the
        // parameter's own value if no report came.
        std::vector<float> shown;
        for (auto* parameter : p.getParameters())
        {
            parameter->setValueNotifyingHost (hostValue);
            shown.push_back (host.told.count (parameter->getParameterIndex()) ? host.told[parameter->getParameterIndex()]
                                                                              : parameter->getValue());
        }

        // The reports from the setup must go, or they would be taken for reports made by the
        // restore.
        host.told.clear();
        restore (p, block);

        const auto& parameters = p.getParameters();
        ASSERT_EQ ((size_t) parameters.size(), expected.size());
        for (int i = 0; i < parameters.size(); ++i)
        {
            SCOPED_TRACE (parameters[i]->getName (50).toStdString());
            EXPECT_EQ (parameters[i]->getValue(), expected[(size_t) i]);
            // If the restore reported nothing, the host still holds the earlier value. With
            // gain_match last shown as 0.9999 and restored to 1.0, silence would leave the host at
            // 0.9999 and fail.
            const float hostSees = host.told.count (i) ? host.told[i] : shown[(size_t) i];
            EXPECT_EQ (hostSees, expected[(size_t) i]);
        }

        EXPECT_EQ (plainValues (p), plainValues (source));
        EXPECT_EQ (saved (p), block);
        // host is declared after p and so is destroyed first. Without this, p would still hold a
        // pointer to it during its own destruction.
        p.removeListener (&host);
    };
    for (const float hostValue : { 0.4035f, 0.4999f, 0.5001f, 0.0001f, 0.9999f, 0.0f, 1.0f })
        check (hostValue);
}

// Text that is not UTF-8 cannot come from a saved state; JUCE's XML parser would read past the end
// of a character cut short. Such blocks are ignored like any other malformed one.
TEST (SavedState, TextThatIsNotUtf8IsIgnored)
{
    ElocitaProcessor p;
    p.setCurrentProgram (4);
    setPlain (p, paramid::mix, 61.0f);
    const auto before = saved (p);
    const auto values = plainValues (p);

    // The bytes are appended to a memory block directly, since passing them through a juce::String
    // could alter or reject them. The length matches the text exactly, so the encoding is the only
    // thing wrong.
    auto withBytes = [] (const juce::String& head, std::initializer_list<unsigned char> bytes, const juce::String& tail)
    {
        juce::MemoryBlock text;
        text.append (head.toRawUTF8(), head.getNumBytesAsUTF8());
        for (auto b : bytes)
            text.append (&b, 1);
        text.append (tail.toRawUTF8(), tail.getNumBytesAsUTF8());
        juce::MemoryBlock block (8);
        putLittleEndian (block, 0, 0x21324356u);
        putLittleEndian (block, 4, (std::uint32_t) text.getSize());
        block.append (text.getData(), text.getSize());
        return block; // no terminator: the text runs to the end of the data
    };

    const auto xml = stateXml (" preset=\"2\"", param ("mix", "10.0"));
    // Cuts the text around the value: open ends with the quote before 10.0 and close begins with
    // the quote after it, so the bytes land inside the attribute.
    const auto open = xml.upToFirstOccurrenceOf ("10.0", false, false);
    const auto close = xml.fromFirstOccurrenceOf ("10.0", false, false);
    // The longer forms spell out as follows: c0 b2 is the digit 2 in two bytes, e0 80 af a slash
    // in three, ed a0 80 is U+D800, and f4 90 80 80 is U+110000, one past the last code point.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "a four-byte lead at the end", withBytes (xml, { 0xf4 }, "") },
        { "0xff bytes in a value", withBytes (open, { 0xff, 0xff, 0xff, 0xf4 }, close) },
        { "a lead byte without its continuation", withBytes (open, { 0xe2, 0x28, 0xa1 }, close) },
        { "a lone continuation byte", withBytes (open, { 0x80 }, close) },
        // JUCE's own check lets these through; its writer then saves text that does not load.
        { "an overlong form in a tag name", withBytes ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORVEXElocitaState preset=\"2\"><PAR",
                                                       { 0xc0, 0xb2 }, " id=\"mix\" value=\"10.0\"/></ORVEXElocitaState>") },
        { "an overlong slash", withBytes (open, { 0xe0, 0x80, 0xaf }, close) },
        { "a surrogate half", withBytes (open, { 0xed, 0xa0, 0x80 }, close) },
        { "past U+10FFFF", withBytes (open, { 0xf4, 0x90, 0x80, 0x80 }, close) },
    };

    for (const auto& [what, block] : cases)
    {
        SCOPED_TRACE (what);
        restore (p, block);
        EXPECT_EQ (plainValues (p), values);
        EXPECT_EQ (p.getCurrentProgram(), 4);
        EXPECT_EQ (saved (p), before);
    }

    // Valid multi-byte text is still read.
    restore (p, envelope (stateXml (" preset=\"2\"",
                                    param ("mix", "10.0") + juce::String::fromUTF8 ("<!-- \xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\x99 -->"))));
    // The same preset and parameter as in the refused blocks now take effect, which shows that the
    // bytes, and not the rest of the state, caused the refusals.
    EXPECT_EQ (plain (p, paramid::mix), 10.0f);
    EXPECT_EQ (p.getCurrentProgram(), 2);
}

// Whatever the plug-in takes from a host, it saves in a form it takes again, with the same values:
// a project reopened from what it saved must not fall back to the defaults. Checked over the
// fuzzing corpus, which keeps every state that once broke that rule.
TEST (SavedState, WhatIsTakenSavesInAFormTakenAgain)
{
    const auto corpus = juce::File (ELOCITA_SOURCE_DIR).getChildFile ("fuzz/corpus/state");
    const auto files = corpus.findChildFiles (juce::File::findFiles, false);
    // With an empty or misplaced folder the loop would check nothing and still pass.
    ASSERT_FALSE (files.isEmpty());

    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (const auto& file)
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));

        ElocitaProcessor p;
        // Moves p off the default, so a refused file is a useful case too: p keeps 12.5, and its
        // saved state must bring that value back.
        setPlain (p, paramid::mix, 12.5f);
        restore (p, block);

        ElocitaProcessor again;
        restore (again, saved (p));
        EXPECT_EQ (plainValues (again), plainValues (p));
        EXPECT_EQ (again.getCurrentProgram(), p.getCurrentProgram());
    };
    for (const auto& file : files)
        check (file);

    // The overlong tag name the fuzzer found is refused outright.
    juce::MemoryBlock found;
    ASSERT_TRUE (corpus.getChildFile ("overlong-utf8-tag").loadFileAsData (found));
    ElocitaProcessor p;
    setPlain (p, paramid::mix, 12.5f);
    restore (p, found);
    // A restore sets a missing mix to its default of 100, so an unchanged 12.5 means the block was
    // not applied at all.
    EXPECT_EQ (plain (p, paramid::mix), 12.5f);
}
