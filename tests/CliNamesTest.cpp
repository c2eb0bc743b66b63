// File names are bytes: names that are not UTF-8 (Latin-1, a character cut short, bytes that look
// like the renderer's own escapes), names JUCE would read as paths of their own ("~x.wav"), and
// outputs inside a link loop, through the built renderer as a shell runs it.
#include "CliTestFiles.h"
#include "common/FileNames.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>

using clitest::Run;
using clitest::runCliBytes;
using clitest::TempDir;

namespace
{
namespace fs = std::filesystem;

// A scratch folder addressed by bytes, with a short mono WAV to copy under any name.
struct ByteFolder
{
    TempDir tmp;
    std::string dir = tmp.dir.getFullPathName().toStdString();

    ByteFolder() { clitest::writeAudio (tmp / "source.wav", { testsig::sine (330.0, 0.5, 48000, 0.3f) }, 48000); }

    // JUCE-7.0.5: its folder listing (which TempDir's clean-up uses) overruns a heap buffer on a
    // name that is not UTF-8, so such a folder is removed by its bytes first.
    ~ByteFolder()
    {
        std::error_code ignored;
        fs::remove_all (dir, ignored);
    }

    std::string operator/ (const std::string& name) const { return dir + "/" + name; }

    void put (const std::string& name) const
    {
        fs::create_directories (fs::path (*this / name).parent_path());
        fs::copy_file (*this / "source.wav", *this / name, fs::copy_options::overwrite_existing);
    }

    bool holds (const std::string& name) const { return fs::is_regular_file (*this / name) && fs::file_size (*this / name) > 1000; }

    // The names in a folder below this one, as bytes.
    std::set<std::string> namesIn (const std::string& folder) const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator (*this / folder))
            names.insert (entry.path().filename().string());
        return names;
    }
};

// A JSON file read strictly (nlohmann refuses text that is not UTF-8).
nlohmann::json readJson (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return nlohmann::json::parse (in);
}

// Names no encoding makes of a person's text, and names that are valid UTF-8 but unusual.
struct Name
{
    const char* bytes;
    const char* shown; // as messages and reports give it
};
const Name names[] = {
    { "ke\xff"
      "ep",
      "ke\\xffep" },
    { "caf\xe9", "caf\\xe9" }, // Latin-1
    { "cut\xc3", "cut\\xc3" }, // a character cut short
    { "\xed\xb2\x80", "\\xed\\xb2\\x80" }, // the bytes of the escape the renderer keeps \x80 in
    { "\x80", "\\x80" },
    { "\xc0\xaf", "\\xc0\\xaf" }, // an overlong '/'
    { "~x", "~x" }, // no home folder's path
    { "caf\xc3\xa9", "caf\xc3\xa9" }, // UTF-8, as it is
};
} // namespace

TEST (CliNames, EveryByteOfAFileNameIsReadWrittenAndShownEscaped)
{
    ByteFolder f;
    for (const auto& n : names)
    {
        const std::string in = std::string (n.bytes) + ".wav", out = std::string (n.bytes) + "-out.wav";
        SCOPED_TRACE (n.shown);
        f.put (in);

        // Relative names from the working folder, as a shell passes them.
        const auto run = runCliBytes ({ "--report", std::string (n.bytes) + ".json", "--labels", std::string (n.bytes) + ".txt", "--map",
                                        std::string (n.bytes) + ".png", in, out },
                                      false, f.dir);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (f.holds (out));
        EXPECT_TRUE (run.output.contains ("wrote " + juce::String::fromUTF8 (n.shown) + "-out.wav (")) << run.output;
        for (const auto* side : { ".json", ".txt", ".png" })
            EXPECT_TRUE (fs::is_regular_file (f / (std::string (n.bytes) + side))) << side;

        const auto report = readJson (f / (std::string (n.bytes) + ".json"));
        EXPECT_EQ (report["input"], std::string (n.shown) + ".wav");
        EXPECT_EQ (report["output"], std::string (n.shown) + "-out.wav");
    }

    // Only the names asked for, and no temporary file left: nothing went to a mangled name.
    std::set<std::string> expected { "source.wav" };
    for (const auto& n : names)
        for (const auto* end : { ".wav", "-out.wav", ".json", ".txt", ".png" })
            expected.insert (std::string (n.bytes) + end);
    EXPECT_EQ (f.namesIn ("."), expected);
}

TEST (CliNames, BatchAndMeasureFindEveryFileWhateverItsName)
{
    ByteFolder f;
    for (const auto& n : names)
        f.put ("in/" + std::string (n.bytes) + ".wav");
    f.put ("in/sub\xff/deep.wav");
    const auto count = std::size (names) + 1;

    const auto batch = runCliBytes ({ "-o", f / "out\xff", "--report", f / "reports", f / "in" });
    ASSERT_EQ (batch.exitCode, 0) << batch.output;
    EXPECT_TRUE (batch.output.contains ("rendered " + juce::String ((int) count) + " of " + juce::String ((int) count) + " files"))
        << batch.output;
    for (const auto& n : names)
    {
        SCOPED_TRACE (n.shown);
        EXPECT_TRUE (f.holds ("out\xff/" + std::string (n.bytes) + "-elocita.wav"));
        EXPECT_EQ (readJson (f / ("reports/" + std::string (n.bytes) + "-elocita.json"))["input"],
                   f.dir + "/in/" + std::string (n.shown) + ".wav");
    }
    EXPECT_TRUE (f.holds ("out\xff/sub\xff/deep-elocita.wav"));

    const auto measured = runCliBytes ({ "--measure", "--report", f / "measured.json", f / "in" });
    ASSERT_EQ (measured.exitCode, 0) << measured.output;
    const auto rows = readJson (f / "measured.json");
    ASSERT_EQ (rows.size(), count);
    std::set<std::string> inputs;
    for (const auto& row : rows)
        inputs.insert (row["input"].get<std::string>());
    for (const auto& n : names)
    {
        const auto shown = f.dir + "/in/" + n.shown + ".wav";
        EXPECT_EQ (inputs.count (shown), 1u) << shown;
        EXPECT_TRUE (measured.output.contains (juce::String::fromUTF8 (shown.c_str()))) << measured.output;
    }
}

// The internal form of a name goes back to the same bytes, and no two names share it.
TEST (CliNames, NamesRoundTripThroughTheirTextForm)
{
    std::set<std::string> forms;
    for (const auto& n : names)
    {
        SCOPED_TRACE (n.shown);
        const auto text = cli::nameFromBytes (std::string (n.bytes));
        EXPECT_EQ (cli::bytesOf (text), n.bytes);
        EXPECT_EQ (cli::printable (text), n.shown);
        forms.insert (text.toStdString());
    }
    EXPECT_EQ (forms.size(), std::size (names));
}

TEST (CliNames, AFolderThatCannotBeSearchedIsSaidAndFailsTheBatch)
{
    ByteFolder f;
    f.put ("in/ok.wav");
    f.put ("in/locked/hidden-from-nobody.wav");
    ::chmod ((f / "").c_str(), 0777);
    ::chmod ((f / "in").c_str(), 0777);
    ::chmod ((f / "in/locked").c_str(), 0);
    fs::create_directories (f / "out");
    ::chmod ((f / "out").c_str(), 0777);

    const auto run = runCliBytes ({ "-o", f / "out", f / "in" }, true);
    ::chmod ((f / "in/locked").c_str(), 0755);
    if (run.exitCode < 0 || run.output.contains ("setpriv:"))
        GTEST_SKIP() << "cannot run as nobody here: " << run.output;
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("cannot list '" + juce::String (f.dir) + "/in/locked': permission denied")) << run.output;
    EXPECT_TRUE (run.output.contains ("rendered 1 of 2 files")) << run.output;
    EXPECT_TRUE (f.holds ("out/ok-elocita.wav"));
}

// An output or side file inside a link loop is refused before any work, also with -y, and
// every link stays as it was.
TEST (CliNames, AnOutputInALinkLoopIsReportedAndNeverReplaced)
{
    ByteFolder f;
    fs::create_symlink ("loop-b", f / "loop-a");
    fs::create_symlink ("loop-a", f / "loop-b");
    fs::create_symlink ("loop-a", f / "into-loop.wav");
    const auto in = f / "source.wav";

    struct Case
    {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        { { in, f / "loop-a" }, "is a link loop" },
        { { "-y", in, f / "loop-a" }, "is a link loop" },
        { { "-y", in, f / "into-loop.wav" }, "is a link loop" },
        { { "-y", in, f / "loop-a/out.wav" }, "lies behind a link loop" },
        { { "-y", "--report", f / "loop-b", in, f / "out.wav" }, "is a link loop" },
        { { "-y", "--labels", f / "loop-a", in, f / "out.wav" }, "is a link loop" },
        { { "-y", "--map", f / "loop-a/map.png", in, f / "out.wav" }, "lies behind a link loop" },
        { { "-y", "-o", f / "loop-a", in }, "is a link loop" },
        { { "-y", "-o", f / "out", "--report", f / "loop-a", in }, "is a link loop" },
        { { "-y", "--measure", "--report", f / "loop-a", in }, "is a link loop" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args[c.args.size() - 1] + " " + c.args[c.args.size() - 2]);
        const auto run = runCliBytes (c.args);
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.contains ("link loop")) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
        for (const auto* link : { "loop-a", "loop-b", "into-loop.wav" })
            EXPECT_TRUE (fs::is_symlink (f / link)) << link;
        EXPECT_EQ (fs::read_symlink (f / "loop-a"), "loop-b");
        EXPECT_EQ (fs::read_symlink (f / "loop-b"), "loop-a");
        EXPECT_FALSE (fs::exists (f / "out.wav"));
    }
    EXPECT_TRUE (clitest::temporariesIn (f.tmp.dir).isEmpty());

    const auto input = runCliBytes ({ f / "loop-a", f / "out.wav" });
    EXPECT_EQ (input.exitCode, 1) << input.output;
    EXPECT_TRUE (input.output.contains ("is a link loop")) << input.output;
}
