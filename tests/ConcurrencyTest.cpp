// The editor on screen while another thread processes, with the host moving parameters and
// programs from the message thread: the sharing that the thread sanitizer run watches.

#include <gtest/gtest.h>

#include "TestSignals.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <atomic>
#include <thread>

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
