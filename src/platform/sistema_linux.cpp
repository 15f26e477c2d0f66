// Linux side of the platform layer: the environment, paths, the executable,
// the host name and the local time.

#include "platform/plataforma.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>

namespace agente::plataforma {

namespace fs = std::filesystem;

const char* const FIM_DE_LINHA = "\n";

std::optional<std::string> variavel_ambiente(const char* nome) {
    const char* v = std::getenv(nome);
    if (v == nullptr) return std::nullopt;
    // Copied, since a later change of the environment may invalidate v. A variable set to nothing
    // gives an empty string, not nullopt.
    return std::string(v);
}

fs::path caminho_de_utf8(std::string_view texto) { return fs::path(std::string(texto)); }

std::string utf8_de_caminho(const fs::path& caminho) { return caminho.string(); }

fs::path executavel() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p;
}

std::string hora_local(const char* formato) {
    return hora_local_em(formato, static_cast<long long>(std::time(nullptr)) * 1000);
}

std::string hora_local_em(const char* formato, long long ms) {
    std::time_t agora = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    char texto[64] = {};
    // When the conversion fails, texto keeps its zeros and the result is empty.
    if (localtime_r(&agora, &local)) std::strftime(texto, sizeof texto, formato, &local);
    return texto;
}

// POSIX doesn't require localtime_r to read TZ by itself, so the zone is loaded here.
void preparar_fuso_horario() { tzset(); }

std::string nome_do_computador() {
    char nome[HOST_NAME_MAX + 1] = {};
    // One byte is held back: a truncated name may come without its terminator, and the last zero
    // of the array then ends it.
    if (gethostname(nome, sizeof nome - 1) != 0) return {};
    return nome;
}

}  // namespace agente::plataforma
