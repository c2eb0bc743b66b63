// Writes the rack artwork that the plug-in embeds (drawn by Artwork.cpp) as PNG files:
//
//     elocita_artgen OUTPUT_FOLDER
//
// The committed pictures in Resources/ are this program's output:
//     cmake --build build --target elocita_artgen && build/elocita_artgen Resources

#include "Artwork.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: elocita_artgen OUTPUT_FOLDER\n");
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! folder.createDirectory())
        return 1;

    auto ok = true;
    for (const auto& name : artwork::fileNames())
    {
        const auto bytes = artwork::png (name);
        const auto file = folder.getChildFile (name);
        const auto written = ! bytes.isEmpty() && file.replaceWithData (bytes.getData(), bytes.getSize());
        std::printf ("%s %s\n", written ? "wrote" : "FAILED", file.getFullPathName().toRawUTF8());
        ok = written && ok;
    }
    return ok ? 0 : 1;
}
