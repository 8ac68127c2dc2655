/*
 * Turns the program's arguments into one CommandLine value in a single pass from left to right.
 * The first argument that does not fit ends the pass with an error result, so a caller has to look
 * at the action before using the other fields. With no arguments the defaults come back, which
 * mean a plain start.
 */
#include "app/CommandLine.h"

#include "remote/RemoteControl.h"

namespace tl
{
namespace
{
// Builds a fresh result, so whatever was read before the mistake is dropped: "--osc 9000 --bogus"
// comes back with oscPort 0.
CommandLine failure (const juce::String& sentence)
{
    CommandLine result;
    result.action = CommandLine::Action::error;
    result.error = sentence;
    return result;
}
} // namespace

CommandLine parseCommandLine (const juce::StringArray& arguments)
{
    CommandLine result;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

#if JUCE_MAC
        // Older macOS passes the process serial number to apps opened from the Finder.
        if (argument.startsWith ("-psn_"))
            continue;
#endif

        // --osc goes with a start on a preset too, as a stage machine starts.
        if (argument == "--osc" || argument.startsWith ("--osc="))
        {
            const bool joined = argument.containsChar ('=');
            const auto port = joined ? argument.fromFirstOccurrenceOf ("=", false, false)
                                     : (i + 1 < arguments.size() ? arguments[++i] : juce::String());

            // 0 doubles as "not given yet", which works because a port of 0 is refused below.
            if (result.oscPort != 0)
                return failure ("--osc can be given only once.");

            result.oscPort = remote::portFromText (port);

            // The trim comparison refuses a port with spaces around it, such as "--osc= 9000".
            if (result.oscPort == 0 || port != port.trim())
                return failure ("--osc needs a port number from 1 to 65535.");

            continue;
        }

        // Reached only by arguments other than --osc, so "--help --osc 9000" passes while
        // "--preset A --help" fails here.
        if (result.action != CommandLine::Action::start)
            return failure ("Only one option can be given at a time.");

        if (argument == "--preset" || argument.startsWith ("--preset="))
        {
            const bool joined = argument.containsChar ('=');

            if (! joined && i + 1 >= arguments.size())
                return failure ("--preset needs the name of a preset.");

            // Only the first equals sign splits, so "--preset=A=B" names "A=B"; in the
            // two-argument form ++i keeps the loop from reading the name as an option.
            result.preset = joined ? argument.fromFirstOccurrenceOf ("=", false, false) : arguments[++i];

            if (result.preset.trim().isEmpty())
                return failure ("--preset needs the name of a preset.");

            result.action = CommandLine::Action::preset;
        }
        else if (argument == "--list-presets")
        {
            result.action = CommandLine::Action::listPresets;
        }
        else if (argument == "--help" || argument == "-h")
        {
            result.action = CommandLine::Action::help;
        }
        else if (argument == "--version")
        {
            result.action = CommandLine::Action::version;
        }
        else
        {
            return failure ("Unknown option: " + argument);
        }
    }

    return result;
}

// Kept by hand: a new branch in parseCommandLine needs its line here too.
juce::String usageText()
{
    return "Usage: Tolvane [option]\n"
           "\n"
           "  --preset NAME    load the preset NAME in the running Tolvane, or start with it\n"
           "  --list-presets   print the names of the presets, one a line\n"
           "  --osc PORT       take OSC remote control on PORT of this machine (127.0.0.1), for this run\n"
           "  --help           print this text\n"
           "  --version        print the version\n";
}
} // namespace tl
