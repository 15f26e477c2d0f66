# agente_gerar_valores(<target> URL <url> CHAVE <key> CA <pem file> EMAIL <e-mail> TELEFONE <phone>)
# Makes a small static library holding the build-time values, so that the agent
# and each test can be linked with values of their own.
function(agente_gerar_valores alvo)
  cmake_parse_arguments(V "" "URL;CHAVE;CA;EMAIL;TELEFONE" "" ${ARGN})
  file(READ "${V_CA}" AGENTE_CA_PEM)
  set(AGENTE_URL "${V_URL}")
  set(AGENTE_CHAVE "${V_CHAVE}")
  set(AGENTE_EMAIL "${V_EMAIL}")
  set(AGENTE_TELEFONE "${V_TELEFONE}")
  set(saida "${CMAKE_CURRENT_BINARY_DIR}/${alvo}.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/src/valores.cpp.in" "${saida}" @ONLY)
  # An object library: its definitions reach the program whatever the link order.
  add_library(${alvo} OBJECT "${saida}")
  target_include_directories(${alvo} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${alvo} PUBLIC agente_cfg)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${V_CA}")
endfunction()
