// Writes the LV2 bundle's Turtle files from the parameter table and the factory presets, so that
// a new parameter row is a new port and a preset's values are its port values:
//     elocita_lv2_ttl BUNDLE_DIR BINARY_NAME
#include "lv2/Lv2Layout.h"
#include "plugin/Presets.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace
{
// Each generated file starts with this block, because Turtle prefixes hold only inside the
// document that declares them. A prefix used in any string below must be declared here.
const char* const prefixes = "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                             "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                             "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
                             "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
                             "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
                             "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
                             "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                             "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                             "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                             "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                             "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
                             "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                             "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
                             "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n\n";

// A Turtle decimal: always with a point, never in exponent form.
std::string number (double v)
{
    // Six decimals, then the trailing zeros go: 2.5 prints as 2.500000 and becomes 2.5, while 3
    // shrinks to "3." and gets one zero back. The point comes from the C locale; a setlocale to
    // one with a decimal comma would break the Turtle.
    char text[64];
    std::snprintf (text, sizeof text, "%.6f", v);
    std::string s (text);
    // The loop cannot empty the string: at the latest it stops at the point, as 100.000000 does at
    // "100.".
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.push_back ('0');
    // A tiny negative such as -0.0000001 rounds to -0.000000 and would otherwise keep its sign.
    return s == "-0.0" ? "0.0" : s;
}

std::string presetUri (const lv2layout::Variant& v, std::size_t index)
{
    // Numbered from 1, so index 0 becomes ":preset1". The manifest and presets.ttl both build
    // their subjects here and so agree. The number is the preset's place in the factory list:
    // inserting one in the middle changes the URI of all that follow.
    return std::string (v.uri) + ":preset" + std::to_string (index + 1);
}

// Builds one port as a blank node without a separator; pluginTtl puts the commas between ports.
// The row's texts go in unescaped, so names and choices must hold no double quote or backslash.
std::string controlPort (std::uint32_t index, const params::Row& row)
{
    std::ostringstream out;
    out << "[\n\t\ta lv2:InputPort , lv2:ControlPort ;\n"
        << "\t\tlv2:index " << index << " ;\n"
        << "\t\tlv2:symbol \"" << row.id << "\" ;\n"
        << "\t\tlv2:name \"" << row.name << "\" ;\n"
        << "\t\tlv2:default " << number (row.defaultValue) << " ;\n"
        << "\t\tlv2:minimum " << number (row.start) << " ;\n"
        << "\t\tlv2:maximum " << number (row.end) << " ;\n";
    // Only the unit or property lines depend on the kind. A kind without a case here would still
    // give a valid port, just with neither.
    switch (row.kind)
    {
    case params::Kind::amount:
    case params::Kind::percent:
        out << "\t\tunits:unit units:pc ;\n";
        break;
    case params::Kind::decibels:
        out << "\t\tunits:unit units:db ;\n";
        break;
    case params::Kind::onOff:
        out << "\t\tlv2:portProperty lv2:toggled ;\n";
        break;
    case params::Kind::choice:
        out << "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n";
        // A choice's value is its index in the row, so the third one is written as 2.0. The row's
        // start and end therefore have to span 0 to numChoices - 1.
        for (int c = 0; c < row.numChoices; ++c)
            out << "\t\tlv2:scalePoint [ rdfs:label \"" << row.choices[c] << "\" ; rdf:value " << number (c) << " ] ;\n";
        break;
    }
    out << "\t]";
    return out.str();
}

// The group definitions, the audio ports and the plug-in's mainInput and mainOutput all take the
// URI from here, so they name the same subject. It is built on the variant's URI to keep the
// variants' groups apart in their common file.
std::string groupUri (const lv2layout::Variant& v, bool input) { return std::string (v.uri) + (input ? ":input_group" : ":output_group"); }

// The main input and output as port groups, so that hosts see one mono or stereo bus each.
std::string groupTtl (const lv2layout::Variant& v, bool input)
{
    std::ostringstream out;
    out << "<" << groupUri (v, input) << ">\n"
        << "\ta pg:" << (input ? "InputGroup" : "OutputGroup") << " , pg:" << (v.channels > 1 ? "StereoGroup" : "MonoGroup") << " ;\n"
        << "\tlv2:name \"" << (input ? "Input" : "Output") << "\" ;\n"
        << "\tlv2:symbol \"" << (input ? "input_group_1" : "output_group_1") << "\" .\n\n";
    return out.str();
}

// The channel counts from 0 but the symbol from 1: input channel 0 is audio_in_1. The name and
// designation know only mono, left and right, so a third channel would be called right as well.
std::string audioPort (const lv2layout::Variant& v, std::uint32_t index, bool input, int channel, int channels)
{
    const char* side = input ? "in" : "out";
    std::ostringstream out;
    out << "[\n\t\ta lv2:" << (input ? "Input" : "Output") << "Port , lv2:AudioPort ;\n"
        << "\t\tlv2:index " << index << " ;\n"
        << "\t\tlv2:symbol \"audio_" << side << "_" << channel + 1 << "\" ;\n"
        << "\t\tlv2:name \"" << (input ? "Input" : "Output");
    if (channels > 1)
        out << (channel == 0 ? " Left" : " Right");
    out << "\" ;\n\t\tpg:group <" << groupUri (v, input) << "> ;\n"
        << "\t\tlv2:designation pg:"
        << (channels == 1  ? "center"
            : channel == 0 ? "left"
                           : "right")
        << " ;\n\t]";
    return out.str();
}

// The two groups are complete statements and come first. From the plug-in's URI on, everything is
// a single statement that ends with the full stop after the last parameter, so another subject
// can't be written in between.
std::string pluginTtl (const lv2layout::Variant& v)
{
    std::ostringstream out;
    out << groupTtl (v, true) << groupTtl (v, false) << "<" << v.uri << ">\n"
        << "\ta lv2:Plugin , lv2:DynamicsPlugin , doap:Project ;\n"
        << "\tdoap:name \"" << v.name << "\" ;\n"
        << "\trdfs:comment \"Word-by-word vocal clarity\" ;\n"
        << "\tdoap:license <https://spdx.org/licenses/GPL-3.0-or-later> ;\n"
        << "\tdoap:maintainer [ foaf:name \"ORVEX\" ; foaf:homepage <https://orvex.audio> ] ;\n"
        << "\tlv2:minorVersion " << ELOCITA_VERSION_MINOR << " ;\n"
        << "\tlv2:microVersion " << ELOCITA_VERSION_MICRO << " ;\n"
        << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options , bufsz:boundedBlockLength ;\n"
        << "\topts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength , bufsz:minBlockLength ;\n"
        << "\tlv2:extensionData state:interface ;\n"
        << "\tui:ui <" << lv2layout::uiUri << "> ;\n"
        << "\tpg:mainInput <" << groupUri (v, true) << "> ;\n"
        << "\tpg:mainOutput <" << groupUri (v, false) << "> ;\n"
        << "\tlv2:port ";

    // An audio port can carry its comma behind it because the latency port always follows. The
    // parameter ports, which end the list, carry theirs in front.
    for (int ch = 0; ch < v.channels; ++ch)
        out << audioPort (v, lv2layout::audioInPort (ch), true, ch, v.channels) << " , ";
    for (int ch = 0; ch < v.channels; ++ch)
        out << audioPort (v, lv2layout::audioOutPort (v, ch), false, ch, v.channels) << " , ";

    // These three ports have no row in the parameter table. Their indices come from lv2layout
    // rather than from a count kept here, since a host connects ports by the index it reads in
    // this file. As connectionOptional ports they may be left unconnected by the host.
    out << "[\n\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
        << "\t\tlv2:index " << lv2layout::latencyPort (v) << " ;\n"
        << "\t\tlv2:symbol \"latency\" ;\n\t\tlv2:name \"Latency\" ;\n"
        << "\t\tlv2:designation lv2:latency ;\n"
        << "\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 65536 ;\n"
        << "\t\tunits:unit units:frame ;\n"
        << "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , lv2:connectionOptional , pprop:notOnGUI ;\n"
        << "\t] , [\n\t\ta lv2:InputPort , lv2:ControlPort ;\n"
        << "\t\tlv2:index " << lv2layout::freeWheelingPort (v) << " ;\n"
        << "\t\tlv2:symbol \"freeWheeling\" ;\n\t\tlv2:name \"Free Wheeling\" ;\n"
        << "\t\tlv2:designation lv2:freeWheeling ;\n"
        << "\t\tlv2:default 0 ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 1 ;\n"
        << "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
        << "\t] , [\n\t\ta lv2:InputPort , lv2:ControlPort ;\n"
        << "\t\tlv2:index " << lv2layout::enabledPort (v) << " ;\n"
        << "\t\tlv2:symbol \"enabled\" ;\n\t\tlv2:name \"Enabled\" ;\n"
        << "\t\tlv2:designation lv2:enabled ;\n"
        << "\t\tlv2:default 1 ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 1 ;\n"
        << "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n\t]";

    // The same i picks the port index and the table row, so the order of the rows decides which
    // port each parameter gets.
    for (std::uint32_t i = 0; i < lv2layout::numParameters; ++i)
        out << " , " << controlPort (lv2layout::parameterPort (v, i), params::table[i]);
    out << " .\n\n";
    return out.str();
}

// The value of every port a preset load sets: the preset's own, else the default. The session's
// rows (monitoring switches) stay as the user left them, as the plug-in's own preset loads do.
std::string presetTtl (const lv2layout::Variant& v, std::size_t index, const presets::Preset& preset)
{
    std::map<std::string, float> values;
    for (const auto& row : params::table)
        values[row.id] = row.defaultValue;
    // at() throws on an id that is not in the table. Nothing here catches it, so a misspelt preset
    // setting ends the program before main has written any file. If an id occurs twice, the later
    // value wins.
    for (const auto& setting : preset.settings)
        values.at (setting.id.toStdString()) = setting.value;

    std::ostringstream out;
    out << "<" << presetUri (v, index) << ">\n"
        << "\ta pset:Preset ;\n"
        << "\tlv2:appliesTo <" << v.uri << "> ;\n"
        << "\trdfs:label \"" << (preset.category + ": " + preset.name).toStdString() << "\" ;\n"
        << "\tlv2:port ";
    // Stays empty until a port has been written. Testing for the first row instead would leave a
    // stray comma if that row is a session one and skipped.
    const char* separator = "";
    for (const auto& row : params::table)
    {
        if (params::isSession (row))
            continue;
        out << separator << "[\n\t\tlv2:symbol \"" << row.id << "\" ;\n\t\tpset:value " << number (values[row.id]) << "\n\t]";
        separator = " , ";
    }
    // The number also tells the plug-in which preset it is (its preset bar and EDITED mark).
    out << " ;\n\tstate:state [ <" << lv2layout::programKey << "> \"" << index << "\"^^xsd:int ] .\n\n";
    return out.str();
}

bool writeFile (const std::string& path, const std::string& text)
{
    // Binary mode keeps the line ends as plain newlines on every platform.
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes the buffer, so a full disk may show only now. The stream keeps an earlier
    // failure to open or write, and the one test after this covers all three.
    file.close();
    if (! file)
        std::cerr << "elocita_lv2_ttl: cannot write " << path << "\n";
    return (bool) file;
}
} // namespace

// Builds all four texts in memory before it touches the disk. Returns 0 on success, 1 if a file
// could not be written and 2 for wrong arguments.
int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: elocita_lv2_ttl BUNDLE_DIR BINARY_NAME\n";
        return 2;
    }
    // The binary's name goes into the manifest as a relative URI, which is resolved against the
    // manifest's own place: it should be a path as seen from the bundle folder.
    const std::string dir = argv[1], binary = argv[2];
    const auto list = presets::factoryPresets();

    std::ostringstream manifest, plugins, presetText, ui;
    manifest << prefixes;
    // The manifest only announces each subject and points to the file with the details. Presets
    // are listed once per variant, because a preset applies to one plug-in URI: 10 presets and 2
    // variants would give 20 entries.
    for (const auto& v : lv2layout::variants)
    {
        manifest << "<" << v.uri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << binary << "> ;\n\trdfs:seeAlso <elocita.ttl> .\n\n";
        for (std::size_t i = 0; i < list.size(); ++i)
            manifest << "<" << presetUri (v, i) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << v.uri
                     << "> ;\n\trdfs:seeAlso <presets.ttl> .\n\n";
    }
    // Written once, outside the loop, as the variants share one UI and one program key.
    manifest << "<" << lv2layout::uiUri << ">\n\ta ui:X11UI ;\n\tlv2:binary <" << binary << "> ;\n\trdfs:seeAlso <ui.ttl> .\n\n"
             << "<" << lv2layout::programKey << ">\n\ta rdf:Property ;\n\trdfs:label \"Program\" ;\n"
             << "\trdfs:comment \"The number of the factory preset that a preset entry loads.\" ;\n\trdfs:range xsd:int .\n";

    plugins << prefixes;
    presetText << prefixes;
    for (const auto& v : lv2layout::variants)
    {
        plugins << pluginTtl (v);
        // Must use the same list and index as the manifest loop, or the announced preset URIs
        // would have no matching description.
        for (std::size_t i = 0; i < list.size(); ++i)
            presetText << presetTtl (v, i, list[i]);
    }

    // Instance access is given as a full URI because the prefix block has no entry for it.
    ui << prefixes << "<" << lv2layout::uiUri << ">\n"
       << "\tlv2:requiredFeature ui:idleInterface , ui:parent ;\n"
       << "\tlv2:optionalFeature ui:resize , ui:touch , <http://lv2plug.in/ns/ext/instance-access> ;\n"
       << "\tlv2:extensionData ui:idleInterface , ui:resize .\n";

    std::error_code failed;
    // The error code keeps this from throwing and is not looked at: if the folder can't be made,
    // writing the manifest fails and reports it.
    std::filesystem::create_directories (dir, failed);
    // The Turtle file of the earlier, JUCE-made bundle, left behind in a build folder.
    std::remove ((dir + "/dsp.ttl").c_str());

    // Stops at the first file that fails, so those after it are not written.
    const bool ok = writeFile (dir + "/manifest.ttl", manifest.str()) && writeFile (dir + "/elocita.ttl", plugins.str())
                    && writeFile (dir + "/presets.ttl", presetText.str()) && writeFile (dir + "/ui.ttl", ui.str());
    return ok ? 0 : 1;
}
