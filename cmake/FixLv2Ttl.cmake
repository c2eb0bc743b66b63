# JUCE-7.0.5: Corrects the Turtle files that JUCE's LV2 helper writes into the bundle, so that the bundle
# passes lv2_validate against the LV2 vocabulary. Run after the helper:
#     cmake -DBUNDLE=<path to Elocita.lv2> -DURI=<plug-in URI> -DPARAMETER_TABLE=<ParameterTable.h> -P FixLv2Ttl.cmake
# The plug-in URI, the port symbols, the parameter URIs, the presets and the state keys stay
# as JUCE wrote them; only descriptions are added or removed. Each edit must find its text, so a
# JUCE version that writes something else stops the build instead of shipping a stale fix.

if(NOT BUNDLE OR NOT URI OR NOT PARAMETER_TABLE)
    message(FATAL_ERROR "FixLv2Ttl.cmake needs -DBUNDLE=..., -DURI=... and -DPARAMETER_TABLE=...")
endif()

# The ids of the on/off parameters: the table's onOff rows name them by their paramid constant,
# whose id is in the header's own `inline constexpr char name[] = "id";` line.
file(READ "${PARAMETER_TABLE}" parameter_table)
string(REGEX MATCHALL "onOff \\(paramid::[A-Za-z0-9_]+," switch_rows "${parameter_table}")
if(NOT switch_rows)
    message(FATAL_ERROR "FixLv2Ttl: no onOff rows in ${PARAMETER_TABLE}")
endif()
set(switch_ids)
foreach(row IN LISTS switch_rows)
    string(REGEX REPLACE "onOff \\(paramid::([A-Za-z0-9_]+)," "\\1" name "${row}")
    string(REGEX MATCH "char ${name}\\[\\] = \"([^\"]+)\";" found "${parameter_table}")
    if(NOT found)
        message(FATAL_ERROR "FixLv2Ttl: switch ${name} has no id in ${PARAMETER_TABLE}")
    endif()
    list(APPEND switch_ids "${CMAKE_MATCH_1}")
endforeach()

function(edit text_var from to what)
    string(FIND "${${text_var}}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "FixLv2Ttl: ${what}: text not found; has JUCE's LV2 helper changed?")
    endif()
    string(REPLACE "${from}" "${to}" result "${${text_var}}")
    set(${text_var} "${result}" PARENT_SCOPE)
endfunction()

# manifest.ttl: the presets store the program number under "<URI>:Program", which nothing
# defined. Already-corrected files (a rebuild without relinking) are left alone.
file(READ "${BUNDLE}/manifest.ttl" manifest)
string(FIND "${manifest}" "<${URI}:Program>\n\ta rdf:Property" done)
if(done EQUAL -1)
    edit(manifest "@prefix xsd:" "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n@prefix xsd:" "rdf prefix")
    string(APPEND manifest
        "<${URI}:Program>\n"
        "\ta rdf:Property ;\n"
        "\trdfs:label \"Program\" ;\n"
        "\trdfs:comment \"The number of the factory preset that a preset entry loads.\" ;\n"
        "\trdfs:range xsd:int .\n")
    file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")
endif()

# dsp.ttl
file(READ "${BUNDLE}/dsp.ttl" dsp)
string(FIND "${dsp}" "a lv2:Plugin , doap:Project ;" done)
if(done EQUAL -1)
    # doap:maintainer and doap:release describe a doap:Project.
    edit(dsp "\ta lv2:Plugin ;\n\tdoap:name" "\ta lv2:Plugin , doap:Project ;\n\tdoap:name" "plugin class")
    # An empty mailbox IRI would resolve to the Turtle file itself.
    edit(dsp "\t\tfoaf:mbox <> ;\n" "" "empty mailbox")
    # lv2:portProperty belongs to ports, not to parameters. A switch says so with a boolean range
    # instead (hosts then send and show it as on/off); the choice keeps its labelled scale points.
    edit(dsp "\tlv2:portProperty lv2:enumeration , lv2:toggled ;\n" "" "switch properties")
    edit(dsp "\tlv2:portProperty lv2:enumeration ;\n" "" "choice property")
    foreach(id IN LISTS switch_ids)
        string(REGEX REPLACE "(plug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"[^\"]*\" ;\n\trdfs:range )atom:Float"
            "\\1atom:Bool" dsp "${dsp}")
        string(REGEX MATCH "plug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"[^\"]*\" ;\n\trdfs:range atom:Bool" found "${dsp}")
        if(NOT found)
            message(FATAL_ERROR "FixLv2Ttl: switch ${id}: text not found; has JUCE's LV2 helper changed?")
        endif()
    endforeach()
    file(WRITE "${BUNDLE}/dsp.ttl" "${dsp}")
endif()

# ui.ttl: ui:noUserResize is a feature, not extension data, and opts:interface is extension
# data, not a feature (it is already listed as such).
file(READ "${BUNDLE}/ui.ttl" ui)
string(FIND "${ui}" "\t\tui:noUserResize ,\n\t\tui:resize" todo)
if(NOT todo EQUAL -1)
    edit(ui "\t\tui:noUserResize ,\n\t\tui:resize ;" "\t\tui:resize ;" "UI extension data")
    edit(ui "\t\tui:noUserResize ,\n\t\topts:interface ,\n\t\topts:options ;" "\t\tui:noUserResize ,\n\t\topts:options ;" "UI optional features")
    file(WRITE "${BUNDLE}/ui.ttl" "${ui}")
endif()
