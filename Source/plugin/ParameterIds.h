#pragma once

// The parameter ids, spelled once. Hosts automate by them and saved states store them, so a
// spelling never changes once released. Processor order.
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

// The six amounts that shape the sound, in processor order.
inline constexpr const char* amounts[] = { even, endings, s, p, breaths, consonants };

// The on/off parameters. The LV2 bundle's Turtle files give these a boolean range; the build
// reads this list from here (cmake/FixLv2Ttl.cmake).
inline constexpr const char* switches[] = { listen, gainMatch, compare };
} // namespace paramid
