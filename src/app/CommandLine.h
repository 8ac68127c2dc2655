#pragma once

#include <juce_core/juce_core.h>

namespace tl
{
/** What the program was asked to do on its command line. */
struct CommandLine
{
    enum class Action
    {
        start,       ///< no options: start, or hand over to the running instance
        preset,      ///< --preset NAME
        listPresets, ///< --list-presets
        help,        ///< --help
        version,     ///< --version
        error        ///< anything else; `error` says what
    };

    Action action = Action::start;
    juce::String preset; ///< the name given to --preset
    juce::String error;  ///< one sentence, for Action::error
    int oscPort = 0;     ///< --osc PORT (with any action): OSC on this machine for this run; 0 = not given
};

/** Reads the arguments after the program name. At most one option is taken,
    besides --osc; anything it does not know is an error. */
CommandLine parseCommandLine (const juce::StringArray& arguments);

/** The text --help prints, which an error follows with too. */
juce::String usageText();
} // namespace tl
