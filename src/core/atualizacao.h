#pragma once
// "Verificar atualização": the settings window's check and update, as a plain
// function: probe the server's version, compare it with the core in use,
// download, raise the flag, and say what happened.

#include "desfecho.h"

namespace agente {

// Reads config.ini itself. Only a download that replaced the cache is
// reported as an update (and raises the flag file for the tray); a refused
// or failed one says so, naming the version still in use.
Desfecho verificar_e_atualizar(const MostrarAndamento& andamento);

}  // namespace agente
