# Installation: the agent, its launcher, the desktop and service integration,
# and the Debian package that CPack makes of the very same rules. The files
# themselves are in packaging/linux/ (templates filled in here).
include(GNUInstallDirs)

set(AGENTE_PACOTE lorva-agente)
set(AGENTE_USUARIO lorva-agente)
set(AGENTE_GRUPO lorva-agente)

include("${PROJECT_SOURCE_DIR}/cmake/fatos.cmake")

# Where things go. The program itself is internal (started by the launcher
# on PATH, by the service and by its own relaunch), hence lib/<package>.
# The machine-wide data lives under the state folder (/var/lib with the
# prefix /usr): it is written by the program, not edited as configuration.
set(AGENTE_DIR_PROGRAMA "lib/${AGENTE_PACOTE}")
set(AGENTE_PROGRAMA_INSTALADO "${CMAKE_INSTALL_PREFIX}/${AGENTE_DIR_PROGRAMA}/lorva-agente")
set(AGENTE_PROGRAMDATA "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/${AGENTE_PACOTE}")
set(AGENTE_PASTA_DADOS "${AGENTE_PROGRAMDATA}/${AGENTE_NOME_PASTA_DADOS}")
set(AGENTE_DIR_AUTOSTART "${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(AGENTE_DIR_UNIDADES "/lib/systemd/system")  # Debian 12's place for packaged units
else()
  set(AGENTE_DIR_UNIDADES "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
set(AGENTE_DIR_DOC "${CMAKE_INSTALL_DATAROOTDIR}/doc/${AGENTE_PACOTE}")

# These paths go into shell scripts, a systemd unit and desktop entries,
# each with its own quoting rules: a path with a space or a character any of
# them treats specially is refused here rather than split or expanded there.
foreach(v AGENTE_PROGRAMA_INSTALADO AGENTE_PROGRAMDATA AGENTE_PASTA_DADOS AGENTE_DIR_AUTOSTART AGENTE_DIR_UNIDADES
        CMAKE_INSTALL_PREFIX)
  if(NOT "${${v}}" MATCHES "^[A-Za-z0-9_./+-]+$")
    message(FATAL_ERROR "The install path '${${v}}' (${v}, from CMAKE_INSTALL_PREFIX and the GNUInstallDirs "
                        "folders) has a character the installed scripts and unit cannot carry: use only letters, "
                        "digits and _ . / + -")
  endif()
endforeach()

set(fonte_pl "${PROJECT_SOURCE_DIR}/packaging/linux")
set(ger "${CMAKE_BINARY_DIR}/packaging")
foreach(arquivo lorva-agente lorva-agente.service lorva-agente.1 copyright changelog config templates postinst prerm
        postrm lorva-agente-autostart.desktop lorva-agente-config.desktop lorva-agente-sobre.desktop)
  configure_file("${fonte_pl}/${arquivo}.in" "${ger}/${arquivo}" @ONLY)
endforeach()
# The maintainer scripts are programs (debconf, which they load, runs them
# again by their path), also when run by hand after `cmake --install`.
file(CHMOD "${ger}/config" "${ger}/postinst" "${ger}/prerm" "${ger}/postrm"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The same places for scripts (the package's test reads them from here).
set(valores_sh "")
foreach(v AGENTE_PACOTE AGENTE_USUARIO AGENTE_GRUPO AGENTE_PROGRAMDATA AGENTE_PASTA_DADOS AGENTE_NOME_CACHE
        AGENTE_NOME_ESTADO AGENTE_PROGRAMA_INSTALADO AGENTE_DIR_UNIDADES AGENTE_DIR_AUTOSTART)
  string(APPEND valores_sh "${v}='${${v}}'\n")
endforeach()
file(WRITE "${ger}/instalacao.env" "${valores_sh}")

# Debian wants the manual and the changelog compressed, without a time stamp.
foreach(arquivo lorva-agente.1 changelog)
  add_custom_command(OUTPUT "${ger}/${arquivo}.gz"
    COMMAND gzip -9nc "${ger}/${arquivo}" > "${ger}/${arquivo}.gz"
    DEPENDS "${ger}/${arquivo}" VERBATIM)
  list(APPEND comprimidos "${ger}/${arquivo}.gz")
endforeach()
add_custom_target(agente_pacote_arquivos ALL DEPENDS ${comprimidos})

install(TARGETS lorva-agente RUNTIME DESTINATION "${AGENTE_DIR_PROGRAMA}")
# The tray and the windows, and the interpreter, loaded by the program from
# its own folder.
foreach(modulo lorva-agente-gui lorva-agente-python)
  if(TARGET ${modulo})
    install(TARGETS ${modulo} LIBRARY DESTINATION "${AGENTE_DIR_PROGRAMA}")
  endif()
endforeach()
install(PROGRAMS "${ger}/lorva-agente" DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${ger}/lorva-agente.service" DESTINATION "${AGENTE_DIR_UNIDADES}")
install(FILES "${ger}/lorva-agente.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${ger}/copyright" DESTINATION "${AGENTE_DIR_DOC}")
install(FILES "${ger}/changelog.gz" DESTINATION "${AGENTE_DIR_DOC}")

if(AGENTE_GUI)
  # The application icon, scaled from the tray icon's own picture at build time.
  set(AGENTE_LADOS_ICONE 16 22 24 32 48 64 128 256)
  add_subdirectory("${PROJECT_SOURCE_DIR}/tools/icones" "${CMAKE_BINARY_DIR}/icones")
  set(pngs)
  foreach(lado ${AGENTE_LADOS_ICONE})
    list(APPEND pngs "${ger}/icones/${lado}.png")
  endforeach()
  add_custom_command(OUTPUT ${pngs}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${ger}/icones"
    COMMAND gerar_icones "${ger}/icones" ${AGENTE_LADOS_ICONE}
    DEPENDS gerar_icones VERBATIM)
  add_custom_target(agente_icones ALL DEPENDS ${pngs})
  foreach(lado ${AGENTE_LADOS_ICONE})
    install(FILES "${ger}/icones/${lado}.png" RENAME "${AGENTE_PACOTE}.png"
            DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${lado}x${lado}/apps")
  endforeach()

  install(FILES "${ger}/lorva-agente-autostart.desktop" RENAME "${AGENTE_PACOTE}.desktop"
          DESTINATION "${AGENTE_DIR_AUTOSTART}")
  install(FILES "${ger}/lorva-agente-config.desktop" "${ger}/lorva-agente-sobre.desktop"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/applications")
endif()

# The data folder, its group and the service's account are made by the
# package's postinst; after a plain `cmake --install`, run that script
# (sh <build>/packaging/postinst configure) once as root.

# --- The Debian package (cpack -G DEB, see scripts/pacote) ---------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${AGENTE_PACOTE}")
set(CPACK_PACKAGE_VERSION "${AGENTE_VERSAO}")
set(CPACK_PACKAGE_VENDOR "${AGENTE_FABRICANTE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "agent of the LORVA print-management service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Runs in the notification area of each desktop session (or as a service on\n"
  "machines without a desktop), downloads the service's signed collection core\n"
  "and runs it: the core reads the printers' counters over SNMP and sends them\n"
  "to the service. Includes the settings window, which takes the customer's\n"
  "token, and the about window.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${AGENTE_FABRICANTE} <${AGENTE_SUPORTE_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# debconf: the token's question (config, templates), answered in the postinst.
set(dependencias "python3-pysnmp4" "adduser" "debconf (>= 0.5) | debconf-2.0")
if(AGENTE_GUI)
  list(APPEND dependencias "qt6-qpa-plugins")  # the display platforms of the windows and tray
endif()
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${dependencias}")

set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${ger}/config;${ger}/templates;${ger}/postinst;${ger}/prerm;${ger}/postrm")
if(AGENTE_GUI)
  file(WRITE "${ger}/conffiles" "${AGENTE_DIR_AUTOSTART}/${AGENTE_PACOTE}.desktop\n")
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${ger}/conffiles")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
