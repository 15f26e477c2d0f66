# The Windows installer: an MSI made with wixl (msitools), from the program,
# its modules and everything they load, with the icon drawn by the tray's own
# code. The .wxs is packaging/windows/lorva-agente.wxs; the rest of the work
# (files, the Python runtime, permissions, signatures) is done by
# packaging/windows/instalador.sh. scripts/instalador makes the release one.
include(ExternalProject)
include("${PROJECT_SOURCE_DIR}/cmake/fatos.cmake")

set(AGENTE_PYTHON_WINDOWS "" CACHE PATH
  "Folder or .zip of the embeddable Python 3.11 for Windows, with pysnmp, shipped in the installer (none when empty)")
set(AGENTE_CERTIFICADO_CODIGO "" CACHE FILEPATH
  "Code-signing certificate for the installer and the agent's files: a PEM chain, or a .pfx/.p12 with its key (unsigned when empty)")
set(AGENTE_CHAVE_CODIGO "" CACHE FILEPATH "PEM private key of AGENTE_CERTIFICADO_CODIGO, when that is a PEM chain")
set(AGENTE_CARIMBO_CODIGO "" CACHE STRING "URL of an RFC 3161 time-stamp server for the signatures (none when empty)")

foreach(ferramenta wixl wixl-heat msiinfo msibuild osslsigncode)
  find_program(caminho_${ferramenta} ${ferramenta})
  if(NOT caminho_${ferramenta})
    message(FATAL_ERROR "${ferramenta} not found: the installer needs Debian's wixl, msitools and osslsigncode "
                        "(scripts/deps --windows installs them)")
  endif()
endforeach()

# The icon tool runs here, so it is built for this machine with its own Qt.
set(icones_host "${CMAKE_BINARY_DIR}/icones-host")
ExternalProject_Add(agente_gerar_icones_host
  SOURCE_DIR "${PROJECT_SOURCE_DIR}/tools/icones"
  BINARY_DIR "${icones_host}"
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${icones_host}/gerar_icones")
set(AGENTE_ICONE_WINDOWS "${CMAKE_BINARY_DIR}/instalador/lorva-agente.ico")
add_custom_command(OUTPUT "${AGENTE_ICONE_WINDOWS}"
  COMMAND "${icones_host}/gerar_icones" --ico "${AGENTE_ICONE_WINDOWS}" 16 20 24 32 40 48 64 256
  DEPENDS agente_gerar_icones_host VERBATIM)
add_custom_target(agente_icone_windows DEPENDS "${AGENTE_ICONE_WINDOWS}")

# The licences of what the installer ships beside the agent: Qt's own texts
# from its build, and Debian's copyright files of the source packages the
# other libraries were built from (with the licences they refer to).
set(AGENTE_LICENCAS_WINDOWS
  "Qt-LGPL-3.0.txt=${AGENTE_MINGW_QT}/LGPL-3.0-only.txt"
  "Qt-GPL-3.0.txt=${AGENTE_MINGW_QT}/GPL-3.0-only.txt"
  "Qt-componentes.txt=/usr/share/doc/qt6-base-dev/copyright"
  "curl.txt=/usr/share/doc/libcurl4-openssl-dev/copyright"
  "OpenSSL.txt=/usr/share/doc/libssl-dev/copyright"
  "Apache-2.0.txt=/usr/share/common-licenses/Apache-2.0"
  "libsodium.txt=/usr/share/doc/libsodium-dev/copyright"
  "zlib.txt=/usr/share/doc/zlib1g/copyright"
  "GCC-runtime.txt=/usr/share/doc/gcc-mingw-w64-base/copyright"
  "mingw-w64.txt=/usr/share/doc/mingw-w64-common/copyright")

# The custom action that hands the TOKEN property to the installed program,
# in the MSI's Binary table. Windows Installer loads it from a folder of its
# own, where none of mingw's runtime DLLs is: everything is linked in.
add_library(lorva-agente-acao MODULE "${PROJECT_SOURCE_DIR}/packaging/windows/acao_token.cpp")
set_target_properties(lorva-agente-acao PROPERTIES PREFIX "")
target_link_libraries(lorva-agente-acao PRIVATE agente_cfg msi advapi32)
target_link_options(lorva-agente-acao PRIVATE -static)

# agente_instalador(<target> <program> VERSAO <version> SAIDA <msi> [PYTHON <folder or zip>]
#                   [CERTIFICADO <cert> [CHAVE <key>]] [CARIMBO <url>])
# The MSI of `program` (a target of agente_executavel()) installed as
# lorva-agente.exe with its modules, built with the build.
function(agente_instalador alvo programa)
  cmake_parse_arguments(I "" "VERSAO;SAIDA;PYTHON;CERTIFICADO;CHAVE;CARIMBO" "" ${ARGN})
  set(trabalho "${CMAKE_BINARY_DIR}/instalador/${alvo}")
  set(linhas
    "assinar\tlorva-agente.exe\t$<TARGET_FILE:${programa}>"
    "assinar\tlorva-agente-gui.dll\t$<TARGET_FILE:${programa}-gui>"
    "assinar\tlorva-agente-python.dll\t$<TARGET_FILE:${programa}-python>"
    "copiar\tQt6Core.dll\t$<TARGET_FILE:Qt6::Core>"
    "copiar\tQt6Gui.dll\t$<TARGET_FILE:Qt6::Gui>"
    "copiar\tQt6Widgets.dll\t$<TARGET_FILE:Qt6::Widgets>"
    "copiar\tplatforms/qwindows.dll\t$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>"
    "copiar\tstyles/qwindowsvistastyle.dll\t$<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>")
  agente_runtime_mingw(runtime)
  foreach(dll ${runtime})
    get_filename_component(nome "${dll}" NAME)
    list(APPEND linhas "copiar\t${nome}\t${dll}")
  endforeach()
  foreach(licenca ${AGENTE_LICENCAS_WINDOWS})
    string(REPLACE "=" ";" par "${licenca}")
    list(GET par 0 nome)
    list(GET par 1 origem)
    list(APPEND linhas "copiar\tlicencas/${nome}\t${origem}")
  endforeach()
  list(JOIN linhas "\n" conteudo)
  file(GENERATE OUTPUT "${trabalho}.manifesto" CONTENT "${conteudo}\n")

  # The optional values, each as the script's option of the same name.
  set(opcoes)
  foreach(valor PYTHON CERTIFICADO CHAVE CARIMBO)
    if(I_${valor})
      string(TOLOWER "${valor}" opcao)
      list(APPEND opcoes --${opcao} "${I_${valor}}")
    endif()
  endforeach()
  set(script "${PROJECT_SOURCE_DIR}/packaging/windows/instalador.sh")
  set(modelo "${PROJECT_SOURCE_DIR}/packaging/windows/lorva-agente.wxs")
  add_custom_command(OUTPUT "${I_SAIDA}"
    COMMAND bash "${script}" --manifesto "${trabalho}.manifesto" --modelo "${modelo}"
            --icone "${AGENTE_ICONE_WINDOWS}" --acao $<TARGET_FILE:lorva-agente-acao> --trabalho "${trabalho}" --saida "${I_SAIDA}"
            --versao "${I_VERSAO}" --fabricante "${AGENTE_FABRICANTE}" --email "${AGENTE_SUPORTE_EMAIL}"
            --telefone "${AGENTE_SUPORTE_TELEFONE}" --pasta-dados "${AGENTE_NOME_PASTA_DADOS}"
            --servico "${AGENTE_NOME_SERVICO}"
            --strip "${CMAKE_STRIP}" ${opcoes}
    DEPENDS "${script}" "${modelo}" "${trabalho}.manifesto" "${AGENTE_ICONE_WINDOWS}" agente_icone_windows
            ${programa}-completo ${programa} ${programa}-gui ${programa}-python lorva-agente-acao ${I_PYTHON}
    COMMENT "Gerando ${I_SAIDA}" VERBATIM)
  add_custom_target(${alvo} ALL DEPENDS "${I_SAIDA}")
endfunction()

# The agent's own MSI, from the build's values.
agente_instalador(lorva-agente-msi lorva-agente VERSAO "${AGENTE_VERSAO}"
  SAIDA "${CMAKE_BINARY_DIR}/lorva-agente-${AGENTE_VERSAO}-x64.msi"
  PYTHON "${AGENTE_PYTHON_WINDOWS}" CERTIFICADO "${AGENTE_CERTIFICADO_CODIGO}" CHAVE "${AGENTE_CHAVE_CODIGO}"
  CARIMBO "${AGENTE_CARIMBO_CODIGO}")
