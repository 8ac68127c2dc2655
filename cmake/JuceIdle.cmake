# An idle program should sleep, and JUCE 7.0.5 on Linux does not let it:
# - every window has a "vertical blank" timer at the display's refresh rate
#   (100 Hz where the display names none) for its whole life, minimised or
#   not: an idle Tolvane woke some 600 times a second for it. The copy built
#   here stops that timer once nothing waits to be painted and no one listens
#   for the blank, and starts it again at the next repaint (X's own expose
#   events included) or new listener;
# - the timer thread wakes every 100 ms while any timer exists, however far
#   off it is due (JUCE's own focus check is due every 1.7 s); the copy
#   counts each timer from when it was started and sleeps until the first
#   one is due, at most a second. JUCE's approximate clock, which the loop
#   also kept fresh, is fresh again as soon as any timer runs.
# Everything else is JUCE's own code, compiled from a copy in the build
# folder. Where the text to change is not found (a JUCE other than the one
# this was written against) that module is used unchanged.

option(TOLVANE_JUCE_IDLE "Let JUCE's window and timer threads sleep while nothing happens (Linux)" ON)

# tolvane_juce_edit(<module> <file> <text JUCE has> <what replaces it>)
function(tolvane_juce_edit module file from to)
    get_property(n GLOBAL PROPERTY tolvane_juce_${module}_count)
    if("${n}" STREQUAL "")
        set(n 0)
    endif()
    math(EXPR n "${n} + 1")
    set_property(GLOBAL PROPERTY tolvane_juce_${module}_count ${n})
    set_property(GLOBAL PROPERTY tolvane_juce_${module}_file_${n} "${file}")
    set_property(GLOBAL PROPERTY tolvane_juce_${module}_from_${n} "${from}")
    set_property(GLOBAL PROPERTY tolvane_juce_${module}_to_${n} "${to}")
endfunction()

tolvane_juce_edit(juce_gui_basics "native/juce_linux_Windowing.cpp" [=[
        if (repainter != nullptr)
            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));
    }
]=] [=[
        if (repainter != nullptr)
            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));

        if (! vBlankManager.isTimerRunning())
            updateVBlankTimer();
    }
]=])
tolvane_juce_edit(juce_gui_basics "native/juce_linux_Windowing.cpp" [=[
        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();
    }
]=] [=[
        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();

        if (vBlankListeners.isEmpty() && (repainter == nullptr || repainter->isIdle()))
            vBlankManager.stopTimer();
    }
]=])
tolvane_juce_edit(juce_gui_basics "native/juce_linux_Windowing.cpp" [=[
        void repaint (Rectangle<int> area)
        {
            regionsNeedingRepaint.add (area * peer.currentScaleFactor);
        }
]=] [=[
        void repaint (Rectangle<int> area)
        {
            regionsNeedingRepaint.add (area * peer.currentScaleFactor);
        }

        // Nothing left to paint, nothing on its way to the window, and the
        // back buffer already released (after three seconds unused).
        bool isIdle() const
        {
            return regionsNeedingRepaint.isEmpty()
                && XWindowSystem::getInstance()->getNumPaintsPendingForWindow (peer.windowH) == 0
                && image.isNull();
        }
]=])
tolvane_juce_edit(juce_gui_basics "windows/juce_VBlankAttachement.cpp" [=[
            peer->addVBlankListener (this);
]=] [=[
            peer->addVBlankListener (this);
            peer->repaint ({}); // wakes a window's sleeping blank timer
]=])

# The timer thread counts every countdown from the last time it looked, and
# charged a timer started in between the time before it was started: up to
# 100 ms early while it looked every 100 ms. Counting from that look, kept
# under the lock, lets it sleep until the first timer is due.
tolvane_juce_edit(juce_events "timers/juce_Timer.cpp" [=[
    int getTimeUntilFirstTimer (int numMillisecsElapsed)
    {
        const LockType::ScopedLockType sl (lock);
]=] [=[
    uint32 lastLoopTime = Time::getMillisecondCounter(); // under the lock

    int sinceLastLoop() const    { return (int) (Time::getMillisecondCounter() - lastLoopTime); }

    int getTimeUntilFirstTimer (int)
    {
        const LockType::ScopedLockType sl (lock);
        const auto now = Time::getMillisecondCounter();
        const auto numMillisecsElapsed = (int) (now - lastLoopTime);
        lastLoopTime = now;
]=])
tolvane_juce_edit(juce_events "timers/juce_Timer.cpp" [=[
        timers.push_back ({ t, t->timerPeriodMs });
]=] [=[
        timers.push_back ({ t, t->timerPeriodMs + sinceLastLoop() });
]=])
tolvane_juce_edit(juce_events "timers/juce_Timer.cpp" [=[
        auto newCountdown = t->timerPeriodMs;
]=] [=[
        auto newCountdown = t->timerPeriodMs + sinceLastLoop();
]=])
tolvane_juce_edit(juce_events "timers/juce_Timer.cpp" [=[
            first.countdownMs = timer->timerPeriodMs;
]=] [=[
            first.countdownMs = timer->timerPeriodMs + sinceLastLoop();
]=])
tolvane_juce_edit(juce_events "timers/juce_Timer.cpp" [=[
            wait (jlimit (1, 100, timeUntilFirstTimer));
]=] [=[
            wait (jlimit (1, 1000, timeUntilFirstTimer));
]=])

# tolvane_patch_juce_module(<module>): compiles the module from a patched copy.
function(tolvane_patch_juce_module module)
    get_target_property(sources ${module} INTERFACE_SOURCES)
    list(FILTER sources INCLUDE REGEX "${module}/${module}\\.cpp$")
    if(NOT sources)
        message(STATUS "JUCE idle: no ${module}.cpp to patch; ${module} is used unchanged")
        return()
    endif()
    list(GET sources 0 original_unit)
    get_filename_component(module_dir "${original_unit}" DIRECTORY)
    set(copy_root "${CMAKE_BINARY_DIR}/juce-idle")
    set(copy_dir "${copy_root}/${module}")

    set(files "")
    get_property(count GLOBAL PROPERTY tolvane_juce_${module}_count)
    foreach(n RANGE 1 ${count})
        get_property(file GLOBAL PROPERTY tolvane_juce_${module}_file_${n})
        get_property(from GLOBAL PROPERTY tolvane_juce_${module}_from_${n})
        get_property(to GLOBAL PROPERTY tolvane_juce_${module}_to_${n})
        string(MAKE_C_IDENTIFIER "${file}" key)
        if(NOT DEFINED text_${key})
            file(READ "${module_dir}/${file}" text_${key})
            list(APPEND files "${file}")
        endif()
        string(FIND "${text_${key}}" "${from}" at)
        if(at EQUAL -1)
            message(STATUS "JUCE idle: ${module}/${file} is not the text expected; ${module} is used unchanged")
            return()
        endif()
        string(REPLACE "${from}" "${to}" text_${key} "${text_${key}}")
    endforeach()

    # The copy is refreshed only when JUCE changes, and the patched files are
    # written only when their text does, so nothing rebuilds needlessly.
    set(excluded "")
    foreach(file IN LISTS files)
        get_filename_component(name "${file}" NAME)
        list(APPEND excluded PATTERN "${name}" EXCLUDE)
    endforeach()
    file(COPY "${module_dir}" DESTINATION "${copy_root}" ${excluded})
    foreach(file IN LISTS files)
        string(MAKE_C_IDENTIFIER "${file}" key)
        get_filename_component(name "${file}" NAME)
        file(WRITE "${copy_root}/${module}-${name}.new" "${text_${key}}")
        configure_file("${copy_root}/${module}-${name}.new" "${copy_dir}/${file}" COPYONLY)
    endforeach()

    get_target_property(all_sources ${module} INTERFACE_SOURCES)
    list(TRANSFORM all_sources REPLACE "^${module_dir}/" "${copy_dir}/")
    set_target_properties(${module} PROPERTIES INTERFACE_SOURCES "${all_sources}")
    message(STATUS "JUCE idle: ${module} compiled from ${copy_dir}")
endfunction()

if(NOT APPLE AND NOT WIN32 AND TOLVANE_JUCE_IDLE)
    foreach(module juce_gui_basics juce_events)
        get_property(edited GLOBAL PROPERTY tolvane_juce_${module}_count)
        if(TARGET ${module} AND edited)
            tolvane_patch_juce_module(${module})
        endif()
    endforeach()
endif()
