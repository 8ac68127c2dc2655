# What `cmake --install` puts under its prefix: the program and, on Linux, a
# desktop install (menu entry, icon in the hicolor theme at every size the
# menus ask for, AppStream description). The icon PNGs are rendered from the
# SVG by packaging/icons/render and committed, so no SVG renderer is needed
# here.
include(GNUInstallDirs)

install(TARGETS Tolvane
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    BUNDLE DESTINATION .)

if(UNIX AND NOT APPLE)
    set(packaging "${PROJECT_SOURCE_DIR}/packaging")
    set(icons "${CMAKE_INSTALL_DATADIR}/icons/hicolor")

    install(FILES "${packaging}/org.tolvane.Tolvane.desktop"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES "${packaging}/org.tolvane.Tolvane.metainfo.xml"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES "${packaging}/icons/org.tolvane.Tolvane.svg"
        DESTINATION ${icons}/scalable/apps)
    foreach(size IN ITEMS 16 32 48 64 128 256 512)
        install(FILES "${packaging}/icons/org.tolvane.Tolvane-${size}.png"
            DESTINATION ${icons}/${size}x${size}/apps
            RENAME org.tolvane.Tolvane.png)
    endforeach()
endif()
