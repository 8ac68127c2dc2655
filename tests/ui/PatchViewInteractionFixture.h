#pragma once

#include "device/SimulatedHardware.h"
#include "support/TemporarySupportFolder.h"
#include "support/PatchViewTestAccess.h"
#include "ui/PatchView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tl::test
{
/** One item of a popup menu as a user would see it. */
struct MenuItem
{
    int id = 0;
    juce::String text;
    bool enabled = false;
    bool ticked = false;
    bool separator = false;
    std::vector<MenuItem> subMenu;
};

/** The items of a menu in order, submenus nested, without showing it. */
inline std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        MenuItem m { item.itemID, item.text, item.isEnabled, item.isTicked, item.isSeparator, {} };
        if (item.subMenu != nullptr)
            m.subMenu = itemsOf (*item.subMenu);
        items.push_back (m);
    }
    return items;
}

/** The first item with this id, or an item with id 0 when none has it. */
inline MenuItem itemWithId (const std::vector<MenuItem>& items, int id)
{
    for (const auto& item : items)
        if (item.id == id && ! item.separator)
            return item;
    return {};
}

inline std::vector<juce::String> textsOf (const std::vector<MenuItem>& items)
{
    std::vector<juce::String> texts;
    for (const auto& item : items)
        texts.push_back (item.separator ? juce::String ("---") : item.text);
    return texts;
}

/** A patch view over a simulated device set and a controller whose files
    live in a temporary HOME. The controller is created by start(), after
    the test has added its devices; nothing here pumps the message loop, so
    the permission answer never arrives and the session never runs. */
class PatchViewScene : public ::testing::Test
{
protected:
    TemporarySupportFolder home;
    device::SimulatedHardware hardware;
    device::ScopedHardware scoped { hardware };
    std::unique_ptr<Patchbay> patchbay;
    std::unique_ptr<PatchView> view;

    void addInput (const std::string& uid, const std::string& name, int channels)
    {
        device::SimulatedHardware::DeviceSetup setup;
        setup.uid = uid;
        setup.name = name;
        setup.inputStreams = { channels };
        hardware.addDevice (setup);
    }

    void addOutput (const std::string& uid, const std::string& name, int channels)
    {
        device::SimulatedHardware::DeviceSetup setup;
        setup.uid = uid;
        setup.name = name;
        setup.outputStreams = { channels };
        hardware.addDevice (setup);
    }

    /** Creates the controller, lists the devices present and shows `layout`. */
    void start (const core::Layout& layout, int width = 1000, int height = 600)
    {
        hardware.setSynchronousNotifications (true);
        patchbay = std::make_unique<Patchbay>();
        patchbay->layout = layout;
        patchbay->modified = false;
        patchbay->reconcile();
        view = std::make_unique<PatchView> (*patchbay);
        view->setSize (width, height);
        inside().rebuild();
    }

    /** The view's own state and operations. */
    PatchViewTestAccess inside() const { return access (*view); }

    /** The layout's input device with these channels (all single and shown). */
    static core::InputDevice input (const std::string& uid, const std::string& name, int channels)
    {
        return { uid, name, std::vector<core::InputChannel> ((size_t) channels) };
    }

    void TearDown() override
    {
        view.reset();
        patchbay.reset();
    }
};
} // namespace tl::test
