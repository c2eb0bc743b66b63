#include "StateCodec.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
const juce::Identifier valueProperty { "value" };

constexpr std::uint32_t stateMagic = 0x21324356; // "VC2!" in the order the bytes are stored

// A saved state is one root with a flat child per parameter, so far below this.
constexpr size_t maxStateTags = 1000;

// JUCE-7.0.5: Well-formed UTF-8 up to the first zero byte or the end: no overlong forms, no surrogates,
// nothing past U+10FFFF. JUCE's own check lets overlong forms through, and its XML writer then
// turns such a name into text that is not UTF-8, so the state would not load again.
bool isStrictUtf8 (const unsigned char* text, int size)
{
    for (int i = 0; i < size && text[i] != 0;)
    {
        const auto lead = text[i];
        int extra = 0;
        unsigned char low = 0x80, high = 0xbf; // the range of the first continuation byte
        if (lead < 0x80)
            extra = 0;
        else if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (extra > size - i - 1)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const auto next = text[i + k];
            if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xbf))
                return false;
        }
        i += 1 + extra;
    }
    return true;
}

// The XML text inside a saved-state envelope, empty when the envelope is not ours. A length
// past the end is cut to the data, and a zero byte inside ends the text.
juce::String stateText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return {};

    // JUCE-7.0.5: JUCE keeps malformed UTF-8 as it is, and its XML parser then steps past the end of the
    // text on a character cut short: such a text is not one we wrote.
    const int available = std::min (length, sizeInBytes - 8);
    if (! isStrictUtf8 (reinterpret_cast<const unsigned char*> (bytes + 8), available))
        return {};

    return juce::String::fromUTF8 (bytes + 8, available);
}

// JUCE-7.0.5: JUCE's XML parser is lenient and recursive. It reads a text cut off inside the root's
// opening tag as a complete root without children, which would quietly reset every
// parameter; deep nesting runs it out of stack (about 30000 levels on an 8 MB main thread,
// far fewer on a host's worker thread), and a DTD can expand entities into elements. None
// of these can come from a state we wrote, so they are refused before parsing.
bool couldBeCompleteState (const juce::String& text)
{
    if (! text.trimEnd().endsWithChar ('>') || text.contains ("<!DOCTYPE"))
        return false;

    // JUCE-7.0.5: A processing instruction anywhere but in the leading declaration can send JUCE's parser
    // round its child loop for good (found by fuzzing); a saved state has only the declaration.
    const auto instruction = text.indexOf ("<?");
    if (instruction >= 0 && (text.substring (0, instruction).trim().isNotEmpty() || text.indexOf (instruction + 2, "<?") >= 0))
        return false;

    const auto* raw = text.toRawUTF8();
    return (size_t) std::count (raw, raw + std::strlen (raw), '<') <= maxStateTags;
}

// A repeated attribute (or a "base64:" twin of one) gives a node two values under one name:
// the parameter would take the first while a later save writes the last, so the project
// would reopen different from how it played.
bool hasRepeatedProperty (const juce::ValueTree& node)
{
    std::vector<juce::Identifier> names;
    for (int i = 0; i < node.getNumProperties(); ++i)
        names.push_back (node.getPropertyName (i));

    std::sort (names.begin(), names.end(), [] (const auto& a, const auto& b) { return a.toString() < b.toString(); });
    if (std::adjacent_find (names.begin(), names.end()) != names.end())
        return true;

    for (const auto& child : node)
        if (hasRepeatedProperty (child))
            return true;

    return false;
}

void dropTextElements (juce::XmlElement& element)
{
    element.deleteAllTextElements();
    for (auto* child : element.getChildIterator())
        dropTextElements (*child);
}

// The tree a saved-state block restores, or an invalid tree for anything that is not a whole
// state of ours.
juce::ValueTree acceptedState (const void* data, int sizeInBytes)
{
    const auto text = stateText (data, sizeInBytes);
    if (text.isEmpty() || ! couldBeCompleteState (text))
        return {};

    const auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (StateCodec::rootTag))
        return {};

    // A tree holds no text: text in a state is ignored, as the framework would, before the
    // framework (which takes text for a fault of the caller's) sees it.
    dropTextElements (*xml);
    auto restored = juce::ValueTree::fromXml (*xml);
    if (! restored.isValid() || hasRepeatedProperty (restored))
        return {};

    // The framework would hand a "nan" text to the parameter unclamped, and the audio thread
    // would turn it into a broken output; such a value counts as missing instead, so the
    // parameter takes its default like any parameter the state does not give.
    for (auto child : restored)
        if (child.hasProperty (valueProperty) && std::isnan ((float) child.getProperty (valueProperty)))
            child.removeProperty (valueProperty, nullptr);

    return restored;
}

// A state is taken only if the form it is saved in is taken again, as the same tree: a host
// that reopens the project must get back what it restored, not the defaults.
bool savesAsItself (const juce::ValueTree& restored)
{
    const auto xml = restored.createXml();
    if (xml == nullptr)
        return false;

    juce::MemoryBlock saved;
    juce::AudioProcessor::copyXmlToBinary (*xml, saved);
    const auto again = acceptedState (saved.getData(), (int) saved.getSize());
    return again.isValid() && again.isEquivalentTo (restored);
}
} // namespace

void StateCodec::encode (const juce::ValueTree& state, juce::MemoryBlock& destData)
{
    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

juce::ValueTree StateCodec::decode (const void* data, int sizeInBytes)
{
    auto restored = acceptedState (data, sizeInBytes);
    if (! restored.isValid() || ! savesAsItself (restored))
        return {};

    return restored;
}
