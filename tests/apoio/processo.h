#pragma once
// Helper programs of the tests (the local server, the proxy, minisign,
// Debian's Python), started from a test binary. One file per OS: on Linux
// they are children of the test; under wine (processo_windows.cpp) they are
// Unix programs started through tests/apoio/filho_unix.py, which reports
// their end and stops them through files, and ends them when the test's
// wine wrapper (cmake/wine-executar.sh) ends.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace teste {

// Starts `args` (args[0]: the absolute path of a program of this machine)
// with stdin from nowhere and stdout and stderr appended to `saida` (or
// discarded). Returns an id for the calls below.
int iniciar(const std::vector<std::string>& args, const std::optional<std::filesystem::path>& saida = {});
// True once the program has ended.
bool terminou(int id);
// Waits for the end; the exit status, or -1 (signal, or no end in time).
int esperar_fim(int id);
// Ends the program and waits for it; id becomes -1.
void parar(int& id);

// A new, unique, empty folder for the tests (not yet registered for removal),
// its name `prefixo` and a random part.
std::filesystem::path criar_pasta_unica(const std::filesystem::path& prefixo);

}  // namespace teste
