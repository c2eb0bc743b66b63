# The vendored pluginval (tools/pluginval, unmodified release 1.0.3, GPLv3), which CI runs on the
# built bundles. A test tool only: nothing of it is linked into the plug-in. It links the hosting
# JUCE library of the host tests instead of compiling JUCE once more, and is built only when asked
# for (scripts/ci-pluginval.sh):
#     cmake --build build --target pluginval
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/tools/pluginval/VERSION ELOCITA_PLUGINVAL_VERSION)
string(STRIP "${ELOCITA_PLUGINVAL_VERSION}" ELOCITA_PLUGINVAL_VERSION)

set(pluginval_dir ${CMAKE_CURRENT_SOURCE_DIR}/tools/pluginval/Source)
add_executable(pluginval EXCLUDE_FROM_ALL
    ${pluginval_dir}/CommandLine.cpp
    ${pluginval_dir}/CrashHandler.cpp
    ${pluginval_dir}/Main.cpp
    ${pluginval_dir}/MainComponent.cpp
    ${pluginval_dir}/PluginTests.cpp
    ${pluginval_dir}/tests/BasicTests.cpp
    ${pluginval_dir}/tests/BusTests.cpp
    ${pluginval_dir}/tests/ParameterFuzzTests.cpp
    ${pluginval_dir}/TestUtilities.cpp
    ${pluginval_dir}/Validator.cpp)
# As its own build sets them; the JUCE settings themselves come with elocita_host_juce.
target_compile_definitions(pluginval PRIVATE
    JUCE_STANDALONE_APPLICATION=1
    JUCE_GUI_BASICS_INCLUDE_XHEADERS=1
    JUCER_ENABLE_GPL_MODE=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    VERSION="${ELOCITA_PLUGINVAL_VERSION}")
target_link_libraries(pluginval PRIVATE elocita_host_juce -static-libstdc++)
