# Facts both installers use: those that have their home in the sources, read
# from there, and the vendor's name.
file(STRINGS "${PROJECT_SOURCE_DIR}/src/valores.h" linha REGEX "BOOTSTRAP_VERSAO = \"")
string(REGEX REPLACE ".*BOOTSTRAP_VERSAO = \"([^\"]+)\".*" "\\1" AGENTE_VERSAO "${linha}")
file(STRINGS "${PROJECT_SOURCE_DIR}/src/settings/config.h" linha REGEX "NOME_PASTA_DADOS = \"")
string(REGEX REPLACE ".*NOME_PASTA_DADOS = \"([^\"]+)\".*" "\\1" AGENTE_NOME_PASTA_DADOS "${linha}")
file(STRINGS "${PROJECT_SOURCE_DIR}/src/settings/config.h" linha REGEX " CACHE = \"")
string(REGEX REPLACE ".* CACHE = \"([^\"]+)\".*" "\\1" AGENTE_NOME_CACHE "${linha}")
file(STRINGS "${PROJECT_SOURCE_DIR}/src/settings/config.h" linha REGEX " TRAVA_COLETOR = \"")
string(REGEX REPLACE ".* TRAVA_COLETOR = \"([^\"]+)\".*" "\\1" AGENTE_NOME_TRAVA "${linha}")
file(STRINGS "${PROJECT_SOURCE_DIR}/src/settings/config.h" linha REGEX " ESTADO_COLETOR = \"")
string(REGEX REPLACE ".* ESTADO_COLETOR = \"([^\"]+)\".*" "\\1" AGENTE_NOME_ESTADO "${linha}")
set(AGENTE_FABRICANTE "Tavessa Informática")
