#pragma once

#include "dsp/BlockSettings.h"

#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <utility>

// The parameter ids, spelled once. Hosts automate by them and saved states store them, so a
// spelling never changes once released.
namespace paramid
{
inline constexpr char even[] = "even";
inline constexpr char endings[] = "endings";
inline constexpr char s[] = "s";
inline constexpr char p[] = "p";
inline constexpr char breaths[] = "breaths";
inline constexpr char consonants[] = "consonants";
inline constexpr char voice[] = "voice";
inline constexpr char listen[] = "listen";
inline constexpr char mix[] = "mix";
inline constexpr char output[] = "output";
inline constexpr char gainMatch[] = "gain_match";
inline constexpr char compare[] = "compare";
} // namespace paramid

// Every parameter as the host sees it and as the processing reads it, one row each. The layout,
// the processor's raw values, the block and output settings, the LV2 bundle's switches and the
// tests all follow from this table. Its order is the host's parameter order: rows are only ever
// added at the end.
namespace params
{
enum class Kind
{
    amount, // 0 to 100 %, shapes the sound: the presets set it
    percent, // 0 to 100 %
    decibels,
    choice,
    onOff
};

// What the processing is handed, from the plain value.
enum class Dsp
{
    fraction, // 0 to 1
    decibels, // the plain value
    fullScaleDb, // the fraction times the row's dB at 100 %
    index, // the choice's item
    onOff
};

// Whether a preset load sets a row: a sound's rows are reset to their defaults, a session's
// (monitoring switches: hearing the dry signal, matching levels) stay as the user left them.
enum class Scope
{
    sound,
    session
};

struct Row
{
    const char* id;
    const char* name;
    Kind kind;
    float start, end, step, skew;
    float defaultValue; // plain: a choice's index, 0 or 1 for a switch
    const char* label; // the host's unit label
    const char* suffix; // after the number in the value text
    int decimals; // of the value text, 0 for the shortest form
    const char* const* choices; // a choice's item names
    int numChoices;
    Dsp dsp;
    double fullScaleDb; // for Dsp::fullScaleDb
    Scope scope;
};

// The row makers: one per kind, with the range and texts that kind always has.
constexpr Row amount (const char* id, const char* name, float defaultValue, Dsp dsp = Dsp::fraction, double fullScaleDb = 0.0)
{
    return { id, name, Kind::amount, 0.0f, 100.0f, 0.1f, 1.0f, defaultValue, "%", "%", 0, nullptr, 0, dsp, fullScaleDb, Scope::sound };
}

constexpr Row percent (const char* id, const char* name, float defaultValue, Scope scope = Scope::sound)
{
    return { id, name, Kind::percent, 0.0f, 100.0f, 0.1f, 1.0f, defaultValue, "%", "%", 0, nullptr, 0, Dsp::fraction, 0.0, scope };
}

constexpr Row decibels (const char* id, const char* name, float start, float end, float defaultValue, Scope scope = Scope::sound)
{
    return { id, name, Kind::decibels, start, end, 0.1f, 1.0f, defaultValue, "dB", " dB", 1, nullptr, 0, Dsp::decibels, 0.0, scope };
}

template <std::size_t n>
constexpr Row choice (const char* id, const char* name, const char* const (&names)[n], int defaultIndex, Scope scope = Scope::sound)
{
    return { id, name, Kind::choice, 0.0f,    (float) (n - 1), 1.0f, 1.0f, (float) defaultIndex, "",
             "", 0,    names,        (int) n, Dsp::index,      0.0,  scope };
}

constexpr Row onOff (const char* id, const char* name, bool on, Scope scope = Scope::sound)
{
    return { id, name, Kind::onOff, 0.0f, 1.0f, 1.0f, 1.0f, on ? 1.0f : 0.0f, "", "", 0, nullptr, 0, Dsp::onOff, 0.0, scope };
}

inline constexpr const char* voiceNames[] = { "Low Voice", "High Voice" };

// The LV2 bundle's control ports are written from these rows (Source/lv2/MakeTtl.cpp), in this
// order: a port's index is its row's.
inline constexpr Row table[] = {
    amount (paramid::even, "Even Words", 40.0f),
    amount (paramid::endings, "Lift Endings", 30.0f),
    amount (paramid::s, "S", 40.0f),
    amount (paramid::p, "P", 50.0f, Dsp::fullScaleDb, elo::tuning::plosiveFullCutDb),
    amount (paramid::breaths, "Breaths", 30.0f, Dsp::fullScaleDb, elo::tuning::breathFullCutDb),
    amount (paramid::consonants, "Consonants", 0.0f, Dsp::fullScaleDb, elo::tuning::consonantFullLiftDb),
    choice (paramid::voice, "Voice", voiceNames, 1),
    onOff (paramid::listen, "Listen to Changes", false),
    percent (paramid::mix, "Mix", 100.0f),
    decibels (paramid::output, "Output", -24.0f, 24.0f, 0.0f),
    onOff (paramid::gainMatch, "Gain Match", false, Scope::session),
    onOff (paramid::compare, "Compare (Dry)", false, Scope::session),
};

inline constexpr std::size_t count = std::size (table);

constexpr bool sameText (const char* a, const char* b)
{
    for (; *a != 0 || *b != 0; ++a, ++b)
        if (*a != *b)
            return false;
    return true;
}

// The row of an id; in a constant expression an id without a row does not compile.
constexpr std::size_t indexOf (const char* id)
{
    for (std::size_t i = 0; i < count; ++i)
        if (sameText (table[i].id, id))
            return i;
    throw std::invalid_argument ("no parameter with that id");
}

constexpr bool everyIdOnce()
{
    for (std::size_t i = 0; i < count; ++i)
        if (indexOf (table[i].id) != i)
            return false;
    return true;
}
static_assert (everyIdOnce(), "two rows share an id");

// What is wrong with a row, or nullptr: the makers keep rows sound, and this keeps a row written
// by hand (or a maker changed) from reaching a host with a default it cannot show or a value the
// processing reads in the wrong units.
constexpr const char* rowProblem (const Row& row)
{
    if (! (row.start < row.end))
        return "the range is empty";
    if (! (row.step > 0.0f) || ! (row.skew > 0.0f))
        return "the step and skew must be positive";
    if (row.defaultValue < row.start || row.defaultValue > row.end)
        return "the default is outside the range";
    switch (row.kind)
    {
    case Kind::amount:
        if (row.dsp != Dsp::fraction && row.dsp != Dsp::fullScaleDb)
            return "an amount is handed on as a fraction or in dB at 100 %";
        break;
    case Kind::percent:
        if (row.dsp != Dsp::fraction)
            return "a percentage is handed on as a fraction";
        break;
    case Kind::decibels:
        if (row.dsp != Dsp::decibels)
            return "a dB value is handed on as it is";
        break;
    case Kind::choice:
        if (row.dsp != Dsp::index || row.choices == nullptr || row.numChoices < 2 || (float) (row.numChoices - 1) != row.end
            || row.start != 0.0f || row.step != 1.0f || row.defaultValue != (float) (int) row.defaultValue)
            return "a choice is handed on as an index, from 0 to its last item";
        break;
    case Kind::onOff:
        if (row.dsp != Dsp::onOff || row.start != 0.0f || row.end != 1.0f || row.step != 1.0f
            || (row.defaultValue != 0.0f && row.defaultValue != 1.0f))
            return "a switch is handed on as 0 or 1";
        break;
    }
    if (row.kind != Kind::choice && (row.choices != nullptr || row.numChoices != 0))
        return "only a choice has items";
    if ((row.dsp == Dsp::fullScaleDb) != (row.fullScaleDb != 0.0))
        return "a dB at 100 % belongs to a row handed on in dB at 100 %, and only there";
    if (row.kind == Kind::amount && row.scope != Scope::sound)
        return "an amount shapes the sound: a preset sets it";
    return nullptr;
}

// One check per row, so that the compiler's message names the row's index.
template <std::size_t i>
struct RowIsSound
{
    static_assert (rowProblem (table[i]) == nullptr, "a row of params::table is unsound: see rowProblem");
    static constexpr bool value = true;
};

template <std::size_t... i>
constexpr bool everyRowIsSound (std::index_sequence<i...>)
{
    return (RowIsSound<i>::value && ...);
}
static_assert (everyRowIsSound (std::make_index_sequence<count>()));

constexpr bool isAmount (const Row& row) { return row.kind == Kind::amount; }
constexpr bool isSwitch (const Row& row) { return row.kind == Kind::onOff; }
constexpr bool isSession (const Row& row) { return row.scope == Scope::session; }

template <bool (*keep) (const Row&)>
constexpr std::size_t countOf()
{
    std::size_t n = 0;
    for (const auto& row : table)
        if (keep (row))
            ++n;
    return n;
}

// The ids of the rows `keep` picks, in table order.
template <bool (*keep) (const Row&)>
struct Ids
{
    const char* ids[countOf<keep>()] {};

    constexpr Ids()
    {
        std::size_t n = 0;
        for (const auto& row : table)
            if (keep (row))
                ids[n++] = row.id;
    }

    static constexpr std::size_t size() { return countOf<keep>(); }
    constexpr const char* const* begin() const { return ids; }
    constexpr const char* const* end() const { return ids + size(); }
};

// The amounts that shape the sound, the on/off switches, and the rows a preset load leaves
// alone, in table order.
inline constexpr Ids<isAmount> amounts {};
inline constexpr Ids<isSwitch> switches {};
inline constexpr Ids<isSession> session {};

// The plain value as the processing takes it, in T's arithmetic (the output stage works in
// float, the decisions in double).
template <typename T>
constexpr T toDsp (const Row& row, float plain) noexcept
{
    switch (row.dsp)
    {
    case Dsp::fraction:
        return (T) plain * (T) 0.01;
    case Dsp::fullScaleDb:
        return (T) plain * (T) 0.01 * (T) row.fullScaleDb;
    case Dsp::index:
        return (T) (int) (plain + 0.5f);
    case Dsp::onOff:
        return plain > 0.5f ? (T) 1 : (T) 0;
    case Dsp::decibels:
        break;
    }
    return (T) plain;
}
} // namespace params
