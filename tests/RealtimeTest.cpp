#include "AllocationCounter.h"
#include "Lv2TestHost.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace testsig;

namespace
{
constexpr double rate = 48000.0;

// One pass of voiced, sibilant, thump, breath and silent stretches, so that a run meets varied
// material. The tests index it modulo its size and so play it as a loop.
Signal voiceLoop()
{
    return concat ({ silence (0.05, rate), vowel (140, 0.25, rate, 0.4f), sibilant (0.12, rate, 0.2f, 7), silence (0.1, rate),
                     thump (rate, 0.6f), vowel (190, 0.3, rate, 0.3f), breath (0.2, rate, 0.02f, 11), silence (0.1, rate) });
}
} // namespace

// The check must see each kind of call it is meant to catch, or the tests below prove nothing.
TEST (RealtimeCheck, SeesHeapLockFileAndSleepCalls)
{
    if (! ScopedRealtimeCheck::available())
        GTEST_SKIP() << "the sanitizers own these functions in this build";

    // Nothing else holds this lock, so taking it does not wait; the check has to count the locking
    // itself.
    juce::CriticalSection lock;
    const std::pair<const char*, std::function<void()>> cases[] = {
        { "malloc",
          []
          {
              // The volatile pointer keeps the compiler from removing an allocation whose result
              // is not used.
              void* volatile m = std::malloc (64);
              std::free (m);
          } },
        { "new",
          []
          {
              auto* volatile v = new std::vector<int> (100);
              delete v;
          } },
        { "realloc",
          []
          {
              void* volatile m = std::realloc (nullptr, 64);
              std::free (m);
          } },
        { "calloc",
          []
          {
              void* volatile m = std::calloc (4, 64);
              std::free (m);
          } },
        { "mutex", [&lock] { const juce::ScopedLock sl (lock); } },
        { "open",
          []
          {
              const int fd = ::open ("/dev/null", O_RDONLY);
              ::close (fd);
          } },
        { "fopen",
          []
          {
              if (auto* f = std::fopen ("/dev/null", "r"))
                  std::fclose (f);
          } },
        { "read",
          []
          {
              // Descriptor -1 makes the call fail at once, yet it is still a call that must be
              // counted.
              char c;
              (void) ::read (-1, &c, 1);
          } },
        { "write", [] { (void) ::write (-1, "x", 1); } },
        { "usleep", [] { ::usleep (1); } },
        { "juce sleep", [] { juce::Thread::sleep (1); } },
    };

    for (const auto& [what, call] : cases)
    {
        std::size_t seen = 0;
        {
            // The scope closes before the expectation, since building a failure message may
            // allocate.
            ScopedRealtimeCheck check;
            call();
            seen = check.count();
        }
        // At least one, not exactly one: the new case allocates the vector and its elements
        // separately.
        EXPECT_GE (seen, 1u) << what;
    }

    ScopedRealtimeCheck quiet;
    volatile float x = 1.0f;
    for (int i = 0; i < 100; ++i)
        x = x * 0.5f + 1.0f;
    EXPECT_EQ (quiet.count(), 0u);
}

// processBlock, checked call by call: no heap, no lock, no file, no sleep, through every
// parameter (at its ends, its default and between steps), every program, and blocks of sizes
// below, at and above the size announced in prepareToPlay.
TEST (RealtimeCheck, ProcessBlockThroughEveryParameterAndProgramChange)
{
    if (! ScopedRealtimeCheck::available())
        GTEST_SKIP() << "the sanitizers own these functions in this build";

    constexpr int prepared = 256;
    ElocitaProcessor p;
    p.prepareToPlay (rate, prepared);

    const auto input = voiceLoop();
    juce::AudioBuffer<float> storage (2, 4096);
    juce::MidiBuffer midi;
    // The index runs on from one call of processChecked to the next. Three blocks at a time
    // through eight sizes give 256, 1, 100, then 4096, 255, 1000, then 0, 257, 256, so successive
    // changes meet different mixes of sizes.
    const int sizes[] = { prepared, 1, 100, 4096, prepared - 1, 1000, 0, prepared + 1 };
    size_t pos = 0, sizeIndex = 0;

    auto processChecked = [&] (const juce::String& after)
    {
        for (int b = 0; b < 3; ++b)
        {
            const int n = sizes[sizeIndex++ % std::size (sizes)];
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    storage.setSample (ch, i, input[(pos + (size_t) i) % input.size()]);
            pos += (size_t) n;
            juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), 2, 0, n);

            std::size_t calls = 0;
            std::string names;
            {
                ScopedRealtimeCheck check;
                p.processBlock (block, midi);
                // The count is read first because the string from calls() may itself allocate.
                calls = check.count();
                names = check.calls();
            }
            ASSERT_EQ (calls, 0u) << "after " << after << ", block of " << n << ": " << names;
        }
    };

    processChecked ("prepare");

    for (auto* parameter : p.getParameters())
    {
        const auto name = parameter->getName (50);
        // Values are normalised: 0.4035 on a percent range is 40.35, between two 0.1 steps. The
        // default comes last, so the next parameter is varied with this one back in place.
        for (const float value : { 1.0f, 0.4035f, 0.5001f, 0.0f, 0.777f, parameter->getDefaultValue() })
        {
            parameter->setValueNotifyingHost (value);
            processChecked (name + " at " + juce::String (value));
        }
    }

    for (int program = 0; program < p.getNumPrograms(); ++program)
    {
        p.setCurrentProgram (program);
        processChecked ("program " + juce::String (program));
    }

    // A state restore between blocks, as a host does when it reopens a project.
    juce::MemoryBlock state;
    p.getStateInformation (state);
    p.setCurrentProgram (3);
    p.setStateInformation (state.getData(), (int) state.getSize());
    processChecked ("state restore");
}

// A block longer than announced runs in pieces of the prepared size over the host's own memory:
// nothing allocated, and the output and the meters equal those of one large prepared block.
TEST (RealtimeCheck, LongerBlocksThanAnnouncedAreBitIdenticalAndAllocateNothing)
{
    const auto input = voiceLoop();

    // For a 4096-sample block these give 4096 single samples, 64 even pieces, and four pieces of
    // 1000 with 96 samples left over.
    for (int announced : { 1, 64, 1000 })
    {
        SCOPED_TRACE (announced);
        ElocitaProcessor p;
        p.prepareToPlay (rate, announced);
        ElocitaProcessor large;
        large.prepareToPlay (rate, 4096);

        juce::AudioBuffer<float> a (2, 4096), b (2, 4096);
        juce::MidiBuffer midi;
        for (size_t pos = 0; pos + 4096 <= input.size() * 3; pos += 4096)
        {
            // The right channel is quieter, so swapped or merged channels would show.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 4096; ++i)
                    a.setSample (ch, i, input[(pos + (size_t) i) % input.size()] * (ch == 0 ? 1.0f : 0.6f));
            // Copied before large runs, since processBlock overwrites its buffer.
            b.makeCopyOf (a, true);

            large.processBlock (a, midi);
            std::size_t allocations = 0;
            {
                ScopedAllocationCount count;
                p.processBlock (b, midi);
                allocations = count.count();
            }
            ASSERT_EQ (allocations, 0u);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 4096; ++i)
                    ASSERT_EQ (b.getSample (ch, i), a.getSample (ch, i)) << "channel " << ch << " sample " << pos + (size_t) i;
            // The meters must cover the whole host block: with 1000 announced, a peak taken from
            // the last 96 samples alone could differ.
            EXPECT_EQ (p.inputPeakDb.load(), large.inputPeakDb.load());
            EXPECT_EQ (p.outputPeakDb.load(), large.outputPeakDb.load());
        }
        EXPECT_EQ (p.feed.wordsHeard.load(), large.feed.wordsHeard.load());
    }
}

// The LV2 plug-in with its editor open, the ports moving every run. On an audio thread the run
// calls nothing an audio thread must not (the editor's controls hear of the values at the next
// idle, on the UI thread); a host that runs the plug-in on its UI thread (offline hosts do) gets
// no painting inside the run and none of its own values written back to it as a user's edit.
TEST (RealtimeCheck, Lv2RunWithTheEditorOpen)
{
    if (! ScopedRealtimeCheck::available())
        GTEST_SKIP() << "the sanitizers own these functions in this build";

    lv2test::Instance lv2 (0);
    ASSERT_NE (lv2.handle, nullptr);
    lv2test::HostUi ui (lv2.handle);
    ASSERT_NE (ui.handle, nullptr);
    ui.idle();
    ui.writes.clear();

    std::vector<float> left (lv2test::block, 0.1f), right (lv2test::block, -0.1f);
    lv2.d->connect_port (lv2.handle, lv2layout::audioInPort (0), left.data());
    lv2.d->connect_port (lv2.handle, lv2layout::audioInPort (1), right.data());
    lv2.d->connect_port (lv2.handle, lv2layout::audioOutPort (lv2.variant(), 0), left.data());
    lv2.d->connect_port (lv2.handle, lv2layout::audioOutPort (lv2.variant(), 1), right.data());
    auto runMoved = [&] (int i)
    {
        for (std::uint32_t row = 0; row < lv2layout::numParameters; ++row)
        {
            const auto& r = params::table[row];
            lv2.controls[row] = r.start + (r.end - r.start) * (float) ((i + (int) row) % 5) / 4.0f;
        }
        ScopedRealtimeCheck check;
        lv2.d->run (lv2.handle, lv2test::block);
        return std::make_pair (check.count(), check.calls());
    };

    std::size_t calls = 0;
    std::string names;
    std::thread audio (
        [&]
        {
            for (int i = 0; i < 20; ++i)
            {
                const auto [n, what] = runMoved (i);
                calls += n;
                if (names.empty())
                    names = what;
            }
        });
    audio.join();
    EXPECT_EQ (calls, 0u) << "on the audio thread: " << names;
    ui.idle();
    EXPECT_TRUE (ui.writes.empty()) << ui.writes.size() << " port values written back";

    // An offline host activates on its UI thread too: the values the processor tells as it
    // prepares are not the user's either.
    lv2.d->activate (lv2.handle);
    ui.idle();
    EXPECT_TRUE (ui.writes.empty()) << ui.writes.size() << " values written back by activate()";
    for (int i = 0; i < 20; ++i)
    {
        const auto [n, what] = runMoved (i + 1);
        ASSERT_EQ (n, 0u) << "on the UI thread: " << what;
    }
    ui.idle();
    EXPECT_TRUE (ui.writes.empty()) << ui.writes.size() << " port values written back";
}
