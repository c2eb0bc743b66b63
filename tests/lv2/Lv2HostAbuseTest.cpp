// The LV2 library under a careless or hostile host: damaged states, values that are no number,
// missing features, buffers shared between ports.
#include "AllocationCounter.h"
#include "Lv2TestHost.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <random>

using namespace lv2test;

namespace
{
// Every parameter's value as the plug-in saves it.
std::map<std::string, float> savedValues (Instance& lv2)
{
    std::map<std::string, float> values;
    for (const auto& row : params::table)
        values[row.id] = savedValue (lv2, row.id);
    return values;
}

// An instance whose values are away from the defaults, to see a refused restore keep them.
void editSome (Instance& lv2)
{
    lv2.control ("even") = 70.0f;
    lv2.control ("mix") = 60.0f;
    lv2.control ("output") = -3.0f;
    lv2.render (speech (lv2.channels, 0.1));
}
} // namespace

// A state text that is not what the plug-in writes is refused, and the current state stays: a
// byte count that is negative, past 2^31 or past what a state can be (JUCE's decoder allocated
// it, and threw out of restore()), bytes that are not UTF-8 (JUCE's decoder read past them), a
// count the characters do not match, a text without its terminator, and a whole state damaged.
TEST (Lv2State, DamagedTextsAreRefusedAndTheCurrentStateStays)
{
    Instance source (0);
    ASSERT_NE (source.handle, nullptr);
    editSome (source);
    const auto saved = source.save().begin()->second.value;
    const std::string good (saved.data());

    // The state's envelope damaged: its magic number no longer reads as ours.
    std::string flipped = good;
    auto& first = flipped[good.find ('.') + 1];
    first = first == 'A' ? 'B' : 'A';
    const std::pair<const char*, std::string> cases[] = {
        { "negative count", "-5.ABCD" },
        { "count of -1 as JUCE reads a huge one", "4294967295.ABCD" },
        { "count past 2^31", "2147483649.ABCD" },
        { "count past 2^64", "184467440737095516160.ABCD" },
        { "count past a state's size", "1048577." + std::string (1398103, 'A') },
        { "invalid UTF-8 after the dot", "3.\xc3" },
        { "invalid UTF-8 cut short", "486.\xf0\x9f" },
        { "bytes that are no UTF-8", std::string ("8.\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5") },
        { "a character outside the alphabet", "3.ABC!" },
        { "fewer characters than the count", good.substr (0, good.size() - 1) },
        { "more characters than the count", good + "A" },
        { "no dot", "486" },
        { "no count", ".ABCD" },
        { "empty", "" },
        { "a state of 0 bytes", "0." },
        { "a whole state with its envelope damaged", flipped },
        { "the text twice", good + good },
    };

    for (std::uint32_t variant = 0; variant < lv2layout::numVariants; ++variant)
    {
        Instance lv2 (variant);
        ASSERT_NE (lv2.handle, nullptr);
        editSome (lv2);
        const auto before = savedValues (lv2);
        for (const auto& [what, text] : cases)
        {
            SCOPED_TRACE (std::string (lv2layout::variants[variant].name) + ", " + what);
            auto state = lv2.textState (text);
            EXPECT_NE (lv2.restore (state), LV2_STATE_SUCCESS);
            EXPECT_EQ (savedValues (lv2), before);
        }

        SCOPED_TRACE ("a text without its terminator, and the good text");
        State unterminated { { lv2.map (lv2layout::stateKey),
                               { std::vector<char> (good.begin(), good.end() - 1), lv2.map (LV2_ATOM__String) } } };
        EXPECT_NE (lv2.restore (unterminated), LV2_STATE_SUCCESS);
        auto state = lv2.textState (good);
        EXPECT_EQ (lv2.restore (state), LV2_STATE_SUCCESS);
        EXPECT_EQ (savedValues (lv2), savedValues (source));
    }
}

// States of any size and content, from a fixed seed: refused, never a crash or a read past the
// text (the sanitizer build runs this), and the instance keeps running.
TEST (Lv2State, RandomTextsAndBytesNeverBreakTheInstance)
{
    Instance lv2 (0);
    ASSERT_NE (lv2.handle, nullptr);
    editSome (lv2);
    const auto before = savedValues (lv2);
    std::mt19937 random (20270105u);
    const char alphabet[] = "0123456789.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+-";
    for (int i = 0; i < 400; ++i)
    {
        const auto length = (size_t) (random() % (i % 50 == 0 ? 100000 : 600));
        std::vector<char> bytes (length);
        for (auto& b : bytes)
            b = i % 2 == 0 ? (char) (random() & 0xff) : alphabet[random() % (sizeof alphabet - 1)];
        if (i % 4 < 2)
            bytes.push_back (0);
        const auto type = i % 7 == 0 ? lv2.map (LV2_ATOM__Chunk) : lv2.map (LV2_ATOM__String);
        State state { { lv2.map (lv2layout::stateKey), { bytes, type } } };
        EXPECT_NE (lv2.restore (state), LV2_STATE_SUCCESS) << i;
    }
    EXPECT_EQ (savedValues (lv2), before);
    const auto out = lv2.render (speech (2, 0.1));
    for (const auto& channel : out)
        for (const float x : channel)
            ASSERT_TRUE (std::isfinite (x));
}

// A program number no preset has, or one that only its low 32 bits would make valid, loads nothing.
TEST (Lv2State, AProgramNumberOutsideTheListLoadsNothing)
{
    Instance lv2 (0);
    ASSERT_NE (lv2.handle, nullptr);
    editSome (lv2);
    const auto before = savedValues (lv2);
    for (const std::int64_t program :
         { std::int64_t { -1 }, std::int64_t { 14 }, (std::int64_t { 1 } << 32) + 3, std::numeric_limits<std::int64_t>::min() })
    {
        SCOPED_TRACE (program);
        State state { { lv2.map (lv2layout::programKey),
                        { std::vector<char> ((const char*) &program, (const char*) &program + 8), lv2.map (LV2_ATOM__Long) } } };
        EXPECT_NE (lv2.restore (state), LV2_STATE_SUCCESS);
        EXPECT_EQ (savedValues (lv2), before);
    }
}

//==============================================================================
// Hosts that pass no features at all (ecasound), an empty list, or an entry without a URI: the
// plug-in instantiates and sounds as the processor; without urid:map it has no state and says so
// once, on the instantiating thread.
TEST (Lv2Features, NoneOrBrokenOnesStillInstantiateAndProcess)
{
    const struct
    {
        const char* name;
        Features features;
        bool hasState;
    } cases[] = {
        { "no list", Features::none, false },
        { "an empty list", Features::empty, false },
        { "an entry without a URI", Features::nullUri, true },
    };
    for (std::uint32_t variant = 0; variant < lv2layout::numVariants; ++variant)
    {
        const auto input = speech (lv2layout::variants[variant].channels, 0.5);
        const auto expected = reference (input, { { "even", 80 } });
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (lv2layout::variants[variant].name) + ", " + c.name);
            testing::internal::CaptureStderr();
            Instance lv2 (variant, defaultOptions, c.features);
            const auto log = testing::internal::GetCapturedStderr();
            ASSERT_NE (lv2.handle, nullptr);
            lv2.control ("even") = 80.0f;
            EXPECT_EQ (firstDifference (lv2.render (input, 2000), expected), -1);
            EXPECT_EQ (lv2.latency, 9600.0f);

            EXPECT_EQ (! lv2.save().empty(), c.hasState);
            if (c.hasState)
            {
                EXPECT_EQ (log, "");
                continue;
            }
            EXPECT_EQ (std::count (log.begin(), log.end(), '\n'), 1) << log;
            EXPECT_NE (log.find ("urid:map"), std::string::npos) << log;
            EXPECT_NE (log.find ("state"), std::string::npos) << log;
            auto state = lv2.programState (3);
            EXPECT_EQ (lv2.restore (state), LV2_STATE_ERR_NO_FEATURE);
        }
    }
    EXPECT_EQ (descriptor (0)->extension_data (nullptr), nullptr);
}

// A value sent to the editor that is no number is ignored, a huge one is the range's end; the
// host's UI thread returns from idle() (a NaN once kept it there for good). A port event without
// a buffer, of another format or for a port that is no parameter changes nothing.
TEST (Lv2Editor, PortEventsThatAreNoNumberOrHugeOrBrokenAreHandled)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float sent;
        bool kept; // else: the range's end on the value's side
    } values[] = { { nan, true },    { -nan, true },    { inf, true },      { -inf, true },
                   { 1e30f, false }, { -1e30f, false }, { FLT_MAX, false }, { -FLT_MAX, false } };

    Instance lv2 (0);
    ASSERT_NE (lv2.handle, nullptr);
    HostUi ui (lv2.handle);
    ASSERT_NE (ui.handle, nullptr);
    ui.idle();
    for (const char* id : { "mix", "output", "even", "s" })
    {
        const auto& row = params::table[params::indexOf (id)];
        for (const auto& v : values)
        {
            SCOPED_TRACE (std::string (id) + " at " + std::to_string (v.sent));
            ui.portEvent (id, (row.start + row.end) * 0.5f);
            ui.idle();
            const float before = savedValue (lv2, id);
            ui.portEvent (id, v.sent);
            ui.idle();
            EXPECT_EQ (savedValue (lv2, id), v.kept ? before : v.sent > 0 ? row.end : row.start);
        }
    }

    const float value = 10.0f;
    const float before = savedValue (lv2, "mix");
    ui.d->port_event (ui.handle, ui.portOf ("mix"), sizeof value, 0, nullptr);
    ui.d->port_event (ui.handle, ui.portOf ("mix"), sizeof value, 1, &value);
    ui.d->port_event (ui.handle, ui.portOf ("mix"), 2, 0, &value);
    for (const auto port : { lv2layout::latencyPort (ui.variant), lv2layout::enabledPort (ui.variant), lv2layout::audioInPort (0), 1000u })
        ui.d->port_event (ui.handle, port, sizeof value, 0, &value);
    ui.idle();
    EXPECT_EQ (savedValue (lv2, "mix"), before);
    EXPECT_TRUE (ui.writes.empty()) << ui.writes.size() << " values written back";
    EXPECT_EQ (ui.d->extension_data (nullptr), nullptr);
}

//==============================================================================
// LV2 lets any input share a buffer with any output: the outputs must be as with separate
// buffers, also for blocks longer than the stated maximum (the inputs are copied in pieces, into
// memory sized at instantiation: the run allocates nothing).
TEST (Lv2Buffers, AnInputSharingAnyOutputsBufferSoundsAsSeparateBuffers)
{
    const struct
    {
        const char* name;
        int outputOn[2]; // the input whose buffer each output uses, -1 for a buffer of its own
    } cases[] = {
        { "in place", { 0, 1 } },
        { "output 1 on input 2", { 1, -1 } },
        { "output 2 on input 1", { -1, 0 } },
        { "outputs swapped over the inputs", { 1, 0 } },
    };
    const auto input = speech (2, 1.0);
    const Options shortBlocks { "a maximum of 300", true, LV2_ATOM__Int, 4, 300 };
    for (const auto* options : { &defaultOptions, &shortBlocks })
    {
        for (const int n : { block, 1000 })
        {
            Instance separate (0, *options);
            ASSERT_NE (separate.handle, nullptr);
            separate.control ("even") = 90.0f;
            const auto expected = separate.render (input, n);
            for (const auto& c : cases)
            {
                SCOPED_TRACE (std::string (options->name) + ", blocks of " + std::to_string (n) + ", " + c.name);
                Instance lv2 (0, *options);
                ASSERT_NE (lv2.handle, nullptr);
                lv2.control ("even") = 90.0f;
                std::vector<std::vector<float>> ins (2, std::vector<float> ((size_t) n)), own = ins;
                for (int ch = 0; ch < 2; ++ch)
                {
                    lv2.d->connect_port (lv2.handle, lv2layout::audioInPort (ch), ins[(size_t) ch].data());
                    auto* out = c.outputOn[ch] >= 0 ? ins[(size_t) c.outputOn[ch]].data() : own[(size_t) ch].data();
                    lv2.d->connect_port (lv2.handle, lv2layout::audioOutPort (lv2.variant(), ch), out);
                }
                std::vector<testsig::Signal> out (2, testsig::Signal (input[0].size()));
                for (size_t pos = 0; pos + (size_t) n <= input[0].size(); pos += (size_t) n)
                {
                    for (int ch = 0; ch < 2; ++ch)
                        std::copy_n (input[(size_t) ch].begin() + (long) pos, n, ins[(size_t) ch].begin());
                    {
                        ScopedAllocationCount allocations;
                        lv2.d->run (lv2.handle, (std::uint32_t) n);
                        ASSERT_EQ (allocations.count(), 0u) << "at " << pos;
                    }
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        const auto* from = c.outputOn[ch] >= 0 ? ins[(size_t) c.outputOn[ch]].data() : own[(size_t) ch].data();
                        std::copy_n (from, n, out[(size_t) ch].begin() + (long) pos);
                    }
                }
                const auto whole = input[0].size() / (size_t) n * (size_t) n;
                for (auto& channel : out)
                    channel.resize (whole);
                auto want = expected;
                for (auto& channel : want)
                    channel.resize (whole);
                EXPECT_EQ (firstDifference (out, want), -1);
            }
        }
    }
}
