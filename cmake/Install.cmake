# What `cmake --install` puts into the prefix (scripts/install-apps.sh): the five programs side by
# side in bin, so that the hub finds the launcher and the bridge beside itself as it does in the
# build tree; a desktop entry per application id; the icons those entries and the start-at-login
# entry name, in the hicolor theme. A program not built in this tree is left out with its entry.
include(GNUInstallDirs)

set(tovarn_install_dir ${CMAKE_CURRENT_LIST_DIR}/install)
foreach(program tovarn tovarn-hub tovarn-notes tovarn-pass tovarn-pass-bridge)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Each entry with the program that opens it.
foreach(pair "Hub;tovarn-hub" "Pass;tovarn-pass" "Notes;tovarn-notes")
  list(GET pair 0 name)
  list(GET pair 1 program)
  if(TARGET ${program})
    install(FILES ${tovarn_install_dir}/dev.tovarn.${name}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  endif()
endforeach()
# The start-at-login entry names the hub's icon whether or not the hub is built here.
foreach(name Hub Pass Notes)
  install(FILES ${tovarn_install_dir}/dev.tovarn.${name}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endforeach()
