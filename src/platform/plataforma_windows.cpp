// Windows side of the platform layer. Not finished: what is not done yet
// answers with an explicit failure, never with a quiet success.
//
// To do: substituir_arquivo with a temporary file and ReplaceFileW /
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
// proteger/desproteger with CryptProtectData / CryptUnprotectData and
// CRYPTPROTECT_LOCAL_MACHINE; iniciar_processo with CreateProcessW
// (DETACHED_PROCESS) closing both handles; proxy_do_sistema with
// WinHttpGetIEProxyConfigForCurrentUser; signals with SetConsoleCtrlHandler
// and an event for esperar; identidade_arquivo with GetFileInformationByHandle
// (volume serial number, file index, last write time).

#include "platform/plataforma.h"

#include <ctime>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace agente::plataforma {

namespace fs = std::filesystem;

const char* const FIM_DE_LINHA = "\r\n";

namespace {

Falha nao_implementado(const char* o_que) {
    return Falha{Etapa::Sistema, std::string(o_que) + ": ainda não disponível no Windows"};
}

std::atomic<int> g_sinal{0};

}  // namespace

std::optional<std::string> variavel_ambiente(const char* nome) {
    const char* v = std::getenv(nome);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

fs::path executavel() {
    std::wstring caminho(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, caminho.data(), static_cast<DWORD>(caminho.size()));
    if (n == 0 || n >= caminho.size()) return {};
    caminho.resize(n);
    return fs::path(caminho);
}

char32_t minuscula(char32_t c) {
    // To do: LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE) beyond ASCII.
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

std::string hora_local(const char* formato) {
    std::time_t agora = std::time(nullptr);
    std::tm local{};
    char texto[64] = {};
    if (localtime_s(&local, &agora) == 0) std::strftime(texto, sizeof texto, formato, &local);
    return texto;
}

std::string nome_do_computador() {
    char nome[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = sizeof nome;
    if (!GetComputerNameA(nome, &n)) return {};
    return std::string(nome, n);
}

ResultadoVazio substituir_arquivo(const fs::path&, std::string_view) {
    return nao_implementado("gravação de arquivo");
}

std::optional<IdentidadeArquivo> identidade_arquivo(const fs::path&) { return std::nullopt; }

Resultado<std::string> proteger(std::string_view) { return nao_implementado("proteção do token"); }

// Recognises the protected forms, so that a protected token is never sent as
// if it were the plain one.
bool esta_protegido(std::string_view valor) { return valor.starts_with("lorva-protegido:"); }

std::optional<std::string> desproteger(std::string_view) { return std::nullopt; }

ResultadoVazio iniciar_processo(const fs::path&, const std::string&) {
    return nao_implementado("início de processo");
}

std::optional<std::string> proxy_do_sistema(const std::string&) { return std::nullopt; }

void instalar_tratamento_de_sinais(void (*)(int)) {}

int sinal_recebido() { return g_sinal.load(); }

bool esperar(std::chrono::milliseconds duracao) {
    std::this_thread::sleep_for(duracao);
    return g_sinal.load() == 0;
}

}  // namespace agente::plataforma
