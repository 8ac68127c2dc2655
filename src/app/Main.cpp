// The entry point: the command line is read before anything else starts; the
// application object owns the look-and-feel, the one controller and the main
// window, and tears them down in reverse.
#include "app/CommandLine.h"
#include "app/InstanceChannel.h"
#include "app/MainWindow.h"
#include "controller/AppFolders.h"
#include "controller/Patchbay.h"
#include "remote/RemoteControl.h"
#include "ui/MainView.h"
#include "ui/Style.h"

#if ! JUCE_MAC
 #include "app/HardwareChoice.h"
#endif

#include <iostream>
#include <memory>

namespace tl
{
namespace
{
/** Set when this process became the running instance; a start that JUCE
    refused (another instance holds its lock) never gets there. */
bool becameTheInstance = false;
} // namespace

class TolvaneApplication final : public juce::JUCEApplication
{
public:
    TolvaneApplication() = default;

    ~TolvaneApplication() override
    {
        release();
    }

    const juce::String getApplicationName() override { return "Tolvane"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return false; }

    void initialise (const juce::String&) override
    {
        becameTheInstance = true;

       #if ! JUCE_MAC
        // Without CoreAudio the program runs on JACK or a simulated studio,
        // which has to be the hardware before the controller first looks for devices.
        hardwareChoice = std::make_unique<HardwareChoice>();
       #endif

        look = std::make_unique<style::Look>();
        juce::LookAndFeel::setDefaultLookAndFeel (look.get());
        patchbay = std::make_unique<Patchbay>();
        mainWindow = std::make_unique<MainWindow> (*patchbay);

        // Remote control as saved, or --osc for this run only.
        const auto command = parseCommandLine (getCommandLineParameterArray());
        remote = std::make_unique<remote::RemoteControl> (*patchbay);
        if (command.oscPort > 0)
            remote->useOscForThisRun (command.oscPort);
        if (auto* view = dynamic_cast<MainView*> (mainWindow->getContentComponent()))
            view->setRemote (remote.get());

        // A preset asked for on the command line replaces the start-up choice;
        // it is where the history begins, not a step to take back.
        if (command.action == CommandLine::Action::preset)
        {
            presetRequested (command.preset);
            patchbay->undoManager.clearUndoHistory();
        }

        instanceServer = std::make_unique<InstanceServer> ([this] (const juce::String& name)
                                                           { return presetRequested (name); });
    }

    void shutdown() override
    {
        release();
    }

    void systemRequestedQuit() override
    {
        quit();
    }

private:
    /** Loads a preset asked for from outside; a missing one is named in the window. */
    bool presetRequested (const juce::String& name)
    {
        if (patchbay == nullptr || mainWindow == nullptr)
            return false;

        if (patchbay->loadPreset (name))
            return true;

        if (auto* view = dynamic_cast<MainView*> (mainWindow->getContentComponent()))
            view->showMessage ("Preset", "Could not read the preset " + name + ".");
        return false;
    }

    // Reverse order of creation: no view outlives the controller it reads,
    // and the audio is gone before the typefaces are released.
    void release()
    {
        instanceServer.reset();
        mainWindow.reset();
        remote.reset();
        patchbay.reset();

        if (look != nullptr)
        {
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
            look.reset();
        }

       #if ! JUCE_MAC
        hardwareChoice.reset();
       #endif
    }

   #if ! JUCE_MAC
    std::unique_ptr<HardwareChoice> hardwareChoice;
   #endif
    std::unique_ptr<style::Look> look;
    std::unique_ptr<Patchbay> patchbay;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<remote::RemoteControl> remote;
    std::unique_ptr<InstanceServer> instanceServer;
};

namespace
{
/** The exit status of a start that handed a preset over: 0 when it was loaded. */
int reportHandOver (HandOver result, const juce::String& name)
{
    switch (result)
    {
        case HandOver::loaded:
            return 0;
        case HandOver::missing:
            std::cerr << "Tolvane: there is no preset named " << name << ".\n";
            return 1;
        case HandOver::noInstance:
        case HandOver::failed:
            break;
    }

    std::cerr << "Tolvane: the running Tolvane did not take the preset " << name << ".\n";
    return 1;
}

/** --osc holds for the start it was given to; a running Tolvane keeps its own. */
void warnOscNotTaken (const CommandLine& command)
{
    if (command.oscPort > 0)
        std::cerr << "Tolvane: another Tolvane is running; --osc takes effect only when Tolvane starts.\n";
}

/** Hands the preset over, waiting a little for an instance that is still starting. */
HandOver handOverWhenReady (const juce::String& name)
{
    auto result = HandOver::noInstance;

    for (int attempt = 0; attempt < 50 && result == HandOver::noInstance; ++attempt)
    {
        if (attempt > 0)
            juce::Thread::sleep (100);
        result = handPresetToRunningInstance (name);
    }
    return result;
}
} // namespace
} // namespace tl

JUCE_CREATE_APPLICATION_DEFINE (tl::TolvaneApplication)

int main (int argc, char* argv[])
{
    using tl::CommandLine;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    const auto command = tl::parseCommandLine (arguments);

    switch (command.action)
    {
        case CommandLine::Action::error:
            std::cerr << "Tolvane: " << command.error << "\n\n" << tl::usageText();
            return 2;

        case CommandLine::Action::help:
            std::cout << tl::usageText();
            return 0;

        case CommandLine::Action::version:
            std::cout << "Tolvane 1.0.0\n";
            return 0;

        case CommandLine::Action::listPresets:
            for (const auto& name : tl::folders::presetNames())
                std::cout << name << "\n";
            return 0;

        case CommandLine::Action::preset:
            if (const auto result = tl::handPresetToRunningInstance (command.preset); result != tl::HandOver::noInstance)
            {
                tl::warnOscNotTaken (command);
                return tl::reportHandOver (result, command.preset);
            }
            break;

        case CommandLine::Action::start:
            break;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    const auto status = juce::JUCEApplicationBase::main (argc, (const char**) argv);

    if (! tl::becameTheInstance)
        tl::warnOscNotTaken (command);

    // JUCE found another instance holding its lock: one that is still
    // starting, which may take the preset in a moment.
    if (! tl::becameTheInstance && command.action == CommandLine::Action::preset)
        return tl::reportHandOver (tl::handOverWhenReady (command.preset), command.preset);

    return status;
}
