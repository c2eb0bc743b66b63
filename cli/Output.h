#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Outputs are written to a temporary file beside the target, named ".<name>.elocita-tmp-XXXXXX" so
// that one left behind by a hard kill can be recognised, and moved into place only when complete.
// Temporary files in progress are removed when the process is interrupted.
namespace cli
{

// Installs the SIGINT, SIGTERM and SIGHUP handlers: they remove every temporary file in progress
// and end the process with 128 + the signal number.
void installSignalCleanup();

class SafeOutput
{
public:
    // Creates the temporary file; check ok() and error().
    SafeOutput (const juce::File& target, bool overwrite);
    ~SafeOutput(); // removes the temporary file unless committed

    bool ok() const { return error.isEmpty(); }
    const juce::File& temporary() const { return temp; }

    // Moves the temporary file into place; false with error set when that fails (for example
    // when the target appeared meanwhile and overwriting is not allowed).
    bool commit();

    juce::String error;

private:
    juce::File target, temp;
    bool overwrite = false;
    int slot = -1;

    JUCE_DECLARE_NON_COPYABLE (SafeOutput)
};

// "'x' already exists: pass -y (--overwrite) to replace it", or "" when the target may be written.
juce::String checkTarget (const juce::File& target, bool overwrite, const juce::String& shownName);

} // namespace cli
