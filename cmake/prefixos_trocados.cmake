# A cross-build finds its libraries under prefixes that scripts/mingw-deps,
# mingw-qt and mingw-python name after what went into them: a new recipe is a
# new folder. The results of find_package, find_library and pkg-config of an
# earlier configure are cached with the old folder in their values and would
# be used as they are, so an existing build tree would go on linking the old
# libraries. When a prefix changes, every cached result that names the old
# one is forgotten and found again.
function(esquecer_prefixos_trocados)
  foreach(variavel IN LISTS ARGN)
    set(visto "${variavel}_CONFIGURADO")
    set(antigo "$CACHE{${visto}}")
    set(novo "$CACHE{${variavel}}")
    if(antigo AND NOT antigo STREQUAL novo)
      message(STATUS "${variavel} mudou (${antigo} -> ${novo}): buscas em cache refeitas")
      get_cmake_property(todas CACHE_VARIABLES)
      foreach(v IN LISTS todas)
        if(v STREQUAL variavel OR v STREQUAL visto)
          continue()
        endif()
        string(FIND "$CACHE{${v}}" "${antigo}" posicao)
        if(posicao GREATER_EQUAL 0 OR v MATCHES "^__pkg_config_checked_")
          unset(${v} CACHE)
        endif()
      endforeach()
    endif()
    set(${visto} "${novo}" CACHE INTERNAL "")
  endforeach()
endfunction()
