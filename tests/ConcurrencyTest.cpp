// The editor on screen while another thread processes, with the host moving parameters and
// programs from the message thread, and a host restoring states and changing programs from a
// thread of its own: the sharing that the thread sanitizer run watches.

#include <gtest/gtest.h>

#include "TestSignals.h"
#include "plugin/MessageLoopHold.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <atomic>
#include <functional>
#include <thread>

namespace
{
// A processor as JUCE's Linux VST3 or LV2 wrapper makes it: the host calls it from its own thread.
std::unique_ptr<ElocitaProcessor> makeHosted (juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto p = std::make_unique<ElocitaProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

// A saved state: a preset with edits over it.
juce::MemoryBlock savedState (int preset, float mix)
{
    ElocitaProcessor source;
    source.setCurrentProgram (preset);
    testsig::setParameter (source, paramid::mix, mix);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}

// Runs `call` on a thread of its own while this (the message) thread runs the loop.
void callFromHostThread (const std::function<void()>& call)
{
    std::atomic<bool> done { false };
    std::thread host (
        [&]
        {
            call();
            done.store (true);
        });
    while (! done.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    host.join();
}

// Counts the parameter changes heard on a thread that neither runs nor holds the message loop.
struct LoopWatch : juce::AudioProcessorParameter::Listener
{
    std::atomic<int> heard { 0 }, heardWithLoopRunning { 0 };
    void parameterValueChanged (int, float) override
    {
        heard.fetch_add (1);
        if (! juce::MessageManager::existsAndIsLockedByCurrentThread())
            heardWithLoopRunning.fetch_add (1);
    }
    void parameterGestureChanged (int, bool) override {}
};
} // namespace

TEST (Concurrency, EditorShownWhileAudioRuns)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    ElocitaProcessor processor;
    // Preparation is finished before the audio thread exists, so processBlock never overlaps it.
    processor.prepareToPlay (rate, blockSize);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            // Voiced sound, a sibilant and a pause, 0.4 s or about 19200 samples in all, repeated
            // for as long as the thread runs.
            const auto voice = testsig::concat (
                { testsig::vowel (150, 0.2, rate, 0.4f), testsig::sibilant (0.1, rate, 0.2f, 3), testsig::silence (0.1, rate) });
            size_t pos = 0;
            // Blocks follow each other without waiting for real time, which gives the two threads
            // more chances to meet.
            while (running.load())
            {
                for (int i = 0; i < blockSize; ++i, ++pos)
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.setSample (ch, i, voice[pos % voice.size()]);
                processor.processBlock (buffer, midi);
                blocks.fetch_add (1);
            }
        });

    for (int round = 0; round < 3; ++round)
    {
        // A new editor each round, so opening and closing it also happen while blocks are being
        // processed.
        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);

        for (int step = 0; step < 10; ++step)
        {
            // The program comes first and the two parameters after it, so their values land on top
            // of the preset. With 14 programs, round 2 step 8 gives 28 and wraps to program 0.
            processor.setCurrentProgram ((round * 10 + step) % processor.getNumPrograms());
            testsig::setParameter (processor, paramid::voice, (float) (step & 1));
            testsig::setParameter (processor, paramid::mix, 10.0f * (float) step);
            // Runs the message loop for 40 ms, so the editor's pending timers and repaints get
            // their turn between changes.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
        }

        editor.reset();
    }

    // The thread holds references to locals of this test, so it must be joined before they go out
    // of scope.
    running.store (false);
    audio.join();
    EXPECT_GT (blocks.load(), 10);
    // writeIndex is a position in a ring and may have wrapped back to 0, so the count of words
    // heard is added to it.
    EXPECT_GT (processor.feed.writeIndex() + processor.feed.wordsHeard.load(), 0);
}

// A restore or a program change from the host's thread writes the parameter tree with the message
// loop held, so that neither the tree's timer nor the editor sees it half done.
TEST (Concurrency, HostThreadChangesHoldTheMessageLoop)
{
#if JUCE_WINDOWS
    GTEST_SKIP() << "the message-loop hold exists for JUCE's Linux plug-in message thread only";
#endif
    const auto state = savedState (11, 25.0f);
    for (const auto type : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2 })
    {
        auto p = makeHosted (type);
        const std::pair<const char*, std::function<void()>> calls[] = {
            { "state restore", [&] { p->setStateInformation (state.getData(), (int) state.getSize()); } },
            { "program change", [&] { p->setCurrentProgram (3); } },
        };
        for (const auto& [what, call] : calls)
        {
            SCOPED_TRACE (juce::String (juce::AudioProcessor::getWrapperTypeDescription (type)) + ", " + what);
            LoopWatch watch;
            for (auto* parameter : p->getParameters())
                parameter->addListener (&watch);
            callFromHostThread (call);
            for (auto* parameter : p->getParameters())
                parameter->removeListener (&watch);

            EXPECT_GE (watch.heard.load(), (int) p->getParameters().size());
            EXPECT_EQ (watch.heardWithLoopRunning.load(), 0);
        }
        EXPECT_EQ (p->getCurrentProgram(), 3);
    }
}

// A host may block the message loop's thread on the very thread that calls (its GUI thread,
// which a VST3 editor makes the loop's, waiting for a worker that restores a session). The call
// must still end: the wait for the loop gives up, and the change is made all the same.
TEST (Concurrency, MessageLoopWaitingForTheHostThreadIsNoDeadlock)
{
    {
        bool held = true;
        std::thread host ([&] { held = MessageLoopHold (std::chrono::milliseconds (20)).held(); });
        host.join(); // the loop's thread waits, running nothing
        EXPECT_FALSE (held);
    }

    auto p = makeHosted (juce::AudioProcessor::wrapperType_VST3);
    const auto state = savedState (11, 25.0f);
    std::thread host (
        [&]
        {
            p->setStateInformation (state.getData(), (int) state.getSize());
            p->setCurrentProgram (4);
            testsig::setParameter (*p, paramid::mix, 60.0f);
        });
    host.join();
    EXPECT_EQ (p->getCurrentProgram(), 4);
    EXPECT_EQ (p->parameters.getRawParameterValue (paramid::mix)->load(), 60.0f);

    // The given-up requests reach the loop later and find nobody waiting.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    callFromHostThread ([&] { p->setCurrentProgram (5); });
    EXPECT_EQ (p->getCurrentProgram(), 5);
}

// A session reload with the editor open: a host thread restores states and changes programs over
// and over while the message loop runs the parameter tree's timer and the editor's (the preset
// bar reads the bank's index), and another host thread asks for the current program; over both
// Linux wrappers, which call from the host's threads.
TEST (Concurrency, HostThreadRestoresWhileTheEditorIsOpen)
{
    for (const auto type : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2 })
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (type));
        auto p = makeHosted (type);
        p->prepareToPlay (48000.0, 256);
        const juce::MemoryBlock states[] = { savedState (11, 25.0f), savedState (2, 80.0f), savedState (0, 100.0f) };

        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (p->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);

        // The loop runs at least 30 rounds of 20 ms (the preset bar looks every 166 ms, the tree's
        // timer at least every 500 ms) and until 300 changes are made.
        std::atomic<int> rounds { 0 }, changes { 0 }, programsRead { 0 }, expectedProgram { -1 };
        const int statePresets[] = { 11, 2, 0 };
        std::atomic<bool> stop { false };
        std::thread restorer (
            [&]
            {
                for (int i = 0; i < 300 || rounds.load() < 30; ++i)
                {
                    const auto& state = states[(size_t) i % std::size (states)];
                    if (i % 4 == 3)
                        p->setCurrentProgram (i % p->getNumPrograms());
                    else
                        p->setStateInformation (state.getData(), (int) state.getSize());
                    expectedProgram.store (i % 4 == 3 ? i % p->getNumPrograms() : statePresets[(size_t) i % std::size (states)]);
                    changes.fetch_add (1);
                }
                stop.store (true);
            });
        std::thread reader (
            [&]
            {
                while (! stop.load())
                    if (p->getCurrentProgram() >= 0)
                        programsRead.fetch_add (1);
            });

        while (! stop.load())
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            rounds.fetch_add (1);
        }
        restorer.join();
        reader.join();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        editor.reset();

        EXPECT_GE (changes.load(), 300);
        EXPECT_GT (programsRead.load(), 0);
        EXPECT_EQ (p->getCurrentProgram(), expectedProgram.load());
    }
}
