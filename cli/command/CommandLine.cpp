/*
 * Turns command-line words into checked Options and puts the chosen preset and settings on a
 * processor. parseArguments lets CLI11 split the words into a Parser, whose flags write straight
 * into Options and whose valued options stay text. A chain of take functions then turns that text
 * into numbers, modes and paths, stopping at the first message. applySettings runs later, since
 * preset names and parameter ranges come from a live processor. The parameter table feeds the
 * help, the parsing of --set and currentSettings alike, so a changed row shows in each of them.
 */
#include "command/CommandLine.h"

#include "formats/FormatTable.h"
#include "plugin/ParameterTable.h"
#include "plugin/PluginProcessor.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace cli
{

namespace
{
    // A paragraph in lines of at most 78 characters, as the help's hand-wrapped ones, where it
    // holds a list that comes from a table.
    std::string wrapped (const juce::String& paragraph)
    {
        // `line` is the line being filled and `text` holds the finished ones, so the last line has
        // to be added after the loop.
        std::string text, line;
        for (const auto& word : juce::StringArray::fromTokens (paragraph, " ", ""))
        {
            // The 1 is the space before the word: a line of 70 takes a word of 7 (78 in total) but
            // not one of 8. The test for an empty line lets a word longer than 78 stand alone
            // without a blank line before it.
            if (! line.empty() && line.size() + 1 + (size_t) word.length() > 78)
            {
                text += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word.toStdString();
        }
        return text + line + "\n";
    }

    // The --set table is the parameter table itself, so that help and checks always match the
    // plug-in's parameters without building a processor.
    const params::Row* findParameter (const juce::String& id)
    {
        // The comparison is case-sensitive, and an unknown ID gives a null pointer that callers
        // must check. The returned row belongs to the static table, so the pointer stays valid.
        for (const auto& row : params::table)
            if (id == row.id)
                return &row;
        return nullptr;
    }

    // The position of a name in this array is the plain value of that choice, which is what
    // takeSettings stores and applySettings checks.
    juce::StringArray choiceNames (const params::Row& row) { return juce::StringArray (row.choices, row.numChoices); }

    juce::String number (float value)
    {
        // Rounds to tenths first, then asks whether a whole number is left: 2.5 becomes 25 tenths,
        // remainder 5, and prints with one decimal; 3.0 becomes 30, remainder 0, and prints as
        // "3".
        const auto tenths = std::round ((double) value * 10.0);
        return juce::String (tenths / 10.0, std::fmod (tenths, 10.0) == 0.0 ? 0 : 1);
    }

    juce::String parameterTable()
    {
        juce::String text = "Parameters for --set ID=VALUE (plain values):\n";
        for (const auto& row : params::table)
        {
            juce::String values;
            // Switches are picked out before the kind is looked at, so they read as off/on and not
            // as a numbered list or a range.
            if (params::isSwitch (row))
                values = "0/1 or off/on, default " + juce::String (row.defaultValue > 0.5f ? "on" : "off");
            else if (row.kind == params::Kind::choice)
            {
                // The number printed beside each name is its index, the same one --set accepts in
                // place of the name; the default is shown as that index too.
                for (int i = 0; i < row.numChoices; ++i)
                    values << (i > 0 ? ", " : "") << i << " = " << row.choices[i];
                values << ", default " << number (row.defaultValue);
            }
            else
                values = number (row.start) + " to " + number (row.end) + " " + row.label + ", default " + number (row.defaultValue);
            // Padding only widens: an ID longer than 11 characters or a name longer than 18 is not
            // cut, but pushes its row out of line.
            text << "  " << juce::String (row.id).paddedRight (' ', 11) << " " << juce::String (row.name).paddedRight (' ', 18) << " "
                 << values << "\n";
        }
        return text;
    }

    class HelpFormatter : public CLI::Formatter
    {
    public:
        // Only the usage lines are replaced; the option list, its columns and the footer still
        // come from CLI::Formatter.
        std::string make_usage (const CLI::App*, std::string) const override
        {
            return "Usage: elocita [options] INPUT OUTPUT\n"
                   "       elocita [options] -o DIR INPUT... (files or folders)\n"
                   "       elocita --measure [options] INPUT...\n";
        }
    };

    // CLI11 reports problems in its own words; these say what to do in ours.
    juce::String describe (const CLI::ParseError& error)
    {
        // Both rewrites cut the option's name out of CLI11's English message: the text before the
        // first colon for a missing value, the text after ": " for an unexpected argument. They
        // depend on that wording, so check them when CLI11 is updated. Other errors pass through
        // unchanged.
        const juce::String what (error.what());
        if (dynamic_cast<const CLI::ArgumentMismatch*> (&error) != nullptr)
            return "option '" + what.upToFirstOccurrenceOf (":", false, false).trim() + "' needs a value";
        if (dynamic_cast<const CLI::ExtrasError*> (&error) != nullptr)
            return "unknown option '" + what.fromFirstOccurrenceOf (": ", false, false).trim() + "'";
        return what;
    }

    // An option given twice takes its last value, as in most tools (a command line built up from
    // defaults and then overridden stays usable).
    CLI::Option* last (CLI::Option* option) { return option->multi_option_policy (CLI::MultiOptionPolicy::TakeLast); }

    // Sets up the parser; every value lands in text first and is checked by hand afterwards, so
    // that messages name the argument and the rule.
    struct Parser
    {
        // The options registered on `app` keep references to the strings and flags of this object
        // and to `o`. A Parser must therefore stay where it was built, and the Options must
        // outlive it.
        CLI::App app { "Runs audio files through the Elocita vocal clarity processing.", "elocita" };
        // `settings` collects each --set in the order given, while the single strings below
        // receive just the last value of their option.
        std::vector<std::string> positional, settings;
        std::string block, preset, jobs, loudness, truePeak, maxLimiting, report, labels, map;
        // These two are negative flags kept apart from Options, because takeLimiter first has to
        // see whether a loudness or --level was asked for.
        bool noLimiter = false, noCompress = false;
        Options& o;

        explicit Parser (Options& options) : o (options)
        {
            app.set_help_flag(); // help is ours: it must not stop before the other checks
            app.allow_windows_style_options (false); // "/path" is a path on Windows too (CLI11's default there)
            app.formatter (std::make_shared<HelpFormatter>());
            app.get_formatter()->column_width (26);

            last (app.add_option ("-p,--preset", preset, "load a factory preset first, by number or name (see --list-presets)")
                      ->type_name ("P"));
            // Each --set takes exactly one value. Without that limit an option bound to a vector
            // would go on collecting, and in "--set a=1 in.wav out.wav" it would swallow the two
            // files.
            app.add_option ("-s,--set", settings, "set a parameter to a plain value, after the preset (table below)")
                ->type_name ("ID=VALUE")
                ->take_all()
                ->expected (1)
                ->allow_extra_args (false);
            last (app.add_option ("-b,--block", block, "host block size in samples (1 to 65536, default 512)")->type_name ("N"));
            app.add_flag ("-y,--overwrite", o.overwrite, "replace outputs that already exist");
            app.add_flag ("--salvage", o.salvage, "render what can be decoded of a damaged input, and say what is missing");
            app.add_flag ("--level", o.level,
                          "bring the speech of every section and speaker to one level (within\n"
                          "15 dB, the gain held through pauses and moved only in them), before\n"
                          "--loudness; alone, it keeps the level most of the speech has");
            last (app.add_option ("--loudness", loudness,
                                  "normalise to this integrated loudness (EBU R128), in LUFS or by\n"
                                  "name: podcast (-16 stereo, -19 mono, -1 dBTP), ebu (-23, -1 dBTP),\n"
                                  "atsc (-24, -2 dBTP); one static gain, and a true-peak limiter for\n"
                                  "the peaks it would push over the ceiling")
                      ->type_name ("LUFS|NAME"));
            last (app.add_option ("--true-peak", truePeak, "the ceiling of --loudness (default -1.0, or the named target's)")
                      ->type_name ("DBTP"));
            last (app.add_option ("--max-limiting", maxLimiting,
                                  "the most limiting --loudness may take (default 6): the reduction\n"
                                  "exceeded during 2 % of the time speech sounds; a target that needs\n"
                                  "more is missed, with a warning")
                      ->type_name ("DB"));
            app.add_flag ("--no-limiter", noLimiter, "--loudness with the static gain alone, stopped at the ceiling");
            app.add_flag ("--no-compress", noCompress,
                          "without the gentle speech compressor that --level and the named\n"
                          "targets put before the loudness gain and the limiter");
            app.add_flag ("--measure", o.measure,
                          "measure each input (loudness, range, peaks, DC offset) and what\n"
                          "--level and --loudness would do, as a table; writes no audio\n"
                          "(--report FILE: the same as a JSON array)");
            last (app.add_option ("--report", report, "write a JSON report of what was heard and done")->type_name ("FILE"));
            last (
                app.add_option ("--labels", labels, "write an Audacity label track of the words and lowered breaths")->type_name ("FILE"));
            last (app.add_option ("--map", map, "draw the whole file's word map as a PNG picture")->type_name ("FILE"));
            last (app.add_option ("-o,--output-dir", outputDir,
                                  "batch: render every INPUT into DIR; --report, --labels and --map\n"
                                  "then name folders (DIR itself: beside the outputs)")
                      ->type_name ("DIR"));
            last (
                app.add_option ("--suffix", suffix, "batch: added to each output name (default -elocita; see below)")->type_name ("TEXT"));
            // The choices come from the format table, the same source as the message in
            // takeBatchOptions.
            last (app.add_option ("--format", format,
                                  ("batch: output format " + formatChoices (" or ") + " (default: the input's)").toStdString())
                      ->type_name ("FMT"));
            last (app.add_option ("-j,--jobs", jobs, "batch: files rendered at once (default: the cores it may run on)")->type_name ("N"));
            app.add_flag ("--list-presets", o.listPresets, "list the factory presets: number, category, name");
            app.add_flag ("-q,--quiet", o.quiet, "print nothing but errors");
            app.add_flag ("-h,--help", o.help, "show this help");
            app.add_flag ("--version", o.version, "show the version");
            // Accepts any number of files, because how many are right depends on the mode;
            // takeFiles decides that once the other options are known.
            app.add_option ("files", positional, "INPUT OUTPUT, or the inputs of a batch");

            // Given as a function, so the parameter and preset tables are built only when help is
            // asked for and not on each ordinary run.
            app.footer (
                []
                {
                    return "\n" + parameterTable().toStdString() + "\nFactory presets (--preset NUMBER or NAME):\n"
                           + presetListText().toStdString()
                           + "\nAn option given more than once takes its last value; each --set is applied, in\n"
                             "order.\n"
                             "\nBatch names: NAME-elocita.EXT in DIR, in the folders the inputs lie in below a\n"
                             "folder given as input. Inputs of one folder whose names differ only in their\n"
                             "extension keep it: x.wav-elocita.wav and x.flac-elocita.flac, and so do their\n"
                             "side files. DIR may be an input folder (each output lands beside its input) or\n"
                             "a folder around one: files there already named with the suffix are earlier\n"
                             "outputs, not inputs.\n"
                             "\n"
                           + wrapped ("Exit status: 0 on success, 1 when a file cannot be read or written, 2 when the "
                                      "command line is wrong or names an output that is no regular file, 130, 143 or "
                                      "129 when stopped by SIGINT, SIGTERM or SIGHUP. Inputs: "
                                      + readNames (" or ")
                                      + ", mono or stereo, known by their content, not their name; an MP3's encoder "
                                        "delay and padding are trimmed (gapless), as its LAME/Info header records them.");
                });
        }

        // Though declared below the constructor, these are initialised before its body runs.
        // `suffix` holds its default from the start, so its text cannot tell whether --suffix was
        // given; takeFiles asks the option's count instead.
        std::string outputDir, suffix { "-elocita" }, format;
    };

    bool parseWholeNumber (const juce::String& text, int low, int high, int& into)
    {
        // Digits only, so signs and decimals are refused. Six digits at most keep getIntValue far
        // from overflow, while 65537 still gets through to be refused by the range.
        const auto trimmed = text.trim();
        if (trimmed.isEmpty() || trimmed.length() > 6 || ! trimmed.containsOnly ("0123456789"))
            return false;
        // `into` is written before the range is checked, so after a false result it may hold a
        // refused value. Callers must then report an error and not go on with it.
        into = trimmed.getIntValue();
        return into >= low && into <= high;
    }

    // The whole text must be one decimal number: JUCE's getDoubleValue reads "1-2" as 1 and "." as 0.
    bool parseNumber (const juce::String& text, double& into)
    {
        // std::from_chars does not accept a leading plus sign, so "+3" is cut to "3" first.
        auto digits = text.trim().toStdString();
        if (! digits.empty() && digits[0] == '+')
            digits.erase (0, 1);
        // The character list keeps out "inf" and "nan", words that from_chars would otherwise read
        // as numbers.
        if (digits.empty() || digits.find_first_not_of ("0123456789.-eE") != std::string::npos)
            return false;
        double value = 0;
        const auto* end = digits.data() + digits.size();
        const auto [stop, error] = std::from_chars (digits.data(), end, value, std::chars_format::general);
        // Stopping before the end means trailing text: "1-2" stops after the 1 and is refused.
        // "1e999" comes back with a range error. Unlike parseWholeNumber, `into` is left alone on
        // failure.
        if (error != std::errc() || stop != end || ! std::isfinite (value))
            return false;
        into = value;
        return true;
    }
} // namespace

// With podcast, one channel gives -19 and two give -16. A plain number sets no mono level, so mono
// files get the same target as stereo. The fallback of 0.0 is also a target a user may give, so
// check loudnessLufs to learn whether one was set.
double loudnessTarget (const Options& options, int channels)
{
    return channels == 1 && options.loudnessMonoLufs ? *options.loudnessMonoLufs : options.loudnessLufs.value_or (0.0);
}

juce::String usageText()
{
    // A throwaway Options, needed because the parser binds to one; it is declared first so that it
    // outlives the parser.
    Options options;
    Parser parser (options);
    return parser.app.help();
}

juce::String presetListText()
{
    juce::String text;
    const auto list = presets::factoryPresets();
    // Numbers start at 0 and are the positions in the factory list, the form that --preset NUMBER
    // takes.
    for (size_t i = 0; i < list.size(); ++i)
        text << juce::String ((int) i).paddedLeft (' ', 4) << "  " << list[i].category.paddedRight (' ', 8) << "  " << list[i].name << "\n";
    return text;
}

namespace
{
    // Each takes the text of its options into `o`, checked: an error message, or "" when usable.
    using Take = juce::String (*) (Parser& parser, Options& o);

    // Runs before the general check for empty values so that its own, more helpful message wins.
    // The text is only stored here: applySettings looks it up, as that needs the processor's
    // programs.
    juce::String takePreset (Parser& parser, Options& o)
    {
        auto* const presetOption = parser.app.get_option ("--preset");
        if (presetOption->count() > 0)
        {
            o.preset = juce::String (parser.preset).trim();
            if (o.preset.isEmpty())
                return "the preset is empty: give a number or a name (see --list-presets)";
        }
        return {};
    }

    // An option given with an empty value ("--loudness ''", often a shell variable that was never
    // set) is refused like any other bad value, never taken for the option left out.
    juce::String takeNoEmptyValues (Parser& parser, Options&)
    {
        // The later checks treat an empty string as "option not given". That holds only because
        // this one has already refused options given with a blank value.
        for (const auto* option : parser.app.get_options())
        {
            // Flags expect no value, positional files are judged by takeFiles, and options not
            // used have nothing to check. The count test also guarantees at least one result for
            // the erase below.
            if (option->get_expected_min() == 0 || option->get_positional() || option->count() == 0)
                continue;
            // Where the last value wins, an empty one given before it does no harm.
            auto values = option->results();
            // "--loudness '' --loudness -16" passes, since only -16 is kept. For --set each value
            // counts, so one blank among several is refused.
            if (option->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeLast)
                values.erase (values.begin(), values.end() - 1);
            // The message uses the first long name, so an option that takes a value must be
            // registered with one, and its type name serves as the hint, such as "LUFS|NAME".
            for (const auto& value : values)
                if (juce::String (value).trim().isEmpty())
                    return "option '--" + juce::String (option->get_lnames().front()) + "' is empty: give " + option->get_type_name();
        }
        return {};
    }

    // When --block is absent, blockSize keeps the default it has in Options.
    juce::String takeBlockSize (Parser& parser, Options& o)
    {
        if (! parser.block.empty() && ! parseWholeNumber (parser.block, 1, 65536, o.blockSize))
            return "block size '" + juce::String (parser.block) + "' is not a whole number from 1 to 65536";
        return {};
    }

    // Turns each ID=VALUE into an ID and a number. Only the form is judged here; whether the ID
    // exists and the number fits is left to applySettings. So an unknown ID with the value 3
    // passes and is refused there, while the same ID with "on" already fails here.
    juce::String takeSettings (Parser& parser, Options& o)
    {
        for (const auto& s : parser.settings)
        {
            const juce::String text (s);
            const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto valueText = text.fromFirstOccurrenceOf ("=", false, false).trim().toLowerCase();
            const auto* info = findParameter (id);
            double value = 0;

            // Words are tried before numbers: on/off for a switch, then a choice's name in any
            // case, which becomes its index (the third name gives 2). A choice whose name is
            // itself a number is thus matched by name first.
            if (info != nullptr && params::isSwitch (*info) && (valueText == "on" || valueText == "off"))
                value = valueText == "on" ? 1.0 : 0.0;
            else if (info != nullptr && choiceNames (*info).indexOf (valueText, true) >= 0)
                value = choiceNames (*info).indexOf (valueText, true);
            else if (! text.contains ("=") || id.isEmpty() || ! parseNumber (valueText, value))
                return "setting '" + text + "' is not of the form ID=NUMBER (switches also take on/off)";
            // Repeated IDs are kept in order, so the last one wins when they are applied.
            o.settings.emplace_back (id, (float) value);
        }
        return {};
    }

    juce::String takeJobs (Parser& parser, Options& o)
    {
        if (! parser.jobs.empty() && ! parseWholeNumber (parser.jobs, 1, 256, o.jobs))
            return "jobs '" + juce::String (parser.jobs) + "' is not a whole number from 1 to 256";
        return {};
    }

    // Named targets: stereo and mono levels and their ceiling. Mono plays from one speaker (often
    // a phone's), so a podcast's mono file sits 3 LU lower for the same perceived level.
    struct NamedTarget
    {
        // Must be in lower case, since takeLoudness lowers the user's text before comparing.
        const char* name;
        double lufs, monoLufs, ceilingDbtp;
    };
    constexpr NamedTarget namedTargets[] = { { "podcast", -16.0, -19.0, -1.0 },
                                             { "ebu", -23.0, -23.0, -1.0 },
                                             { "atsc", -24.0, -24.0, -2.0 } };

    // A name fills in both levels and the ceiling; a number sets loudnessLufs alone. It has to run
    // before takeTruePeak and takeLimiter, which look at what it stored.
    juce::String takeLoudness (Parser& parser, Options& o)
    {
        if (parser.loudness.empty())
            return {};
        const auto text = juce::String (parser.loudness).trim().toLowerCase();
        for (const auto& named : namedTargets)
            if (text == named.name)
            {
                o.loudnessName = named.name;
                o.loudnessLufs = named.lufs;
                o.loudnessMonoLufs = named.monoLufs;
                // Only a starting value: takeTruePeak comes later, so "--loudness podcast
                // --true-peak -2" keeps -16 and -19 but ends with a ceiling of -2.
                o.truePeakDb = named.ceilingDbtp;
                return {};
            }
        double lufs = 0;
        if (! parseNumber (parser.loudness, lufs) || lufs < -70.0 || lufs > 0.0)
            return "loudness '" + juce::String (parser.loudness) + "' is not a number of LUFS from -70 to 0, nor podcast, ebu or atsc";
        o.loudnessLufs = lufs;
        return {};
    }

    juce::String takeTruePeak (Parser& parser, Options& o)
    {
        if (! parser.truePeak.empty())
        {
            if (! parseNumber (parser.truePeak, o.truePeakDb) || o.truePeakDb < -30.0 || o.truePeakDb > 0.0)
                return "true peak '" + juce::String (parser.truePeak) + "' is not a number of dBTP from -30 to 0";
            // Passes with --level alone as well, because levelling also uses the ceiling.
            if (! o.loudnessLufs && ! o.level)
                return "--true-peak is the ceiling of --loudness and --level: give --loudness or --level too";
        }
        if (! parser.maxLimiting.empty())
        {
            if (! parseNumber (parser.maxLimiting, o.maxLimitingDb) || o.maxLimitingDb < 0.0 || o.maxLimitingDb > 30.0)
                return "max limiting '" + juce::String (parser.maxLimiting) + "' is not a number of dB from 0 to 30";
            if (! o.loudnessLufs && ! o.level)
                return "--max-limiting belongs to --loudness and --level: give --loudness or --level too";
        }
        return {};
    }

    juce::String takeLimiter (Parser& parser, Options& o)
    {
        if (parser.noLimiter && ! o.loudnessLufs && ! o.level)
            return "--no-limiter belongs to --loudness and --level: give --loudness or --level too";
        // Set whether or not a loudness was asked for; without one or --level it is simply true.
        o.limiter = ! parser.noLimiter;
        if (parser.noCompress && ! o.loudnessLufs && ! o.level)
            return "--no-compress belongs to --loudness and --level: give --loudness or --level too";
        // A number asks for a loudness and nothing else; a name or --level, for a finished episode.
        o.compress = ! parser.noCompress && (o.level || o.loudnessName.isNotEmpty());
        // Examples: "--loudness podcast" compresses, "--loudness -16" does not, "--loudness -16
        // --level" does, and --no-compress turns it off in each case.
        return {};
    }

    juce::String takeSideFiles (Parser& parser, Options& o)
    {
        // Whether a side file is wanted is kept apart from its path. The count says so, and
        // takeNoEmptyValues has already refused a blank path. In a batch the path names a folder.
        o.report = parser.app.get_option ("--report")->count() > 0;
        o.labels = parser.app.get_option ("--labels")->count() > 0;
        o.map = parser.app.get_option ("--map")->count() > 0;
        o.reportPath = parser.report;
        o.labelsPath = parser.labels;
        o.mapPath = parser.map;
        return {};
    }

    juce::String takeBatchOptions (Parser& parser, Options& o)
    {
        o.outputDir = parser.outputDir;
        o.suffix = parser.suffix;
        // Lets ".WAV" and "wav" mean the same, so the lookup in the format table sees a lower-case
        // name without a dot.
        o.format = juce::String (parser.format).toLowerCase().trimCharactersAtStart (".");
        if (o.format.isNotEmpty() && formatNamed (o.format) == nullptr)
            return "format '" + juce::String (parser.format) + "' is not one of " + formatChoices (", ");
        return {};
    }

    // The files: an input and an output, or the inputs of a batch.
    juce::String takeFiles (Parser& parser, Options& o)
    {
        juce::StringArray positional;
        for (const auto& p : parser.positional)
            positional.add (p);

        // Three modes, tried in turn: measuring, batch, then a single input and output. Measuring
        // comes first because it refuses -o, which would otherwise select the batch.
        if (o.measure)
        {
            if (o.isBatch() || o.labels || o.map)
                return "--measure writes no audio: -o, --labels and --map do not go with it";
            if (positional.isEmpty())
                return "expected one or more inputs to measure";
            o.inputs = positional;
            return {};
        }

        if (o.isBatch())
        {
            if (positional.isEmpty())
                return "expected one or more inputs to render into '" + o.outputDir + "'";
            // A separator would turn part of the output's name into a folder.
            if (o.suffix.containsAnyOf ("/\\"))
                return "the suffix '" + o.suffix + "' may not contain a path separator";
            o.inputs = positional;
            return {};
        }

        // Reached only outside measuring and batch, so --jobs and the other two are not refused by
        // this check when --measure is given.
        if (o.format.isNotEmpty() || parser.app.get_option ("--suffix")->count() > 0 || ! parser.jobs.empty())
            return "--format, --suffix and --jobs belong to a batch: give -o DIR";

        // Two names exactly: a third is more likely a batch that lacks -o than a mistake in the
        // files, hence the hint.
        if (positional.size() != 2)
            return positional.size() < 2 ? "expected an input and an output file"
                                         : "too many arguments: expected an input and an output file "
                                           "(for several inputs, give -o DIR)";

        o.inputPath = positional[0];
        o.outputPath = positional[1];
        return {};
    }

    // In the order their messages take precedence: each may rely on those before it.
    constexpr Take takes[] = { takePreset,   takeNoEmptyValues, takeBlockSize, takeSettings,     takeJobs, takeLoudness,
                               takeTruePeak, takeLimiter,       takeSideFiles, takeBatchOptions, takeFiles };
} // namespace

// Expects the arguments without the program's name, which CLI11 would take for an input file. On
// an error the options may be only partly filled, so look at `error` before using them.
ParseResult parseArguments (const juce::StringArray& args)
{
    ParseResult result;
    auto& o = result.options;
    Parser parser (o);

    std::vector<std::string> argv;
    for (const auto& a : args)
        argv.push_back (a.toStdString());
    std::reverse (argv.begin(), argv.end()); // CLI11 takes them last first

    try
    {
        parser.app.parse (argv);
    }
    catch (const CLI::ParseError& error)
    {
        // CLI11 fills in the flags before it complains about unexpected arguments, so "--help
        // --nonsense" still shows the help instead of an error.
        if (o.help || o.version)
            return result;
        result.error = describe (error);
        return result;
    }

    // These requests need no files and ignore bad values elsewhere: running the checks would
    // refuse "--list-presets" alone for its missing input and output.
    if (o.help || o.version || o.listPresets)
        return result;

    for (const auto take : takes)
    {
        // Only the first message is kept, so the order of `takes` decides which of several
        // mistakes the user hears about.
        result.error = take (parser, o);
        if (result.error.isNotEmpty())
            break;
    }
    return result;
}

// Returns a message, or an empty string on success. The preset goes first because loading it after
// the settings would overwrite them. Changes are made as the loop goes, so after an error the
// preset and earlier settings are already on the processor.
juce::String applySettings (ElocitaProcessor& processor, const Options& options)
{
    if (options.preset.isNotEmpty())
    {
        int index = -1;
        const auto wanted = options.preset.trim();

        // Text made only of digits is taken as a number and never compared with names.
        if (wanted.containsOnly ("0123456789"))
        {
            // At most four digits are converted, which keeps getIntValue from overflowing on a
            // long string of them.
            index = wanted.length() <= 4 ? wanted.getIntValue() : -1;
            if (index >= processor.getNumPrograms() || processor.getProgramName (index).isEmpty())
                index = -1;
        }
        else
        {
            for (int i = 0; i < processor.getNumPrograms(); ++i)
            {
                const auto name = processor.getProgramName (i);
                // Matches the full program name or just the part after the first ": ", ignoring
                // case. The loop does not stop at a match, so if two programs share a name the
                // later one is chosen.
                if (name.equalsIgnoreCase (wanted) || name.fromFirstOccurrenceOf (": ", false, false).equalsIgnoreCase (wanted))
                    index = i;
            }
        }

        if (index < 0)
            return "unknown preset '" + options.preset + "' (see --list-presets)";

        processor.setCurrentProgram (index);
    }

    for (const auto& [id, value] : options.settings)
    {
        const auto* row = findParameter (id);
        auto* parameter = processor.parameters.getParameter (id);
        // The ID has to exist in both places: the table row gives the kind and the choices, the
        // processor's parameter takes the value.
        if (row == nullptr || parameter == nullptr)
            return "unknown parameter '" + id + "' (see --help)";

        // A switch has two steps, a choice one per item.
        const int steps = params::isSwitch (*row) ? 2 : row->kind == params::Kind::choice ? row->numChoices : 0;
        // For a choice of three items, 0, 1 and 2 pass, while 1.5 and 3 are refused. Continuous
        // parameters have 0 steps and go on to the range check alone.
        if (steps > 0 && (value != std::round (value) || value < 0.0f || value > (float) (steps - 1)))
            return "value " + juce::String (value) + " for '" + id + "' must be "
                   + (steps == 2 ? juce::String ("0 or 1") : "a whole number from 0 to " + juce::String (steps - 1))
                   + (params::isSwitch (*row) ? juce::String (" (off or on)") : " (" + choiceNames (*row).joinIntoString (", ") + ")");

        const auto range = processor.parameters.getParameterRange (id);
        // Compared in plain units before the conversion, so that the message can quote the user's
        // value and the limits in the same units as the help.
        if (value < range.start || value > range.end)
            return "value " + juce::String (value) + " for '" + id + "' is outside " + juce::String (range.start) + " to "
                   + juce::String (range.end);

        // The parameter expects a value normalised to 0..1, not the plain one: in a linear range
        // from 0 to 20, 5 is passed on as 0.25.
        parameter->setValueNotifyingHost (range.convertTo0to1 (value));
    }

    return {};
}

// Reads back plain values, not normalised ones, in table order and in the same ID and value form
// as Options::settings. Rows for which the processor has no parameter are left out.
std::vector<std::pair<juce::String, float>> currentSettings (ElocitaProcessor& processor)
{
    std::vector<std::pair<juce::String, float>> result;
    for (const auto& row : params::table)
        if (auto* value = processor.parameters.getRawParameterValue (row.id))
            result.emplace_back (row.id, value->load());
    return result;
}

} // namespace cli
