#include "command/Batch.h"

#include "command/CommandLine.h"
#include "common/Cores.h"
#include "common/FileNames.h"
#include "formats/FormatTable.h"
#include "output/SafeOutput.h"
#include "plugin/PluginProcessor.h"
#include "render/Renderer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace cli
{

namespace
{
    juce::String outputExtension (const Options& options, const juce::File& input) { return batchOutputExtension (options.format, input); }

    // The side file of an output: the same path below the side files' folder as the output below
    // the output folder, so that naming the output folder puts it beside the output.
    juce::String sidePath (bool requested, const juce::String& folder, const juce::File& outDir, const juce::File& output,
                           const char* extension)
    {
        if (! requested)
            return {};
        const auto relative = withExtension (output, extension).getRelativePathFrom (outDir);
        return childOf (fileFromArgument (folder), relative).getFullPathName();
    }

    juce::String clock (double seconds)
    {
        const auto s = (int) std::lround (std::max (0.0, seconds));
        return juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
    }
} // namespace

bool isReadable (const juce::File& f) { return hasReadableExtension (f) && ! f.getFileName().startsWith ("."); }

std::vector<BatchJob> planBatch (const Options& options)
{
    const auto cwd = workingFolder();
    const auto outDir = childOf (cwd, options.outputDir);

    // Every input with the folder its output goes to.
    struct Input
    {
        juce::File file, folder;
        juce::String shown;
    };
    std::vector<Input> inputs;
    std::vector<BatchJob> unlisted; // folders that could not be searched, whole or in part

    for (const auto& arg : options.inputs)
    {
        const auto file = childOf (cwd, arg);
        if (! isFolder (file))
        {
            inputs.push_back ({ file, outDir, arg });
            continue;
        }

        // Earlier outputs are not inputs: everything in an output folder inside this one, and, where
        // outputs land beside their inputs or in a folder around this one, files there named with
        // the suffix. Elsewhere a name that ends with the suffix is just a name.
        const bool outputsInside = outDir.isAChildOf (file);
        auto listing = filesBelow (file);
        for (const auto& problem : listing.problems)
            unlisted.push_back ({ arg, {}, problem });
        auto& found = listing.files;
        found.sort();
        for (const auto& f : found)
        {
            const auto inside = f.getRelativePathFrom (file);
            if (! isReadable (f) || inside.startsWith (".") || inside.contains ("/."))
                continue;
            if (outputsInside
                    ? f.isAChildOf (outDir)
                    : options.suffix.isNotEmpty() && f.isAChildOf (outDir) && f.getFileNameWithoutExtension().endsWith (options.suffix))
                continue;
            const auto relative = f.getParentDirectory().getRelativePathFrom (file);
            inputs.push_back ({ f, relative == "." ? outDir : childOf (outDir, relative),
                                f.getRelativePathFrom (cwd).startsWith ("..") ? f.getFullPathName() : f.getRelativePathFrom (cwd) });
        }
    }

    // Side files take their own extensions, so outputs are told apart by their names without one:
    // inputs that would share such a name and differ in their extension keep it in theirs.
    auto stemOf = [&] (const Input& in, bool withExtension)
    { return childOf (in.folder, (withExtension ? in.file.getFileName() : in.file.getFileNameWithoutExtension()) + options.suffix); };
    std::map<juce::String, std::set<juce::String>> namesByStem;
    for (const auto& in : inputs)
        namesByStem[stemOf (in, false).getFullPathName()].insert (in.file.getFileName());

    std::vector<BatchJob> jobs;
    std::map<juce::String, juce::String> taken; // output path without extension -> the input that claimed it
    for (const auto& in : inputs)
    {
        BatchJob job;
        job.inputPath = in.shown;
        const auto stem = stemOf (in, namesByStem[stemOf (in, false).getFullPathName()].size() > 1);
        const auto output = siblingOf (stem, stem.getFileName() + outputExtension (options, in.file)).getFullPathName();
        const auto key = stem.getFullPathName();
        if (taken.count (key) > 0)
            job.error = "its output '" + output + "' is already the output of '" + taken[key] + "'";
        else
        {
            taken[key] = in.shown;
            job.outputPath = output;
        }
        jobs.push_back (job);
    }
    jobs.insert (jobs.end(), unlisted.begin(), unlisted.end());
    return jobs;
}

namespace
{
    // One batch under way: the plan, each file's progress and outcome, and the terminal the
    // workers share.
    class BatchRun
    {
    public:
        BatchRun (const Options& o, bool t, const juce::File& folder, std::vector<BatchJob> plan)
            : options (o), terminal (t), outDir (folder), jobs (std::move (plan)), total ((int) jobs.size())
        {
            // Files are weighed by size for the progress bar: close enough to their duration.
            for (size_t i = 0; i < jobs.size(); ++i)
            {
                weight[i] = (double) std::max<juce::int64> (1, sizeOf (fileFromArgument (jobs[i].inputPath)));
                totalWeight += weight[i];
            }
        }

        // Renders every file with `workers` threads, showing progress meanwhile; the exit code.
        int run (int workers, std::chrono::steady_clock::time_point start)
        {
            std::vector<std::thread> threads;
            for (int t = 0; t < workers; ++t)
                threads.emplace_back ([this] { work(); });

            while (finished.load() < total && stopSignal() == 0)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (200));
                if (! terminal)
                    continue;
                drawBar (start);
            }

            for (auto& t : threads)
                t.join();

            if (barShown)
                std::fputs ("\r\033[K", stderr);
            if (stopSignal() != 0 && finished.load() < total)
                return summariseStop(); // a stop after the last file stopped nothing
            return summarise (start);
        }

    private:
        void print (FILE* stream, const juce::String& line)
        {
            std::lock_guard<std::mutex> lock (printMutex);
            if (barShown)
                std::fputs ("\r\033[K", stderr);
            std::fprintf (stream, "%s\n", printable (line).c_str());
            std::fflush (stream);
        }

        void work()
        {
            // After a stop no file is begun; one under way stops between blocks.
            for (int i; stopSignal() == 0 && (i = next++) < total;)
            {
                const auto& job = jobs[(size_t) i];
                auto& f = fraction[(size_t) i];
                if (job.error.isNotEmpty())
                {
                    exitCodes[(size_t) i] = exitFailure;
                    errors[(size_t) i] = "'" + job.inputPath + "' skipped: " + job.error;
                }
                else
                    render ((size_t) i);
                f.store (1.0f);
                if (exitCodes[(size_t) i] >= 128)
                    continue; // stopped: not a failure of the file
                if (exitCodes[(size_t) i] != exitOk)
                {
                    ++failed;
                    print (stderr, "elocita: " + errors[(size_t) i]);
                }
                ++finished;
            }
        }

        // One file of the plan, with its side files below their folders.
        void render (size_t i)
        {
            const auto& job = jobs[i];
            auto& f = fraction[i];
            Options o = options;
            o.inputPath = job.inputPath;
            o.outputPath = job.outputPath;
            const auto output = juce::File (job.outputPath);
            makeFolders (output.getParentDirectory());
            o.reportPath = sidePath (options.report, options.reportPath, outDir, output, ".json");
            o.labelsPath = sidePath (options.labels, options.labelsPath, outDir, output, ".txt");
            o.mapPath = sidePath (options.map, options.mapPath, outDir, output, ".png");
            for (const auto& side : { o.reportPath, o.labelsPath, o.mapPath })
                if (side.isNotEmpty())
                    makeFolders (juce::File (side).getParentDirectory());

            const auto outcome = cli::render (o, [&f] (double x) { f.store ((float) x, std::memory_order_relaxed); });
            for (const auto& note : outcome.notes)
                print (stderr, "elocita: " + note);
            exitCodes[i] = outcome.exitCode;
            if (const auto& t = outcome.stats.target; outcome.exitCode == exitOk && t && t->missedLu >= 0.05)
                ++(t->capped ? capped : missed);
            if (outcome.exitCode != exitOk)
                errors[i] = outcome.message;
            else if (! options.quiet && ! terminal)
                print (stdout, outcome.message);
        }

        void drawBar (std::chrono::steady_clock::time_point start)
        {
            double done = 0;
            for (size_t i = 0; i < (size_t) total; ++i)
                done += weight[i] * (double) fraction[i].load (std::memory_order_relaxed);
            const auto p = done / totalWeight;
            const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            const int width = 30, filled = (int) (p * width);
            juce::String bar = "\r[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", width - filled)
                               + "] " + juce::String ((int) (p * 100)).paddedLeft (' ', 3) + "%  " + juce::String (finished.load()) + "/"
                               + juce::String (total) + " files";
            if (p > 0.02)
                bar << "  ETA " << clock (elapsed * (1.0 - p) / p);
            std::lock_guard<std::mutex> lock (printMutex);
            std::fputs ((bar + "\033[K").toRawUTF8(), stderr);
            std::fflush (stderr);
            barShown = true;
        }

        int summarise (std::chrono::steady_clock::time_point start)
        {
            const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            const int bad = failed.load();
            if (! options.quiet || bad > 0)
            {
                std::fprintf (bad > 0 ? stderr : stdout, "elocita: rendered %d of %d files into %s in %s%s%s\n", total - bad, total,
                              printable (outDir.getFullPathName()).c_str(), clock (elapsed).toRawUTF8(), targetsMissed().toRawUTF8(),
                              bad > 0 ? (", " + juce::String (bad) + " failed:").toRawUTF8() : "");
                for (size_t i = 0; i < (size_t) total; ++i)
                    if (exitCodes[i] != exitOk)
                        std::fprintf (stderr, "  %s\n", printable (errors[i]).c_str());
            }

            return bad > 0 ? exitFailure : exitOk;
        }

        // ", 3 short of their loudness target (2 at the limiting cap)", or "".
        juce::String targetsMissed() const
        {
            const int count = missed.load() + capped.load();
            if (count == 0)
                return {};
            return ", " + juce::String (count) + " short of their loudness target"
                   + (capped.load() > 0 ? " (" + juce::String (capped.load()) + " at the limiting cap)" : juce::String());
        }

        // The files finished before a stop; those stopped or not begun are not failures.
        int summariseStop()
        {
            int done = 0;
            for (int i = 0; i < std::min (next.load(), total); ++i)
                done += exitCodes[(size_t) i] == exitOk ? 1 : 0;
            std::fprintf (stderr, "elocita: stopped: rendered %d of %d files into %s%s\n", done, total,
                          printable (outDir.getFullPathName()).c_str(),
                          failed.load() > 0 ? (", " + juce::String (failed.load()) + " failed").toRawUTF8() : "");
            return 128 + stopSignal();
        }

        const Options& options;
        const bool terminal;
        const juce::File outDir;
        const std::vector<BatchJob> jobs;
        const int total;

        std::vector<double> weight = std::vector<double> ((size_t) total, 1.0);
        double totalWeight = 0;
        std::vector<std::atomic<float>> fraction = std::vector<std::atomic<float>> ((size_t) total);
        std::vector<int> exitCodes = std::vector<int> ((size_t) total, exitOk);
        std::vector<juce::String> errors = std::vector<juce::String> ((size_t) total);
        std::atomic<int> next { 0 }, finished { 0 }, failed { 0 }, missed { 0 }, capped { 0 };
        std::mutex printMutex;
        bool barShown = false;
    };

    // The output folder, and the side files' folders when they are named; false when the output
    // folder cannot be made.
    bool makeOutputFolders (const Options& options, const juce::File& outDir)
    {
        if (! isFolder (outDir) && ! makeFolders (outDir))
        {
            std::fprintf (stderr, "elocita: cannot create the output folder '%s'\n", printable (outDir.getFullPathName()).c_str());
            return false;
        }
        for (const auto& folder : { options.report ? options.reportPath : juce::String(),
                                    options.labels ? options.labelsPath : juce::String(), options.map ? options.mapPath : juce::String() })
            if (folder.isNotEmpty())
                makeFolders (fileFromArgument (folder));
        return true;
    }

    // Before any work: the folders named must be folders (or not exist yet), and every output and
    // side file of the plan a regular file (or not exist yet). The refusal, or "".
    juce::String refusedTarget (const Options& options, const juce::File& outDir, const std::vector<BatchJob>* jobs)
    {
        const auto cwd = workingFolder();
        const std::pair<bool, juce::String> folders[] = { { true, options.outputDir },
                                                          { options.report, options.reportPath },
                                                          { options.labels, options.labelsPath },
                                                          { options.map, options.mapPath } };
        for (const auto& [requested, folder] : folders)
        {
            if (! requested || folder.isEmpty())
                continue;
            if (nonFileKind (childOf (cwd, folder)) == "a folder")
                continue;
            if (const auto problem = checkNotDevice (childOf (cwd, folder), folder, folder == "-"); problem.isNotEmpty())
                return problem.replace ("name a file", "name a folder");
        }
        if (jobs == nullptr)
            return {};
        for (const auto& job : *jobs)
        {
            if (job.outputPath.isEmpty())
                continue;
            const juce::File output (job.outputPath);
            for (const auto& path : { job.outputPath, sidePath (options.report, options.reportPath, outDir, output, ".json"),
                                      sidePath (options.labels, options.labelsPath, outDir, output, ".txt"),
                                      sidePath (options.map, options.mapPath, outDir, output, ".png") })
                if (path.isNotEmpty())
                    if (const auto problem = checkNotDevice (juce::File (path), path); problem.isNotEmpty())
                        return problem;
        }
        return {};
    }
} // namespace

int runBatch (const Options& options, bool terminal)
{
    const auto start = std::chrono::steady_clock::now();

    {
        ElocitaProcessor scratch; // the settings are the same for every file: check them once
        if (const auto error = applySettings (scratch, options); error.isNotEmpty())
        {
            std::fprintf (stderr, "elocita: %s\n", printable (error).c_str());
            return exitUsage;
        }
    }

    const auto outDir = fileFromArgument (options.outputDir);
    const auto refuse = [] (const juce::String& problem)
    {
        std::fprintf (stderr, "elocita: %s\n", printable (problem).c_str());
        return exitUsage;
    };
    if (const auto problem = refusedTarget (options, outDir, nullptr); problem.isNotEmpty())
        return refuse (problem);
    if (! makeOutputFolders (options, outDir))
        return exitFailure;

    auto jobs = planBatch (options);
    if (jobs.empty())
    {
        std::fprintf (stderr, "elocita: no audio files found in the inputs\n");
        return exitFailure;
    }
    if (const auto problem = refusedTarget (options, outDir, &jobs); problem.isNotEmpty())
        return refuse (problem);

    const int total = (int) jobs.size();
    const int workers = std::max (1, std::min (total, options.jobs > 0 ? options.jobs : usableCores()));
    return BatchRun (options, terminal, outDir, std::move (jobs)).run (workers, start);
}

} // namespace cli
